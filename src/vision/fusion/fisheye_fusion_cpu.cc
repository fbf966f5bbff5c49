#include "vision/fusion/fisheye_fusion_cpu.h"

#include <opencv2/imgproc.hpp>

#include "vision/fusion/fisheye_remap.h"

namespace hqc {
namespace {

constexpr const char* kRatioFunction = "hqc::FisheyeImageFusionCpu::GetColorRatioMap";
constexpr const char* kBiasFunction = "hqc::FisheyeImageFusionCpu::GetYUVBiasMapFast";

}  // namespace

Status FisheyeImageFusionCpu::SampleRegions(const char* function, const std::vector<cv::Mat>& left,
                                            const std::vector<cv::Mat>& right) {
  const InterpRemapFunction remap = GetInterpRemapToBGR(pixel_format_);
  if (!remap) return Status(kInvalidParam, "PixelFormat was not set or incorrect");
  const std::vector<cv::Mat>* planes[2] = {&left, &right};
  const cv::Mat* maps[2] = {&left_fusion_map_, &right_fusion_map_};
  cv::Mat* regions[2] = {&left_region_image_, &right_region_image_};
  for (int k = 0; k < 2; ++k) {
    Status status =
        remap(pixel_format_, color_range_, yuv_encode_, *planes[k], *maps[k], *regions[k]);
    if (!status.ok()) {
      tvq::LogMessage(__FILE__, function, __LINE__, tvq::log_internal::kV) << "hqc: " << status;
      return status;
    }
  }
  return Status();
}

void FisheyeImageFusionCpu::StretchRegions() {
  cv::Mat left_band = left_pano_image_(fusion_rect_);
  cv::Mat right_band = right_pano_image_(fusion_rect_);
  cv::resize(left_region_image_, left_band, fusion_rect_.size(), 0, 0, cv::INTER_AREA);
  cv::resize(right_region_image_, right_band, fusion_rect_.size(), 0, 0, cv::INTER_AREA);
}

Status FisheyeImageFusionCpu::GetColorRatioMap(const std::vector<cv::Mat>& left,
                                               const std::vector<cv::Mat>& right, cv::Mat& left_map,
                                               cv::Mat& right_map) {
  if (!initialized_) {
    return fusion_internal::Refuse(kUninited, kRatioFunction, "!initialized_",
                                   tvq::log_internal::kV);
  }
  if (Status status = SampleRegions(kRatioFunction, left, right); !status.ok()) return status;
  const References saved = SaveReferences();
  if (!IsFusionRegionChanged() && RatioCacheValid()) {
    left_ratio_map_.copyTo(left_map);
    right_ratio_map_.copyTo(right_map);
    return Status();
  }
  StretchRegions();
  cv::Mat left_out(map_height_, map_width_, CV_32FC3);
  cv::Mat right_out(map_height_, map_width_, CV_32FC3);
  Status status = fusion_->GetRatioMapFast(left_pano_image_, right_pano_image_, left_out, right_out,
                                           invalid_mask_);
  if (!status.ok()) {
    RestoreReferences(saved);
    return status;
  }
  left_out.copyTo(left_ratio_map_);
  right_out.copyTo(right_ratio_map_);
  MarkRatioCache();
  left_map = left_out;
  right_map = right_out;
  return Status();
}

Status FisheyeImageFusionCpu::GetColorRatioMap(const std::vector<cv::Mat>& planes,
                                               cv::Mat& left_map, cv::Mat& right_map) {
  return GetColorRatioMap(planes, planes, left_map, right_map);
}

Status FisheyeImageFusionCpu::GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures,
                                                cv::Mat& left_y, cv::Mat& left_u, cv::Mat& left_v,
                                                cv::Mat& right_y, cv::Mat& right_u,
                                                cv::Mat& right_v, bool half_chroma) {
  if (!initialized_) {
    return fusion_internal::Refuse(kUninited, kBiasFunction, "!initialized_",
                                   tvq::log_internal::kV);
  }
  if (!GetInterpRemapToBGR(pixel_format_)) {
    return Status(kInvalidParam, "PixelFormat was not set or incorrect");
  }
  if (pictures.size() != 1 && pictures.size() != 2) return Status(kInvalidParam);
  const auto& left = pictures.front();
  const auto& right = pictures.back();
  if (Status status = SampleRegions(kBiasFunction, left, right); !status.ok()) return status;

  cv::Mat* outputs[6] = {&left_y, &left_u, &left_v, &right_y, &right_u, &right_v};
  const References saved = SaveReferences();
  if (!IsFusionRegionChanged() && BiasCacheValid(half_chroma)) {
    for (int k = 0; k < 6; ++k) bias_map_cache_[k].copyTo(*outputs[k]);
    return Status();
  }
  StretchRegions();
  const cv::Size full(map_width_, map_height_);
  const cv::Size chroma = half_chroma ? cv::Size(map_width_ / 2, map_height_ / 2) : full;
  cv::Mat maps[6];
  for (int k = 0; k < 6; ++k) maps[k].create(k % 3 == 0 ? full : chroma, CV_16SC1);
  Status status =
      fusion_->GetYUVBiasMapFast(left_pano_image_, right_pano_image_, maps[0], maps[1], maps[2],
                                 maps[3], maps[4], maps[5], invalid_mask_, half_chroma);
  if (!status.ok()) {
    RestoreReferences(saved);
    return status;
  }
  for (int k = 0; k < 6; ++k) {
    maps[k].copyTo(bias_map_cache_[k]);
    *outputs[k] = maps[k];
  }
  MarkBiasCache(half_chroma);
  return Status();
}

Status FisheyeImageFusionCpu::GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures,
                                                cv::Mat& left_y, cv::Mat& left_uv, cv::Mat& right_y,
                                                cv::Mat& right_uv, bool half_chroma) {
  left_bias_planes_.resize(2);
  right_bias_planes_.resize(2);
  Status status =
      GetYUVBiasMapFast(pictures, left_y, left_bias_planes_[0], left_bias_planes_[1], right_y,
                        right_bias_planes_[0], right_bias_planes_[1], half_chroma);
  if (!status.ok()) return status;
  cv::merge(left_bias_planes_, left_uv);
  cv::merge(right_bias_planes_, right_uv);
  return Status();
}

}  // namespace hqc
