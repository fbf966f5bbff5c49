// The CPU fisheye fusion. Per request both lenses are sampled into the region images through
// their band maps; while the region colours are steady the cached maps are returned, otherwise the
// regions are stretched over the band of two panoramas and the engine computes new maps.
// A failed request leaves the outputs, the caches and the reference colours as they were.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "vision/fusion/fisheye_fusion_base.h"
#include "vision/fusion/fisheye_remap.h"

namespace hqc {

class FisheyeImageFusionCpu : public FisheyeImageFusionBase {
 public:
  using FisheyeImageFusionBase::FisheyeImageFusionBase;

  // Ratio maps (CV_32FC3, map size) for the left and the right lens, from separate pictures.
  Status GetColorRatioMap(const std::vector<cv::Mat>& left, const std::vector<cv::Mat>& right,
                          cv::Mat& left_map, cv::Mat& right_map);
  // From one picture that carries both lenses.
  Status GetColorRatioMap(const std::vector<cv::Mat>& planes, cv::Mat& left_map,
                          cv::Mat& right_map);
  // Bias planes (CV_16SC1): Y at the map size, U and V too or at half size with `half_chroma`.
  // `pictures` holds one plane list for both lenses or one per lens.
  Status GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures, cv::Mat& left_y,
                           cv::Mat& left_u, cv::Mat& left_v, cv::Mat& right_y, cv::Mat& right_u,
                           cv::Mat& right_v, bool half_chroma);
  // The same with each lens's U and V merged into one CV_16SC2 map, U in channel 0.
  Status GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures, cv::Mat& left_y,
                           cv::Mat& left_uv, cv::Mat& right_y, cv::Mat& right_uv, bool half_chroma);

 private:
  Status SampleRegions(const char* function, const std::vector<cv::Mat>& left,
                       const std::vector<cv::Mat>& right);

  RegionRemapper remappers_[2];
};

}  // namespace hqc
