/*
 * Develops one Bayer mosaic into 16-bit colour, brightens its rims for certain lens types, and
 * blends it into a panorama through the base class. Per frame, blendImage calls rawPreprocess,
 * then compensateFisheyeEdgeIntensity, then blend, and all three work on the same developed pixel
 * buffer. The DNG parameters are shared state: development reads them on every frame, while
 * initColorAdjustment reads the white level only when it is called. The rim gains and the
 * demosaicer are built on first use and kept between frames.
 */
#include "stitch/template/template_blender_raw.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "stitch/template/color_adjustment_raw.h"
#include "vision/isp/common/raw_type.h"
#include "vision/isp/white_balance/raw_process.h"

namespace tvq::stitcher {
namespace {

constexpr float kMax16 = 65535.0f;
constexpr int kRcd = 0;
constexpr int kRedFirst = 1;
// Two lens pictures side by side, 100 x 100 each, so the 2:1 shape matches the 2w x h layout that
// the gains are later stretched to.
constexpr int kEdgeGainWidth = 200;
constexpr int kEdgeGainHeight = 100;

bool IsLensType(int type, std::initializer_list<int> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Clamps before the cast, because converting an out-of-range float to uint16_t is undefined. 70000
// gives 65535, -3 gives 0, and NaN fails r > 0 and so also gives 0.
uint16_t Round16(float v) {
  const float r = std::nearbyint(v);
  return static_cast<uint16_t>(r > 0 ? (r < kMax16 ? r : kMax16) : 0);
}

}  // namespace

TemplateBlenderRaw::~TemplateBlenderRaw() {
  edgeGain.release();
  demosaicer.reset();
  dngParams.reset();
}

// Stores a copy, so later edits to the caller's struct have no effect until this is called again.
void TemplateBlenderRaw::setDngImageParams(const hqc::DngImageParams& params) {
  dngParams = std::make_shared<hqc::DngImageParams>(params);
}

void TemplateBlenderRaw::onInitBegin(const std::string&) {
  // The rim gains belong to the previous offset's circles.
  edgeGain.release();
}

int TemplateBlenderRaw::rawPreprocess(const cv::Mat& raw, cv::Mat& rgb) {
  if (!dngParams) {
    LOG(E) << "hqc: no DNG parameters set";
    return -1;
  }
  const hqc::DngImageParams params = *dngParams;
  const uint32_t code = hqc::isp::FilterCodeFromRawType(params.rawType);
  float factor[3];
  for (int c = 0; c < 3; ++c) {
    float black = 0;
    // Each cell of the 2 x 2 pattern takes two bits of the code, with cell 0 lowest. The first
    // cell of colour c supplies the black level: for code 0x94 the cells read 0, 1, 1, 2, so
    // channel 1 uses blackLevel[1]. A colour found in no cell keeps black at 0.
    for (int cell = 0; cell < 4; ++cell) {
      const int j = cell / 2, k = cell % 2;
      if (static_cast<int>((code >> (4 * j + 2 * k)) & 3) == c) {
        black = params.blackLevel[cell];
        break;
      }
    }
    // A white level at or below a black level has no range to scale.
    if (!(params.whiteLevel > black)) {
      LOG(E) << "hqc: white level " << params.whiteLevel << " is not above black level " << black;
      return -1;
    }
    const auto range = static_cast<uint16_t>(static_cast<int>(params.whiteLevel - black));
    // The range is truncated to an integer, so levels less than 1 apart pass the check above yet
    // would divide by zero below.
    if (range == 0) {
      LOG(E) << "hqc: white level " << params.whiteLevel << " leaves no range above black";
      return -1;
    }
    // With white 1000, black 200 and neutral 0.5 the factor is 1000 x 0.5 / 800 = 0.625.
    factor[c] = params.whiteLevel * params.asShotNeutral[c] / static_cast<float>(range);
  }

  cv::Mat processed, unused;
  const hqc::Status status =
      hqc::isp::RawProcess(raw, processed, params, unused, {true, true, true});
  if (status.code != 0) {
    LOG(E) << "hqc: " << status;
    return -1;
  }
  // The demosaicer follows the Bayer pattern of the current parameters.
  if (!demosaicer || demosaicRawType != params.rawType) {
    demosaicer = hqc::isp::Demosaic::Create(params.rawType, kMax16, kRcd, kRedFirst);
    demosaicRawType = params.rawType;
  }
  // A failed creation leaves the pointer null, so the next frame tries again even with an
  // unchanged pattern.
  if (!demosaicer) return -1;
  const hqc::Status demosaiced = demosaicer->Run(processed, rgb);
  if (demosaiced.code != 0 || rgb.type() != CV_16UC3) {
    LOG(E) << "hqc: " << demosaiced;
    return -1;
  }
  if (!rgb.isContinuous()) rgb = rgb.clone();
  applyGainAndClip(rgb, factor, params.whiteLevel);
  return 0;
}

void applyGainAndClip(cv::Mat& rgb, const float factor[3], float white) {
  if (rgb.type() != CV_16UC3) return;
  tbb::parallel_for(0, rgb.rows, 1, [&](int y) {
    auto* row = rgb.ptr<cv::Vec3w>(y);
    for (int x = 0; x < rgb.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        // The white limit applies before rounding: with factor 2 and white 16383, a value of 10000
        // becomes 16383, not 20000.
        row[x][c] = Round16(std::min(static_cast<float>(row[x][c]) * factor[c], white));
      }
    }
  });
}

int TemplateBlenderRaw::blendImage(cv::InputArray raw, cv::InputOutputArray out) {
  if (!raw.isMat() || !out.isMat()) return -1;
  const cv::Mat mosaic = raw.getMat();
  rawFlag = false;
  cv::Mat rgb;
  if (rawPreprocess(mosaic, rgb) < 0) {
    LOG(E) << "hqc: failed to preprocess raw. ";
    return -1;
  }
  cv::Mat& output = out.getMatRef();
  if (output.empty() || output.type() != CV_16UC3) {
    LOG(E) << "hqc: output is empty, init output image first. ";
    return -1;
  }
  // The list holds a header on rgb's pixels, not a copy, so the compensation shows up in the rgb
  // blended below. Compensation reports no failure: when it does nothing, the frame is blended as
  // developed.
  std::vector<cv::Mat> images = {rgb};
  compensateFisheyeEdgeIntensity(images);
  return blend(rgb, output, 0) == 0 ? 0 : -1;
}

void TemplateBlenderRaw::compensateFisheyeEdgeIntensity(std::vector<cv::Mat>& images) {
  if (lensTypes.empty()) {
    LOG(E) << "blender is not initialized";
    return;
  }
  // The first lens's type decides for both pictures.
  if (!IsLensType(lensTypes[0], {39, 52}) || images.empty()) return;
  // Empty on the first frame after onInitBegin, which is when the gains for the new offset are
  // computed.
  if (edgeGain.empty()) {
    calcFisheyeLuminaceCompensateAlpha(edgeGain, kEdgeGainWidth, kEdgeGainHeight, true);
  }
  if (edgeGain.empty()) return;
  std::vector<cv::Mat> views;
  int w, h;
  if (images.size() == 1) {
    w = images[0].cols / 2;
    h = images[0].rows;
    // These views share the image's pixels, so gains applied to them land in the caller's picture.
    views = {images[0](cv::Rect(0, 0, w, h)), images[0](cv::Rect(w, 0, w, h))};
  } else {
    w = images[0].cols;
    h = images[0].rows;
    views = {images[0], images[1]};
  }
  if (w < 1 || h < 1) return;
  // The resized gains replace the small ones, so later frames of the same size need no new
  // interpolation.
  cv::resize(edgeGain, edgeGain, cv::Size(2 * w, h), 0, 0, cv::INTER_LINEAR);
  for (int i = 0; i < 2; ++i) {
    const cv::Mat gain = edgeGain(cv::Rect(i * w, 0, w, h));
    // Limits the pass to pixels that get brighter; gains of 1 or less leave the pixel as it is.
    const cv::Mat mask = gain > 1.0;
    applyGainMapOnFisheye(gain, views[i], mask);
  }
}

void TemplateBlenderRaw::applyGainMapOnFisheye(const cv::Mat& gain, cv::Mat& image,
                                               const cv::Mat& mask) const {
  if (gain.size() != image.size() || image.type() != CV_16UC3 || gain.type() != CV_32FC1 ||
      (!mask.empty() && (mask.size() != image.size() || mask.type() != CV_8UC1))) {
    LOG(E) << "invalid input\n";
    return;
  }
  tbb::parallel_for(0, image.rows, 1, [&](int y) {
    auto* row = image.ptr<cv::Vec3w>(y);
    const auto* g = gain.ptr<float>(y);
    const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      if (m && !m[x]) continue;
      for (int c = 0; c < 3; ++c) row[x][c] = Round16(static_cast<float>(row[x][c]) * g[x]);
    }
  });
}

