// The CUDA fisheye fusion: NV12 pictures whose planes lie in device memory are sampled into the
// region images by one kernel launch; the change test, the engine and the caches run on the CPU
// as in the CPU fusion. All GPU work has finished when an operation returns. A failed request
// leaves the outputs, the caches and the reference colours as they were.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "vision/fusion/fisheye_fusion_base.h"

namespace hqc {

class FisheyeImageFusionCuda : public FisheyeImageFusionBase {
 public:
  // Entry 0 the luma plane, entry 1 interleaved U, V at half size in two-byte elements.
  using Planes = std::vector<std::shared_ptr<cud::CudBuffer2D>>;

  using FisheyeImageFusionBase::FisheyeImageFusionBase;
  ~FisheyeImageFusionCuda() override;

  Status Init(int width, int height) override;
  Status SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map) override;

  Status GetColorRatioMap(Planes left, Planes right, cv::Mat& left_map, cv::Mat& right_map);
  // Both lenses from one picture.
  Status GetColorRatioMap(Planes planes, cv::Mat& left_map, cv::Mat& right_map);
  // One picture for both lenses or one per lens. Chroma bias is CV_16SC2 (U, V), at half size
  // with `half_chroma`.
  Status GetNV12BiasMapFast(std::vector<Planes> pictures, cv::Mat& left_y, cv::Mat& left_uv,
                            cv::Mat& right_y, cv::Mat& right_uv, bool half_chroma);

 private:
  Status CheckRequest(const char* function) const;
  Status RunCudaRemap(const Planes& left, const Planes& right);
  Status DownloadRegions(const char* function);
  // Stretches the regions into the band and points the engine inputs at the panorama images.
  void StretchRegions();

  std::shared_ptr<cud::CudBuffer2D> left_map_dev_;
  std::shared_ptr<cud::CudBuffer2D> right_map_dev_;
  std::shared_ptr<cud::CudBuffer2D> left_region_dev_;
  std::shared_ptr<cud::CudBuffer2D> right_region_dev_;
  std::shared_ptr<cud::CudKernelHelper> kernel_helper_;
};

}  // namespace hqc
