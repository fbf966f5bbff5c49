/*
 * Builds one template blender behind a shared base pointer and relays calls to it, so the pointer
 * and the stored type are the whole state of the facade. The constructor picks the class once, and
 * the methods then only test the pointer for null before forwarding. `init` puts checks of its own
 * in front of the forwarded call, so a bad offset or a missing GPU comes back as a status with a
 * readable reason. The helpers in `internal` supply those reasons and the CUDA device probe.
 */
#include "stitch/facade/template_blender.h"

#include <iomanip>
#include <sstream>

#include "base/log.h"
#include "base/name_table.h"
#include "gpu/cuda/cud_device.h"
#include "lens/offset/offset_fault.h"
#include "platform/cuda/runtime.h"
#include "stitch/cuda/cuda_hpc_template_blender.h"
#include "stitch/cuda/cuda_template_blender.h"
#include "stitch/template/template_blender_formats.h"
#include "stitch/template/template_blender_impl.h"
#include "stitch/template/template_blender_raw.h"

namespace tvq::stitcher {
namespace {

// `getMapSize` answers with this pair when there is no implementation. It has to be kept equal to
// the size a fresh implementation reports, since nothing here reads it from one.
constexpr int kDefaultMapWidth = 800;
constexpr int kDefaultMapHeight = 400;
// The template blender's labels are padded to 21 characters after the line feed and blank.
constexpr int kLabelWidth = 23;

// The types that CreateImplementation builds.
constexpr int kTypes[] = {BGR_CPU,     BGR_CUDA,     NV12_CPU, NV12_CUDA,
                          YUV420P_CPU, YUV420P_CUDA, RAW_CPU,  CUDA_HPC};

// The three matrix GPU types share one class, so the object cannot tell from its construction
// which format it serves; the constructor of the facade passes the type on. A case added here also
// belongs in `kTypes`, which is what the refusal message lists.
std::shared_ptr<TemplateBlenderBase> CreateImplementation(int type) {
  switch (type) {
    case BGR_CPU:
      return std::make_shared<TemplateBlenderBGR>();
    case NV12_CPU:
      return std::make_shared<TemplateBlenderNV12>();
    case YUV420P_CPU:
      return std::make_shared<TemplateBlenderYUV420P>();
    case RAW_CPU:
      return std::make_shared<TemplateBlenderRaw>();
    case BGR_CUDA:
    case NV12_CUDA:
    case YUV420P_CUDA:
      return std::make_shared<CudaTemplateBlenderImpl>();
    case CUDA_HPC:
      return std::make_shared<CudaHpcTemplateBlenderImpl>();
    default:
      return nullptr;
  }
}

// `setw` holds only for the next item written, so line feed, blank and label are joined into one
// string before padding. With a width of 23, "\n Name:" takes 7 characters and gets 16 blanks. A
// label longer than the width is not cut.
std::string DeviceDescription(const cudaDeviceProp& properties, int label_width) {
  std::ostringstream text;
  const auto line = [&](const char* label) -> std::ostream& {
    return text << std::left << std::setw(label_width) << (std::string("\n ") + label);
  };
  text << "\n CUDA Device Info:";
  line("Name:") << properties.name;
  // Bytes to whole mebibytes, rounded down: 8589934592 >> 20 prints as 8192M.
  line("TotalGlobalMem:") << (properties.totalGlobalMem >> 20) << "M";
  line("SharedMemPerBlock:") << (properties.sharedMemPerBlock >> 10) << "M";
  line("MaxGridSize:") << properties.maxThreadsPerBlock;
  return text.str();
}

}  // namespace

namespace internal {

// The first device that qualifies decides the result. If making it current fails, the answer is
// false and later devices are not tried, although its description has already been logged.
bool SelectFirstCudaDevice(int labelWidth, const char* function) {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count <= 0) return false;
  for (int device = 0; device < count; ++device) {
    cudaDeviceProp properties{};
    // A device whose properties cannot be read is passed over like one that is too old, so one
    // failing query does not end the search.
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess || properties.major < 1) {
      continue;
    }
    // The log message is constructed directly so that it carries the function name of the calling
    // facade; file and line remain those of this helper.
    LogMessage(__FILE__, function, __LINE__, INFO) << DeviceDescription(properties, labelWidth);
    return cudaSetDevice(device) == cudaSuccess;
  }
  return false;
}

namespace {

// "5 (NV12_CUDA)", or the number alone for one without a name.
std::string DescribeBlenderType(int type) {
  // The empty fallback marks a type without a name, which is then shown as its bare number.
  const std::string_view name = chisel::NameOf(kBlenderTypeNames, type, "");
  return name.empty() ? std::to_string(type)
                      : std::to_string(type) + " (" + std::string(name) + ")";
}

}  // namespace

