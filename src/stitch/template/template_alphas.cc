// Templates: the per-lens seam alphas stacked one lens above the other, with their coverage masks.
#include <tbb/parallel_for.h>

#include <cmath>
#include <numbers>

#include "stitch/dynamic/color_adjustment.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

// -sin 80 degrees: the bottom cap below -80 degrees latitude.
constexpr float kBottomCapZ = -0.98480773f;
// sin 42 degrees: the mid-latitude band of the second template.
constexpr float kMidBandZ = 0.66913062f;
constexpr float kColorAdjustBlendAngle = 10.0f;
// The colour adjustment's mode that computes per-lens gain maps.
constexpr int kGainMapAdjustMode = 1;

// These lens types get the banded main seam in buildTemplateAlphas, unless alphaOverride is set.
bool UsesBottomCap(int type) { return type == 41 || type == 42 || type == 71 || type == 77; }

bool HasEdgeFactor(int type) { return type == 15 || type == 23 || type == 28; }

}  // namespace

// The alpha builder reads lensRects without setting them, so they must be in place before it runs.
// The arrangement conversions come last; any arrangement other than separate or stacked keeps the
// maps as built.
void TemplateBlenderImpl::buildTemplates(int param) {
  buildSphereMaps(param);
  buildTemplateAlphas(param, blendAngle);
  if (fisheyeArrangeType == kArrangeSeparate) convertMapToSeparate();
  if (fisheyeArrangeType == kArrangeStacked) convertMapToStacked();
}

void TemplateBlenderImpl::buildTemplateAlphas(int param, float angle) {
  cv::Mat seam_rotation;
  if (lensCount == 2) calcSeamRotationFromOffset(offsetString, seam_rotation);
  smallestBlendAngle = blenderAngleOptimize || shiftedRange ? 0.0f : 1.0f;

  const size_t count = twoTemplates ? 2 : 1;
  // Emptying the entries first makes the zeros below allocate new buffers. A matrix that still
  // refers to an earlier build therefore keeps its pixels.
  alphaTemplates.assign(count, {});
  lensMaskTemplates.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    alphaTemplates[i] = cv::Mat::zeros(mapHeight * lensCount, mapWidth, CV_32FC1);
    lensMaskTemplates[i] = cv::Mat::zeros(mapHeight, mapWidth, CV_8UC1);
  }
  blendAlpha = alphaTemplates[0];
  lensMask = lensMaskTemplates[0];

  // The crops are headers into the stack, so whatever is written to leftAlpha or rightAlpha lands
  // in the template itself.
  const auto point_at = [&](const cv::Mat& stacked) {
    leftAlpha = stacked(lensRects[0]);
    if (lensRects.size() >= 2) rightAlpha = stacked(lensRects[1]);
  };
  // With param 0 the two alphas add up to 1. With any other param and two lenses, both halves end
  // up holding the complement: a left value of 0.3 gives right 0.7, and then left is overwritten
  // with 0.7.
  const auto right_from_left = [&] {
    if (param == 0) {
      if (lensRects.size() >= 2) {
        cv::subtract(1.0, leftAlpha, rightAlpha);
      } else {
        rightAlpha = 1.0 - leftAlpha;
      }
    } else if (lensRects.size() >= 2) {
      cv::subtract(1.0, leftAlpha, rightAlpha);
      rightAlpha.copyTo(leftAlpha);
    }
  };
  const auto mask_of = [&](const cv::Mat& stacked, cv::Mat& mask) {
    std::vector<cv::Mat> alphas;
    for (int i = 0; i < lensCount && i < static_cast<int>(lensRects.size()); ++i) {
      alphas.push_back(stacked(lensRects[i]));
    }
    buildLensMask(alphas, mask);
  };

  point_at(blendAlpha);
  const int lens_type = lensTypes.empty() ? 0 : lensTypes[0];
  if (!alphaOverride && (blenderAngleOptimize || UsesBottomCap(lens_type))) {
    buildSeamAlphaWithBands(leftAlpha, seam_rotation, angle, smallestBlendAngle, -1, kBottomCapZ,
                            -1, kBottomCapZ, 1, false);
  } else {
    const bool narrow = useBottomBlendAngle();
    buildSeamAlpha(leftAlpha, seam_rotation, angle, 1, false, narrow, 0);
  }
  // Mode 1 passes bands for both sides, mode 2 for side 1 only and mode 3 for side 0 only. This
  // pass works on the left alpha and must precede right_from_left, or the right alpha would miss
  // its changes.
  if (templateMode > 0) {
    const bool side0 = templateMode == 1 || templateMode == 3;
    const bool side1 = templateMode == 1 || templateMode == 2;
    buildSeamAlphaWithBands(leftAlpha, seam_rotation, angle, 0, side0 ? -1.0f : 0.0f,
                            side0 ? -0.5f : 0.0f, side1 ? -1.0f : 0.0f, side1 ? -0.5f : 0.0f, 1,
                            true);
  }
  right_from_left();
  mask_of(blendAlpha, lensMask);

  if (twoTemplates) {
    point_at(alphaTemplates[1]);
    buildSeamAlphaWithBands(leftAlpha, seam_rotation, angle, smallestBlendAngle, 0, 0, -kMidBandZ,
                            kMidBandZ, 1, false);
    right_from_left();
    mask_of(alphaTemplates[1], lensMaskTemplates[1]);
    // Puts leftAlpha and rightAlpha back on the first template, which blendAlpha still refers to.
    point_at(blendAlpha);
  }
}

