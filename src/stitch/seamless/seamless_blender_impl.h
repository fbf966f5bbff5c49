// The CPU seamless blender: the state, initialisation and engines that every seamless blender
// builds on.
//
// `init` hands the stored configuration to a fresh template blender, takes back its maps and
// alphas, and builds the seam alphas and the belt maps of both lenses (see map_kernels.h for the
// grids); for the dense and neural flow types it creates the flow engine. `initDynamicStitcher`
// then sets the block matcher up on the belt maps. The per-format, Vulkan and CUDA blenders
// derive from this class and reuse its state and map operations, which are protected for them.
//
// Not thread-safe: one thread drives a blender. The map builds spread over the task scheduler and
// return when done.
#pragma once

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "stitch/dynamic/dynamic_stitcher.h"
#include "stitch/seamless/dynamic_belt_image.h"
#include "stitch/seamless/map_kernels.h"
#include "stitch/seamless/seamless_blender_base.h"
#include "stitch/template/template_blender_impl.h"

namespace hqc::of {
class OpticalFlow;
}  // namespace hqc::of

namespace tvq::stitcher {

class SeamlessBlenderImpl : public SeamlessBlenderBase {
 public:
  SeamlessBlenderImpl();
  ~SeamlessBlenderImpl() override;

  // Code -10 unless the offset has two lenses with every per-lens list filled, and -10 with the
  // reason for a belt of negative size (a negative, infinite or NaN blend angle or belt setting)
  // or of more than 2^31 - 1 pixels, working or full, either of which leaves the previous
  // geometry; the template blender's failure unchanged; otherwise 0.
  hqc::Status init(const std::string& offset) override;
  // Code -5 before a successful init or when the left belt map has no source at all; -10 with
  // the reason for a grid of blocks that the belt cannot hold (no rows or columns of blocks, or
  // blocks too small), after which frames are refused until a grid is taken.
  // With `useSeamRows` the rows on the seams are held at zero offset.
  hqc::Status initDynamicStitcher(int paused, int refreshInterval, std::string offsets,
                                  bool useSeamRows, bool keepSmallOffsets, bool trackStability,
                                  bool blurInput, int blockRows, int blocksPerRow) override;
  void resetDynamicStitcher() override;
  void resetOpticalFlow() override;
  void createTemplateBlender() override;
  void onInitFinished() override {}
  void setBeltImgAccuracyLevel(int level) override { beltImgAccuracyLevel = level; }
  // Takes effect at the next init.
  void setSmallestBlendAngle(float angle) override { smallestBlendAngle = angle; }
  void setRotation(cv::InputArray rotation) override;

  // Refine the fisheye-to-sphere map from the grey image of both lenses (or, with separate
  // lenses, the pair), a three-channel image being converted first; 0 or -1. The blend forms
  // blend with the current map also when the refinement fails.
  int setImage(cv::InputArray left, cv::InputArray right, bool isFrame) override;
  int setImage(cv::InputArray input, bool isFrame) override;
  int setImage(cv::InputArray input) override;
  int setFrame(const SharedMemoryFrames& frames) override;
  int setFrame(InputLists inputs) override;
  int setFrame(cv::InputArray left, cv::InputArray right) override;
  int setFrame(cv::InputArray input) override;
  int blendImage(cv::InputArray left, cv::InputArray right, cv::OutputArray output,
                 bool isFrame) override;
  int blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame) override;
  int blendImage(cv::InputArray input, cv::OutputArray output) override;
  int blendFrame(cv::InputArray left, cv::InputArray right, cv::OutputArray output) override;
  int blendFrame(cv::InputArray input, cv::OutputArray output) override;
  int blendImageWithNotSetImage(cv::InputArray input, cv::OutputArray output) override;
  // The template blender's blend with a neural picture over its masked part, into the fourth
  // argument (an image, or a list for plane lists); -1 before init.
  int blendImageAI(cv::InputArray left, cv::InputArray right, cv::InputArray aiImage,
                   cv::InputArray output) override;
  // The neural flow of the last frame's strips, at a quarter of the core belt; -1 without the
  // neural flow type and a frame before it.
  int setFlow(const cv::Mat& first, const cv::Mat& second, bool flag) override;
  int setFlowFrame(const cv::Mat& first, const cv::Mat& second, bool flag) override;
  using SeamlessBlenderBase::blendFrame;
  using SeamlessBlenderBase::blendImage;

