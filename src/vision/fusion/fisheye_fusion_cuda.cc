/*
 * Samples both lenses of NV12 pictures on the GPU and leaves the rest of the fusion to the host.
 * The base works out the band maps, which are uploaded here; each request launches one kernel for
 * the two lenses, waits for it and downloads the two small region images. From then on the change
 * test, the caches and the stretch are the base's own. Init must succeed first, as it creates the
 * device buffers, while the kernel helper is made at the first request that needs it and then
 * kept.
 */
#include "vision/fusion/fisheye_fusion_cuda.h"

#include <opencv2/imgproc.hpp>

#include "gpu/cuda/cuda_error.h"
#include "vision/fusion/fisheye_remap_kernel.h"

namespace hqc {
namespace {

constexpr const char* kInit = "hqc::FisheyeImageFusionCuda::Init";
constexpr const char* kSetMap = "hqc::FisheyeImageFusionCuda::SetFish2SphereMap";
constexpr const char* kRemap = "hqc::FisheyeImageFusionCuda::RunCudaRemap";
constexpr const char* kRatio = "hqc::FisheyeImageFusionCuda::GetColorRatioMap";
constexpr const char* kBias = "hqc::FisheyeImageFusionCuda::GetNV12BiasMapFast";
// Bytes per element: a map entry is two floats, read by the kernel as float2, and a region pixel
// is three bytes, written as uchar3. They must match CV_32FC2 and CV_8UC3, the types of the host
// images at the other end of the transfers.
constexpr int kMapElement = 8;
constexpr int kRegionElement = 3;

using fusion_internal::LogRefusal;

void LogStatus(const char* function, const Status& status) {
  tvq::LogMessage(__FILE__, function, __LINE__, tvq::log_internal::kE) << "hqc: " << status;
}

// The pointer itself must already be known to be non-null, as it is dereferenced here. Host
// buffers are turned down because the kernel reads the plane through a device pointer.
bool HasPixels(const std::shared_ptr<cud::CudBuffer2D>& plane) {
  return plane->data() && plane->width() > 0 && plane->height() > 0 && !plane->is_host();
}

}  // namespace

FisheyeImageFusionCuda::~FisheyeImageFusionCuda() {
  kernel_helper_.reset();
  right_region_dev_.reset();
  left_region_dev_.reset();
  right_map_dev_.reset();
  left_map_dev_.reset();
}

Status FisheyeImageFusionCuda::Init(int width, int height) {
  // The base goes first because it computes fusion_rect_, from which the map buffers take their
  // size. It also sets initialized_, so the failure paths below have to clear it again.
  if (Status status = FisheyeImageFusionBase::Init(width, height); !status.ok()) {
    LogStatus(kInit, status);
    return status;
  }
  std::shared_ptr<cud::CudBuffer2D>* buffers[] = {&left_map_dev_, &right_map_dev_,
                                                  &left_region_dev_, &right_region_dev_};
  for (auto* buffer : buffers) *buffer = std::make_shared<cud::CudBuffer2D>();
  const cv::Size band = fusion_rect_.size();
  const struct {
    cud::CudBuffer2D* buffer;
    int width, height, element;
  } shapes[] = {{left_map_dev_.get(), band.width, band.height, kMapElement},
                {right_map_dev_.get(), band.width, band.height, kMapElement},
                {left_region_dev_.get(), region_width_, region_height_, kRegionElement},
                {right_region_dev_.get(), region_width_, region_height_, kRegionElement}};
  for (const auto& shape : shapes) {
    if (!shape.buffer->Create(shape.width, shape.height, shape.element).ok()) {
      // Without its buffers the object must not serve requests.
      initialized_ = false;
      LogRefusal(kInit, "!err.ok()");
      return Status(kCudaError, "Out of memory");
    }
  }
  // New device memory holds whatever was there before: start the maps as the base's zeroed
  // ones, so that a request before the next map upload samples no stale or random positions.
  for (const auto& [map, device] : {std::pair{&left_fusion_map_, &left_map_dev_},
                                    std::pair{&right_fusion_map_, &right_map_dev_}}) {
    if (!(*device)->Upload(*map).ok()) {
      initialized_ = false;
      LogRefusal(kInit, "!err.ok()");
      return Status(kCudaError, "Out of memory");
    }
  }
  return Status();
}

Status FisheyeImageFusionCuda::SetFish2SphereMap(const cv::Mat& left_map,
                                                 const cv::Mat& right_map) {
  if (Status status = FisheyeImageFusionBase::SetFish2SphereMap(left_map, right_map);
      !status.ok()) {
    LogStatus(kSetMap, status);
    return status;
  }
  for (const auto& [map, device] : {std::pair{&left_fusion_map_, &left_map_dev_},
                                    std::pair{&right_fusion_map_, &right_map_dev_}}) {
    if (!(*device)->Upload(*map).ok()) {
      LogRefusal(kSetMap, "!err.ok()");
      return Status(kInvalidParam, "Invalid args");
    }
  }
  return Status();
}

// Checks the planes, makes the kernel helper if there is none, then launches and waits. All four
// pointers are tested for null before any plane is asked for its pixels, since HasPixels
// dereferences them.
Status FisheyeImageFusionCuda::RunCudaRemap(const Planes& left, const Planes& right) {
  using fusion_internal::Refuse;
  constexpr const char* kOnlyNv12 = "Only support nv12";
  if (right.size() != 2) {
    LogRefusal(kRemap, "right.size() != 2");
    return Status(kInvalidParam, kOnlyNv12);
  }
  if (left.size() != 2) {
    LogRefusal(kRemap, "left.size() != 2");
    return Status(kInvalidParam, kOnlyNv12);
  }
  const struct {
    const std::shared_ptr<cud::CudBuffer2D>& plane;
    const char* condition;
    const char* message;
  } planes[] = {{right[0], "right[0] == nullptr", "right 0 nullptr"},
                {right[1], "right[1] == nullptr", "right 1 nullptr"},
                {left[0], "left[0] == nullptr", "left 0 nullptr"},
                {left[1], "left[1] == nullptr", "left 1 nullptr"}};
  for (const auto& p : planes) {
    if (!p.plane) {
      LogRefusal(kRemap, p.condition);
      return Status(kInvalidParam, p.message);
    }
  }
  // A plane without device memory would send the kernel through a null pointer.
  for (const auto& p : planes) {
    if (!HasPixels(p.plane)) return Refuse(kInvalidParam, kRemap, "plane without device pixels");
  }

  // Worked out anew for each request, so a changed colour range or encoding takes effect with the
  // next picture.
  const fusion::RemapColour colour = fusion::RemapColourFor(color_range_, yuv_encode_);
  if (!kernel_helper_) {
    auto helper = std::make_shared<cud::CudKernelHelper>();
    if (Status status = helper->Init(fusion::kernel_fish2pano_inner_interp); !status.ok()) {
      return status;
    }
    // Blocks are one warp wide and as high as the thread limit allows, and the grid is rounded up
    // to cover the region. With a warp of 32 and a limit of 1024, a block is 32 x 32 and the 800 x
    // 16 region needs a grid of 25 x 1.
    helper->block = dim3(helper->warpSize, helper->maxThreadsPerBlock / helper->warpSize, 1);
    helper->grid = dim3((region_width_ + helper->block.x - 1) / helper->block.x,
                        (region_height_ + helper->block.y - 1) / helper->block.y, 1);
    // Stored only once it is complete, so that after a failed Init the next request tries again
    // instead of using a half-made helper.
    kernel_helper_ = std::move(helper);
  }
  // NV12 gives each lens a plane of single luma bytes and a plane of chroma pairs, hence unsigned
  // char and uchar2. One pitch is passed for both region buffers, which Init creates with the same
  // shape.
  fusion::LaunchFish2PanoRemap(kernel_helper_->grid, kernel_helper_->block,
                               {left[0]->GetDev<unsigned char>(), left[1]->GetDev<uchar2>()},
                               {right[0]->GetDev<unsigned char>(), right[1]->GetDev<uchar2>()},
                               left_map_dev_->GetDev<float2>(), right_map_dev_->GetDev<float2>(),
                               static_cast<uchar3*>(left_region_dev_->data()),
                               static_cast<uchar3*>(right_region_dev_->data()),
                               static_cast<int>(left_region_dev_->pitch()), region_width_,
                               region_height_, colour);
  // A kernel launch returns before the work is done. Waiting here lets errors raised while it runs
  // show up in the check below, and has the regions finished before they are downloaded.
  cudaDeviceSynchronize();
  const cudaError_t error = cudaGetLastError();
  if (error != cudaSuccess) {
    const std::string text = cud::CudaErrorString(error);
    tvq::LogMessage(__FILE__, kRemap, __LINE__, tvq::log_internal::kE)
        << "hqc: cuda error " << static_cast<int>(error) << " :" << text << " Cuda remap";
    return Status(kCudaError, text + " Cuda remap");
  }
  return Status();
}

Status FisheyeImageFusionCuda::CheckRequest(const char* function) const {
  using fusion_internal::Refuse;
  // Tested before the format, so a request made too early is reported as uninitialised even if no
  // format was set.
  if (!initialized_) return Refuse(kUninited, function, "!initialized_");
  if (pixel_format_ != ePixelFormat::kNv12) {
    return Refuse(kInvalidParam, function, "ePixelFormat::NV12 != pixel_format_");
  }
  return Status();
}

// Brings the sampled regions into the base's host images, which the change test and the stretch
// read. It has to follow a successful RunCudaRemap, or the device buffers would hold an older
// picture or nothing useful.
Status FisheyeImageFusionCuda::DownloadRegions(const char* function) {
  for (const auto& [device, image] : {std::pair{&left_region_dev_, &left_region_image_},
                                      std::pair{&right_region_dev_, &right_region_image_}}) {
    if (Status status = (*device)->Download(*image); !status.ok()) {
      LogRefusal(function, "!err.ok()");
      return status;
    }
  }
  return Status();
}

void FisheyeImageFusionCuda::StretchRegions() {
  StretchRegionsIntoBand();
  // Assigning a cv::Mat shares the pixels, so the engine inputs are further headers on the
  // panoramas and not copies.
  left_fusion_input_ = left_pano_image_;
  right_fusion_input_ = right_pano_image_;
}

Status FisheyeImageFusionCuda::GetColorRatioMap(Planes left, Planes right, cv::Mat& left_map,
                                                cv::Mat& right_map) {
  if (Status status = CheckRequest(kRatio); !status.ok()) return status;
  if (Status status = RunCudaRemap(left, right); !status.ok()) {
    LogRefusal(kRatio, "!err.ok()");
    return status;
  }
  if (Status status = DownloadRegions(kRatio); !status.ok()) return status;
  // Taken after sampling, which does not touch the references, and before the change test, which
  // may replace them.
  const References saved = SaveReferences();
  if (ServeRatioCache(left_map, right_map)) return Status();
  StretchRegions();
  return FuseRatioMaps(left_fusion_input_, right_fusion_input_, saved, left_map, right_map);
}

Status FisheyeImageFusionCuda::GetColorRatioMap(Planes planes, cv::Mat& left_map,
                                                cv::Mat& right_map) {
  return GetColorRatioMap(planes, planes, left_map, right_map);
}

Status FisheyeImageFusionCuda::GetNV12BiasMapFast(std::vector<Planes> pictures, cv::Mat& left_y,
                                                  cv::Mat& left_uv, cv::Mat& right_y,
                                                  cv::Mat& right_uv, bool half_chroma) {
  if (Status status = CheckRequest(kBias); !status.ok()) return status;
  if (pictures.size() != 1 && pictures.size() != 2) return Status(kInvalidParam);
  if (Status status = RunCudaRemap(pictures.front(), pictures.back()); !status.ok()) {
    LogRefusal(kBias, "!err.ok()");
    return status;
  }
  if (Status status = DownloadRegions(kBias); !status.ok()) return status;
  const References saved = SaveReferences();
  cv::Mat maps[6];
  if (!IsFusionRegionChanged() && BiasCacheValid(half_chroma)) {
    // Cloned because these planes become the caller's outputs below; without a copy, a caller
    // writing into its Y map would alter the cache.
    for (int k = 0; k < 6; ++k) maps[k] = bias_map_cache_[k].map().clone();
  } else {
    StretchRegions();
    if (Status status =
            FuseBiasPlanes(left_fusion_input_, right_fusion_input_, saved, half_chroma, maps);
        !status.ok()) {
      return status;
    }
  }
  // The planes come as Y, U, V of the left lens and then of the right, so 1 and 2 form the left
  // chroma and 4 and 5 the right. U goes first and becomes channel 0, as in NV12. A failed request
  // has returned by now, with the outputs as they were.
  left_bias_planes_ = {maps[1], maps[2]};
  right_bias_planes_ = {maps[4], maps[5]};
  left_y = maps[0];
  right_y = maps[3];
  cv::merge(left_bias_planes_, left_uv);
  cv::merge(right_bias_planes_, right_uv);
  return Status();
}

}  // namespace hqc
