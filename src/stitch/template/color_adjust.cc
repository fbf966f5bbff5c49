/*
 * Evens out the colour of two lenses that look in opposite directions, with weights that depend on
 * the angle from each lens axis. The setters store the inputs, and init derives from them the
 * angle map, the weight maps, optional luminance gains and two sampling belts, in an order where
 * later steps read earlier results. For an image, estimateGains compares the mean colours of the
 * belts and stores one gain per lens and channel. getGainMaps then fades those gains in with the
 * weights, so init and estimateGains belong before it.
 */
#include "stitch/template/color_adjust.h"

#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "geometry/remap_image.h"

namespace tvq {
namespace {

constexpr float kTwoPiF = 6.2831855f;
// A belt is 1/36 of the width high: 1440 columns give 40 rows, which is 10 degrees on a sphere map
// twice as wide as high.
constexpr int kBeltDivisor = 36;

// Gives 0 up to s = 0.5, 0.5 at 0.7 and 1 from 0.9 on.
float Ramp(float s) { return std::min(1.0f, std::max(0.0f, s - 0.5f) * 2.5f); }

// Two mirrored power curves that meet at 0.5: t = 0.25 gives about 0.22 and t = 0.75 about 0.78.
float Ease(float t) {
  constexpr double kPower = 1.2f;
  return t <= 0.5f ? static_cast<float>(0.5 * std::pow(2.0 * t, kPower))
                   : static_cast<float>(1 - 0.5 * std::pow(2.0 * (1 - t), kPower));
}

// Continuous at 0.8 and quadratic beyond it: s = 1 gives 1.08 and s = 1.3 gives 1.5.
float Brighten(float s) { return s <= 0.8f ? 1.0f : 2 * (s - 0.8f) * (s - 0.8f) + 1; }

bool HasLuminanceGains(int type) { return type == 17 || type == 27; }

// Fills both lenses' CV_32FC3 maps from the angle map.
template <typename Value>
void FillFromAngle(const cv::Mat& angle, std::vector<cv::Mat>& maps, Value value) {
  maps.assign(2, cv::Mat());
  for (cv::Mat& m : maps) m = cv::Mat(angle.size(), CV_32FC3, cv::Scalar::all(1));
  tbb::parallel_for(0, angle.rows, [&](int r) {
    const auto* a = angle.ptr<float>(r);
    auto* m0 = maps[0].ptr<cv::Vec3f>(r);
    auto* m1 = maps[1].ptr<cv::Vec3f>(r);
    for (int c = 0; c < angle.cols; ++c) {
      // The value passed on is the angle from the lens's own axis in units of 90 degrees. An entry
      // of 1.4 puts lens 0 at 0.6 and lens 1 at 1.4; at 1 both are equally far.
      m0[c] = cv::Vec3f::all(value(2 - a[c]));
      m1[c] = cv::Vec3f::all(value(a[c]));
    }
  });
}

}  // namespace

void ColorAdjust::setOffset(std::string offset) {
  offsetText = std::move(offset);
  cameraOffset.SetOffset(offsetText);
  int32_t type = 0;
  if (cameraOffset.GetLensType(type, 0)) lensType = type;
}

void ColorAdjust::setSphereMap(const cv::Mat& sphere) {
  // Shares the caller's pixels instead of cloning them, and replaces any size given to setSize.
  sphereMap = sphere;
  width = sphere.cols;
  height = sphere.rows;
}

void ColorAdjust::setAlphas(const std::vector<cv::Mat>& list) {
  for (const cv::Mat& a : list) alphas.push_back(a.clone());
}

void ColorAdjust::setFisheye2SphereMaps(const std::vector<cv::Mat>& maps) {
  for (const cv::Mat& m : maps) fisheyeMaps.push_back(m.clone());
}

void ColorAdjust::setSize(int columns, int rows) {
  // The belts are columns wide and columns / kBeltDivisor high; past the int range of elements no
  // sphere map has that size.
  if (columns < 1 || rows < 1 ||
      int64_t{columns} * (columns / kBeltDivisor) > std::numeric_limits<int>::max()) {
    LOG(W) << "colour adjustment: a size of " << columns << " x " << rows << " is refused";
    return;
  }
  width = columns;
  height = rows;
}

void ColorAdjust::calcAngleMap(cv::Mat& out, const cv::Mat& sphere) const {
  out.create(sphere.size(), CV_32FC1);
  tbb::parallel_for(0, sphere.rows, [&](int r) {
    const auto* d = sphere.ptr<cv::Vec3f>(r);
    auto* a = out.ptr<float>(r);
    for (int c = 0; c < sphere.cols; ++c) {
      // The clamp matters because rounding can push a unit vector's component just past 1, where
      // acos gives NaN. The result runs from 0 at x = -1 through 1 at x = 0 to 2 at x = 1.
      const float doubled = 2 * std::acos(std::clamp(-d[c][0], -1.0f, 1.0f));
      a[c] = static_cast<float>(doubled / std::numbers::pi);
    }
  });
}

void ColorAdjust::init() {
  if (sphereMap.empty() || sphereMap.type() != CV_32FC3) return;
  calcAngleMap(angleMap, sphereMap);
  buildWeightMaps();
  // Only these lens types brighten towards the rim.
  if (HasLuminanceGains(lensType)) buildLuminanceGainMaps();
  // Comes last because the belts sample the luminance gain maps.
  buildBelts();
}

void ColorAdjust::buildWeightMaps() {
  FillFromAngle(angleMap, weightMaps, [](float s) { return Ease(Ramp(s)); });
}

void ColorAdjust::buildLuminanceGainMaps() { FillFromAngle(angleMap, luminanceGainMaps, Brighten); }

void ColorAdjust::buildBelts() {
  beltWidth = width;
  beltHeight = width / kBeltDivisor;
  mapBelts.assign(2, cv::Mat());
  gainBelts.assign(2, cv::Mat());
  for (int k = 0; k < 2; ++k) {
    mapBelts[k] = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC2);
    gainBelts[k] = cv::Mat::zeros(beltHeight, beltWidth, CV_32FC3);
  }
  // The belts sample the first two maps as two floats an entry; other maps leave them zero.
  if (fisheyeMaps.size() < 2 || height < 2) return;
  for (int k = 0; k < 2; ++k) {
    if (fisheyeMaps[k].empty() || fisheyeMaps[k].type() != CV_32FC2) return;
  }
  // Without luminance gains their belts stay zero.
  const bool gained = luminanceGainMaps.size() == 2;
  for (int i = 0; i < beltHeight; ++i) {
    // Centres the belt on the middle rows: height 720 and beltHeight 40 give rows 340 to 379.
    const float row = static_cast<float>(i) + static_cast<float>(height - beltHeight) * 0.5f;
    const auto theta = static_cast<float>(row * std::numbers::pi / (height - 1));
    for (int j = 0; j < beltWidth; ++j) {
      const float phi = kTwoPiF - static_cast<float>(j) * kTwoPiF / static_cast<float>(width);
      const float x = std::cos(phi) * std::sin(theta);
      const float y = std::sin(phi) * std::sin(theta);
      // Re-expresses the direction with the x axis as the pole. On the equator, column 0 looks
      // along +x and gets v = 0, and the half-way column gets v = 1. u lies between -0.5 and 0.5,
      // so the sampler has to wrap it.
      const cv::Vec2f uv(
          static_cast<float>(std::atan2(y, -std::cos(theta)) * 0.5f / std::numbers::pi),
          static_cast<float>(std::acos(std::clamp(x, -1.0f, 1.0f)) / std::numbers::pi));
      for (int k = 0; k < 2; ++k) {
        stitcher::sampleBilinearWrapNormVec2f(fisheyeMaps[k], uv, mapBelts[k].at<cv::Vec2f>(i, j),
                                              2);
        if (gained) {
          stitcher::sampleBilinearWrapNormVec3f(luminanceGainMaps[k], uv,
                                                gainBelts[k].at<cv::Vec3f>(i, j), 3);
        }
      }
    }
  }
}

