// The interface of every seamless blender and the configuration that all of them share.
//
// A seamless blender turns the two fisheye images of a dual-lens camera into one equirectangular
// panorama, refining the fisheye-to-sphere map along the seam between the lenses every frame. The
// base stores the shared settings (blender type, speed level, map and belt sizes, blend angle and
// ratio, longitude range of the belt, the flags handed on to the template blender) and the parsed
// calibration offset with its per-lens lists. Every operation that a blender class does not
// implement logs that it is not supported, at INFO, and returns a failure value; none throws.
//
// Angles are degrees. Sizes are (columns, rows). Results of type int are 0 for success and -1 for
// failure unless said otherwise.
//
// Not thread-safe: a blender is driven by one thread at a time. Only `fetchAndResetIndex` is
// atomic.
#pragma once

#include <atomic>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/status.h"
#include "lens/offset/camera_offset.h"
#include "stitch/template/blender_type.h"
#include "stitch/template/fisheye_arrangement.h"
#include "vision/isp/raw_params.h"

namespace hqc::cud {
class CudBuffer2D;
class CudTexture;
}  // namespace hqc::cud

namespace tvq::stitcher {

// The flow that measures the displacement between the lenses on the belt, as `setOptFlowType`
// takes it: the block matcher of the dynamic stitcher, the dense optical flow, the block flow, or
// a neural flow that the caller computes and hands in.
inline constexpr int kFlowDynamicStitcher = 4;
inline constexpr int kFlowDense = 5;
inline constexpr int kFlowBlock = 6;
inline constexpr int kFlowNeural = 7;

// The OpenCL context of a caller; this build has no OpenCL path and keeps none.
struct OpenclContext {
  void* context = nullptr;
  void* device = nullptr;
};

// A list of frames in shared memory; no blender of this build reads one. The list types below
// are types of their own, since cv::Mat converts to any vector and would make the overloads that
// take one ambiguous with those that take an image.
struct SharedMemoryFrame;
struct SharedMemoryFrames {
  std::vector<std::shared_ptr<SharedMemoryFrame>> frames;
};

// Two lists of images, one per lens, for the frame form that joins their first images.
struct InputLists {
  InputLists() = default;
  InputLists(std::vector<cv::_InputArray> list) : lists(std::move(list)) {}

  std::vector<cv::_InputArray> lists;
};

// A frame in GPU memory as a list of 8-bit planes: luminance first, then interleaved chroma.
struct CudFrame {
  CudFrame() = default;
  CudFrame(std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>> list) : planes(std::move(list)) {}

  std::vector<std::shared_ptr<hqc::cud::CudBuffer2D>> planes;
};
using CudTextures = std::vector<std::shared_ptr<hqc::cud::CudTexture>>;

namespace internal {

// The line of an operation that a class does not implement, with this header as its origin.
// With `append_name` the qualified name follows the message directly.
inline void LogNotSupported(const char* function, int line, std::string_view message,
                            bool append_name) {
  LogMessage log(__FILE__, function, line, INFO);
  log << message;
  if (append_name) log << function;
}

}  // namespace internal

// The default bodies. M1 and M2 are the two forms of the "not supported function" line; the
// failing forms log their message and give -1.
#define TVQ_SEAMLESS_NAME(op) "tvq::stitcher::SeamlessBlenderBase::" #op
#define TVQ_SEAMLESS_M1(op)                                                   \
  ::tvq::stitcher::internal::LogNotSupported(TVQ_SEAMLESS_NAME(op), __LINE__, \
                                             "not supported function", false)
#define TVQ_SEAMLESS_M2(op)                                                   \
  ::tvq::stitcher::internal::LogNotSupported(TVQ_SEAMLESS_NAME(op), __LINE__, \
                                             "not supported function:", true)
#define TVQ_SEAMLESS_FAIL(op, message) \
  (::tvq::stitcher::internal::LogNotSupported(TVQ_SEAMLESS_NAME(op), __LINE__, message, false), -1)

class SeamlessBlenderBase {
 public:
  SeamlessBlenderBase() = default;
  SeamlessBlenderBase(const SeamlessBlenderBase&) = delete;
  SeamlessBlenderBase& operator=(const SeamlessBlenderBase&) = delete;
  virtual ~SeamlessBlenderBase() = default;

  // Parses the calibration offset and fills the per-lens lists; returns the offset's version.
  // A text that does not parse leaves the lists empty; `init` checks them.
  virtual int setOffset(const std::string& offset);

