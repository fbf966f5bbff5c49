/*
 * Keeps the state a seam fusion carries from frame to frame and decides when the engine need not
 * run. Init lays a thin band around the middle row of the quarter-turned panorama, and
 * SetFish2SphereMap fills it with each lens's sampling positions and a mask of unusable pixels. A
 * derived class samples the lenses into the region images, saves the references and runs the
 * change test; then either cached maps go out or the regions are stretched into the band for the
 * engine. Generation numbers tie each cache to the reference colours it was made from.
 */
#include "vision/fusion/fisheye_fusion_base.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

constexpr double kChangeThreshold = 3.0;
// Below this the band, 2 * rint(0.02 * height) rows, is empty.
constexpr int kMinMapHeight = 26;

// Written as a negated test so that NaN, for which both comparisons are false, counts as outside;
// 0 and 1 themselves are inside.
bool Outside(float value) { return !(value >= 0 && value <= 1); }

}  // namespace

// Sums bytes exactly in integers and scales once at the end. A strip 266 pixels wide has 798 bytes
// a row: 16 blocks of 48, one more whole vector of 16, then 14 single bytes.
cv::Scalar RegionMean(const cv::Mat& region) {
  if (region.type() != CV_8UC3) return cv::mean(region);
  constexpr int kChannels = 3;
  uint64_t sums[kChannels] = {0, 0, 0};
  const int row_bytes = region.cols * kChannels;
#if defined(__SSE2__)
  // Sixteen pixels are three vectors, and byte j of the 48 from a row's start always belongs to
  // channel j % 3. The bytes are widened to 16 bits and summed in place: lane j of the six halves
  // counts byte j of every block, and the lanes go to their channels' sums before one can overflow.
  constexpr int kVector = 16, kBlock = kChannels * kVector, kHalves = 2 * kChannels;
  constexpr int kLanes = kVector / 2;
  // 65535 / 255 = 257 blocks, the most a 16-bit lane can take if every byte is 255. The region
  // strips count 17 blocks a row, 272 over 16 rows, so they flush once on the way and once at the
  // end.
  constexpr int kMaxBlocks = 0xffff / 0xff;
  const __m128i zero = _mm_setzero_si128();
  __m128i lanes[kHalves] = {zero, zero, zero, zero, zero, zero};
  int blocks = 0;
  const auto flush = [&] {
    for (int h = 0; h < kHalves; ++h) {
      alignas(16) uint16_t values[kLanes];
      _mm_store_si128(reinterpret_cast<__m128i*>(values), lanes[h]);
      for (int j = 0; j < kLanes; ++j) sums[(h * kLanes + j) % kChannels] += values[j];
      lanes[h] = zero;
    }
    blocks = 0;
  };
  const auto add = [&](const uint8_t* at, int v) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    lanes[2 * v] = _mm_add_epi16(lanes[2 * v], _mm_unpacklo_epi8(bytes, zero));
    lanes[2 * v + 1] = _mm_add_epi16(lanes[2 * v + 1], _mm_unpackhi_epi8(bytes, zero));
  };
#endif
  for (int r = 0; r < region.rows; ++r) {
    const uint8_t* row = region.ptr<uint8_t>(r);
    int i = 0;
#if defined(__SSE2__)
    // Whole blocks, then the whole vectors of the last part block, each a block's worth at most.
    for (; i + kBlock <= row_bytes; i += kBlock) {
      for (int v = 0; v < kChannels; ++v) add(row + i + v * kVector, v);
      if (++blocks == kMaxBlocks) flush();
    }
    // Fewer than 48 bytes are left, so v reaches at most 1 and each lane gains at most one byte;
    // the whole tail therefore counts as one block. Restarting at v = 0 keeps the channels in step
    // because i is a multiple of 48 here.
    for (int v = 0; i + kVector <= row_bytes; ++v, i += kVector) add(row + i, v);
    if (++blocks == kMaxBlocks) flush();
#endif
    for (; i < row_bytes; ++i) sums[i % kChannels] += row[i];
  }
#if defined(__SSE2__)
  flush();
#endif
  // As cv::mean takes it: exact sums scaled by the reciprocal of the count.
  const size_t count = region.total();
  const double scale = count ? 1. / static_cast<double>(count) : 0;
  return cv::Scalar(static_cast<double>(sums[0]), static_cast<double>(sums[1]),
                    static_cast<double>(sums[2]), 0) *
         scale;
}

FisheyeImageFusionBase::FisheyeImageFusionBase(ImageFusion2::Algo fusion_algo)
    : fusion_algo_(fusion_algo) {}

FisheyeImageFusionBase::~FisheyeImageFusionBase() = default;

