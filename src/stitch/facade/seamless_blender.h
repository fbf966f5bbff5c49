// The public entry of the seamless blenders: creates the implementation that the blender type
// names and forwards every operation to it, so that callers never see the implementation classes.
//
// Blender types built here: 0 BGR, 4 NV12, 9 planar YUV 4:2:0 and 13 raw on the CPU; 18 on
// Vulkan; 1 BGR, 5 NV12 and 10 planar YUV 4:2:0 in GPU matrices; 20 two-plane YUV in device
// buffers with cube output. Every other type is refused with a VERBOSE line and leaves the facade
// empty; the operations of an empty facade reach nothing: int results are -1, statuses have code
// -3 with the type in their message, and the others do nothing.
//
// Calling order: construct, configure with the setters, `init` with the calibration offset,
// `initDynamicStitcher` for block matching, then per frame `setImage` or `setFrame` and the
// getters, or a `blendImage`/`blendFrame` form that refines and blends in one call. One thread
// drives a facade.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "stitch/seamless/seamless_blender_base.h"
#include "stitch/template/blender_type.h"
#include "stitch/template/fisheye_arrangement.h"

namespace tvq::stitcher {

class SeamlessBlender {
 public:
  SeamlessBlender(int type, int createParam);
  // Wraps an implementation made elsewhere, such as a test's recorder, as a blender of `type`.
  SeamlessBlender(std::shared_ptr<SeamlessBlenderBase> implementation, int type, int createParam);
  ~SeamlessBlender();
  SeamlessBlender(const SeamlessBlender&) = delete;
  SeamlessBlender& operator=(const SeamlessBlender&) = delete;

  // The first device with compute capability 1 or more is described at INFO and becomes current;
  // false, silently, without one.
  static bool isCudaAvailable();
  // This build has no OpenCL path: always false.
  static bool isOpenclAvailable();

  bool hasImplementation() const { return implementation != nullptr; }

  void setMapBuildMode(int mode);
  void setSpeed(int level);
  void setBlendAngle(float angle);
  // kArrangeSideBySide, kArrangeStacked or kArrangeSeparate.
  void setFisheyeArrangeType(int type);
  void setDroneFlag(bool flag);
  void setLargeSearchRange(bool flag);
  void setAlphaOverride(bool flag);
  void setOpenclContext(const OpenclContext& context);
  void setDngImageParams(const hqc::DngImageParams& params);
  void setBlendRatio(float ratio);
  void setSeamFinderEnable(bool flag);
  void setColorAdjustEnable(bool flag);
  void setColorAdjustMode(int mode);
  void setScaleFactor(float value);
  void setTemplateOption(int value);
  // kFlowDynamicStitcher, kFlowDense, kFlowBlock or kFlowNeural (stitch/seamless/
  // seamless_blender_base.h, which this header includes).
  void setOptFlowType(int type);
  void setMapSize(int width, int height);
  void setBeltImgAccuracyLevel(int level);
  void setTwoLevelBeltFlag(bool flag);
  void setCudaAsBlenderFlag(bool flag);
  void setFlowMode(bool flag);
  void setStitchModeOfDIS(int mode);
  int fetchAndResetIndex();
  void setBlendZoneFlag(bool flag);
  void setCudaKernelFlag(bool flag);
  void setAlternatePresetFlag(bool flag);
  void setBeltSize(int width, int height);
  void setFlowMap(const cv::Mat& first, const cv::Mat& second);
  void setFisheye2SphereMap(cv::InputArray map);
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangeType);
  void setTemplateAlpha(cv::InputArray alpha);
  void setSmallestBlendAngle(float angle);
  void setColorGainMap(cv::InputArray map);
  void setLogoImage(cv::InputArray logo);
  void setRotation(cv::InputArray rotation);
  // -10 for a calibration that the blenders do not take, with hqc::BlenderOffsetFault's reason as
  // the message (lens/offset/offset_fault.h), and for a belt of negative size or of more than
  // 2^31 - 1 pixels, with its size; -70 for a CUDA type on a machine without a CUDA device, which
  // it says.
  hqc::Status init(const std::string& offset);
  hqc::Status initDynamicStitcher(int paused, int refreshInterval, std::string offsets,
                                  bool useSeamRows, bool keepSmallOffsets, bool trackStability,
                                  bool blurInput, int blockRows, int blocksPerRow);
  void resetDynamicStitcher();
  void resetOpticalFlow();
  void setInputSize(int width, int height);
  void setCube2PanoMaps(const std::vector<cv::Mat>& maps, const std::vector<int>& list);
  void setYUVCube2PanoMaps(const std::vector<cv::Mat>& maps, const std::vector<cv::Mat>& second,
                           const std::vector<int>& list);
  void updateFisheye2SphereMapUsingLastFlow();