std::string NoBlenderOfType(std::string_view blender, int type, std::span<const int> types) {
  std::string text = "the " + std::string(blender) + " has no blender of type " +
                     DescribeBlenderType(type) + "; its types are ";
  for (size_t i = 0; i < types.size(); ++i) {
    // The last separator is " and ", the earlier ones are commas: three types give "a, b and c",
    // two give "a and b", and one gets no separator.
    if (i > 0) text += i + 1 < types.size() ? ", " : " and ";
    text += DescribeBlenderType(types[i]);
  }
  return text;
}

std::optional<std::string> NoCudaDeviceFault(int type) {
  // The device count is asked for only when the type runs on CUDA, so CPU blenders never depend on
  // the runtime here. Only the count matters; compute capability is not looked at.
  if (!RunsOnCuda(type) || hqc::cud::CudDevice::DeviceCount() > 0) return std::nullopt;
  // The status prints -70 as "unknown " before the message, which so begins with what is missing
  // rather than with the type, which would read as a type it does not know.
  return "no CUDA device was found for blender type " + DescribeBlenderType(type) +
         ", which runs on CUDA";
}

}  // namespace internal

void calcSeamRotation(std::string offset, cv::Mat& rotation) {
  TemplateBlenderImpl::calcSeamRotationFromOffset(offset, rotation);
}

// An unsupported type does not throw: it is logged once and the object stays usable but empty. The
// type is stored even then, because `NoImplementation` names it later.
TemplateBlender::TemplateBlender(int type, int createParam)
    : impl(CreateImplementation(type)), type(type) {
  if (!impl) {
    LOG(E) << "hqc: not support blender type";
    return;
  }
  // The GPU blenders learn their type before anything else.
  if (RunsOnCuda(type)) impl->setBlenderType(type);
  impl->setCreateParam(createParam);
  // CPU blenders receive their type only here, after the create parameter; CUDA blenders receive
  // it a second time.
  impl->setBlenderType(type);
}

// The implementation is shared: copies of the facade, and pointers copied from `implementation()`,
// keep it alive after this object is gone.
TemplateBlender::~TemplateBlender() = default;

bool TemplateBlender::isCudaAvailable() {
  return internal::SelectFirstCudaDevice(kLabelWidth,
                                         "tvq::stitcher::TemplateBlender::isCudaAvailable");
}

// The order of the checks decides which fault is reported. With type 5, a refused offset and no
// GPU, the caller gets the offset's reason, not the missing device.
hqc::Status TemplateBlender::init(const std::string& offset) {
  if (!impl) return NoImplementation();
  if (const auto fault = hqc::BlenderOffsetFault(offset)) {
    return hqc::Status(hqc::kInvalidParam, *fault);
  }
  if (const auto fault = internal::NoCudaDeviceFault(type)) {
    return hqc::Status(hqc::kCudaError, *fault);
  }
  return impl->init(offset);
}

hqc::Status TemplateBlender::NoImplementation() const {
  return hqc::Status(hqc::kInvalidParam,
                     internal::NoBlenderOfType("template blender", type, kTypes));
}

void TemplateBlender::setRotation(cv::InputArray rotation) {
  if (impl) impl->setRotation(rotation);
}
void TemplateBlender::setAlpha(cv::InputArray alphas) {
  if (impl) impl->setAlpha(alphas);
}
void TemplateBlender::setBlendAngle(float degrees) {
  if (impl) impl->setBlendAngle(degrees);
}
void TemplateBlender::setTransformType(int value) {
  if (impl) impl->setTransformType(value);
}
void TemplateBlender::setLogoImage(cv::InputArray logo) {
  if (impl) impl->setLogoImage(logo);
}
void TemplateBlender::setColorAdjustEnable(bool enable) {
  if (impl) impl->setColorAdjustEnable(enable);
}
void TemplateBlender::setColorAdjustMode(int mode) {
  if (impl) impl->setColorAdjustMode(mode);
}
// The non-const reference means a literal or temporary cannot be passed.
void TemplateBlender::setReservedFloat(float& value) {
  if (impl) impl->setReservedFloat(value);
}
void TemplateBlender::setMapSize(int width, int height) {
  if (impl) impl->setMapSize(width, height);
}
void TemplateBlender::setFisheyeArrangeType(int value) {
  if (impl) impl->setFisheyeArrangeType(value);
}
void TemplateBlender::setFisheye2SphereMap(cv::InputArray map) {
  if (impl) impl->setFisheye2SphereMap(map);
}
void TemplateBlender::setFisheye2SphereMapForCalmtrack(cv::InputArray map, int arrangement) {
  if (impl) impl->setFisheye2SphereMapForCalmtrack(map, arrangement);
}
void TemplateBlender::setCudaAsBlenderFlag(int flag) {
  if (impl) impl->setCudaAsBlenderFlag(flag);
}
void TemplateBlender::setLargeSearchRange(bool enable) {
  if (impl) impl->setLargeSearchRange(enable);
}
void TemplateBlender::setColorGainMap(cv::InputArray gains) {
  if (impl) impl->setColorGainMap(gains);
}
void TemplateBlender::setAlternatePresetFlag(bool enable) {
  if (impl) impl->setAlternatePresetFlag(enable);
}
int TemplateBlender::rawPreprocess(const cv::Mat& raw, cv::Mat& out) {
  return impl ? impl->rawPreprocess(raw, out) : -1;
}
void TemplateBlender::setMapBuildMode(int mode) {
  if (impl) impl->setMapBuildMode(mode);
}
// `impl` is set in the constructor and no method here replaces it, so a call from a second thread
// reads an unchanging pointer. The facade must outlive that call.
int TemplateBlender::abortBlend() { return impl ? impl->abortBlend() : -1; }

