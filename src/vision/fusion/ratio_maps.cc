/*
 * Measures by what factor each source must change to match a fused image, the left one in the
 * upper half and the right one in the lower. The half that a map does not measure is filled with
 * copies of its measured row nearest the middle, so each map continues evenly past the seam. The
 * three Compute functions check their inputs, shape the maps and then share the row helpers.
 * FadeRatioMapsToOne and EqualizeRatioMapSeam adjust finished maps in place and need float maps.
 */
#include "vision/fusion/ratio_maps.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <initializer_list>

namespace hqc {
namespace {

// The rows are read with S1's extent from every image, so all must be 8-bit images like S1.
void CheckInputs(std::initializer_list<const cv::Mat*> images) {
  const cv::Mat& first = **images.begin();
  CV_Assert(first.depth() == CV_8U);
  for (const cv::Mat* image : images) {
    CV_Assert(image->size() == first.size() && image->type() == first.type());
  }
}

// A map that already fits keeps its memory and its old values; only a replaced one starts at zero.
// This shows wherever a later step leaves rows unwritten.
void ShapeLike(const cv::Mat& reference, cv::Mat& map) {
  const int type = CV_MAKETYPE(CV_32F, reference.channels());
  if (map.empty() || map.size() != reference.size() || map.type() != type) {
    map = cv::Mat::zeros(reference.size(), type);
  }
}

// The offset keeps the divisor above zero and holds the ratio between 0.5 (fused 0, source 255)
// and 2 (fused 255, source 0). A fused 120 over a source 100 gives 375 / 355 = 1.056.
void RatioRow(const uint8_t* fused, const uint8_t* source, float* out, int count) {
  for (int e = 0; e < count; ++e) {
    out[e] = (static_cast<float>(fused[e]) + 255.0f) / (static_cast<float>(source[e]) + 255.0f);
  }
}

// Calls to `body` run concurrently in no fixed order, so each k may write only rows that no other
// k reads or writes. The function returns once all are done.
template <typename Body>
void ForRows(int count, Body body) {
  if (count <= 0) return;
  tbb::parallel_for(tbb::blocked_range<int>(0, count, 1), [&](const tbb::blocked_range<int>& r) {
    for (int k = r.begin(); k < r.end(); ++k) body(k);
  });
}

// Ratios outward from the middle over `span` rows on each side, then the copies.
void RatiosAroundMiddle(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused_left,
                        const cv::Mat& fused_right, cv::Mat& left_map, cv::Mat& right_map,
                        int span) {
  const int half = left.rows / 2;
  const int count = left.cols * left.channels();
  ForRows(span, [&](int k) {
    const int up = half - 1 - k;
    const int down = half + k;
    RatioRow(fused_left.ptr<uint8_t>(up), left.ptr<uint8_t>(up), left_map.ptr<float>(up), count);
    RatioRow(fused_right.ptr<uint8_t>(down), right.ptr<uint8_t>(down), right_map.ptr<float>(down),
             count);
  });
  // A separate pass, because it copies the two middle rows that the first pass computes at k = 0.
  ForRows(span, [&](int k) {
    left_map.row(half - 1).copyTo(left_map.row(half + k));
    right_map.row(half).copyTo(right_map.row(half - 1 - k));
  });
}

void RatiosWholeHalves(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused_left,
                       const cv::Mat& fused_right, cv::Mat& left_map, cv::Mat& right_map) {
  const int rows = left.rows;
  const int half = rows / 2;
  // With fewer than two rows there is no row half - 1 to copy from, so the maps stay as ShapeLike
  // left them. An odd count gives the extra row to the lower half: of 5 rows, 0 and 1 are left, 2
  // to 4 right.
  if (half <= 0) return;
  const int count = left.cols * left.channels();
  ForRows(rows, [&](int r) {
    if (r < half) {
      RatioRow(fused_left.ptr<uint8_t>(r), left.ptr<uint8_t>(r), left_map.ptr<float>(r), count);
    } else {
      RatioRow(fused_right.ptr<uint8_t>(r), right.ptr<uint8_t>(r), right_map.ptr<float>(r), count);
    }
  });
  // Starts after the first pass has finished, since rows half - 1 and half must hold their ratios
  // before they are copied.
  ForRows(rows, [&](int r) {
    if (r >= half) {
      left_map.row(half - 1).copyTo(left_map.row(r));
    } else {
      right_map.row(half).copyTo(right_map.row(r));
    }
  });
}

}  // namespace

void ComputeColorRatioMaps(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused_left,
                           const cv::Mat& fused_right, cv::Mat& left_map, cv::Mat& right_map) {
  CheckInputs({&left, &right, &fused_left, &fused_right});
  ShapeLike(fused_left, left_map);
  ShapeLike(fused_right, right_map);
  RatiosWholeHalves(left, right, fused_left, fused_right, left_map, right_map);
}

void ComputeColorRatioMapsSingle(const cv::Mat& left, const cv::Mat& right, const cv::Mat& fused,
                                 cv::Mat& left_map, cv::Mat& right_map) {
  CheckInputs({&left, &right, &fused});
  ShapeLike(fused, left_map);
  ShapeLike(fused, right_map);
  RatiosWholeHalves(left, right, fused, fused, left_map, right_map);
}

// Leaves out `crop` rows at the top and bottom, which keep zeros or the map's earlier values. With
// 100 rows and a crop of 10 the ratios cover rows 10 to 89; a crop of half the height or more
// computes nothing.
void ComputeColorRatioMapsCropped(const cv::Mat& left, const cv::Mat& right,
                                  const cv::Mat& fused_left, const cv::Mat& fused_right,
                                  cv::Mat& left_map, cv::Mat& right_map, int crop) {
  CheckInputs({&left, &right, &fused_left, &fused_right});
  ShapeLike(fused_left, left_map);
  ShapeLike(fused_right, right_map);
  // A negative crop leaves no row out; the rows worked outward from the middle end at the edges.
  RatiosAroundMiddle(left, right, fused_left, fused_right, left_map, right_map,
                     left.rows / 2 - std::max(crop, 0));
}

void FadeRatioMapsToOne(cv::Mat& left_map, cv::Mat& right_map) {
  CV_Assert(left_map.size() == right_map.size() && left_map.type() == right_map.type() &&
            (left_map.empty() || left_map.depth() == CV_32F));
  const int rows = left_map.rows;
  // Below four rows this is zero, and ForRows then skips the body and its division by `quarter`.
  const int quarter = static_cast<int>(0.25f * static_cast<float>(rows));
  const int count = left_map.cols * left_map.channels();
  ForRows(quarter, [&](int k) {
    // The outermost row becomes exactly 1, and the fade ends where t would reach 1, so it joins
    // the untouched rows smoothly. With 100 rows, row 5 has t = 0.2 and a ratio of 1.5 becomes
    // 1.1.
    const float t = static_cast<float>(k) / static_cast<float>(quarter);
    float* top = left_map.ptr<float>(k);
    float* bottom = right_map.ptr<float>(rows - 1 - k);
    for (int e = 0; e < count; ++e) {
      top[e] = t * top[e] + (1 - t);
      bottom[e] = t * bottom[e] + (1 - t);
    }
  });
}

void EqualizeRatioMapSeam(cv::Mat& map) {
  CV_Assert(map.empty() || map.depth() == CV_32F);
  const int width = map.cols;
  const int channels = map.channels();
  // A tenth of the width on each side, so the two ramps cannot meet; maps under ten columns are
  // left alone.
  const int ramp = static_cast<int>(0.1f * static_cast<float>(width));
  if (ramp <= 0) return;
  ForRows(map.rows, [&](int r) {
    float* row = map.ptr<float>(r);
    for (int ch = 0; ch < channels; ++ch) {
      // Both end values are read before the loop rescales them, and the floor keeps the divisions
      // by them finite.
      const float l = std::max(row[ch], 1e-6f);
      const float rr = std::max(row[(width - 1) * channels + ch], 1e-6f);
      const float mean = (l + rr) * 0.5f;
      for (int i = 0; i < ramp; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(ramp);
        // The factor brings both ends to their mean and returns to 1 over the ramp. Ends of 1.2
        // and 0.8 meet at 1.0 with factors 0.833 and 1.25; halfway along these have eased to 0.917
        // and 1.125.
        row[i * channels + ch] *= (1 - mean / l) * t + mean / l;
        row[(width - 1 - i) * channels + ch] *= (1 - mean / rr) * t + mean / rr;
      }
    }
  });
}

}  // namespace hqc
