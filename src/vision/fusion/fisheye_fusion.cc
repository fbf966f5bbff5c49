/*
 * Passes fusion requests on to a CPU or a CUDA implementation chosen once by Open. Open has to
 * come first: until it succeeds, calls that return a Status are refused with kUninited, and the
 * setters and getters only log. Init, the sphere maps, the settings and the region images go
 * through the interface both implementations share. The map requests exist for one compute type
 * each, so they check compute_type_ and then cast impl_ to the concrete class.
 */
#include "vision/fusion/fisheye_fusion.h"

#include "gpu/vulkan/feature/vulkan_feature.h"
#include "vision/fusion/fisheye_fusion_cpu.h"
#include "vision/fusion/fisheye_fusion_cuda.h"

namespace hqc {
namespace {

constexpr const char* kNoImpl = "!impl_";
constexpr const char* kNotCpu = "eComputeType::CPU != compute_type_";
constexpr const char* kNotCuda = "eComputeType::CUDA != compute_type_";

using fusion_internal::LogRefusal;
using fusion_internal::Refuse;

}  // namespace

FisheyeImageFusion::FisheyeImageFusion() = default;
FisheyeImageFusion::~FisheyeImageFusion() = default;

// This answers for the machine, not for Open, which builds only the CPU and CUDA implementations
// and returns kUnsupported for kVulkan whatever the answer here.
bool FisheyeImageFusion::IsComputeTypeSupported(eComputeType type) {
  switch (type) {
    case eComputeType::kCpu:
      return true;
    case eComputeType::kCuda:
      return cuda_feature::CudaSupport();
    case eComputeType::kVulkan:
      return vulkan_feature::VulkanSupportGlShare() && vulkan_feature::VulkanSupportYCrCbSampler();
    default:
      return false;
  }
}

Status FisheyeImageFusion::Open(ImageFusion2::Algo fusion_algo, eComputeType type) {
  if (fusion_algo != ImageFusion2::ALGO_MGP) {
    return Refuse(kInvalidParam, "hqc::FisheyeImageFusion::Open",
                  "ImageFusion2::Algo::ALGO_MGP != fusion_algo");
  }
  // A second Open keeps the first implementation and still returns success, even for another type:
  // after Open with kCpu, one with kCuda changes nothing, and the CUDA requests go on being
  // refused as kUnsupported.
  if (impl_) return Status();
  if (type == eComputeType::kCpu) {
    impl_ = std::make_shared<FisheyeImageFusionCpu>(fusion_algo);
  } else if (type == eComputeType::kCuda) {
    impl_ = std::make_shared<FisheyeImageFusionCuda>(fusion_algo);
  } else {
    // impl_ is still null here, so the object stays unopened and a later Open with another type
    // can succeed.
    return Status(kUnsupported);
  }
  // Set only together with impl_. The casts in the map requests are unchecked and rely on the two
  // agreeing, so neither may change without the other.
  compute_type_ = type;
  return Status();
}

void FisheyeImageFusion::SetPixelFormat(ePixelFormat format) {
  // The caller gets no status, only the log line, and the value is dropped rather than kept for a
  // later Open. The same holds for the two setters below.
  if (!impl_) return LogRefusal("hqc::FisheyeImageFusion::SetPixelFormat", kNoImpl);
  impl_->pixel_format_ = format;
}

void FisheyeImageFusion::SetColorRange(int range) {
  if (!impl_) return LogRefusal("hqc::FisheyeImageFusion::SetColorRange", kNoImpl);
  impl_->color_range_ = range;
}

void FisheyeImageFusion::SetYuvEncode(int encode) {
  if (!impl_) return LogRefusal("hqc::FisheyeImageFusion::SetYuvEncode", kNoImpl);
  impl_->yuv_encode_ = encode;
}

Status FisheyeImageFusion::Init(int width, int height) {
  if (!impl_) return Refuse(kUninited, "hqc::FisheyeImageFusion::Init", kNoImpl);
  // The local copy holds a reference for the length of the call, so the implementation outlives
  // the call even if impl_ lets go of it meanwhile. The other forwarding calls that return a
  // Status do the same.
  const auto impl = impl_;
  return impl->Init(width, height);
}

Status FisheyeImageFusion::SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map) {
  if (!impl_) return Refuse(kUninited, "hqc::FisheyeImageFusion::SetFish2SphereMap", kNoImpl);
  const auto impl = impl_;
  return impl->SetFish2SphereMap(left_map, right_map);
}

