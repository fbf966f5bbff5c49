// The fisheye colour fusion: for a dual-fisheye camera, maps that even out the colour and
// brightness of the two lenses along their seam. Order of use: IsComputeTypeSupported, Open, Init,
// the three format setters, SetFish2SphereMap, then one colour request per frame.
//
// The facade owns one implementation, chosen by the compute type at the first successful Open and
// never replaced. No lock: one caller at a time.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "vision/fusion/image_fusion2.h"

namespace hqc {

class FisheyeImageFusionBase;

class FisheyeImageFusion {
 public:
  FisheyeImageFusion();
  ~FisheyeImageFusion();

  static bool IsComputeTypeSupported(eComputeType type);

  // Only ALGO_MGP is accepted. A second Open keeps the first implementation.
  Status Open(ImageFusion2::Algo fusion_algo, eComputeType type);
  void SetPixelFormat(ePixelFormat format);
  // 0 full range, 1 limited.
  void SetColorRange(int range);
  // 0 BT.601, 1 BT.709.
  void SetYuvEncode(int encode);
  // The panorama map size, twice as wide as high and of at least 26 rows (fewer leave the fusion
  // band without rows); any other size is refused with kInvalidParam. Too few rows, or no width,
  // are refused before anything changes, so that an earlier Init still holds; another shape only
  // once the engine has been replaced, which leaves the implementation uninitialised. Below 75
  // rows the engine's overlap band has too few rows to compare, and its ratio maps come back as 1.
  Status Init(int width, int height);
  Status SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map);

  Status GetColorRatioMap(const std::vector<cv::Mat>& left, const std::vector<cv::Mat>& right,
                          cv::Mat& left_map, cv::Mat& right_map);
  Status GetColorRatioMap(const std::vector<cv::Mat>& planes, cv::Mat& left_map,
                          cv::Mat& right_map);
  using DevicePlanes = std::vector<std::shared_ptr<cud::CudBuffer2D>>;
  // NV12 pictures in device memory, for a facade opened for CUDA.
  Status GetColorRatioMap(DevicePlanes left, DevicePlanes right, cv::Mat& left_map,
                          cv::Mat& right_map);
  Status GetColorRatioMap(DevicePlanes planes, cv::Mat& left_map, cv::Mat& right_map);
  Status GetNV12BiasMapFast(std::vector<DevicePlanes> pictures, cv::Mat& left_y, cv::Mat& left_uv,
                            cv::Mat& right_y, cv::Mat& right_uv, bool half_chroma);

  Status GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures, cv::Mat& left_y,
                           cv::Mat& left_u, cv::Mat& left_v, cv::Mat& right_y, cv::Mat& right_u,
                           cv::Mat& right_v, bool half_chroma);
  Status GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures, cv::Mat& left_y,
                           cv::Mat& left_uv, cv::Mat& right_y, cv::Mat& right_uv, bool half_chroma);

  void GetFusionRegionImages(cv::Mat& left, cv::Mat& right) const;
  void GetInvalidMask(cv::Mat& mask) const;

  // For tests: the implementation, empty before Open.
  const std::shared_ptr<FisheyeImageFusionBase>& impl() const { return impl_; }

 private:
  std::shared_ptr<FisheyeImageFusionBase> impl_;
  eComputeType compute_type_ = static_cast<eComputeType>(0);
};

}  // namespace hqc