  // The CPU blenders return -1 for a picture in which an image circle of the calibration shrinks
  // below a pixel; hqc::ImageCircleFault (lens/offset/offset_fault.h) says which and why.
  int blendImageWithNotSetImage(cv::InputArray input, cv::OutputArray output);
  int blendImage(cv::InputArray left, cv::InputArray right, cv::OutputArray output, bool isFrame);
  int blendImage(cv::InputArray input, cv::OutputArray output, bool isFrame);
  int blendImage(cv::InputArray input, cv::OutputArray output);
  int blendFrame(const CudFrame& frame, const CudFrame& output);
  int blendFrame(const CudFrame& first, const CudFrame& second, const CudFrame& output);
  int blendFrame(cv::InputArray left, cv::InputArray right, cv::OutputArray output);
  int blendFrame(cv::InputArray input, cv::OutputArray output);
  int setImage(cv::InputArray left, cv::InputArray right, bool isFrame);
  int setImage(cv::InputArray input, bool isFrame);
  int setImage(cv::InputArray input);
  int setFrame(const SharedMemoryFrames& frames);
  int setFrame(InputLists inputs);
  int setFrame(cv::InputArray left, cv::InputArray right);
  int setFrame(cv::InputArray input);
  int setFlowFrame(const cv::Mat& first, const cv::Mat& second, bool flag);
  int blendImageAI(cv::InputArray a, cv::InputArray b, cv::InputArray c, cv::InputArray d);

  void getLeftAlpha(cv::OutputArray alpha);
  void getRightAlpha(cv::OutputArray alpha);
  void getLeftMap(cv::OutputArray map, int mode);
  void getRightMap(cv::OutputArray map, int mode);
  void getLeftMap(cv::OutputArray map);
  void getRightMap(cv::OutputArray map);
  void getFish2SphereMap(cv::OutputArray map);
  void getLeftTemplateAlpha(cv::OutputArray alpha, int mode);
  void getRightTemplateAlpha(cv::OutputArray alpha, int mode);
  int getAlphaIndex();
  void getSphere2LineMap(cv::OutputArray first, cv::OutputArray second);
  void getLine2SphereMap(cv::OutputArray map);
  void getFlow(cv::OutputArray first, cv::OutputArray second);
  void getBeltImages(cv::InputArray left, cv::InputArray right, cv::OutputArray leftBelt,
                     cv::OutputArray rightBelt);
  void getBeltImages(cv::OutputArray leftBelt, cv::OutputArray rightBelt);
  void getMasks(cv::OutputArray masks);
  void getFlowMap(cv::OutputArray first, cv::OutputArray second);
  void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width, int height);
  void calcFisheyeColorAdjustMap(cv::OutputArray map, int width, int height);
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& image, int width, int height);
  // The implementation gets a second angle of -1: the template blender's default.
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float angle);
  void setCube2PanoMapTex(const CudTextures& yFaces, const CudTextures& uvFaces);
  void setUpdateFlag();

  void setBlenderAngleOptimize(bool flag);
  void setTemplateMode(int mode);
  void setShiftedRange(bool flag);
  void setRangeMode(int mode);
  void setAdjustIntensityFlag(bool flag);
  void setTemplateAlphaOverride(bool flag);
  void setFisheyeAlphaFlag(bool flag);
  void setBeltUpdateFlag(bool flag);
  void setFlowMaskOption(bool flag, float width);
  void setBeltGeometry(float beltAngle, float spanAngle, float pixelsPerDegree);
  void setBeltImageParams(float fovX, float fovY, float rotationZ, float rotationY, float offset);
  void setDumpPath(std::string prefix, int counter);
  void setDumpFlags(bool enable, bool sameName);
  // Untouched outputs on an empty facade.
  void getBeltSize(int& width, int& height) const;
  cv::Size getMapSize() const;

  int getBlenderType() const { return blenderType; }
  int getCreateParam() const { return createParam; }

 private:
  // The status of an operation of an empty facade, naming its type.
  hqc::Status NoImplementation() const;

  std::shared_ptr<SeamlessBlenderBase> implementation;
  int blenderType;
  int createParam;
};

}  // namespace tvq::stitcher