Status FisheyeImageFusionBase::Init(int width, int height) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusionBase::Init";
  if (width <= 0 || height < kMinMapHeight) {
    return fusion_internal::Refuse(kInvalidParam, kFunction, "width <= 0 || height < 26");
  }
  map_width_ = width;
  map_height_ = height;
  fusion_ = std::make_shared<ImageFusion2>(eComputeType::kCpu, fusion_algo_);
  if (!fusion_) return fusion_internal::Refuse(kInvalidParam, kFunction, "nullptr == fusion_");
  // Stays false if the engine refuses the size, so that requests are turned away while the band,
  // mask and caches still belong to the previous size.
  initialized_ = false;
  if (Status status = fusion_->Init(map_width_, map_height_); !status.ok()) {
    tvq::LogMessage(__FILE__, kFunction, __LINE__, tvq::log_internal::kE) << "hqc: " << status;
    return status;
  }

  // The band takes k rows on each side of the centre line. At 1000 rows k is 20 and c is 499.5, so
  // y0 is 480 and y1 is 519: 40 rows. At 101 rows k is 2 and c is 50, which gives rows 49 to 52.
  const float k = std::rint(static_cast<float>(map_height_) * 0.02f);
  const float c = static_cast<float>(map_height_ - 1) * 0.5f;
  const int y0 = static_cast<int>(c - k) + 1;
  const int y1 = static_cast<int>(c + k);
  fusion_rect_ = cv::Rect(0, y0, map_width_, y1 - y0 + 1);
  // A new version before the maps are written, so that one written only in part (an exception
  // half-way) is not taken for the one before.
  ++band_maps_version_;
  left_fusion_map_ = cv::Mat::zeros(fusion_rect_.size(), CV_32FC2);
  right_fusion_map_ = cv::Mat::zeros(fusion_rect_.size(), CV_32FC2);
  invalid_mask_ = cv::Mat::zeros(fusion_rect_.size(), CV_8UC1);
  GetSphereRotateMap(0, kQuarterTurn, 0, cv::Size(map_width_, map_height_), rotate_map_x_,
                     rotate_map_y_);
  // Pixels that no map sample reaches would otherwise carry whatever memory held.
  left_region_image_ = cv::Mat::zeros(region_height_, region_width_, CV_8UC3);
  right_region_image_ = cv::Mat::zeros(region_height_, region_width_, CV_8UC3);
  left_pano_image_ = cv::Mat::zeros(map_height_, map_width_, CV_8UC3);
  right_pano_image_ = cv::Mat::zeros(map_height_, map_width_, CV_8UC3);

  left_ratio_map_.Release();
  right_ratio_map_.Release();
  for (auto& cache : bias_map_cache_) cache.Release();
  last_left_means_.clear();
  last_right_means_.clear();
  ratio_generation_ = kNoCache;
  bias_generation_ = kNoCache;
  // Drawn from a counter that only grows, so it equals neither kNoCache nor the number of an
  // earlier cache.
  generation_ = ++last_generation_;
  initialized_ = true;
  return Status();
}

Status FisheyeImageFusionBase::SetFish2SphereMap(const cv::Mat& left_map,
                                                 const cv::Mat& right_map) {
  constexpr const char* kFunction = "hqc::FisheyeImageFusionBase::SetFish2SphereMap";
  using fusion_internal::Refuse;
  if (!initialized_) return Refuse(kUninited, kFunction, "!initialized_");
  if (left_map.cols != map_width_)
    return Refuse(kInvalidParam, kFunction, "left_map.cols != map_width_");
  if (left_map.rows != map_height_)
    return Refuse(kInvalidParam, kFunction, "left_map.rows != map_height_");
  if (right_map.cols != map_width_)
    return Refuse(kInvalidParam, kFunction, "right_map.cols != map_width_");
  if (right_map.rows != map_height_)
    return Refuse(kInvalidParam, kFunction, "right_map.rows != map_height_");
  if (left_map.type() != CV_32FC2 || right_map.type() != CV_32FC2) {
    return Refuse(kInvalidParam, kFunction,
                  "CV_32FC2 != left_map.type() || CV_32FC2 != right_map.type()");
  }
  ++band_maps_version_;
  RotateFish2SphereMap(left_map, rotate_map_x_, rotate_map_y_, fusion_rect_, left_fusion_map_);
  RotateFish2SphereMap(right_map, rotate_map_x_, rotate_map_y_, fusion_rect_, right_fusion_map_);
  invalid_mask_.setTo(0);
  for (int r = 0; r < invalid_mask_.rows; ++r) {
    const auto* l = left_fusion_map_.ptr<cv::Vec2f>(r);
    const auto* rt = right_fusion_map_.ptr<cv::Vec2f>(r);
    uint8_t* mask = invalid_mask_.ptr<uint8_t>(r);
    for (int c = 0; c < invalid_mask_.cols; ++c) {
      // One bad coordinate in either lens is enough: a left position of (0.4, 1.2) marks the pixel
      // whatever the right map holds there.
      if (Outside(l[c][0]) || Outside(l[c][1]) || Outside(rt[c][0]) || Outside(rt[c][1])) {
        mask[c] = 255;
      }
    }
  }
  return Status();
}