Status FisheyeImageFusion::GetColorRatioMap(const std::vector<cv::Mat>& left,
                                            const std::vector<cv::Mat>& right, cv::Mat& left_map,
                                            cv::Mat& right_map) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetColorRatioMap";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  // The type is looked at only after impl_, since before Open it does not describe an
  // implementation. Past this check the static cast is valid, because Open pairs kCpu with
  // FisheyeImageFusionCpu.
  if (compute_type_ != eComputeType::kCpu) return Refuse(kUnsupported, kFunction, kNotCpu);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCpu>(impl_);
  return impl->GetColorRatioMap(left, right, left_map, right_map);
}

// Takes one list of planes where the overload above takes one per side. Neither their number nor
// their sizes are looked at here; they reach the implementation as given.
Status FisheyeImageFusion::GetColorRatioMap(const std::vector<cv::Mat>& planes, cv::Mat& left_map,
                                            cv::Mat& right_map) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetColorRatioMap";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCpu) return Refuse(kUnsupported, kFunction, kNotCpu);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCpu>(impl_);
  return impl->GetColorRatioMap(planes, left_map, right_map);
}

Status FisheyeImageFusion::GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures,
                                             cv::Mat& left_y, cv::Mat& left_u, cv::Mat& left_v,
                                             cv::Mat& right_y, cv::Mat& right_u, cv::Mat& right_v,
                                             bool half_chroma) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetYUVBiasMapFast";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCpu) return Refuse(kUnsupported, kFunction, kNotCpu);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCpu>(impl_);
  // Seven outputs and settings follow the pictures here and five in the overload below, so the
  // argument count alone selects between separate U and V maps and a joint one for each side.
  return impl->GetYUVBiasMapFast(pictures, left_y, left_u, left_v, right_y, right_u, right_v,
                                 half_chroma);
}

Status FisheyeImageFusion::GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures,
                                             cv::Mat& left_y, cv::Mat& left_uv, cv::Mat& right_y,
                                             cv::Mat& right_uv, bool half_chroma) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetYUVBiasMapFast";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCpu) return Refuse(kUnsupported, kFunction, kNotCpu);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCpu>(impl_);
  return impl->GetYUVBiasMapFast(pictures, left_y, left_uv, right_y, right_uv, half_chroma);
}

// The planes come in by value and are moved on, so a caller that is done with its own can move
// them in and spare a copy. The maps come back as cv::Mat, in host memory, although the input is
// on the device.
Status FisheyeImageFusion::GetColorRatioMap(DevicePlanes left, DevicePlanes right,
                                            cv::Mat& left_map, cv::Mat& right_map) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetColorRatioMap";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCuda) return Refuse(kUnsupported, kFunction, kNotCuda);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCuda>(impl_);
  return impl->GetColorRatioMap(std::move(left), std::move(right), left_map, right_map);
}

Status FisheyeImageFusion::GetColorRatioMap(DevicePlanes planes, cv::Mat& left_map,
                                            cv::Mat& right_map) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetColorRatioMap";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCuda) return Refuse(kUnsupported, kFunction, kNotCuda);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCuda>(impl_);
  return impl->GetColorRatioMap(std::move(planes), left_map, right_map);
}

Status FisheyeImageFusion::GetNV12BiasMapFast(std::vector<DevicePlanes> pictures, cv::Mat& left_y,
                                              cv::Mat& left_uv, cv::Mat& right_y, cv::Mat& right_uv,
                                              bool half_chroma) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusion::GetNV12BiasMapFast";
  if (!impl_) return Refuse(kUninited, kFunction, kNoImpl);
  if (compute_type_ != eComputeType::kCuda) return Refuse(kUnsupported, kFunction, kNotCuda);
  const auto impl = std::static_pointer_cast<FisheyeImageFusionCuda>(impl_);
  // The vector is this call's own and goes on as an lvalue, so a caller that passed a copy still
  // has its list afterwards.
  return impl->GetNV12BiasMapFast(pictures, left_y, left_uv, right_y, right_uv, half_chroma);
}

void FisheyeImageFusion::GetFusionRegionImages(cv::Mat& left, cv::Mat& right) const {
  if (!impl_) return LogRefusal("hqc::FisheyeImageFusion::GetFusionRegionImages", kNoImpl);
  // Deep copies, so the caller may change or keep them without touching the implementation's
  // images. When nothing is open, both outputs stay as they were.
  impl_->left_region_image().copyTo(left);
  impl_->right_region_image().copyTo(right);
}

void FisheyeImageFusion::GetInvalidMask(cv::Mat& mask) const {
  if (!impl_) return LogRefusal("hqc::FisheyeImageFusion::GetInvalidMask", kNoImpl);
  // The mask is copied out for the same reason, and an output of its size and type is written in
  // place, so other Mat headers that share that buffer see the new mask too.
  impl_->invalid_mask().copyTo(mask);
}

}  // namespace hqc