void TemplateBlenderRaw::initColorAdjustment() {
  if (!colorAdjustEnable || !dngParams || lensTypes.empty() || lensRects.size() < 2) return;
  // The angle less 180 becomes the seam's blend angle below: 195 gives 15 degrees, 186 gives 6.
  const float a = IsLensType(lensTypes[0], {19, 33, 41, 62, 71}) ? 195.0f : 186.0f;
  std::vector<cv::Mat> weights(2), ramps(2);
  for (int i = 0; i < 2; ++i) {
    weights[i] = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC1);
    ramps[i] = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC1);
  }
  const bool narrowed = IsLensType(lensTypes[0], {42, 43, 52, 71, 76, 77, 86, 87});
  buildSeamAlpha(weights[0], cv::Mat(), a - 180, 1, false, narrowed, narrowed ? -0.8f : 0.0f);
  // The second lens takes the complement, so the two weights add up to 1 at each pixel; the ramps
  // are paired the same way.
  weights[1] = 1.0 - weights[0];
  buildSeamAlpha(ramps[0], cv::Mat(), 50, 1, false, false, 0.0f);
  ramps[1] = 1.0 - ramps[0];
  const auto white =
      static_cast<uint16_t>(std::clamp(static_cast<int>(dngParams->whiteLevel), 0, 65535));
  colorAdjustmentRaw = std::make_shared<ColorAdjustmentRaw>(white, 195.0f, false);
  std::vector<cv::Mat> maps;
  for (int i = 0; i < lensCount && i < static_cast<int>(lensRects.size()); ++i) {
    // Each map is a view into the stacked map, not a copy of its region.
    maps.push_back(fisheye2SphereMap(lensRects[i]));
  }
  colorAdjustmentRaw->setTemplates(maps, weights, ramps);
  colorAdjustmentRaw->angle = a;
  colorAdjustmentRaw->enabled = !rawFlag;
}

}  // namespace tvq::stitcher
