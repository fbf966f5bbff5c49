/*
 * Turns the caller's settings into the state that blenders share, above all the belt size and its
 * longitude range. The belt has a full size and a working size; applySpeed derives the second from
 * the first, so a new full size counts only once a speed is applied. Several setters write the
 * same longitude pair, and the last call wins. setOffset refills the per-lens lists and the lens
 * count that setInputSize relies on.
 */
#include "stitch/seamless/seamless_blender_base.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lens/curve/vision_table.h"

namespace tvq::stitcher {
namespace {

// Working belt sizes are truncated single-precision products.
int ScaledSize(int size, float factor) {
  // The added half makes the cast round a positive size to the nearest pixel: 181 * 0.5 + 0.5 =
  // 91.
  return static_cast<int>(static_cast<float>(size) * factor + 0.5f);
}

// A belt length in pixels from a product of the caller's angles. One that no int holds (NaN, an
// infinity, a huge angle) becomes the most negative int, which init refuses.
int BeltPixels(float pixels) {
  constexpr float kLimit = 2147483520.0f;  // the largest float below 2^31
  // The test must precede the cast, since converting a float that int cannot hold is undefined;
  // NaN fails both comparisons.
  return pixels >= -kLimit && pixels <= kLimit ? static_cast<int>(pixels)
                                               : std::numeric_limits<int>::min();
}

// The default range of -200 to 200 moved by -180 degrees, still 400 degrees long.
constexpr float kShiftedLongitudeMin = -380.0f;
constexpr float kShiftedLongitudeMax = 20.0f;

}  // namespace

int SeamlessBlenderBase::setOffset(const std::string& offset) {
  offsetText = offset;
  cameraOffset.SetOffset(offset);

  // Clearing each list before its getter keeps values of an earlier offset from surviving a text
  // that does not parse.
  lensTypes.clear();
  cameraOffset.GetLensTypes(lensTypes);
  uint32_t type = 0;
  cameraType = cameraOffset.GetCameraType(type) ? static_cast<int>(type) : 0;
  lensRotationsX.clear();
  lensRotationsY.clear();
  lensRotationsZ.clear();
  cameraOffset.GetLensRotations(lensRotationsX, lensRotationsY, lensRotationsZ);
  circleCentreX.clear();
  circleCentreY.clear();
  circleRadius.clear();
  cameraOffset.GetLensCircles(circleCentreX, circleCentreY, circleRadius);
  offsetImageWidths.clear();
  offsetImageHeights.clear();
  cameraOffset.GetImageSizes(offsetImageWidths, offsetImageHeights);

  lensFovs.clear();
  for (const int lens_type : lensTypes) {
    lensFovs.push_back(static_cast<float>(hqc::GetLensFov(lens_type)));
  }
  // A count of 0 makes a later setInputSize assume two lenses.
  int32_t count = 0;
  lensCount = cameraOffset.GetLensCount(count) ? count : 0;
  offsetVersion = static_cast<int>(cameraOffset.GetVersion());
  return offsetVersion;
}

// Starts from the full size, so repeated calls do not compound: 180 x 3240 gives 60 x 1080 at
// level 0, 90 x 1620 at level 1 and stays whole at any other level.
void SeamlessBlenderBase::applySpeed(int level) {
  switch (level) {
    case 0:
      beltWidth = static_cast<int>(static_cast<float>(fullBeltWidth) / 3.0f + 0.5f);
      beltHeight = static_cast<int>(static_cast<float>(fullBeltHeight) / 3.0f + 0.5f);
      break;
    case 1:
      beltWidth = ScaledSize(fullBeltWidth, 0.5f);
      beltHeight = ScaledSize(fullBeltHeight, 0.5f);
      break;
    default:
      beltWidth = fullBeltWidth;
      beltHeight = fullBeltHeight;
  }
}

void SeamlessBlenderBase::setSpeed(int level) {
  speed = level;
  applySpeed(level);
}

void SeamlessBlenderBase::setBlendAngle(float angle) {
  blendAngle = angle;
  // An angle of 16 gives (16 + 4) * 9 = 180 pixels, replacing a width from setBeltSize but keeping
  // its height.
  fullBeltWidth = BeltPixels((angle + 4.0f) * 3.0f * 3.0f);
  beltWidth = fullBeltWidth;
  setSpeed(speed);
}

void SeamlessBlenderBase::setBlendRatio(float ratio) {
  // NaN is no ratio; clamped, it would reach the template blender as its blend angle.
  if (std::isnan(ratio)) return;
  blendRatio = std::clamp(ratio, 0.0f, 1.0f);
}

void SeamlessBlenderBase::setColorAdjustEnable(bool flag) {
  // Judged by the type at the time of the call, so setBlenderType has to come first.
  colorAdjustEnable = (blenderType == BGR_CPU || blenderType == RAW_CPU) && flag;
}

void SeamlessBlenderBase::setMapSize(int width, int height) {
  mapWidth = width;
  mapHeight = height;
}

void SeamlessBlenderBase::setTwoLevelBeltFlag(bool flag) {
  twoLevelBeltFlag = flag;
  // Leaves the stored speed alone, so a later setBlendAngle returns to that level's size.
  if (flag) applySpeed(0);
}

void SeamlessBlenderBase::setBeltSize(int width, int height) {
  fullBeltWidth = width;
  fullBeltHeight = height;
}

void SeamlessBlenderBase::setInputSize(int width, int height) {
  if (lensCount == 0) lensCount = 2;
  // Without the lower bound a negative count would turn into a huge size_t.
  const auto count = static_cast<size_t>(std::max(lensCount, 0));
  inputWidths.assign(count, width);
  inputHeights.assign(count, height);
}

void SeamlessBlenderBase::setBlenderAngleOptimize(bool flag) {
  blenderAngleOptimize = flag;
  if (flag) {
    longitudeMin = -290.0f;
    longitudeMax = 110.0f;
  }
}

void SeamlessBlenderBase::setShiftedRange(bool flag) {
  shiftedRange = flag;
  if (flag) {
    longitudeMin = kShiftedLongitudeMin;
    longitudeMax = kShiftedLongitudeMax;
  }
}

void SeamlessBlenderBase::setRangeMode(int mode) {
  rangeMode = mode;
  if (mode == 1) {
    longitudeMin = kShiftedLongitudeMin;
    longitudeMax = kShiftedLongitudeMax;
  }
}

void SeamlessBlenderBase::setFlowMaskOption(bool flag, float width) {
  flowMaskFlag = flag;
  // Zero, negative and NaN widths keep the previous one.
  if (width > 0) flowMaskWidth = width;
}

void SeamlessBlenderBase::setBeltGeometry(float beltAngle, float spanAngle, float pixelsPerDegree) {
  // Both sizes are set alike, whatever the stored speed: 20 and 400 degrees at 9 pixels per degree
  // give 180 x 3600 and longitudes -200 to 200. A later setSpeed scales from there.
  beltWidth = fullBeltWidth = BeltPixels(beltAngle * pixelsPerDegree);
  beltHeight = fullBeltHeight = BeltPixels(spanAngle * pixelsPerDegree);
  longitudeMin = -spanAngle * 0.5f;
  longitudeMax = spanAngle * 0.5f;
}

void SeamlessBlenderBase::setBeltImageParams(float fovX, float fovY, float rotationZ,
                                             float rotationY, float offset) {
  beltImageParams[0] = fovX;
  beltImageParams[1] = fovY;
  beltImageParams[2] = rotationZ;
  beltImageParams[3] = rotationY;
  beltImageParams[4] = offset;
  // Tells five zeros passed by a caller from the array's initial zeros.
  beltImageParamsSet = true;
}

void SeamlessBlenderBase::setDumpPath(std::string prefix, int counter) {
  dumpPath = std::move(prefix);
  dumpCounter = counter;
}

void SeamlessBlenderBase::setDumpFlags(bool enable, bool sameName) {
  dumpEnable = enable;
  dumpSameName = sameName;
}

void SeamlessBlenderBase::getBeltSize(int& width, int& height) const {
  // This is the working size, so a setBeltSize without a following speed change does not show
  // here.
  width = beltWidth;
  height = beltHeight;
}

}  // namespace tvq::stitcher