cv::Mat& ColorAdjust::getLuminanceGainMap(cv::Mat& out) const {
  if (luminanceGainMaps.size() == 2) {
    cv::vconcat(luminanceGainMaps[0], luminanceGainMaps[1], out);
  } else {
    out.release();
  }
  return out;
}

// Lens 1 is the reference: belt means of 0.5 for lens 0 and 0.4 for lens 1 give lens 0 a gain of
// 0.8. If the belts or the image type do not fit, the former gains stay.
void ColorAdjust::estimateGains(const cv::Mat& fisheye) {
  if (mapBelts.size() < 2 || fisheye.type() != CV_8UC3 || beltHeight < 1) return;
  cv::Scalar means[2];
  for (int k = 0; k < 2; ++k) {
    // Pixels that the map leaves unwritten count as black, not as whatever memory held.
    cv::Mat belt = cv::Mat::zeros(beltHeight, beltWidth, CV_8UC3);
    remapImage<cv::Vec3b>(fisheye, belt, mapBelts[k], stitcher::SamplerMode(2, 0), 1);
    cv::Mat scaled;
    belt.convertTo(scaled, CV_32FC3, 1.0f / 255);
    means[k] = cv::mean(scaled);
  }
  for (int c = 0; c < 3; ++c) {
    // A lens that shows nothing in its belt keeps gain 1.
    colorGains[0][c] = means[0][c] > 0 ? static_cast<float>(means[1][c] / means[0][c]) : 1.0f;
    colorGains[1][c] = 1.0f;
  }
}

void ColorAdjust::getGainMaps(std::vector<cv::Mat>& out) const {
  if (out.size() != 2) out.resize(2);
  for (int k = 0; k < 2 && k < static_cast<int>(weightMaps.size()); ++k) {
    out[k] = weightMaps[k].clone();
    const cv::Vec3f g = colorGains[k];
    out[k].forEach<cv::Vec3f>([&](cv::Vec3f& w, const int*) {
      // Mixes the gain with 1 by weight: weight 0.5 and gain 0.8 give 0.9, and weight 0 leaves the
      // colour unchanged.
      for (int c = 0; c < 3; ++c) w[c] = w[c] * g[c] + (1 - w[c]);
    });
  }
}

void ColorAdjust::getGainMap(cv::Mat& out) const {
  std::vector<cv::Mat> maps;
  getGainMaps(maps);
  // Both maps are still empty if the weight maps were not built, and the caller then gets an empty
  // matrix.
  if (maps[0].empty() || maps[1].empty()) return out.release();
  cv::vconcat(maps[0], maps[1], out);
}

}  // namespace tvq
