// What the CPU and CUDA fisheye fusions share: the settings, the fusion band of the quarter-turned
// panorama with each lens's map inside it, the region and panorama images, the caches of the last
// results and the change test that decides whether a request must run the engine again.
//
// A cache is served only while it was made at the current reference colours, for its kind and,
// for bias maps, its chroma size. Not thread-safe: one caller at a time.
#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "base/status.h"
#include "vision/fusion/cached_map.h"
#include "vision/fusion/image_fusion2.h"

namespace hqc {

// cv::mean of a region image, to the last bit; CV_8UC3 images are summed without its overheads.
cv::Scalar RegionMean(const cv::Mat& region);

class FisheyeImageFusionBase {
 public:
  explicit FisheyeImageFusionBase(ImageFusion2::Algo fusion_algo);
  virtual ~FisheyeImageFusionBase();

  // Map size of the panoramas. Clears the caches and the reference colours. A size the engine
  // refuses (see FisheyeImageFusion::Init) is refused with its status, leaving the base
  // uninitialised.
  virtual Status Init(int width, int height);
  // Both maps CV_32FC2 of the map size: per panorama pixel the position in that lens's picture,
  // normalised to [0, 1]. Pixels of the band where either map leaves [0, 1] become invalid.
  virtual Status SetFish2SphereMap(const cv::Mat& left_map, const cv::Mat& right_map);

  // Whether the region colours moved more than 3 levels in one strip and channel since the stored
  // references; a change (or no references yet) stores the current means as the references.
  // Before Init, true with nothing stored.
  bool IsFusionRegionChanged();

  ePixelFormat pixel_format_ = ePixelFormat::kUnknown;
  int color_range_ = 1;
  int yuv_encode_ = 0;

  const cv::Mat& left_region_image() const { return left_region_image_; }
  const cv::Mat& right_region_image() const { return right_region_image_; }
  const cv::Mat& invalid_mask() const { return invalid_mask_; }
  const cv::Mat& left_fusion_map() const { return left_fusion_map_; }
  const cv::Mat& right_fusion_map() const { return right_fusion_map_; }
  cv::Rect fusion_rect() const { return fusion_rect_; }
  const std::shared_ptr<ImageFusion2>& fusion() const { return fusion_; }
  // For tests: replaces the engine front end until the next Init.
  void set_fusion(std::shared_ptr<ImageFusion2> fusion) { fusion_ = std::move(fusion); }

 protected:
  // The reference colours and the cache marks, saved before a request that may fail.
  struct References {
    std::vector<cv::Scalar> left, right;
    uint64_t generation;
  };
  References SaveReferences() const { return {last_left_means_, last_right_means_, generation_}; }
  void RestoreReferences(References saved);

  // Names the values of the band maps: a new value whenever Init or SetFish2SphereMap is about to
  // write them.
  uint64_t band_maps_version() const { return band_maps_version_; }

  bool RatioCacheValid() const { return ratio_generation_ == generation_; }
  bool BiasCacheValid(bool half) const {
    return bias_generation_ == generation_ && bias_half_ == half;
  }
  void MarkRatioCache() { ratio_generation_ = generation_; }
  void MarkBiasCache(bool half) {
    bias_generation_ = generation_;
    bias_half_ = half;
  }

  // The steps of a request once the region images are sampled, shared by the CPU and CUDA forms;
  // they differ only in the panorama headers they hand the engine.

  // Runs the change test; while the regions hold still and the ratio cache is current, copies it
  // out and returns true.
  bool ServeRatioCache(cv::Mat& left_map, cv::Mat& right_map);
  // Resizes each region image into the fusion band of its panorama image with area
  // interpolation; the rest of the panorama keeps its content.
  void StretchRegionsIntoBand();
  // The engine's ratio maps of the two panoramas, which also become the cache. On failure the
  // references go back to `saved` and the outputs are left alone.
  Status FuseRatioMaps(const cv::Mat& left_input, const cv::Mat& right_input,
                       const References& saved, cv::Mat& left_map, cv::Mat& right_map);
  // The same for the six bias planes: Y, U and V of the left lens, then of the right, the chroma
  // at half size with `half_chroma`.
  Status FuseBiasPlanes(const cv::Mat& left_input, const cv::Mat& right_input,
                        const References& saved, bool half_chroma, cv::Mat (&planes)[6]);

  std::shared_ptr<ImageFusion2> fusion_;
  ImageFusion2::Algo fusion_algo_;
  cv::Rect fusion_rect_;
  cv::Mat rotate_map_x_, rotate_map_y_;
  cv::Mat left_fusion_map_, right_fusion_map_;
  cv::Mat invalid_mask_;
  cv::Mat left_region_image_, right_region_image_;
  cv::Mat left_pano_image_, right_pano_image_;
  cv::Mat left_fusion_input_, right_fusion_input_;
  CachedMap left_ratio_map_, right_ratio_map_;
  std::array<CachedMap, 6> bias_map_cache_;
  std::vector<cv::Mat> left_bias_planes_, right_bias_planes_;
  std::vector<cv::Scalar> last_left_means_, last_right_means_;
  std::vector<cv::Scalar> left_means_, right_means_;
  int map_width_ = 0;
  int map_height_ = 0;
  const int region_width_ = 800;
  const int region_height_ = 16;
  const int strip_count_ = 3;
  bool initialized_ = false;

 private:
  static constexpr uint64_t kNoCache = 0;
  // Names the stored references; a new value whenever they are stored. 0 marks a cache that was
  // never made.
  uint64_t generation_ = 1;
  uint64_t last_generation_ = 1;
  uint64_t band_maps_version_ = 1;
  uint64_t ratio_generation_ = kNoCache;
  uint64_t bias_generation_ = kNoCache;
  bool bias_half_ = false;
};

}  // namespace hqc
