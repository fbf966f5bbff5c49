/*
 * Prepares the maps, alphas and flow helpers that blend the images of two lenses across their
 * seam, working on a belt whose rows run along longitude. Control starts at init, which refuses
 * bad input, clears earlier frame state, has a new template blender compute the base maps, then
 * derives the belt maps from them. The belt maps and overlapRect are the state the rest depends
 * on: the optical flow engine, the alpha probe and the dynamic stitcher all read them, so init has
 * to succeed before initDynamicStitcher or resetOpticalFlow is of use. Thresholds given in degrees
 * are turned into belt rows through beltRowStep.
 */
#include "stitch/seamless/seamless_blender_impl.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "base/log.h"
#include "geometry/bilinear_samplers.h"
#include "geometry/remap.h"
#include "stitch/seamless/lens_type_sets.h"
#include "vision/flow/stitch/optical_flow.h"

namespace tvq::stitcher {
namespace {

constexpr int kLensPair = 2;
// Replaces blendAngle during init when blendZoneFlag is set.
constexpr float kBlendZoneAngle = 28.0f;
// Engine types of the flow front end.
constexpr int kDenseFlowEngine = 4;
constexpr int kBlockFlowEngine = 5;

using lens_types::IsOneOf;

// Lens types by what they change in the set-up, by the type of lens 0.
constexpr int kDynamicStitchTypes[] = {17, 24, 27, 40, 42, 43,  52,  64, 76,
                                       77, 78, 83, 86, 87, 106, 107, 108};
constexpr int kWideRowTypes[] = {33, 38, 39, 40};
constexpr int kMode4Types[] = {17, 24, 38, 39, 40};
constexpr int kRowTableTypes[] = {19, 27, 41, 42};
constexpr int kTwoTemplateProbeType = 33;

// Types for which initDynamicStitcher overrides the caller's blocksPerRow with 3. Types 27 and 64
// are dynamic-stitch types too but keep the caller's value.
bool IsNarrowBlockType(int type) {
  return IsOneOf(type, kDynamicStitchTypes) && type != 27 && type != 64;
}

// The width of the overlap band across the seam, in degrees, for the dynamic-stitch lens types.
float OverlapBandDegrees(int type) {
  if (type == 52 || type == 76) return 10.0f;
  if (type == 27 || type == 64 || type == 77) return 15.0f;
  return 8.0f;
}

hqc::Status Code(int code) { return hqc::Status(code); }

}  // namespace

SeamlessBlenderImpl::SeamlessBlenderImpl() = default;
SeamlessBlenderImpl::~SeamlessBlenderImpl() = default;

void SeamlessBlenderImpl::createTemplateBlender() {
  templateBlender = std::make_shared<TemplateBlenderImpl>();
}

// With no lenses the answer is 0, a value in none of the type tables above, so the type-specific
// branches that use those tables are skipped.
int SeamlessBlenderImpl::firstLensType() const { return lensTypes.empty() ? 0 : lensTypes[0]; }

// Degrees of longitude covered by one belt row, e.g. a span of 400 degrees over 800 rows gives
// 0.5. It reads the row count of leftFish2LineMap, so that map must have been created with the
// current belt size first.
float SeamlessBlenderImpl::beltRowStep() const {
  return (longitudeMax - longitudeMin) / static_cast<float>(leftFish2LineMap.rows);
}

// A snapshot by value: members changed afterwards do not reach a copy already taken. That is why
// init settles blendAngle before initMapsAndAlphas takes its copy.
SeamGeometry SeamlessBlenderImpl::seamGeometry() const {
  SeamGeometry g;
  g.mapWidth = mapWidth;
  g.mapHeight = mapHeight;
  g.beltWidth = beltWidth;
  g.beltHeight = beltHeight;
  g.longitudeMin = longitudeMin;
  g.longitudeMax = longitudeMax;
  g.lensCount = lensCount;
  g.createParam = createParam;
  g.blendAngle = blendAngle;
  g.secondaryBlendAngle = secondaryBlendAngle;
  g.firstLensType = firstLensType();
  return g;
}

// Drops what was measured or selected for one geometry while leaving the maps themselves alone.
// The probe rows become -1, which stays the mark of "no probe band" unless init finds one. The
// dynamic stitcher is only marked as not ready here; initDynamicStitcher has to run again for the
// new maps.
void SeamlessBlenderImpl::clearFrameState() {
  flowMasks.clear();
  masks.release();
  dynamicBeltImage.reset();
  for (auto& table : lensCircleTables) table = {};
  intensityGrids.clear();
  dynamicStitcherReady = false;
  aiLeftFlow.release();
  aiRightFlow.release();
  leftBeltImage.release();
  rightBeltImage.release();
  leftBeltImageFull.release();
  rightBeltImageFull.release();
  alphaIndex = 0;
  alphaProbeColumn = alphaProbeSpan = 0;
  alphaProbeWeight = 0;
  alphaProbeLeftLimit = alphaProbeRightLimit = 0;
  alphaProbeFirstRow = alphaProbeEndRow = -1;
}

// Runs init and calls clear only if the object really moved to a new geometry: on success, or on a
// failure that came after the template blender was replaced. An early refusal leaves the caller's
// own state untouched. Holding the old pointer for the whole call also keeps that object alive, so
// a new blender cannot get the same address and compare equal.
hqc::Status SeamlessBlenderImpl::initKeepingRefused(const std::string& offset,
                                                    const std::function<void()>& clear) {
  // Every init that gets past the refusals makes a fresh template blender.
  const auto previous = templateBlender;
  // The qualified name runs this class's init even if a derived class overrides it, so an override
  // can call this helper without recursing.
  hqc::Status status = SeamlessBlenderImpl::init(offset);
  if (status.ok() || templateBlender != previous) clear();
  return status;
}

// The order matters: parse and refuse first, then clear, then build the template blender, the belt
// maps, the flow engine and the alpha probe, each of which reads results of the step before.
hqc::Status SeamlessBlenderImpl::init(const std::string& offset) {
  // This combination is only logged; init carries on with it.
  if (blenderType == OPENCL2_SVM && (speed != 0 || optFlowType != kFlowDynamicStitcher)) {
    LogMessage("seamless_blender_impl.cc", "tvq::stitcher::SeamlessBlenderImpl::init", __LINE__,
               VERBOSE)
        << "hqc: opencl2 svm just support fast dynamic stich";
  }
  // Must stay ahead of the checks, which read the lens lists and belt sizes as they are after this
  // call.
  setOffset(offset);
  const auto pair = [](size_t size) { return size == kLensPair; };
  // Each list needs exactly two entries, since the code below addresses lenses 0 and 1 directly
  // without further checks.
  if (!pair(lensTypes.size()) || !pair(lensFovs.size()) || !pair(circleCentreX.size()) ||
      !pair(circleCentreY.size()) || !pair(circleRadius.size()) || !pair(lensRotationsX.size()) ||
      !pair(lensRotationsY.size()) || !pair(lensRotationsZ.size()) ||
      !pair(offsetImageWidths.size()) || !pair(offsetImageHeights.size()) ||
      lensCount != kLensPair) {
    return Code(hqc::kInvalidParam);
  }
  // The belt's size comes from the blend angle and the belt settings; a negative one (a negative,
  // infinite or NaN angle) has no maps to build, and the previous geometry stays.
  if (beltWidth < 0 || beltHeight < 0) {
    return hqc::Status(hqc::kInvalidParam, "the belt of " + std::to_string(beltWidth) + " x " +
                                               std::to_string(beltHeight) +
                                               " pixels has no size; give a blend angle and belt "
                                               "settings of zero or more");
  }
  // The belt kernels index a belt's pixels with an int, so a belt of more pixels than an int
  // counts (a huge angle or span, a large belt size) cannot be built.
  const auto pixels = [](int width, int height) { return int64_t{width} * int64_t{height}; };
  // The products are taken in 64 bits, where two ints cannot overflow. A belt of 46340 x 46340 has
  // 2147395600 pixels and passes; 50000 x 50000 has 2500000000 and is refused. An empty belt
  // passes as well.
  if (const int64_t limit = std::numeric_limits<int>::max();
      pixels(beltWidth, beltHeight) > limit || pixels(fullBeltWidth, fullBeltHeight) > limit) {
    return hqc::Status(hqc::kInvalidParam,
                       "the belt of " + std::to_string(fullBeltWidth) + " x " +
                           std::to_string(fullBeltHeight) +
                           " pixels is too large; its pixels must number at most 2^31 - 1");
  }
  // A new geometry: what the earlier one measured or selected no longer applies.
  clearFrameState();

  createTemplateBlender();
  TemplateBlenderImpl& blender = *templateBlender;
  // From here to blender.init the new template blender gets its settings; the maps and alphas
  // fetched further down are read only after that init.
  blender.setMapBuildMode(mapBuildMode);
  giveTemplateSettings(blender);
  blender.blenderAngleOptimize = blenderAngleOptimize;
  blender.templateMode = templateMode;
  blender.calcAlphaAtInit = fisheyeAlphaFlag;
  blender.calcMaskAtInit = templateAlphaOverride;
  blender.setDroneFlag(droneFlag);
  blender.setLargeSearchRange(largeSearchRange);
  blender.shiftedRange = shiftedRange;
  blender.setAlphaOverride(alphaOverride);
  blender.setAlternatePresetFlag(alternatePresetFlag);
  // A failure here comes after the frame state was cleared and with the new template blender
  // already in place. initKeepingRefused therefore compares pointers and does not go by the status
  // alone.
  if (hqc::Status status = blender.init(offsetText); !status.ok()) return status;

  // The map is shared with the template blender, so that the refinement reaches its blends.
  fish2SphereMap = blender.getFisheye2SphereMap();
  blender.getLeftAlpha(templateLeftAlpha);
  blender.getRightAlpha(templateRightAlpha);
  blender.getAlphaTemplates(templateAlphas);
  // A deep copy, unlike fish2SphereMap above: later changes to the template blender's sphere map
  // do not show in this one.
  sphereMap = blender.getSphereMap().clone();
  templateInitFlag = blender.twoTemplates;

  // Set after the template blender took its own blend angle and before initMapsAndAlphas, so in
  // this call it affects the seam alpha and belt maps, not the template's angle.
  if (blendZoneFlag) blendAngle = kBlendZoneAngle;
  initMapsAndAlphas();

  // Both kinds of engine are sized from overlapRect or the belt's row step, so they can only be
  // made once initMapsAndAlphas has run.
  if (optFlowType == kFlowDense || optFlowType == kFlowNeural) {
    createOpticalFlow();
  } else if (optFlowType == kFlowBlock) {
    opticalFlow = std::make_shared<hqc::of::OpticalFlow>(kBlockFlowEngine, false);
    opticalFlow->Init(kBlockFlowEngine, overlapRect.width, overlapRect.height);
  }

  if ((optFlowType == kFlowDynamicStitcher || optFlowType == kFlowDense ||
       optFlowType == kFlowNeural) &&
      templateInitFlag) {
    // The probe band starts at 59 degrees and is 74 degrees long. With longitudeMin -200 and a
    // step of 0.5, first is 518 and count is 148; an overlap 100 wide gives column (int)(50 + 8.88
    // + 0.5) = 59, so the limits set below become 59 on the right and 41 on the left.
    const float step = beltRowStep();
    const int first = static_cast<int>((59 - longitudeMin) / step + 0.5f);
    const int count = static_cast<int>(74 / step + 0.5f);
    const int column =
        static_cast<int>(static_cast<float>(overlapRect.width) * 0.5f + 4.44f / step + 0.5f);
    // With a shifted range the probe band may lie partly or wholly beyond the belt.
    const int rows = leftSphere2LineMap.rows;
    const int band_first = std::clamp(first, 0, rows);
    const int band_end = std::clamp(first + count, band_first, rows);
    // If nothing of the band lies on the belt, the probe fields keep the values from
    // clearFrameState, with both rows at -1.
    if (band_end > band_first) {
      // One row stands for the whole band: its middle, held inside the clipped part so that the
      // row index is valid. In the example above that is 518 + 74 = 592.
      probeTemplateAlphaEdge(std::clamp(first + count / 2, band_first, band_end - 1),
                             alphaProbeColumn, alphaProbeSpan, alphaProbeWeight);
      // The right limit lies right of the middle and the left one mirrors it, so both probe
      // columns get the same room; the other way round a still seam would switch at once.
      alphaProbeRightLimit = column;
      alphaProbeLeftLimit = overlapRect.width - column;
      alphaProbeFirstRow = band_first;
      alphaProbeEndRow = band_end;
    }
  }

  if (blendZoneFlag) {
    // Marks the pixels where both lenses contribute noticeably. OpenCV comparisons give 255 or 0
    // per pixel, so an alpha of 0.5 becomes 255 and one of 0.95 becomes 0.
    cv::Mat mask = (leftAlpha > 0.1) & (leftAlpha < 0.9);
    blender.setAIMap(line2SphereMap);
    blender.setAIMask(mask);
    blender.setAILongitudeRange(longitudeMin, longitudeMax);
  }
  blender.setCubeFaceMaps(cubeToPanoMaps, cubeToPanoList);
  // Called last and only on the successful path, so the hook finds all maps, alphas and probe
  // values in place.
  onInitFinished();
  return Code(hqc::kOk);
}

// Allocates the sphere-sized and belt-sized maps, fixes overlapRect, and fills the maps from
// fish2SphereMap and sphereMap. Both of those must already have been fetched from the template
// blender.
void SeamlessBlenderImpl::initMapsAndAlphas() {
  const SeamGeometry g = seamGeometry();
  const cv::Size sphere(mapWidth, mapHeight);
  const cv::Size belt(beltWidth, beltHeight);
  leftAlpha = cv::Mat::zeros(sphere, CV_32FC1);
  calcSeamAlpha(g, sphereMap, leftAlpha, 1);
  // The two weights add up to 1 at each pixel, so blending keeps the brightness.
  rightAlpha = 1.0 - leftAlpha;

  // create leaves the contents unset, so these three maps hold nothing usable until the parallel
  // tasks below write them.
  line2SphereMap.create(sphere, CV_32FC2);
  leftFish2LineMap.create(belt, CV_32FC2);
  rightFish2LineMap.create(belt, CV_32FC2);
  leftSphere2LineMap = cv::Mat::zeros(belt, CV_32FC2);
  rightSphere2LineMap = cv::Mat::zeros(belt, CV_32FC2);
  leftFlow = cv::Mat::zeros(belt, CV_32FC2);
  rightFlow = cv::Mat::zeros(belt, CV_32FC2);

  lensRects.clear();
  // The blocks of the two lenses lie one above the other in fish2SphereMap. With a mapHeight of
  // 500, lens 0 has rows 0 to 499 and lens 1 has rows 500 to 999, so the map must be at least
  // twice mapHeight tall.
  for (int i = 0; i < lensCount; ++i) lensRects.emplace_back(0, i * mapHeight, mapWidth, mapHeight);

  overlapRect = cv::Rect(0, 0, beltWidth, beltHeight);
  const int type = firstLensType();
  // The listed types use only a centred strip of the belt with the dynamic stitcher; in other
  // cases the overlap is the whole belt. For type 52, a span of 400 degrees and 800 rows, the
  // strip is 800 * 10 / 400 = 20 columns, and on a belt 60 wide it starts at column 20.
  if (IsOneOf(type, kDynamicStitchTypes) && optFlowType == kFlowDynamicStitcher) {
    const float span = longitudeMax - longitudeMin;
    const int width =
        static_cast<int>(static_cast<float>(beltHeight) * (OverlapBandDegrees(type) / span));
    // A band wider than a narrow belt is the whole belt.
    overlapRect = cv::Rect((beltWidth - width) / 2, 0, width, beltHeight) &
                  cv::Rect(0, 0, beltWidth, beltHeight);
  }

  // Chains two maps: each belt pixel's position in coords is looked up in one lens's block of the
  // fisheye map, giving the belt-to-fisheye position directly.
  const auto compose = [&](const cv::Mat& block, const cv::Mat& coords, cv::Mat& out) {
    // The kernel wants row strides in floats, while OpenCV keeps them in bytes. The stride comes
    // from step and not from the column count because the block is a view into a larger matrix. A
    // continuous two-channel map 100 wide has 800 bytes per row, which is 200 floats.
    const auto floats = [](const cv::Mat& m) {
      return static_cast<ptrdiff_t>(m.step[0] / sizeof(float));
    };
    hqc::RemapMapBilinearWrap(coords.ptr<float>(), block.ptr<float>(), out.ptr<float>(),
                              coords.cols, coords.rows, block.cols, block.rows, floats(coords),
                              floats(block), floats(out));
  };
  // The tasks can run side by side because each fills the belt maps of its own lens. Inside a task
  // the sphere-to-line map must be calculated before compose reads it as coordinates.
  tbb::parallel_invoke(
      [&] {
        calcSphere2LineMapLeft(g, leftSphere2LineMap, 0);
        compose(fish2SphereMap(lensRects[0]), leftSphere2LineMap, leftFish2LineMap);
        calcLine2SphereMapLeft(g, sphereMap, line2SphereMap, leftAlpha, 0);
      },
      [&] {
        calcSphere2LineMapRight(g, rightSphere2LineMap, 1);
        compose(fish2SphereMap(lensRects[1]), rightSphere2LineMap, rightFish2LineMap);
      });
  // parallel_invoke returns only when both tasks are done, so this step, which needs the left and
  // right maps together, sees them complete.
  cutMapDiscontinuities(leftFish2LineMap, rightFish2LineMap);
}

// The template blender works with the blend angle scaled by blendRatio, e.g. 0.5 and 20 degrees
// give 10, while the seam geometry here uses blendAngle unscaled.
void SeamlessBlenderImpl::giveTemplateSettings(TemplateBlenderImpl& blender) const {
  blender.setBlenderType(blenderType);
  blender.setCreateParam(createParam);
  blender.setBlendAngle(blendRatio * blendAngle);
  blender.setTransformType(templateOption);
  blender.setMapSize(mapWidth, mapHeight);
  blender.setColorAdjustEnable(colorAdjustEnable);
  blender.setColorAdjustMode(colorAdjustMode);
  blender.setSeamFinderEnable(seamFinderEnable);
  blender.setSmallestBlendAngle(smallestBlendAngle);
  blender.setFisheyeArrangeType(fisheyeArrangeType);
}

// Replaces the engine with a new one, so whatever the old one had gathered over earlier frames is
// gone. Needs overlapRect and the belt maps from initMapsAndAlphas, and applies all settings
// before the engine's Init.
void SeamlessBlenderImpl::createOpticalFlow() {
  opticalFlow = std::make_shared<hqc::of::OpticalFlow>(kDenseFlowEngine, false);
  hqc::of::OpticalFlow& flow = *opticalFlow;
  const float step = beltRowStep();
  // The constants are angles divided by the row step, so the range covers the same angle at any
  // belt resolution. At 0.5 degrees per row, 0.7407 becomes about 1.48 pixels and 1.4814 about
  // 2.96.
  flow.SetFlowRange(cv::Point2f(static_cast<float>(overlapRect.width), 0.7407f / step),
                    cv::Point2f(1.4814f / step, 0.7407f / step));
  // Note the crossed values: mode 1 selects filter 1, but mode 0 selects filter 2. Other modes
  // leave the engine's own default.
  if (stitchModeOfDIS == 1) flow.SetTemporalFilterMode(1);
  if (stitchModeOfDIS == 0) flow.SetTemporalFilterMode(2);
  flow.blurSigma = 0.8f;
  if (flowMode) flow.SetPatchStride(4);
  if (optFlowType == kFlowNeural) {
    flow.SetPropagationStripes(1);
    if (shiftedRange) flow.SetUpdatePeriod(1);
  }
  const int type = firstLensType();
  if (type == 64) flow.SetTextureBound(true, 800.0f);
  if (IsOneOf(type, lens_types::kGuided)) {
    const double h = overlapRect.height;
    const auto w = static_cast<float>(overlapRect.width);
    // Both regions span the overlap's width and scale with its height: for a height of 1000 they
    // use 236 with 83 and 685 with 83.
    flow.SetUpdateRegions(
        {{0, static_cast<float>(0.236 * h), w, static_cast<float>(0.083 * h), 5},
         {0, static_cast<float>(0.685 * h), w, static_cast<float>(0.083 * h), 5}});
  }
  if (mapBuildMode == 20) flow.SetReuseMasks(false);
  flow.Init(kDenseFlowEngine, 0, 0);
}

// Scans one belt row from the right edge leftwards for the first column where the template's left
// alpha exceeds the threshold. span counts the columns from there to the right edge, inclusive: a
// hit at column 70 of 100 gives 30. Without a hit column and span become -1 and weight is not
// written. The caller must pass a valid row, as no check is made here.
void SeamlessBlenderImpl::probeTemplateAlphaEdge(int row, int& column, int& span,
                                                 float& weight) const {
  // The flow types ask for a clearer edge. An alpha of 0.03 ends the scan for the dynamic stitcher
  // but is passed over for the dense and neural types.
  const float threshold = (optFlowType == kFlowDense || optFlowType == kFlowNeural) ? 0.05f : 0.01f;
  const auto* positions = leftSphere2LineMap.ptr<cv::Vec2f>(row);
  for (int j = leftSphere2LineMap.cols - 1; j >= 0; --j) {
    cv::Vec<float, 1> sample(0.0f);
    sampleBilinearClampF32(templateLeftAlpha, positions[j], sample, 1);
    if (sample[0] > threshold) {
      column = j;
      span = leftSphere2LineMap.cols - j;
      cv::Vec<float, 1> alpha(0.0f);
      sampleBilinearClampF32(leftAlpha, positions[j], alpha, 1);
      // The share of the right lens in the seam alpha, sampled at the same sphere position as the
      // template's alpha.
      weight = 1 - alpha[0];
      return;
    }
  }
  column = span = -1;
}

// Writes a flat list of first and end rows, one or two pairs, for the longitudes near the half
// turn. With longitudeMin -200, a step of 0.5, 800 rows and the default modes the result is 20,
// 60, 740, 780.
void SeamlessBlenderImpl::calcSeamRowRanges(std::vector<int>& rows) const {
  const float step = beltRowStep();
  const auto row = [&](float longitude) {
    // An overlap without rows makes last -1; raising it to 0 keeps the upper bound from falling
    // below the lower one, which std::clamp does not allow. Longitudes beyond the belt land on its
    // first or last row, so a range wholly outside shrinks to a single row.
    const float last = static_cast<float>(overlapRect.height - 1);
    return static_cast<int>(
        std::clamp((longitude - longitudeMin) / step, 0.0f, std::max(last, 0.0f)));
  };
  rows.clear();
  if (shiftedRange || rangeMode == 1) {
    rows = {row(-190), row(-170)};
    return;
  }
  // The modes widen the ranges from 170 down to 122 degrees from the centre: mode 1 on both sides,
  // mode 2 only on the upper side, mode 3 only on the lower. In the example above mode 1 gives 20,
  // 156, 644, 780.
  const float c = blenderAngleOptimize ? -90.0f : 0.0f;
  float e = c - 170, f = c + 170;
  if (templateMode == 1) {
    e = c - 122;
    f = c + 122;
  } else if (templateMode == 2) {
    f = c + 122;
  } else if (templateMode == 3) {
    e = c - 122;
  }
  rows = {row(c - 190), row(e), row(f), row(c + 190)};
}

// Configures the stitcher for the overlap of the current belt maps, then tunes its limits by lens
// type. Run it after each successful init, because init clears the ready flag.
hqc::Status SeamlessBlenderImpl::initDynamicStitcher(int paused, int refreshInterval,
                                                     std::string offsets, bool useSeamRows,
                                                     bool keepSmallOffsets, bool trackStability,
                                                     bool blurInput, int blockRows,
                                                     int blocksPerRow) {
  if (leftFish2LineMap.empty() || rightFish2LineMap.empty()) return Code(hqc::kCanceled);
  cv::Mat channels[2];
  cv::split(leftFish2LineMap, channels);
  // countNonZero takes a single channel, hence the split. A first channel that is zero throughout
  // means the left map was never filled, and there is nothing to stitch.
  if (cv::countNonZero(channels[0]) == 0) return Code(hqc::kCanceled);

  const int type = firstLensType();
  const bool wide_row = IsOneOf(type, kWideRowTypes);
  // The caller's value is overridden here, so the refusal message further down reports 3 for these
  // types and not the number passed in.
  if (IsNarrowBlockType(type)) blocksPerRow = 3;
  const float step = beltRowStep();
  dynamicStitcher.setLensType(type);
  if (type == kTwoTemplateProbeType) {
    const int first = static_cast<int>((59 - longitudeMin) / step + 0.5f);
    const int count = static_cast<int>(74 / step + 0.5f);
    const int column =
        static_cast<int>(static_cast<float>(overlapRect.width) * 0.5f + 4.44f / step + 0.5f);
    // The same band as init's alpha probe, here from the probe column to the right edge of the
    // overlap: column 59 of 100 leaves a region 41 wide.
    dynamicStitcher.setClipRegion(column, first, overlapRect.width - column, count);
  }
  // Both stay -1 without a two-level belt. Otherwise the overlap keeps its share of the larger
  // belt: 25 of 100 columns become 50 of 200.
  int full_width = -1, full_height = -1;
  if (twoLevelBeltFlag) {
    full_width =
        static_cast<int>(static_cast<float>(fullBeltWidth) *
                         (static_cast<float>(overlapRect.width) / static_cast<float>(beltWidth)));
    full_height =
        static_cast<int>(static_cast<float>(fullBeltHeight) *
                         (static_cast<float>(overlapRect.height) / static_cast<float>(beltHeight)));
  }
  dynamicStitcher.setSecondFlag(blenderAngleOptimize);
  dynamicStitcher.init(leftFish2LineMap(overlapRect), rightFish2LineMap(overlapRect), paused,
                       refreshInterval, offsets, wide_row, keepSmallOffsets, trackStability,
                       blurInput, overlapRect.width, overlapRect.height, full_width, full_height,
                       blockRows, blocksPerRow, step);
  // Frames of a stitcher without blocks would answer success and refine nothing.
  if (!dynamicStitcher.configured()) {
    // An earlier successful call may have left the flag set, so it has to be taken back before
    // refusing.
    dynamicStitcherReady = false;
    return hqc::Status(hqc::kInvalidParam, "a belt of " + std::to_string(overlapRect.width) +
                                               " x " + std::to_string(overlapRect.height) +
                                               " pixels holds no grid of " +
                                               std::to_string(blockRows) + " x " +
                                               std::to_string(blocksPerRow) + " blocks");
  }
  if (useSeamRows && !droneFlag) {
    std::vector<int> rows;
    calcSeamRowRanges(rows);
    std::vector<std::pair<int, int>> ranges;
    // Turns the flat list into pairs: 20, 60, 740, 780 become (20, 60) and (740, 780). Testing i +
    // 1 against the size avoids the unsigned wrap that size() - 1 would give on an empty list.
    for (size_t i = 0; i + 1 < rows.size(); i += 2) ranges.emplace_back(rows[i], rows[i + 1]);
    dynamicStitcher.setZeroOffsetRanges(ranges);
  }
  if (type == kTwoTemplateProbeType && mapWidth < 150) {
    dynamicStitcher.setMapColumnRange(0.33333334f, 0.6666667f);
  }
  if (IsOneOf(type, kMode4Types)) dynamicStitcher.setMinSegmentRows(4);
  if (type == 17 || type == 78) dynamicStitcher.setDirectionThreshold(0.997f);
  // Limits below are written in pixels for a belt of 0.37037036 degrees per row, where s is 1. On
  // a belt of 0.5 degrees per row s is about 0.74, so 28 * s is about 20.7 pixels, the same angle.
  const float s = 0.37037036f / step;
  if (IsOneOf(type, kRowTableTypes)) {
    dynamicStitcher.setDefaultOffsetLimit(28 * s);
    dynamicStitcher.setDirectionThreshold(0.99f);
    constexpr float kSlope = 0.6483608f;
    std::vector<std::pair<float, float>> slopes;
    for (const float row : {4.0f, 5.0f, 6.0f, 7.0f, 54.0f, 55.0f, 56.0f, 57.0f}) {
      slopes.emplace_back(row, kSlope);
    }
    dynamicStitcher.setRowSlopeLimits(slopes);
    // These are the same eight rows that got slope limits above. They are held much tighter than
    // the default: 7 or 8 times s against 28 times s.
    dynamicStitcher.setRowOffsetLimits({{4.0f, 7 * s},
                                        {5.0f, 7 * s},
                                        {6.0f, 8 * s},
                                        {7.0f, 8 * s},
                                        {54.0f, 8 * s},
                                        {55.0f, 7 * s},
                                        {56.0f, 7 * s},
                                        {57.0f, 7 * s}});
    dynamicStitcher.setLargeOffsetCheck(1, 25 * s);
  }
  if (type == 64) dynamicStitcher.setDefaultOffsetLimit(30 * s);
  // Comes after the type-specific settings because largeSearchRange can apply to any type. With
  // it, type 64 is given 28 * s after its 30 * s, and type 17 is given 0.99 after its 0.997.
  if (type == 71 || type == 76 || type == 77 || largeSearchRange) {
    dynamicStitcher.setDefaultOffsetLimit((type == 76 || type == 77) ? 25 * s : 28 * s);
    dynamicStitcher.setDirectionThreshold(0.99f);
  }
  // Set only here, once the grid was accepted and all limits are in place.
  dynamicStitcherReady = true;
  return Code(hqc::kOk);
}

void SeamlessBlenderImpl::resetDynamicStitcher() { dynamicStitcher.reset(); }

// Does nothing for the other flow types, so a block flow engine is kept as it is. The new engine
// has no masks, so they must be handed over again; they are recalculated only if the list is
// empty, since the belt maps they come from stay the same until init clears both.
void SeamlessBlenderImpl::resetOpticalFlow() {
  if (optFlowType != kFlowDense && optFlowType != kFlowNeural) return;
  createOpticalFlow();
  if (flowMasks.empty() && !leftFish2LineMap.empty()) {
    calcFlowMasks(leftFish2LineMap(overlapRect), rightFish2LineMap(overlapRect), flowMasks, true,
                  true);
  }
  opticalFlow->SetFlowMasks(flowMasks);
}

// Reaches only the template blender and is dropped silently if there is none yet. init makes a
// fresh template blender, so a rotation set before it stays with the old one.
void SeamlessBlenderImpl::setRotation(cv::InputArray rotation) {
  if (templateBlender) templateBlender->setRotation(rotation);
}

void SeamlessBlenderImpl::getLeftAlpha(cv::OutputArray alpha) {
  AssignHost(alpha, leftAlpha, __func__);
}
void SeamlessBlenderImpl::getRightAlpha(cv::OutputArray alpha) {
  AssignHost(alpha, rightAlpha, __func__);
}

void SeamlessBlenderImpl::getSphere2LineMap(cv::OutputArray first, cv::OutputArray second) {
  AssignHost(first, leftSphere2LineMap, __func__);
  AssignHost(second, rightSphere2LineMap, __func__);
}

void SeamlessBlenderImpl::getLine2SphereMap(cv::OutputArray map) {
  AssignHost(map, line2SphereMap, __func__);
}
// Covers both lenses, one block above the other, in the map shared with the template blender.
void SeamlessBlenderImpl::getFish2SphereMap(cv::OutputArray map) {
  AssignHost(map, fish2SphereMap, __func__);
}

// Both fields have the size of the whole belt, not of overlapRect, and initMapsAndAlphas starts
// them at zero.
void SeamlessBlenderImpl::getFlow(cv::OutputArray first, cv::OutputArray second) {
  AssignHost(first, leftFlow, __func__);
  AssignHost(second, rightFlow, __func__);
}

}  // namespace tvq::stitcher
