/*
 * Prepares and drives the colour correction of two images along their shared band. Setup must
 * succeed first: it turns size and crop ratio into the crop, the band, the masks and the numbering
 * of the unknowns. Fuse then copies both crops, marks the band pixels that look alike, derives the
 * range of ordinary colour differences from them and gives the band pixels weights for the solve.
 * A frame without usable statistics comes back as plain copies. The range margin carries over
 * between frames, so a result also depends on the frames before it.
 */
#include "vision/fusion/mgp_core.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace hqc {
namespace {

constexpr float kSimilarityThreshold = 0.96f;
constexpr int kCoreRangePad = 10;
constexpr int kMarginFloor = 20;
constexpr int kMarginCeiling = 100;
// An overlap of the whole sphere's height; the sparse grid's overlap rows stay within the picture.
constexpr float kMaxOverlapDeg = 180.0f;

int MarginTarget(int spread) {
  return spread >= kMarginCeiling ? kMarginCeiling : std::max(spread, kMarginFloor);
}

// The columns of the band whose differences the statistics collect: a margin of (W - 2H) / 2 on
// each side, the strips that widening a 2:1 picture added.
int StatisticsMargin(int width, int height) { return std::max(0, (width - 2 * height) / 2); }

// Adds one iteration for every 5 levels of spread above 20 and joins both ends without a jump: 20
// gives 5, 60 gives 13, 120 and more give 25.
int IterationLimitFor(int spread) {
  if (spread <= 20) return 5;
  if (spread <= 120) return 5 + (spread - 20) / 5;
  return 25;
}

}  // namespace

MGP2::MGP2(bool sparse_mode) : sparse_mode_(sparse_mode) {}

MGP2::~MGP2() = default;

Status MGP2::Init(int, int) { return Status(); }

Status MGP2::GetRatioMap(cv::InputArray, cv::InputArray, cv::OutputArray, cv::OutputArray) {
  return Status();
}

bool MGP2::Setup(int width, int height, float overlap_deg) {
  // Both are checked before they become row counts, which NaN or a huge value would make
  // undefined.
  if (!IsCropRatio(crop_ratio_)) {
    std::printf("crop ratio must lie in (0, 1]\n");
    return false;
  }
  if (!(std::abs(overlap_deg) <= kMaxOverlapDeg)) {
    std::printf("overlap angle must lie in [-180, 180]\n");
    return false;
  }
  // With 1000 rows and a ratio of 0.2, c is 400 and d is 200, so the crop is rows 400 to 599. Then
  // e is 99.5 and f is 20; truncation makes lo 79 and hi 119, and the band is crop rows 80 to 119.
  const int c = static_cast<int>(std::nearbyint((1.0 - crop_ratio_) * height * 0.5));
  const int d = height - 2 * c;
  const float e = static_cast<float>(d - 1) * 0.5f;
  const float f = std::rint(static_cast<float>(height) * 0.02f);
  const int lo = static_cast<int>(e - f);
  const int hi = static_cast<int>(e + f);
  // A crop thinner than the band (a very small crop ratio) keeps the band inside it.
  const cv::Rect band = cv::Rect(0, lo + 1, width, hi - lo) & cv::Rect(0, 0, width, std::max(d, 0));
  if (width <= 0 || height <= 0) {
    std::printf("size must be positive\n");
    return false;
  }
  width_ = width;
  height_ = height;
  overlap_deg_ = overlap_deg;
  crop_height_ = d;
  crop_rect_ = cv::Rect(0, c, width, d);
  band_rect_ = band;
  unknown_count_ = 0;
  // Old guesses follow the previous numbering of the unknowns and would not fit the new one.
  guesses_.clear();

  setup_sparse_mode_ = sparse_mode_;
  if (setup_sparse_mode_) {
    BuildSparseMasks();
    BuildEdgeSmoothness();
  } else {
    masks_[0] = cv::Mat::zeros(d, width, CV_8UC1);
    masks_[1] = cv::Mat::zeros(d, width, CV_8UC1);
    masks_[0].rowRange(0, std::clamp(hi + 1, 0, d)).setTo(255);
    masks_[1].rowRange(std::clamp(lo + 1, 0, d), d).setTo(255);
    BuildIndexMaps();
    BuildGridSmoothness();
  }
  solution_.setZero(unknown_count_, 3);

  window_offsets_.clear();
  // Byte offsets of a 3 x 3 window, 27 in all: k runs from the left neighbour's first channel to
  // the right neighbour's last. The row step of 3 * width relies on crops stored without gaps
  // between rows.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int k = -3; k <= 5; ++k) window_offsets_.push_back(dy * 3 * width + k);
  }
  return true;
}