// Bit k of a mask pixel is set where alpha k is above zero: alphas 1 and 0 give 1, while 0.3 and
// 0.7 give 3.
void TemplateBlenderImpl::buildLensMask(const std::vector<cv::Mat>& alphas, cv::Mat& mask) {
  if (alphas.empty()) return;
  const cv::Size size = alphas[0].size();
  // A mask of the right size keeps its buffer, so lensMask and lensMaskTemplates[0] go on sharing
  // pixels.
  if (mask.empty() || mask.size() != size) mask.create(size, CV_8UC1);
  mask.setTo(0);
  tbb::parallel_for(0, size.height, [&](int r) {
    auto* bits = mask.ptr<uchar>(r);
    // The mask has eight bits per pixel, so alphas past the eighth are ignored.
    for (size_t k = 0; k < alphas.size() && k < 8; ++k) {
      const auto* a = alphas[k].ptr<float>(r);
      const auto bit = static_cast<uchar>(1u << k);
      for (int c = 0; c < size.width; ++c) {
        if (a[c] > 0) bits[c] |= bit;
      }
    }
  });
}

void TemplateBlenderImpl::initColorAdjustment() {
  if (!colorAdjustEnable || colorAdjustMode != 0) return;
  if (lensRects.size() < 2) return;
  buildTemplateAlphas(createParam, kColorAdjustBlendAngle);
  colorAdjustment = std::make_shared<tvq::ColorAdjustment>();
  // The second alpha is computed here because rightAlpha equals leftAlpha when createParam is not
  // 0: with both at 0.7, the adjustment gets 0.7 and 0.3.
  const std::vector<cv::Mat> alphas = {leftAlpha, 1.0 - leftAlpha};
  const std::vector<cv::Mat> maps = {fisheye2SphereMap(lensRects[0]),
                                     fisheye2SphereMap(lensRects[1])};
  colorAdjustment->setCameraOffset(cameraOffset);
  colorAdjustment->setSphereMap(sphereMap);
  colorAdjustment->setBlendAlphas(alphas);
  colorAdjustment->setFisheyeMaps(maps);
  // The blender's mode 0 is the adjustment's gain maps; its own mode 0 computes nothing.
  colorAdjustment->setAdjustMode(kGainMapAdjustMode);
  colorAdjustment->setEdgeGainEnable(HasEdgeFactor(lensTypes[0]));
  // Restores the configured blend angle for the blend. The adjustment's alphas are unaffected,
  // since this build allocates new buffers.
  buildTemplateAlphas(createParam, blendAngle);
}

// Fills the middle half of the columns, 200 to 599 for a width of 800, and leaves the rest 0.
void TemplateBlenderImpl::buildPano3dCentreAlpha() {
  pano3dAlpha = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC1);
  const int first = mapWidth / 4;
  const int last = (3 * mapWidth) / 4;
  tbb::parallel_for(0, mapHeight, [&](int r) {
    const auto* d = sphereMap.ptr<cv::Vec3f>(r);
    auto* out = pano3dAlpha.ptr<float>(r);
    for (int c = first; c < last; ++c) {
      // The angle from the negative first axis in units of 90 degrees: a first component of -1
      // gives 0, and 0 gives 1.
      const float a = static_cast<float>(2 * std::acos(-d[c][0]) / std::numbers::pi);
      float value = 1;
      if (a > 0.8f) {
        // Between 0.8 and 1 (72 to 90 degrees) the weight falls along two mirrored power curves
        // that meet at 0.5: 0.85 gives about 0.91, 0.9 gives 0.5 and 0.95 gives about 0.09.
        const float t = 1 - (a - 0.8f) / 0.19999999f;
        value = t <= 0.5f ? 0.5f * std::pow(2 * t, 2.5f) : 1 - 0.5f * std::pow(2 * (1 - t), 2.5f);
      }
      out[c] = value;
    }
  });
}

// Joins the lens bits of the four pixels around a position, so a lens that covers any one of them
// counts. Columns wrap and rows stop at the edge: in an 800 x 400 mask, x = 799.6 reads columns
// 799 and 0, and y = 399 reads row 399 twice.
int TemplateBlenderImpl::lensMaskBitsAtIn(const cv::Mat& mask, float x, float y) {
  if (mask.empty()) return 0;
  const int i = std::clamp(static_cast<int>(x), 0, mask.cols - 1);
  const int j = std::clamp(static_cast<int>(y), 0, mask.rows - 1);
  const int i1 = i + 1 >= mask.cols ? 0 : i + 1;
  const int j1 = std::min(j + 1, mask.rows - 1);
  return mask.at<uchar>(j, i) | mask.at<uchar>(j, i1) | mask.at<uchar>(j1, i) |
         mask.at<uchar>(j1, i1);
}

}  // namespace tvq::stitcher
