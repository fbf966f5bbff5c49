// The public entry of the template blenders: chooses the implementation by blender type and
// forwards every operation to it.
//
// Blender types: 0 BGR, 4 NV12, 9 YUV420P and 13 raw on the CPU; 1 BGR, 5 NV12 and 10 YUV420P in
// GPU matrices and 20 two-plane YUV in device buffers, on CUDA. Any other type leaves the facade
// without an implementation; its operations then do nothing, and those with a result fail (-1, or
// the status -10 with the type in its message).
//
// Calls must come from one thread at a time, except `abortBlend`.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stitch/template/blender_type.h"
#include "stitch/template/fisheye_arrangement.h"
#include "stitch/template/template_blender_base.h"

namespace tvq::stitcher {

// The 3x3 CV_32F rotation of the seam frame of the offset's lens pair, into `rotation`; left
// untouched when the pair needs none or the text is refused.
void calcSeamRotation(std::string offset, cv::Mat& rotation);

namespace internal {

// The CUDA probe of both facades: the first device of compute capability 1 or more is described
// at INFO, under the caller's qualified name, and made current. The two facades pad the labels of
// that description differently: `labelWidth` counts the label with its line feed and blank.
bool SelectFirstCudaDevice(int labelWidth, const char* function);

// Why a facade of `type` has no implementation, for example "the template blender has no blender
// of type 2 (BGR_OPENCL); its types are 0 (BGR_CPU), ... and 20 (CUDA_HPC)".
std::string NoBlenderOfType(std::string_view blender, int type, std::span<const int> types);

// Why a blender of `type` cannot be initialised on this machine: it runs on CUDA and the runtime
// finds no CUDA device, for example "no CUDA device was found for blender type 1 (BGR_CUDA), which
// runs on CUDA". Nothing for the other types, or with a device.
std::optional<std::string> NoCudaDeviceFault(int type);

}  // namespace internal

class TemplateBlender {
 public:
  TemplateBlender(int type, int createParam);
  ~TemplateBlender();

  // Whether a CUDA device with compute capability 1 or more could be made current.
  static bool isCudaAvailable();

  // -10 for a calibration that the blenders do not take, with hqc::BlenderOffsetFault's reason as
  // the message (lens/offset/offset_fault.h), and for an unsupported type, which it names; -70 for
  // a CUDA type on a machine without a CUDA device, which it says.
  hqc::Status init(const std::string& offset);
  void setRotation(cv::InputArray rotation);
  void setAlpha(cv::InputArray alphas);
  void setBlendAngle(float degrees);
  // TRANSFORMTYPE::PANORAMA or TRANSFORMTYPE::CUBE.
  void setTransformType(int type);
  void setLogoImage(cv::InputArray logo);
  void setColorAdjustEnable(bool enable);
  void setColorAdjustMode(int mode);
  void setReservedFloat(float& value);
  void setMapSize(int width, int height);
  // kArrangeSideBySide, kArrangeStacked or kArrangeSeparate.
  void setFisheyeArrangeType(int type);
  void setFisheye2SphereMap(cv::InputArray map);
  void setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement);
  void setCudaAsBlenderFlag(int flag);
  void setLargeSearchRange(bool enable);
  void setColorGainMap(cv::InputArray gains);
  void setAlternatePresetFlag(bool enable);
  int rawPreprocess(const cv::Mat& raw, cv::Mat& out);
  void setMapBuildMode(int mode);
  int abortBlend();
  hqc::Status blendImage(const CudBuffers& input, CudBuffers& output);
  hqc::Status blendImage(const CudBuffers& input0, const CudBuffers& input1, CudBuffers& output);
  int blendImage(cv::InputArray left, cv::InputArray right, cv::InputOutputArray output);
  int blendImage(cv::InputArray input, cv::InputOutputArray output);
  void setCube2PanoMaps(const CudTextures& yFaces, const CudTextures& uvFaces);
  void getLeftAlpha(cv::OutputArray out);
  void getRightAlpha(cv::OutputArray out);
  void getLeftMap(cv::OutputArray out);
  void getRightMap(cv::OutputArray out);
  void getLeftTemplateAlpha(cv::OutputArray out);
  void getRightTemplateAlpha(cv::OutputArray out);
  void calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& mask, int width, int height);
  void setDngImageParams(const hqc::DngImageParams& params);
  void calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width, int height);
  void calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height, float value);

  void setBlenderAngleOptimize(bool enable);
  void setShiftedRange(bool enable);
  void setTemplateMode(int mode);
  void setCalcAlphaAtInit(bool enable);
  void setCalcMaskAtInit(bool enable);
  void setCubeFaceMaps(const std::vector<cv::Mat>& maps, const std::vector<int>& faceTable);
  // (800, 400) without an implementation, as for a fresh one.
  std::pair<int, int> getMapSize() const;

  // The implementation, empty for an unsupported type.
  const std::shared_ptr<TemplateBlenderBase>& implementation() const { return impl; }

 private:
  // The status of an operation of a facade without an implementation, naming its type.
  hqc::Status NoImplementation() const;

  std::shared_ptr<TemplateBlenderBase> impl;
  int type;
};

}  // namespace tvq::stitcher