// Numbers the unknowns row by row and leaves -1 where an image has none. A band pixel gets two
// consecutive numbers, the first image's and then the second's.
void MGP2::BuildIndexMaps() {
  const int d = masks_[0].rows;
  const int w = masks_[0].cols;
  for (auto& map : index_maps_) map = cv::Mat(d, w, CV_32SC1, cv::Scalar(-1));
  int next = 0;
  for (int y = 0; y < d; ++y) {
    const uint8_t* m0 = masks_[0].ptr<uint8_t>(y);
    const uint8_t* m1 = masks_[1].ptr<uint8_t>(y);
    int* i0 = index_maps_[0].ptr<int>(y);
    int* i1 = index_maps_[1].ptr<int>(y);
    for (int x = 0; x < w; ++x) {
      if (m0[x]) i0[x] = next++;
      if (m1[x]) i1[x] = next++;
    }
  }
  unknown_count_ = next;
}

void MGP2::Fuse(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst1, cv::Mat& dst2,
                const cv::Mat& exclusion) {
  src1(crop_rect_).copyTo(crop1_);
  src2(crop_rect_).copyTo(crop2_);
  const bool weighted = ComputeColorStatistics(exclusion);
  src1.copyTo(dst1);
  src2.copyTo(dst2);
  if (weighted) SolveAndApply(dst1, dst2);
}

// Marks a pixel when its 27 window values in the two crops, taken as vectors, have a cosine above
// the threshold. A pure brightness gain keeps the cosine at 1, so exposure differences still count
// as alike. The band's outermost rows and columns stay 0, which keeps the window inside the band.
void MGP2::ComputeSimilarityMask(const cv::Mat& exclusion) {
  const int bh = band_rect_.height;
  const int bw = band_rect_.width;
  similarity_mask_ = cv::Mat::zeros(bh, bw, CV_8UC1);
  const int* offsets = window_offsets_.data();
  const int count = static_cast<int>(window_offsets_.size());
  tbb::parallel_for(tbb::blocked_range<int>(1, std::max(1, bh - 1), 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      for (int r = rows.begin(); r < rows.end(); ++r) {
                        const uint8_t* row1 = crop1_.ptr<uint8_t>(band_rect_.y + r);
                        const uint8_t* row2 = crop2_.ptr<uint8_t>(band_rect_.y + r);
                        uint8_t* out = similarity_mask_.ptr<uint8_t>(r);
                        for (int x = 1; x < bw - 1; ++x) {
                          const uint8_t* a = row1 + 3 * x;
                          const uint8_t* b = row2 + 3 * x;
                          // The tiny start values keep the division defined for black windows,
                          // which score 0 and stay unmarked.
                          float saa = 1e-8f, sbb = 1e-8f, sab = 0;
                          for (int k = 0; k < count; ++k) {
                            const float va = a[offsets[k]];
                            const float vb = b[offsets[k]];
                            saa += va * va;
                            sbb += vb * vb;
                            sab += va * vb;
                          }
                          if (sab / std::sqrt(saa * sbb) > kSimilarityThreshold) out[x] = 255;
                        }
                      }
                    });
  if (!exclusion.empty()) {
    // The exclusion is read in band coordinates; clipping to the shared rectangle keeps a mask of
    // another size within both images.
    const cv::Rect shared = cv::Rect(0, 0, bw, bh) & cv::Rect(0, 0, exclusion.cols, exclusion.rows);
    similarity_mask_(shared).setTo(0, exclusion(shared));
  }
}