// The references move only when a change is reported, so slow drift adds up: from a reference of
// 100, a mean of 102 is steady, and a later 104 is a change and becomes the new reference. A move
// of exactly 3 is still steady.
bool FisheyeImageFusionBase::IsFusionRegionChanged() {
  // Strips of the region images, which are region_width_ wide whatever the map width.
  const int strip = region_width_ / strip_count_;
  // Before Init there is nothing to compare or to store.
  if (left_region_image_.empty() || right_region_image_.empty()) return true;
  left_means_.resize(strip_count_);
  right_means_.resize(strip_count_);
  for (int i = 0; i < strip_count_; ++i) {
    const cv::Rect rect(i * strip, 0, strip, left_region_image_.rows);
    left_means_[i] = RegionMean(left_region_image_(rect));
    right_means_[i] = RegionMean(right_region_image_(rect));
  }
  if (!last_left_means_.empty() && !last_right_means_.empty()) {
    bool changed = false;
    for (int i = 0; i < strip_count_ && !changed; ++i) {
      for (int ch = 0; ch < 3 && !changed; ++ch) {
        changed = std::abs(left_means_[i][ch] - last_left_means_[i][ch]) > kChangeThreshold ||
                  std::abs(right_means_[i][ch] - last_right_means_[i][ch]) > kChangeThreshold;
      }
    }
    if (!changed) return false;
  }
  last_left_means_ = left_means_;
  last_right_means_ = right_means_;
  generation_ = ++last_generation_;
  return true;
}

// Undoes the change test after a failed engine run. The old generation makes caches marked with it
// valid again, while last_generation_ keeps its value: if 5 became 6 and the run failed, 5 returns
// and the next change is 7, so 6 is not used twice.
void FisheyeImageFusionBase::RestoreReferences(References saved) {
  last_left_means_ = std::move(saved.left);
  last_right_means_ = std::move(saved.right);
  generation_ = saved.generation;
}

bool FisheyeImageFusionBase::ServeRatioCache(cv::Mat& left_map, cv::Mat& right_map) {
  // The change test must come first because it also stores the references; with the operands
  // swapped, a stale cache would skip it. Steady colours alone are not enough: if a bias request
  // moved the generation from 6 to 7, the ratio maps still carry 6 and must be made again.
  if (IsFusionRegionChanged() || !RatioCacheValid()) return false;
  left_ratio_map_.CopyTo(left_map);
  right_ratio_map_.CopyTo(right_map);
  return true;
}

void FisheyeImageFusionBase::StretchRegionsIntoBand() {
  // These headers view the panorama's own memory. Size and type already match, so cv::resize
  // writes into it; a mismatch would give the header a new buffer and leave the panorama
  // unchanged.
  cv::Mat left_band = left_pano_image_(fusion_rect_);
  cv::Mat right_band = right_pano_image_(fusion_rect_);
  cv::resize(left_region_image_, left_band, fusion_rect_.size(), 0, 0, cv::INTER_AREA);
  cv::resize(right_region_image_, right_band, fusion_rect_.size(), 0, 0, cv::INTER_AREA);
}

Status FisheyeImageFusionBase::FuseRatioMaps(const cv::Mat& left_input, const cv::Mat& right_input,
                                             const References& saved, cv::Mat& left_map,
                                             cv::Mat& right_map) {
  cv::Mat left_out(map_height_, map_width_, CV_32FC3);
  cv::Mat right_out(map_height_, map_width_, CV_32FC3);
  Status status =
      fusion_->GetRatioMapFast(left_input, right_input, left_out, right_out, invalid_mask_);
  if (!status.ok()) {
    RestoreReferences(saved);
    return status;
  }
  left_ratio_map_.Store(left_out);
  right_ratio_map_.Store(right_out);
  MarkRatioCache();
  left_map = left_out;
  right_map = right_out;
  return Status();
}

Status FisheyeImageFusionBase::FuseBiasPlanes(const cv::Mat& left_input, const cv::Mat& right_input,
                                              const References& saved, bool half_chroma,
                                              cv::Mat (&planes)[6]) {
  const cv::Size full(map_width_, map_height_);
  const cv::Size chroma = half_chroma ? cv::Size(map_width_ / 2, map_height_ / 2) : full;
  // Planes 0 and 3 are the Y planes. For a 2000 x 1000 map with half_chroma the other four are
  // 1000 x 500.
  for (int k = 0; k < 6; ++k) planes[k].create(k % 3 == 0 ? full : chroma, CV_16SC1);
  Status status =
      fusion_->GetYUVBiasMapFast(left_input, right_input, planes[0], planes[1], planes[2],
                                 planes[3], planes[4], planes[5], invalid_mask_, half_chroma);
  if (!status.ok()) {
    RestoreReferences(saved);
    return status;
  }
  for (int k = 0; k < 6; ++k) bias_map_cache_[k].Store(planes[k]);
  MarkBiasCache(half_chroma);
  return Status();
}

}  // namespace hqc