hqc::Status TemplateBlender::blendImage(const CudBuffers& input, CudBuffers& output) {
  return impl ? impl->blendImage(input, output, false) : NoImplementation();
}
hqc::Status TemplateBlender::blendImage(const CudBuffers& input0, const CudBuffers& input1,
                                        CudBuffers& output) {
  return impl ? impl->blendImage(input0, input1, output) : NoImplementation();
}
int TemplateBlender::blendImage(cv::InputArray left, cv::InputArray right,
                                cv::InputOutputArray output) {
  return impl ? impl->blendImage(left, right, output) : -1;
}
int TemplateBlender::blendImage(cv::InputArray input, cv::InputOutputArray output) {
  return impl ? impl->blendImage(input, output) : -1;
}
void TemplateBlender::setCube2PanoMaps(const CudTextures& yFaces, const CudTextures& uvFaces) {
  if (impl) impl->setCube2PanoMaps(yFaces, uvFaces);
}
// The getters return nothing, so an untouched `out` is the only sign of an empty facade;
// `implementation()` tells the cases apart beforehand.
void TemplateBlender::getLeftAlpha(cv::OutputArray out) {
  if (impl) impl->getLeftAlpha(out);
}
void TemplateBlender::getRightAlpha(cv::OutputArray out) {
  if (impl) impl->getRightAlpha(out);
}
void TemplateBlender::getLeftMap(cv::OutputArray out) {
  if (impl) impl->getLeftMap(out);
}
void TemplateBlender::getRightMap(cv::OutputArray out) {
  if (impl) impl->getRightMap(out);
}
void TemplateBlender::getLeftTemplateAlpha(cv::OutputArray out) {
  if (impl) impl->getLeftTemplateAlpha(out);
}
void TemplateBlender::getRightTemplateAlpha(cv::OutputArray out) {
  if (impl) impl->getRightTemplateAlpha(out);
}
void TemplateBlender::calcFisheyeAlphav(std::vector<cv::Mat>& alphas, cv::Mat& mask, int width,
                                        int height) {
  if (impl) impl->calcFisheyeAlphav(alphas, mask, width, height);
}
void TemplateBlender::setDngImageParams(const hqc::DngImageParams& params) {
  if (impl) impl->setDngImageParams(params);
}
void TemplateBlender::calcFisheyeLuminaceCompensateAlpha(cv::OutputArray alpha, int width,
                                                         int height) {
  if (impl) impl->calcFisheyeLuminaceCompensateAlpha(alpha, width, height, false);
}
void TemplateBlender::calcFisheyeMaskv(std::vector<cv::Mat>& masks, int width, int height,
                                       float value) {
  // The second angle is fixed at -1, so callers of the facade can choose only the first.
  if (impl) impl->calcFisheyeMaskv(masks, width, height, value, -1.0f);
}

// This setter and the four after it write fields of the implementation directly. The assignment
// itself recomputes nothing; a new value counts only from the next time the implementation reads
// the field.
void TemplateBlender::setBlenderAngleOptimize(bool enable) {
  if (impl) impl->blenderAngleOptimize = enable;
}
void TemplateBlender::setShiftedRange(bool enable) {
  if (impl) impl->shiftedRange = enable;
}
void TemplateBlender::setTemplateMode(int mode) {
  if (impl) impl->templateMode = mode;
}
void TemplateBlender::setCalcAlphaAtInit(bool enable) {
  if (impl) impl->calcAlphaAtInit = enable;
}
void TemplateBlender::setCalcMaskAtInit(bool enable) {
  if (impl) impl->calcMaskAtInit = enable;
}
void TemplateBlender::setCubeFaceMaps(const std::vector<cv::Mat>& maps,
                                      const std::vector<int>& faceTable) {
  if (impl) impl->setCubeFaceMaps(maps, faceTable);
}
std::pair<int, int> TemplateBlender::getMapSize() const {
  return impl ? impl->getMapSize() : std::pair{kDefaultMapWidth, kDefaultMapHeight};
}

}  // namespace tvq::stitcher