  virtual void setMapBuildMode(int mode) { mapBuildMode = mode; }
  // Derives the working belt size from the full one: a third at level 0, a half at 1.
  virtual void setSpeed(int level);
  // Also sets the full belt width to the blend band plus 4 degrees each side at 9 pixels a degree.
  virtual void setBlendAngle(float angle);
  virtual void setCreateParam(int value) { createParam = value; }
  virtual void setBlenderType(int type) { blenderType = type; }
  // kArrangeSideBySide, kArrangeStacked or kArrangeSeparate.
  virtual void setFisheyeArrangeType(int type) { fisheyeArrangeType = type; }
  virtual void setDroneFlag(bool flag) { droneFlag = flag; }
  virtual void setLargeSearchRange(bool flag) { largeSearchRange = flag; }
  virtual void setAlphaOverride(bool flag) { alphaOverride = flag; }
  virtual void setOpenclContext(const OpenclContext& /*context*/) {}
  virtual void setDngImageParams(const hqc::DngImageParams& /*params*/) {}
  // Clamped to [0, 1]; NaN changes nothing.
  virtual void setBlendRatio(float ratio);
  virtual void setSeamFinderEnable(bool flag) { seamFinderEnable = flag; }
  // Colour adjustment exists only for the BGR and raw CPU blenders; others store false.
  virtual void setColorAdjustEnable(bool flag);
  virtual void setColorAdjustMode(int mode) { colorAdjustMode = mode; }
  virtual void setScaleFactor(const float& value) { scaleFactor = value; }
  virtual void setTemplateOption(int value) { templateOption = value; }
  // kFlowDynamicStitcher, kFlowDense, kFlowBlock or kFlowNeural.
  virtual void setOptFlowType(int type) { optFlowType = type; }
  virtual void setMapSize(int width, int height);
  virtual void setBeltImgAccuracyLevel(int /*level*/) { TVQ_SEAMLESS_M1(setBeltImgAccuracyLevel); }
  // True applies the working size of speed level 0 whatever the stored level.
  virtual void setTwoLevelBeltFlag(bool flag);
  virtual void setCudaAsBlenderFlag(bool /*flag*/) { TVQ_SEAMLESS_M1(setCudaAsBlenderFlag); }
  virtual void setFlowMode(bool flag) { flowMode = flag; }
  virtual void setStitchModeOfDIS(int mode) { stitchModeOfDIS = mode; }
  // Replaces the pending index by -1 and returns the old value, in one atomic step.
  virtual int fetchAndResetIndex() { return pendingIndex.exchange(-1); }
  virtual void setBlendZoneFlag(bool flag) { blendZoneFlag = flag; }
  virtual void setCudaKernelFlag(bool flag) { cudaKernelFlag = flag; }
  virtual void setAlternatePresetFlag(bool flag) { alternatePresetFlag = flag; }
  // The full size only; the working size follows at the next setSpeed or setBlendAngle.
  virtual void setBeltSize(int width, int height);
  virtual void setFlowMap(const cv::Mat& /*first*/, const cv::Mat& /*second*/) {
    TVQ_SEAMLESS_M1(setFlowMap);
  }
  virtual void setFisheye2SphereMap(cv::InputArray /*map*/) {
    TVQ_SEAMLESS_M1(setFisheye2SphereMap);
  }
  virtual void setFisheye2SphereMapForCalmtrack(cv::InputArray /*map*/, int /*arrangeType*/) {
    TVQ_SEAMLESS_M1(setFisheye2SphereMapForCalmtrack);
  }
  virtual void setTemplateAlpha(cv::InputArray /*alpha*/) { TVQ_SEAMLESS_M1(setTemplateAlpha); }
  virtual void setSmallestBlendAngle(float /*angle*/) { TVQ_SEAMLESS_M1(setSmallestBlendAngle); }
  virtual void setColorGainMap(cv::InputArray /*map*/) { TVQ_SEAMLESS_M1(setColorGainMap); }
  virtual void setLogoImage(cv::InputArray /*logo*/) {}
  virtual void setRotation(cv::InputArray rotation) = 0;
  virtual hqc::Status init(const std::string& offset) = 0;
  // The string is taken by value: the blender keeps its own copy.
  virtual hqc::Status initDynamicStitcher(int /*paused*/, int /*refreshInterval*/,
                                          std::string /*offsets*/, bool /*useSeamRows*/,
                                          bool /*keepSmallOffsets*/, bool /*trackStability*/,
                                          bool /*blurInput*/, int /*blockRows*/,
                                          int /*blocksPerRow*/) {
    TVQ_SEAMLESS_M1(initDynamicStitcher);
    return hqc::Status(hqc::kUnsupported);
  }
  virtual void resetDynamicStitcher() { TVQ_SEAMLESS_M1(resetDynamicStitcher); }
  virtual void resetOpticalFlow() { TVQ_SEAMLESS_M1(resetOpticalFlow); }
  // Every lens gets this input size; two lenses are assumed while no offset is set.
  virtual void setInputSize(int width, int height);
  virtual void setCube2PanoMaps(const std::vector<cv::Mat>& /*maps*/,
                                const std::vector<int>& /*list*/) {
    TVQ_SEAMLESS_M1(setCube2PanoMaps);
  }
  virtual void setYUVCube2PanoMaps(const std::vector<cv::Mat>& /*maps*/,
                                   const std::vector<cv::Mat>& /*second*/,
                                   const std::vector<int>& /*list*/) {
    TVQ_SEAMLESS_M1(setYUVCube2PanoMaps);
  }
  virtual void updateFisheye2SphereMapUsingLastFlow() {
    TVQ_SEAMLESS_M1(updateFisheye2SphereMapUsingLastFlow);
  }