  // A fisheye-to-sphere map of the blender's layout (CV_32FC2, both lens blocks) replaces the
  // current one, by header, and the belt maps follow it; any other map is refused. The calmtrack
  // form first converts a map of another fisheye arrangement, in place.
  void setFisheye2SphereMap(cv::InputArray map) override;
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType) override;
  void setCube2PanoMaps(const std::vector<cv::Mat>& maps, const std::vector<int>& list) override;
  // The Y-plane maps and the list are kept as the cube maps; the template blender also gets the
  // chroma maps.
  void setYUVCube2PanoMaps(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& second,
                           const std::vector<int>& list) override;
  void setTemplateAlpha(cv::InputArray alpha) override;
  void setColorGainMap(cv::InputArray map) override;
  void setLogoImage(cv::InputArray logo) override;
  void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width, int height) override;
  void calcFisheyeColorAdjustMap(cv::OutputArray map, int width, int height) override;
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& image, int width,
                         int height) override;
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float angle,
                        float secondAngle) override;
  // Stops every later blend of the template blender; -1 before init.
  int fetchAndResetIndex() override;
  void setFlowMap(const cv::Mat&, const cv::Mat&) override {}
  void getFlowMap(cv::OutputArray, cv::OutputArray) override {}

  // The lens blocks of the fisheye-to-sphere map. Modes 1 and 2 give a new map one column wider,
  // shifted by half an input pixel, in coordinates of one lens (2: unpacked from a side-by-side
  // pair), and leave the output alone until setInputSize has given that pixel a size; other modes
  // the block itself.
  void getLeftMap(cv::OutputArray map) override;
  void getRightMap(cv::OutputArray map) override;
  void getLeftMap(cv::OutputArray map, int mode) override;
  void getRightMap(cv::OutputArray map, int mode) override;
  void getLeftTemplateAlpha(cv::OutputArray alpha, int mode) override;
  void getRightTemplateAlpha(cv::OutputArray alpha, int mode) override;
  // Three-channel belt images from separate lens images.
  void getBeltImages(cv::InputArray left, cv::InputArray right, cv::OutputArray leftBelt,
                     cv::OutputArray rightBelt) override;

  // Shared storage with the blender's members.
  void getLeftAlpha(cv::OutputArray alpha) override;
  void getRightAlpha(cv::OutputArray alpha) override;
  void getSphere2LineMap(cv::OutputArray first, cv::OutputArray second) override;
  void getLine2SphereMap(cv::OutputArray map) override;
  void getFish2SphereMap(cv::OutputArray map) override;
  void getFlow(cv::OutputArray first, cv::OutputArray second) override;
  void getBeltImages(cv::OutputArray leftBelt, cv::OutputArray rightBelt) override;
  void getMasks(cv::OutputArray out) override;
  int getAlphaIndex() override { return alphaIndex; }

  bool isDynamicStitcherReady() const { return dynamicStitcherReady; }
  cv::Rect getOverlapRect() const { return overlapRect; }

 protected:
  // The sizes and angles of the map kernels, from the current configuration.
  SeamGeometry seamGeometry() const;
  // The lens type of lens 0, or 0 before an offset.
  int firstLensType() const;
  // Degrees of longitude per row of the belt maps.
  float beltRowStep() const;

  void initMapsAndAlphas();
  void createOpticalFlow();
  // (first, end) row pairs of the belt that lie on the seams.
  void calcSeamRowRanges(std::vector<int>& rows) const;
  // The first column from the right of belt row `row` where the template alpha is present.
  void probeTemplateAlphaEdge(int row, int& column, int& span, float& weight) const;
  // Drops what belongs to the geometry of an earlier init.
  void clearFrameState();
  // This class's init, for a blender that holds state of its own beside it: `clear` drops that
  // state once this init has begun a new geometry, whether it then succeeds or fails. An offset
  // or belt that it refuses before building anything leaves the state of the previous set-up.
  hqc::Status initKeepingRefused(const std::string& offset, const std::function<void()>& clear);

  // One frame: samples both lenses onto the belt, measures their displacement there and bends
  // the blend zone of `out` (the fisheye-to-sphere map) by it. Codes: -11 before the set-up it
  // needs, -4 for a map of another size or an exception, -10 unless every source is a non-empty
  // single-channel 8-bit image.
  hqc::Status getOpFisheye2SphereMap(cv::InputArray images, cv::Mat& out, int temporal);
  // 255 where a lens has image data and a displacement is wanted, per lens, at the maps' size.
  void calcFlowMasks(const cv::Mat& leftMap, const cv::Mat& rightMap,
                     std::vector<cv::Mat>& flowMaskList, bool combine, bool erode);
  void clearMasksOutsideFisheye(std::vector<cv::Mat>& flowMaskList,
                                const std::vector<std::pair<int, int>>& ranges,
                                float lensImageParameter);
  // Cuts the neural flow's strips out of the belts, across the place where the ends of the belt
  // meet, creates the flow outputs and their masks when new, and narrows the belts to their core.
  void prepareAIFlowInputs(cv::Mat& leftStrip, cv::Mat& rightStrip, cv::Mat& leftBelt,
                           cv::Mat& rightBelt, cv::Mat& leftOut, cv::Mat& rightOut,
                           cv::Mat& coreMask, std::vector<cv::Mat>& maskList);
  // The dense flow from the left belt to the right one and back, into the overlap of `leftFlow`
  // and `rightFlow`. Needs the flow engine.
  void measureDenseFlow(const cv::Mat& leftBelt, const cv::Mat& rightBelt, bool temporal);
  // Cuts the neural flow's strips out of the belt images and measures the classical flow between
  // them into the neural flow outputs, unless range mode 2 asks for none. Needs the flow engine.
  void measureNeuralStrips(bool temporal);
  // The belt displacements `leftFlow` and `rightFlow` from the neural flows of the last frame's
  // strips. Needs the flow engine.
  void measureFlowMaps(const cv::Mat& first, const cv::Mat& second, bool temporal);
  hqc::Status updateFisheye2SphereMapFromFlows(const cv::Mat& first, const cv::Mat& second,
                                               cv::Mat& out, bool temporal);
  // The usable radius of each lens by polar angle, from built-in incidence angles and the lens
  // curve; filled only in map build mode 20.
  void buildLensCirclePolarTables();
  // Over the row ranges, clears the mask pixels whose fisheye point lies outside the lens's
  // outline and, walking outward, sets the cleared ones inside it until one already set.
  void maskLensCircleByPolarTable(std::vector<cv::Mat>& maskList,
                                  const std::vector<std::pair<int, int>>& rowRanges);
  void refreshFlowMasksByLensCircle(std::vector<cv::Mat>& maskList, bool combine);
  // Writes both belt images as JPEG files named by the dump prefix, the frame number and L or R.
  void dumpBeltImages() const;
  // The region selector of the dynamic belt, set up for the active mode.
  void createDynamicBeltImage();
  // This frame's belt rectangles; the block matcher or the flow engine is told of them.
  void selectBeltImageRois(std::vector<cv::Rect>& out);
  // True when a horizontal displacement in the probe band leaves the first template alpha.
  bool checkAlphaSwitch() const;
  // Makes the two ends of a belt map agree where the longitude range passes a full turn.
  void smoothMapWrapSeam(cv::Mat& map, float band) const;
  // The settings that every template blender of this blender is given, from the blender type
  // to the fisheye arrangement.
  void giveTemplateSettings(TemplateBlenderImpl& blender) const;
  void refineBothLenses(cv::Mat& out);
  // Brightens the darker of the belts to the other over the intensity grids, which are built once
  // from the masks of the belt maps `leftMap` and `rightMap`.
  void equaliseBeltIntensity(const cv::Mat& leftMap, const cv::Mat& rightMap, cv::Mat& leftBelt,
                             cv::Mat& rightBelt);
  // Joins the ends of both flows where the lens type's belt passes a full turn.
  void smoothFlowWrapSeams();
  void applyAlphaSwitch();
  cv::Size fullBeltSize() const;
  bool usesSecondLevelBelt() const;
  // The comparison window of every row of the half-size grid over the overlap, from the
  // overlap mask (CV_8UC1 at overlap size; empty means all of it).
  void calcIntensityGrids(const cv::Mat& mask, std::vector<std::vector<cv::Rect>>& grids) const;
  // The mean of the values between the quartiles of a one-channel 8-bit image over the
  // rectangles that lie inside it; 0 when none does.
  static float calcRectMeanVal(const cv::Mat& image, const std::vector<cv::Rect>& rects);
  // Brightens the belt image that is darker on average by the per-row difference of the means.
  void adjustIntensityOfInputImage(cv::Mat& left, cv::Mat& right,
                                   const std::vector<std::vector<cv::Rect>>& grids) const;
  // The image of an input that holds one, or the first of a list of images (empty for an empty
  // list). Any other kind logs `function` and "wrong input!" at INFO and gives false.
  static bool takeImage(cv::InputArray input, cv::Mat& image, const char* function);
  // Whether `picture` can hold what the calibration puts in it: both lenses when `lens` is -1,
  // else that one lens. The maps are normalised, so a picture of another size is read as the
  // calibration's picture scaled to it; one in which an image circle would shrink below a pixel
  // has nothing to blend.
  bool holdsLenses(const cv::Mat& picture, int lens) const;
  bool acceptsFisheye2SphereMap(const cv::Mat& map) const;
  // Takes a map of the blender's layout by header, converted in place when it was built for
  // another fisheye arrangement than the blender's; false, changing nothing, for any other map.
  bool adoptFisheye2SphereMap(cv::InputArray map, int arrangeType);
  // Rebuilds both fisheye-to-line maps from the current fisheye-to-sphere map.
  void getFisheye2LineMap();
  // Lens 0 into the left (upper) half of a joined frame, lens 1 into the right (lower) one.
  static void convertFisheye2SphereMap_57KTo4K(cv::Mat& map);
  static void convertFisheye2SphereMap_57KTo4K_Vertical(cv::Mat& map);
  // 255 where a lens's map gives no position inside its image.
  void calcInvalidMasks(const cv::Mat& leftMap, const cv::Mat& rightMap,
                        std::vector<cv::Mat>& invalid) const;
  // 255 where a belt pixel's source lies on the usable part of its lens, per lens, at the size
  // given.
  void calcFisheyeValidMasks(std::vector<cv::Mat>& valid, int width, int height);
  // A gain from `table` by the distance from (cx, cy) in `numerator`ths of `radius`, in [1, 1.5],
  // where the table reaches.
  static void calcRadialGainMap(const std::vector<float>& table, cv::Mat& out, int numerator,
                                float cx, float cy, float radius);
  void getShiftedMap(cv::OutputArray out, int lens, int mode);
  // The belt rows tested against the usable fisheye image.
  void seamBandRows(int rows, std::vector<std::pair<int, int>>& ranges) const;

  int alphaIndex = 0;
  float smallestBlendAngle = 2.0f;
  cv::Mat sphereMap;
  cv::Mat line2SphereMap;
  cv::Mat leftFish2LineMap, rightFish2LineMap;
  cv::Mat leftSphere2LineMap, rightSphere2LineMap;
  cv::Mat leftBeltImage, rightBeltImage;
  cv::Mat leftBeltImageFull, rightBeltImageFull;
  cv::Mat leftFlow, rightFlow;
  cv::Mat aiLeftFlow, aiRightFlow;
  std::vector<cv::Rect> lensRects;
  std::shared_ptr<hqc::of::OpticalFlow> opticalFlow;
  DynamicSticher dynamicStitcher;
  bool dynamicStitcherReady = false;
  std::shared_ptr<TemplateBlenderImpl> templateBlender;
  cv::Mat fish2SphereMap;
  cv::Mat leftAlpha, rightAlpha;
  cv::Mat templateLeftAlpha, templateRightAlpha;
  std::vector<cv::Mat> templateAlphas;
  int beltImgAccuracyLevel = 0;

 private:
  hqc::Status refineFromImages(cv::InputArray images, cv::Mat& out, int temporal);

 protected:
  std::vector<cv::Mat> flowMasks;
  cv::Mat masks;
  std::shared_ptr<hqc::dynamic_stitcher::DynamicBeltImage> dynamicBeltImage;
  // (polar angle, normalised radius) points and the slope of each segment, per lens.
  struct LensCircleTable {
    std::vector<std::pair<float, float>> points;
    std::vector<float> slopes;
  };
  LensCircleTable lensCircleTables[2];
  int alphaProbeColumn = 0, alphaProbeSpan = 0;
  float alphaProbeWeight = 0;
  int alphaProbeLeftLimit = 0, alphaProbeRightLimit = 0;
  int alphaProbeFirstRow = -1, alphaProbeEndRow = -1;
  float intensityGridScale = 0.5f;
  std::vector<std::vector<cv::Rect>> intensityGrids;
};

}  // namespace tvq::stitcher