bool MGP2::ComputeColorStatistics(const cv::Mat& exclusion) {
  if (crop1_.channels() != 3 || crop1_.depth() != CV_8U || crop2_.type() != crop1_.type() ||
      crop2_.size() != crop1_.size()) {
    std::printf("input channel must be 3 channel\n");
    return false;
  }
  ComputeSimilarityMask(exclusion);

  const int bh = band_rect_.height;
  const int bw = band_rect_.width;
  const int g = StatisticsMargin(width_, height_);
  std::vector<int16_t> diffs[3];
  for (int r = 0; r < bh; ++r) {
    const uint8_t* row1 = crop1_.ptr<uint8_t>(band_rect_.y + r);
    const uint8_t* row2 = crop2_.ptr<uint8_t>(band_rect_.y + r);
    const uint8_t* similar = similarity_mask_.ptr<uint8_t>(r);
    for (int x = g; x < bw - g; ++x) {
      if (!similar[x]) continue;
      for (int ch = 0; ch < 3; ++ch) {
        diffs[ch].push_back(static_cast<int16_t>(row1[3 * x + ch] - row2[3 * x + ch]));
      }
    }
  }
  const int n = static_cast<int>(diffs[0].size());
  // Nothing in the band is alike (black frames, an exclusion over the band): no correction.
  if (n == 0) return false;

  // Drops a tenth of the samples at each end: with 100 samples the bounds are v[10] and v[89],
  // with a single one both are v[0].
  const int k = static_cast<int>(static_cast<float>(n) * 0.1f);
  int low[3], high[3];
  int spread = 0;
  for (int ch = 0; ch < 3; ++ch) {
    auto& v = diffs[ch];
    std::sort(v.begin(), v.end());
    const int p10 = v[k];
    const int p90 = v[n - k - 1];
    spread = std::max({spread, std::abs(p10), std::abs(p90)});
    low[ch] = p10 - kCoreRangePad;
    high[ch] = p90 + kCoreRangePad;
  }
  // The sign of the sum tells which way the images differ overall, and the near side of the range
  // is stretched to zero. With 20 to 60 in each channel the sum is 240, so low drops to 0.
  const int bound_sum = low[0] + low[1] + low[2] + high[0] + high[1] + high[2];
  for (int ch = 0; ch < 3; ++ch) {
    if (bound_sum < 0) {
      high[ch] = std::max(high[ch], 0);
    } else {
      low[ch] = std::min(low[ch], 0);
    }
  }

  const int target = MarginTarget(spread);
  int margin;
  if (first_frame_) {
    margin = target;
    first_frame_ = false;
  } else {
    // Follows the target slowly, which keeps the weighting steady between frames: from 20 towards
    // 100 the next value is 21.6, stored as 22. Rounding means that a target less than 25 away
    // changes nothing.
    margin = static_cast<int>(std::nearbyint(0.98 * range_margin_ + 0.02 * target));
  }
  range_margin_ = margin;
  margin_scale_ = static_cast<float>(4.0 / margin);
  iteration_limit_ = IterationLimitFor(spread);

  weight_map_ = cv::Mat::zeros(bh, bw, CV_8UC1);
  for (int r = 0; r < bh; ++r) {
    const uint8_t* row1 = crop1_.ptr<uint8_t>(band_rect_.y + r);
    const uint8_t* row2 = crop2_.ptr<uint8_t>(band_rect_.y + r);
    uint8_t* out = weight_map_.ptr<uint8_t>(r);
    for (int x = 0; x < bw; ++x) {
      // One channel beyond the widened range is enough to reject a pixel with 0; otherwise the
      // weight is the largest excess over the core range, at least 1. For a range of 0 to 60 and a
      // margin of 20, a difference of 70 gives 10 and 85 gives 0. The margin is at most 100, so
      // the weight fits a byte.
      bool outside = false;
      int weight = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int delta = row1[3 * x + ch] - row2[3 * x + ch];
        if (delta < low[ch] - margin || delta > high[ch] + margin) outside = true;
        weight = std::max({weight, delta - high[ch], low[ch] - delta});
      }
      out[x] = outside ? 0 : static_cast<uint8_t>(std::max(weight, 1));
    }
  }
  return true;
}

}  // namespace hqc