  virtual int blendImageWithNotSetImage(cv::InputArray /*input*/, cv::OutputArray /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendImageWithNotSetImage, kBlendImageMessage);
  }
  // No class implements the list forms; their failure is -1 like every other blend.
  virtual int blendImage(int /*first*/, std::vector<cv::_InputArray> /*inputs*/) {
    return TVQ_SEAMLESS_FAIL(blendImage, kBlendImageMessage);
  }
  virtual int blendImage(cv::InputArray /*left*/, cv::InputArray /*right*/,
                         cv::OutputArray /*output*/, bool /*isFrame*/) {
    return TVQ_SEAMLESS_FAIL(blendImage, kPlainMessage);
  }
  virtual int blendImage(cv::InputArray /*input*/, cv::OutputArray /*output*/, bool /*isFrame*/) {
    return TVQ_SEAMLESS_FAIL(blendImage, kPlainMessage);
  }
  virtual int blendImage(cv::InputArray /*input*/, cv::OutputArray /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendImage, kBlendImageMessage);
  }
  virtual int blendFrame(const CudFrame& /*frame*/, const CudFrame& /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendFrame, kBlendFrameMessage);
  }
  virtual int blendFrame(const CudFrame& /*left*/, const CudFrame& /*right*/,
                         const CudFrame& /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendFrame, kBlendFrameMessage);
  }
  virtual int blendFrame(int /*first*/, std::vector<cv::_InputArray> /*inputs*/) {
    return TVQ_SEAMLESS_FAIL(blendFrame, kBlendFrameMessage);
  }
  virtual int blendFrame(cv::InputArray /*left*/, cv::InputArray /*right*/,
                         cv::OutputArray /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendFrame, kBlendFrameMessage);
  }
  virtual int blendFrame(cv::InputArray /*input*/, cv::OutputArray /*output*/) {
    return TVQ_SEAMLESS_FAIL(blendFrame, kBlendFrameMessage);
  }
  virtual int setImage(cv::InputArray /*left*/, cv::InputArray /*right*/, bool /*isFrame*/) {
    return TVQ_SEAMLESS_FAIL(setImage, kPlainMessage);
  }
  virtual int setImage(cv::InputArray /*input*/, bool /*isFrame*/) {
    return TVQ_SEAMLESS_FAIL(setImage, kPlainMessage);
  }
  virtual int setImage(cv::InputArray /*input*/) {
    return TVQ_SEAMLESS_FAIL(setImage, kPlainMessage);
  }
  virtual int setFrame(const SharedMemoryFrames& /*frames*/) { return -1; }
  virtual int setFrame(InputLists /*inputs*/) { return TVQ_SEAMLESS_FAIL(setFrame, kPlainMessage); }
  virtual int setFrame(cv::InputArray /*left*/, cv::InputArray /*right*/) {
    return TVQ_SEAMLESS_FAIL(setFrame, kPlainMessage);
  }
  virtual int setFrame(cv::InputArray /*input*/) {
    return TVQ_SEAMLESS_FAIL(setFrame, kPlainMessage);
  }
  virtual int setFlowFrame(const cv::Mat& /*first*/, const cv::Mat& /*second*/, bool /*flag*/) {
    return TVQ_SEAMLESS_FAIL(setFlowFrame, kPlainMessage);
  }
  virtual int setFlow(const cv::Mat& /*first*/, const cv::Mat& /*second*/, bool /*flag*/) {
    return TVQ_SEAMLESS_FAIL(setFlow, kPlainMessage);
  }
  virtual int blendImageAI(cv::InputArray, cv::InputArray, cv::InputArray, cv::InputArray) {
    return TVQ_SEAMLESS_FAIL(blendImageAI, kPlainMessage);
  }

  virtual void getLeftAlpha(cv::OutputArray /*alpha*/) { TVQ_SEAMLESS_M2(getLeftAlpha); }
  virtual void getRightAlpha(cv::OutputArray /*alpha*/) { TVQ_SEAMLESS_M2(getRightAlpha); }
  virtual void getLeftMap(cv::OutputArray /*map*/, int /*mode*/) { TVQ_SEAMLESS_M2(getLeftMap); }
  virtual void getLeftMap(cv::OutputArray /*map*/) { TVQ_SEAMLESS_M2(getLeftMap); }
  virtual void getRightMap(cv::OutputArray /*map*/, int /*mode*/) { TVQ_SEAMLESS_M2(getRightMap); }
  virtual void getRightMap(cv::OutputArray /*map*/) { TVQ_SEAMLESS_M2(getRightMap); }
  virtual void getFish2SphereMap(cv::OutputArray /*map*/) { TVQ_SEAMLESS_M2(getFish2SphereMap); }
  virtual void getLeftTemplateAlpha(cv::OutputArray /*alpha*/, int /*mode*/) {
    TVQ_SEAMLESS_M2(getLeftTemplateAlpha);
  }
  virtual void getRightTemplateAlpha(cv::OutputArray /*alpha*/, int /*mode*/) {
    TVQ_SEAMLESS_M2(getRightTemplateAlpha);
  }
  virtual int getAlphaIndex() {
    TVQ_SEAMLESS_M2(getAlphaIndex);
    return -1;
  }
  virtual void getSphere2LineMap(cv::OutputArray /*first*/, cv::OutputArray /*second*/) {
    TVQ_SEAMLESS_M2(getSphere2LineMap);
  }
  virtual void getLine2SphereMap(cv::OutputArray /*map*/) { TVQ_SEAMLESS_M2(getLine2SphereMap); }
  virtual void getFlow(cv::OutputArray /*first*/, cv::OutputArray /*second*/) {
    TVQ_SEAMLESS_M2(getFlow);
  }
  virtual void getBeltImages(cv::InputArray /*left*/, cv::InputArray /*right*/,
                             cv::OutputArray /*leftBelt*/, cv::OutputArray /*rightBelt*/) {
    TVQ_SEAMLESS_M2(getBeltImages);
  }
  virtual void getBeltImages(cv::OutputArray /*leftBelt*/, cv::OutputArray /*rightBelt*/) {
    TVQ_SEAMLESS_M2(getBeltImages);
  }
  virtual void getMasks(cv::OutputArray /*masks*/) { TVQ_SEAMLESS_M2(getMasks); }
  virtual void getFlowMap(cv::OutputArray /*first*/, cv::OutputArray /*second*/) {
    TVQ_SEAMLESS_M1(getFlowMap);
  }
  virtual void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray /*alpha*/, int /*width*/,
                                                  int /*height*/) {
    TVQ_SEAMLESS_M2(calcFisheyeLuminaceCompensateAlpha);
  }
  virtual void calcFisheyeColorAdjustMap(cv::OutputArray /*map*/, int /*width*/, int /*height*/) {
    TVQ_SEAMLESS_M2(calcFisheyeColorAdjustMap);
  }
  virtual void calcFisheyeAlphav(std::vector<cv::Mat>& /*alphas*/, cv::Mat& /*image*/,
                                 int /*width*/, int /*height*/) {
    TVQ_SEAMLESS_M2(calcFisheyeAlphav);
  }
  // A negative angle asks the template blender for its default.
  virtual void calcFisheyeMaskv(std::vector<cv::Mat>& /*masks*/, int /*width*/, int /*height*/,
                                float /*angle*/, float /*secondAngle*/) {
    TVQ_SEAMLESS_M2(calcFisheyeMaskv);
  }
  virtual void setCube2PanoMapTex(const CudTextures& /*yFaces*/, const CudTextures& /*uvFaces*/) {
    internal::LogNotSupported("tvq::stitcher::SeamlessBlenderBase::setCube2PanoMapTex", __LINE__,
                              "not supported setCube2PanoMaps in here", false);
  }
  virtual void setUpdateFlag() { updateFlag = true; }
  virtual void createTemplateBlender() {}
  virtual void onInitFinished() {}

  // Non-virtual setters and readers -------------------------------------------------------------

  // True also widens the belt to [-290, 110].
  void setBlenderAngleOptimize(bool flag);
  void setTemplateMode(int mode) { templateMode = mode; }
  // True also moves the belt to [-380, 20].
  void setShiftedRange(bool flag);
  // Mode 1 also moves the belt to [-380, 20].
  void setRangeMode(int mode);
  void setAdjustIntensityFlag(bool flag) { adjustIntensityFlag = flag; }
  void setTemplateAlphaOverride(bool flag) { templateAlphaOverride = flag; }
  void setFisheyeAlphaFlag(bool flag) { fisheyeAlphaFlag = flag; }
  void setBeltUpdateFlag(bool flag) { beltUpdateFlag = flag; }
  // The width is kept only when positive.
  void setFlowMaskOption(bool flag, float width);
  // A belt `beltAngle` wide and `spanAngle` long, centred on longitude 0.
  void setBeltGeometry(float beltAngle, float spanAngle, float pixelsPerDegree);
  void setBeltImageParams(float fovX, float fovY, float rotationZ, float rotationY, float offset);
  void setDumpPath(std::string prefix, int counter);
  void setDumpFlags(bool enable, bool sameName);
  void getBeltSize(int& width, int& height) const;
  cv::Size getMapSize() const { return {mapWidth, mapHeight}; }

  int getBlenderType() const { return blenderType; }
  int getCreateParam() const { return createParam; }

 protected:
  static constexpr std::string_view kPlainMessage = "not supported";
  static constexpr std::string_view kBlendImageMessage = "not supported blendImage type";
  static constexpr std::string_view kBlendFrameMessage = "not supported blendFrame type";

  // Working belt size from the full one by `speed`.
  void applySpeed(int level);

  int templateOption = 0;
  int createParam = 0;
  int blenderType = NV12_CPU;
  int speed = 0;
  int fisheyeArrangeType = 0;
  bool droneFlag = false;
  bool blenderAngleOptimize = false;
  bool templateInitFlag = false;
  bool shiftedRange = false;
  int rangeMode = 0;
  bool largeSearchRange = false;
  bool alphaOverride = false;
  bool cudaKernelFlag = false;
  int templateMode = 0;
  bool alternatePresetFlag = false;
  int colorAdjustMode = 0;
  std::string offsetText;
  hqc::CameraOffset cameraOffset;
  std::vector<int> lensTypes;
  int cameraType = 0;
  int mapBuildMode = 0;
  std::vector<float> lensFovs;
  std::vector<float> circleCentreX, circleCentreY, circleRadius;
  std::vector<float> lensRotationsX, lensRotationsY, lensRotationsZ;
  std::vector<int> offsetImageWidths, offsetImageHeights;
  std::vector<int> inputWidths, inputHeights;
  int offsetVersion = 0;
  float blendRatio = 1.0f;
  int mapWidth = 800, mapHeight = 400;
  int lensCount = 0;
  int beltWidth = 180, beltHeight = 3240;
  int fullBeltWidth = 180, fullBeltHeight = 3240;
  float blendAngle = 16.0f;
  float secondaryBlendAngle = 2.0f;
  float longitudeMin = -200.0f, longitudeMax = 200.0f;
  bool updateFlag = true;
  int optFlowType = 0;
  float scaleFactor = 2.0f;
  bool seamFinderEnable = false;
  bool colorAdjustEnable = false;
  std::atomic<int> pendingIndex = 0;
  bool flowMode = false;
  int stitchModeOfDIS = 1;
  bool flowMaskFlag = false;
  float flowMaskWidth = 20.0f;
  bool beltImageParamsSet = false;
  float beltImageParams[5] = {};
  bool beltUpdateFlag = false;
  bool templateAlphaOverride = false;
  bool fisheyeAlphaFlag = false;
  bool twoLevelBeltFlag = false;
  cv::Rect overlapRect;
  bool blendZoneFlag = false;
  bool adjustIntensityFlag = false;
  int aiFlowWidth = 64, aiFlowHeight = 544;
  int aiFlowValidHeight = 416;
  float aiFlowScaleX = 0.0f, aiFlowScaleY = 0.0f;
  std::vector<cv::Mat> cubeToPanoMaps;
  std::vector<int> cubeToPanoList;
  std::string dumpPath;
  int dumpCounter = 0;
  bool dumpEnable = false, dumpSameName = false;
};

}  // namespace tvq::stitcher

#undef TVQ_SEAMLESS_FAIL
#undef TVQ_SEAMLESS_M2
#undef TVQ_SEAMLESS_M1
#undef TVQ_SEAMLESS_NAME
