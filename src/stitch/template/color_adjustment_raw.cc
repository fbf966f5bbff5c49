/*
 * Works out colour gains that bring two fisheye pictures to one level on the panorama. The
 * templates must be set first, because the gain pass reads its maps, weights and ramps from them.
 * That pass warps both pictures, takes one brightness ratio from the overlap bands, writes it into
 * a stacked pair of gain maps, and then refines those pixel by pixel towards the weighted mean of
 * the two lenses. Templates of unequal size leave the stored lists empty, and the gain pass then
 * returns false.
 */
#include "stitch/template/color_adjustment_raw.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "geometry/remap.h"

namespace tvq::stitcher {
namespace {

constexpr int kLenses = 2;
constexpr float kSimilarity = 0.98f;
constexpr float kEnergyFloor = 1e-8f;

}  // namespace

ColorAdjustmentRaw::ColorAdjustmentRaw(uint16_t whiteLevel, float blendAngle, bool on)
    : angle(blendAngle), enabled(on), whiteLevel_(whiteLevel) {}

void ColorAdjustmentRaw::calcValidMask(const cv::Mat& map, cv::Mat& mask) {
  if (map.type() != CV_32FC2) return;
  if (mask.size() != map.size() || mask.type() != CV_32FC1) {
    mask = cv::Mat::zeros(map.size(), CV_32FC1);
  }
  tbb::parallel_for(0, map.rows, [&](int y) {
    const auto* m = map.ptr<cv::Vec2f>(y);
    auto* out = mask.ptr<float>(y);
    for (int x = 0; x < map.cols; ++x) {
      if (m[x][0] * m[x][1] > 0) out[x] = 1.0f;
    }
  });
}

void ColorAdjustmentRaw::calcSimilarityMask(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask) {
  if (a.type() != CV_16UC1 || b.type() != CV_16UC1 || a.size() != b.size()) return;
  mask = cv::Mat::zeros(a.size(), CV_8UC1);
  for (int y = 1; y < a.rows - 1; ++y) {
    for (int x = 1; x < a.cols - 1; ++x) {
      float s = 0, ep = kEnergyFloor, eq = kEnergyFloor;
      for (int dy = -1; dy <= 1; ++dy) {
        const auto* p = a.ptr<uint16_t>(y + dy);
        const auto* q = b.ptr<uint16_t>(y + dy);
        for (int dx = -1; dx <= 1; ++dx) {
          // Taken to double before multiplying: two uint16_t values would be multiplied as int,
          // and 65535 * 65535 does not fit in 32 bits.
          const double pv = p[x + dx];
          const double qv = q[x + dx];
          s += static_cast<float>(pv * qv);
          ep += static_cast<float>(pv * pv);
          eq += static_cast<float>(qv * qv);
        }
      }
      // No mean is subtracted, so a pure brightness difference does not count against a window:
      // nine pixels of 100 against nine of 200 give 180000 / sqrt(90000 * 360000) = 1. A black
      // window gives 0 over the energy floor and is rejected without a division by zero.
      if (s / std::sqrt(eq * ep) > kSimilarity) mask.at<uchar>(y, x) = 255;
    }
  }
}

void ColorAdjustmentRaw::setTemplates(const std::vector<cv::Mat>& maps,
                                      const std::vector<cv::Mat>& alphas,
                                      const std::vector<cv::Mat>& ramps) {
  maps_.clear();
  weights_.clear();
  validMasks_.clear();
  ramps_.clear();
  // A lens's weight is cut by its map's valid mask, so the two must be of one size.
  for (size_t i = 0; i < alphas.size() && i < maps.size(); ++i) {
    // The pairs are checked before anything is stored, so a bad second lens cannot leave the first
    // one half installed.
    if (maps[i].type() != CV_32FC2 || alphas[i].type() != CV_32FC1 ||
        alphas[i].size() != maps[i].size()) {
      return;
    }
  }
  validMasks_.assign(maps.size(), cv::Mat());
  ramps_ = ramps;
  for (size_t i = 0; i < alphas.size() && i < maps.size(); ++i) {
    maps_.push_back(maps[i]);
    // Cloned because the blur below writes in place and must not change the caller's alpha; the
    // map is only read and stays shared.
    weights_.push_back(alphas[i].clone());
    calcValidMask(maps[i], validMasks_[i]);
    cv::GaussianBlur(weights_[i], weights_[i], cv::Size(3, 3), 5.0, 5.0);
    // The blur spreads weight past the border of the valid area; the minimum with the 0 or 1 mask
    // takes it away again.
    cv::min(weights_[i], validMasks_[i], weights_[i]);
  }
}

void ColorAdjustmentRaw::remapInputs(const std::vector<cv::Mat>& inputs,
                                     std::vector<cv::Mat>& out) const {
  out.resize(inputs.size());
  for (size_t i = 0; i < inputs.size() && i < maps_.size(); ++i) {
    out[i] = cv::Mat::zeros(maps_[i].size(), inputs[i].type());
    hqc::RemapByNormalizedMap(inputs[i], out[i], maps_[i]);
  }
}

bool ColorAdjustmentRaw::calcGainMaps(const std::vector<cv::Mat>& inputs, cv::Mat& gains) {
  // The gain table and the bands are those of two lenses.
  if (inputs.size() != kLenses || maps_.size() != kLenses || weights_.size() != kLenses ||
      ramps_.size() != kLenses) {
    return false;
  }
  for (const cv::Mat& input : inputs) {
    if (input.empty() || input.type() != CV_16UC3) return false;
  }
  // Both lenses are read position by position over one panorama.
  for (int i = 0; i < kLenses; ++i) {
    if (maps_[i].type() != CV_32FC2 || maps_[i].size() != maps_[0].size() ||
        weights_[i].type() != CV_32FC1 || weights_[i].size() != maps_[0].size()) {
      return false;
    }
  }
  const int W = maps_[0].cols;
  const int H = maps_[1].rows;
  // The bands' width in columns: at least one and at most half the panorama, which also keeps an
  // angle of NaN or past the float range from meeting an int.
  const float columns = (angle - 180) * static_cast<float>(W) / 360;
  // Example: an angle of 195 on a panorama 1920 wide gives 15 * 1920 / 360 = 80 columns, so the
  // bands start at columns 440 and 1400, centred on a quarter and three quarters of the width.
  if (!(columns >= 1 && columns < static_cast<float>(W / 2 + 1))) return false;
  const int u = static_cast<int>(columns);
  const int y0 = static_cast<int>(0.1 * H);
  const int h = static_cast<int>(0.8 * H);
  if (h <= 0) return false;
  const cv::Rect band_b(W / 4 - u / 2, y0, u, h);
  const cv::Rect band_a(static_cast<int>(0.75 * W - u / 2), y0, u, h);

  std::vector<cv::Mat> remapped, gray(kLenses);
  remapInputs(inputs, remapped);
  for (int i = 0; i < kLenses; ++i) {
    cv::cvtColor(remapped[i], gray[i], cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(remapped[i], remapped[i], cv::Size(3, 3), 2.0, 2.0);
    cv::GaussianBlur(gray[i], gray[i], cv::Size(3, 3), 2.0, 2.0);
  }
  cv::Mat bands[kLenses];
  for (int k = 0; k < kLenses; ++k) cv::vconcat(gray[k](band_b), gray[k](band_a), bands[k]);
  cv::Mat similar;
  calcSimilarityMask(bands[0], bands[1], similar);
  float sum0 = 0, sum1 = 0;
  for (int y = 0; y < bands[0].rows; ++y) {
    for (int x = 0; x < bands[0].cols; ++x) {
      if (!similar.at<uchar>(y, x)) continue;
      sum0 += bands[0].at<uint16_t>(y, x);
      sum1 += bands[1].at<uint16_t>(y, x);
    }
  }
  // Ratio of lens 0 to lens 1 over the similar pixels alone; with none of them it is 1 and neither
  // lens is lifted.
  const float m = bands[0].rows > 0 && sum1 > 0 ? sum0 / sum1 : 1.0f;

  cv::Mat out = cv::Mat::zeros(kLenses * H, W, CV_32FC3);
  cv::Mat regions[kLenses] = {out.rowRange(0, H), out.rowRange(H, 2 * H)};
  // The darker lens is raised and the brighter one kept: m = 1.25 gives gains 1 and 1.25, m = 0.8
  // gives 1.25 and 1.
  regions[0].setTo(cv::Scalar::all(m > 1 ? 1.0 : 1.0 / m));
  regions[1].setTo(cv::Scalar::all(m > 1 ? m : 1.0));
  for (cv::Mat& ramp : ramps_) {
    // The merged ramp gets new storage, so the caller's one-channel matrix is unchanged, and later
    // calls find three channels and skip this.
    if (ramp.type() == CV_32FC1) cv::merge(std::vector<cv::Mat>{ramp, ramp, ramp}, ramp);
  }
  // The boosted lens fades in along its ramp; a ramp that is not a float weight of the
  // panorama's size fades nothing.
  const int boosted = m > 1 ? 1 : 0;
  const cv::Mat& ramp = ramps_[m > 1 ? 0 : 1];
  if (ramp.size() == regions[boosted].size() && ramp.type() == CV_32FC3) {
    // Example: a gain of 1.25 where the ramp is 0.4 becomes 1 + 0.25 * 0.4 = 1.1.
    cv::Mat faded = (regions[boosted] - cv::Scalar::all(1)).mul(ramp) + cv::Scalar::all(1);
    faded.copyTo(regions[boosted]);
  }

  tbb::parallel_for(0, H, [&](int y) {
    for (int x = 0; x < W; ++x) {
      float s = 0;
      float t[3] = {0, 0, 0};
      for (int i = 0; i < kLenses; ++i) {
        const float w = weights_[i].at<float>(y, x);
        const auto& v = remapped[i].at<cv::Vec3w>(y, x);
        const auto& g = regions[i].at<cv::Vec3f>(y, x);
        // Both lenses are summed with their present gains before the second loop overwrites any of
        // them.
        for (int c = 0; c < 3; ++c) t[c] += static_cast<float>(v[c]) * g[c] * w;
        s += w;
      }
      // Without weight there is nothing to equalise: the gains stay.
      if (!(s > 0)) continue;
      if (s != 1.0f) {
        for (float& value : t) value /= s;
      }
      for (int i = 0; i < kLenses; ++i) {
        const auto& v = remapped[i].at<cv::Vec3w>(y, x);
        auto& g = regions[i].at<cv::Vec3f>(y, x);
        for (int c = 0; c < 3; ++c) {
          // A zero channel cannot be divided by and keeps its gain.
          if (v[c] == 0) continue;
          // Bounds the rise of a single pixel: from a gain of 1, a target of 3000 over a value of
          // 2000 asks for 1.5 and gets 1.2.
          const double limit = g[c] * 1.1 + 0.1;
          g[c] = static_cast<float>(std::min<double>(t[c] / static_cast<float>(v[c]), limit));
        }
      }
    }
  });
  for (cv::Mat& region : regions) cv::GaussianBlur(region, region, cv::Size(13, 13), 2.0, 2.0);
  gains = out;
  return true;
}

}  // namespace tvq::stitcher
