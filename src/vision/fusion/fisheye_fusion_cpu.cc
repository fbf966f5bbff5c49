/*
 * Runs a fusion request wholly in host memory: it turns the lens pictures into BGR region images,
 * then lets the base's change test choose between the cached maps and a new engine run. Ratio and
 * bias requests share the sampling, the references and the stretch, and differ in the cache they
 * consult and the maps they ask for. Both need a successful Init and a supported pixel format.
 */
#include "vision/fusion/fisheye_fusion_cpu.h"

#include <opencv2/imgproc.hpp>

#include "vision/fusion/fisheye_remap.h"

namespace hqc {
namespace {

constexpr const char* kRatioFunction = "hqc::FisheyeImageFusionCpu::GetColorRatioMap";
constexpr const char* kBiasFunction = "hqc::FisheyeImageFusionCpu::GetYUVBiasMapFast";

}  // namespace

// Index 0 is the left lens in all the arrays and in remappers_, so each remapper sees one lens's
// band map only. If the right lens fails, the left region image is already new, but the references
// are untouched and the next request samples both again.
Status FisheyeImageFusionCpu::SampleRegions(const char* function, const std::vector<cv::Mat>& left,
                                            const std::vector<cv::Mat>& right) {
  if (!GetInterpRemapToBGR(pixel_format_)) {
    return Status(kInvalidParam, "PixelFormat was not set or incorrect");
  }
  const std::vector<cv::Mat>* planes[2] = {&left, &right};
  const cv::Mat* maps[2] = {&left_fusion_map_, &right_fusion_map_};
  cv::Mat* regions[2] = {&left_region_image_, &right_region_image_};
  for (int k = 0; k < 2; ++k) {
    Status status = remappers_[k].Remap(pixel_format_, color_range_, yuv_encode_, *planes[k],
                                        *maps[k], *regions[k], band_maps_version());
    if (!status.ok()) {
      tvq::LogMessage(__FILE__, function, __LINE__, tvq::log_internal::kV) << "hqc: " << status;
      return status;
    }
  }
  return Status();
}

Status FisheyeImageFusionCpu::GetColorRatioMap(const std::vector<cv::Mat>& left,
                                               const std::vector<cv::Mat>& right, cv::Mat& left_map,
                                               cv::Mat& right_map) {
  if (!initialized_) {
    return fusion_internal::Refuse(kUninited, kRatioFunction, "!initialized_",
                                   tvq::log_internal::kV);
  }
  if (Status status = SampleRegions(kRatioFunction, left, right); !status.ok()) return status;
  // Must precede the change test, which may overwrite the references; a failed engine run needs
  // the values from before it.
  const References saved = SaveReferences();
  if (ServeRatioCache(left_map, right_map)) return Status();
  StretchRegionsIntoBand();
  return FuseRatioMaps(left_pano_image_, right_pano_image_, saved, left_map, right_map);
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
  // With a single picture, front and back are the same element, so both lenses are sampled from
  // it.
  const auto& left = pictures.front();
  const auto& right = pictures.back();
  if (Status status = SampleRegions(kBiasFunction, left, right); !status.ok()) return status;

  cv::Mat* outputs[6] = {&left_y, &left_u, &left_v, &right_y, &right_u, &right_v};
  const References saved = SaveReferences();
  // The change test stands first so that it runs on every request that gets here, even if the bias
  // cache is stale or has the other chroma size.
  if (!IsFusionRegionChanged() && BiasCacheValid(half_chroma)) {
    for (int k = 0; k < 6; ++k) bias_map_cache_[k].CopyTo(*outputs[k]);
    return Status();
  }
  StretchRegionsIntoBand();
  // The engine writes into local planes, which reach the caller's only after success.
  cv::Mat maps[6];
  if (Status status = FuseBiasPlanes(left_pano_image_, right_pano_image_, saved, half_chroma, maps);
      !status.ok()) {
    return status;
  }
  for (int k = 0; k < 6; ++k) *outputs[k] = maps[k];
  return Status();
}

Status FisheyeImageFusionCpu::GetYUVBiasMapFast(const std::vector<std::vector<cv::Mat>>& pictures,
                                                cv::Mat& left_y, cv::Mat& left_uv, cv::Mat& right_y,
                                                cv::Mat& right_uv, bool half_chroma) {
  // U and V pass through member planes, since the caller receives them only merged; after a
  // failure the merged outputs are not touched.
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
