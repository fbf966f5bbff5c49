/*
 * Evens out the colour step between two panoramas along the row where they meet. A request turns
 * both pictures so that the seam becomes the middle row, widens them with wrapped margins, and
 * measures per column how far the colours differ and how well the textures agree. It spreads those
 * differences over the picture as a distance-weighted mean, takes the result from one picture and
 * adds it to the other, and derives the ratio maps from the pictures before and after. Init must
 * come first, since it builds the turn maps, the seam and the weight tables. The working pictures
 * are members reused by each request, so requests must not overlap.
 */
#include "vision/fusion/membrane_engine.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/engine_steps.h"
#include "vision/fusion/pano_wrap.h"
#include "vision/fusion/ratio_maps.h"

namespace hqc {
namespace {

// Margin on each side as a share of the width. Init's seam length of 1.2 widths is one width plus
// two such margins, so the two have to change together.
constexpr float kMarginRatio = 0.1f;
constexpr const char* kFunction = "hqc::ImageFusionMVCCpu::GetRatioMap";

// The seam steps read both pictures row by row at the first one's size, three values a pixel.
bool SamePictures(const cv::Mat& a, const cv::Mat& b) {
  // Depth is not looked at: callers must pass 8-bit data, because the rows are then read as Vec3b
  // or uint8_t.
  return a.channels() == 3 && b.channels() == 3 && a.size() == b.size();
}

// Evaluates one membrane value per 2 x 2 block from `weight(k, r, i)` of each seam point.
template <typename Weight>
void FillMembrane(cv::Mat& membrane, const std::vector<cv::Vec3f>& differences, int count,
                  Weight weight) {
  // `differences` must hold at least `count` entries. The weight is asked for the block's top left
  // pixel only, so the work is a quarter of the pixels times `count`.
  const int rows = membrane.rows, cols = membrane.cols;
  // Each task owns whole pairs of rows, so no two write the same memory. `weight` runs on several
  // threads at once and may only read shared state. Halving the rows drops an odd last one.
  tbb::parallel_for(tbb::blocked_range<int>(0, rows / 2, 1), [&](const tbb::blocked_range<int>& r) {
    for (int half = r.begin(); half < r.end(); ++half) {
      const int row = 2 * half;
      auto* top = membrane.ptr<cv::Vec3f>(row);
      auto* bottom = membrane.ptr<cv::Vec3f>(row + 1);
      for (int i = 0; i < cols; i += 2) {
        float fsum = 0;
        float fvalue[3] = {0, 0, 0};
        for (int k = 0; k < count; ++k) {
          const float w = weight(k, row, i);
          fsum += w;
          for (int c = 0; c < 3; ++c) fvalue[c] += w * differences[k][c];
        }
        // Without the test a zero sum would give 1e-8 / 1e-8 = 1, a correction of one level out of
        // nothing.
        cv::Vec3f m;
        // Where no seam column is trusted there is nothing to spread: no correction.
        for (int c = 0; c < 3; ++c) m[c] = fsum > 0 ? (fvalue[c] + 1e-8f) / (fsum + 1e-8f) : 0.0f;
        top[i] = m;
        bottom[i] = m;
        // With an odd width the last block is one column wide.
        if (i + 1 < cols) {
          top[i + 1] = m;
          bottom[i + 1] = m;
        }
      }
    }
  });
}

}  // namespace

ImageFusionMVCCpu::~ImageFusionMVCCpu() = default;

Status ImageFusionMVCCpu::Init(int width, int height) {
  using namespace fusion_internal;
  constexpr const char* kInit = "hqc::ImageFusionMVCCpu::Init";
  if (Status status = CheckInitSize(kInit, width, height); !status.ok()) return status;
  // The membrane is evaluated per 2 x 2 block, so an odd height would leave its last row unwritten
  // and correct that row with whatever the memory held.
  if (height % 2 != 0) return Refuse(kInvalidParam, kInit, "height % 2 != 0");
  // Both refusals come before the first member is written, so a refused call leaves an earlier
  // set-up as it was.
  width_ = width;
  height_ = height;
  BuildQuarterTurnMaps(cv::Size(width, height), forward_map_x_, forward_map_y_, backward_map_x_,
                       backward_map_y_);
  // The excess over 1.2 keeps the truncated product from falling one short through float rounding:
  // a width of 1000 gives 1200.01 and so 1200 points.
  seam_length_ = static_cast<int>(static_cast<float>(width) * 1.20001f);
  seam_.assign(seam_length_, cv::Point());
  for (int k = 0; k < seam_length_; ++k) seam_[k] = cv::Point(k, height / 2);
  int dx = 0, dy = 0;
  for (const auto& p : seam_) {
    // Finds the largest distances the table must cover. With the seam on the middle row these come
    // to seam_length_ across and height / 2 down.
    dx = std::max({dx, std::abs(p.x), std::abs(seam_length_ - p.x)});
    dy = std::max({dy, std::abs(p.y), std::abs(height - p.y)});
  }
  distance_weights_.create(dy + 1, dx + 1, CV_32FC1);
  for (int r = 0; r <= dy; ++r) {
    float* row = distance_weights_.ptr<float>(r);
    for (int c = 0; c <= dx; ++c) {
      const float rr = static_cast<float>(r) + 0.5f;
      // Falls off as one over the distance, and the added 1 flattens the peak: about 0.894 at row
      // and column distance 0, about 0.099 ten columns along.
      row[c] = 1.0f / std::pow(static_cast<float>(c * c) + rr * rr + 1.0f, 0.5f);
    }
  }
  range_weights_.resize(256);
  for (int k = 0; k < 256; ++k) {
    const float clipped = static_cast<float>(std::min(std::max(k, 20), 100));
    // Weight by grey difference: close to 1 up to 20, falling in a straight line to the floor at
    // 100, with 0.5 at 60. The floor of 1e-6 keeps the weight above zero, so a block unlike every
    // seam point still gets a mean.
    range_weights_[k] = std::max(std::min((100.0f - clipped) / 80.0f, 0.999999f), 1e-6f);
  }
  initialized_ = true;
  return Status();
}

// Distances beyond the table take its last row or column. They must not be negative, and the table
// must not be empty; both membrane functions test that before they call.
float ImageFusionMVCCpu::WeightAt(int row_distance, int col_distance) const {
  row_distance = std::min(row_distance, distance_weights_.rows - 1);
  col_distance = std::min(col_distance, distance_weights_.cols - 1);
  return distance_weights_.at<float>(row_distance, col_distance);
}

Status ImageFusionMVCCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray left_out, cv::OutputArray right_out) {
  using namespace fusion_internal;
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  const cv::Size size(width_, height_);
  // The seam steps and the fold-back read 8-bit BGR.
  if (Status status = CheckRequest(kFunction, initialized_, size, left, right, RequestPixels::kBgr);
      !status.ok()) {
    return status;
  }
  RotatePano(left, forward_map_x_, forward_map_y_, rotated_left_);
  RotatePano(right, forward_map_x_, forward_map_y_, rotated_right_);
  WrapExtend(rotated_left_, padded_left_, kMarginRatio);
  WrapExtend(rotated_right_, padded_right_, kMarginRatio);
  // Changes the padded pictures in place. The rotated ones stay as they were, because the ratio
  // maps below compare them with the corrected ones.
  FuseAlongSeam(padded_left_, padded_right_);
  FoldWrapMargins(padded_left_, corrected_left_);
  FoldWrapMargins(padded_right_, corrected_right_);
  cv::Mat left_map = ReuseOrCreate(left_out, size, CV_32FC3);
  cv::Mat right_map = ReuseOrCreate(right_out, size, CV_32FC3);
  ComputeColorRatioMaps(rotated_left_, rotated_right_, corrected_left_, corrected_right_, left_map,
                        right_map);
  // Up to here the maps lie in the turned layout, hence the backward tables.
  FinishRatioMaps(backward_map_x_, backward_map_y_, left_map, right_map);
  return Status();
}

void ImageFusionMVCCpu::FuseAlongSeam(cv::Mat& a, cv::Mat& b) {
  // Each early return in this function leaves both pictures unchanged.
  if (a.empty() || b.empty()) {
    std::printf("input empty in MVC\n");
    return;
  }
  if (a.channels() != 3 || b.channels() != 3) {
    std::printf("input must be three channels in MVC\n");
    return;
  }
  // The seam and the distance table are Init's, and the membrane is written in blocks of two rows:
  // without them there is nothing to spread, and on another height (an odd one above all) its rows
  // would not meet the seam, or hold whatever the memory held.
  if (!initialized_) {
    std::printf("engine not initialized in MVC\n");
    return;
  }
  if (a.size() != b.size() || a.rows != height_) {
    std::printf("input size does not match the engine in MVC\n");
    return;
  }
  std::vector<cv::Vec3f> differences;
  // Differences and weights have to be taken before ApplyMembrane, which overwrites the pixels
  // they are read from.
  ComputeSeamDifferences(a, b, differences);
  std::vector<float> weights(a.cols, 0.0f);
  ComputeSeamWeights(a, b, weights);
  membrane_.create(a.rows, a.cols, CV_32FC3);
  if (!membrane_.empty()) EvaluateMembrane(seam_, differences, weights, membrane_);
  ApplyMembrane(membrane_, a, b);
}

void ImageFusionMVCCpu::ComputeSeamDifferences(const cv::Mat& a, const cv::Mat& b,
                                               std::vector<cv::Vec3f>& differences) {
  if (!SamePictures(a, b)) return;
  const int h = a.rows / 2;
  differences.resize(a.cols);
  if (h < 1) return;
  const auto* a0 = a.ptr<cv::Vec3b>(h - 1);
  const auto* a1 = a.ptr<cv::Vec3b>(h);
  const auto* b0 = b.ptr<cv::Vec3b>(h - 1);
  const auto* b1 = b.ptr<cv::Vec3b>(h);
  for (int x = 0; x < a.cols; ++x) {
    for (int c = 0; c < 3; ++c) {
      // Half the difference between the two-row means, because each picture moves half way. With
      // 120 in `a` and 100 in `b`, (240 - 200) * 0.25 = 10, which brings both to about 110.
      differences[x][c] = static_cast<float>((a0[x][c] + a1[x][c]) - (b0[x][c] + b1[x][c])) * 0.25f;
    }
  }
}

void ImageFusionMVCCpu::ComputeSeamWeights(const cv::Mat& a, const cv::Mat& b,
                                           std::vector<float>& weights) {
  const int cols = a.cols;
  weights.assign(cols, 0.0f);
  const int h = a.rows / 2;
  if (h < 1 || h + 1 >= a.rows || !SamePictures(a, b)) return;
  std::vector<std::pair<float, int>> scores(cols);
  for (int x = 0; x < cols; ++x) {
    const int first = std::max(x - 2, 0), last = std::min(x + 2, cols - 1);
    // Values in a window of three rows, up to five columns and three channels: 45 inside the
    // picture, 27 at the first column, where the window is cut to three columns.
    const int n = 9 * (last - first + 1);
    double sum_a = 0, sum_b = 0;
    for (int r = h - 1; r <= h + 1; ++r) {
      const auto* pa = a.ptr<uint8_t>(r);
      const auto* pb = b.ptr<uint8_t>(r);
      for (int e = 3 * first; e < 3 * (last + 1); ++e) {
        sum_a += pa[e];
        sum_b += pb[e];
      }
    }
    const double mean_a = sum_a / n, mean_b = sum_b / n;
    // The 0.1 keeps the ratio finite on black. Turned to be at least 1, it costs nothing up to 3
    // and then fades to zero at 4, so 3.5 halves the score.
    double rho = (mean_a + 0.1) / (mean_b + 0.1);
    if (rho < 1) rho = 1 / rho;
    const double factor = rho <= 3 ? 1 : std::max(4 - rho, 0.0);
    double cov = 0, var_a = 0, var_b = 0;
    for (int r = h - 1; r <= h + 1; ++r) {
      const auto* pa = a.ptr<uint8_t>(r);
      const auto* pb = b.ptr<uint8_t>(r);
      for (int e = 3 * first; e < 3 * (last + 1); ++e) {
        const double da = pa[e] - mean_a, db = pb[e] - mean_b;
        cov += da * db;
        var_a += da * da;
        var_b += db * db;
      }
    }
    // A correlation of the two windows, at most 1 before the factor. The sums are not divided by
    // n, so the constant grows with n instead. It also steadies flat windows: with no variance at
    // all the quotient is 1.
    double s = (16.0 * n + cov) / (std::sqrt(var_a * var_b) + 16.0 * n) * factor;
    const double m = std::min(mean_a, mean_b);
    if (m > 250) {
      s = 1;
    } else if (m > 220) {
      // Near white the score is drawn towards 1, whatever the texture says: at a darker mean of
      // 235, t is 0.5 and the score moves half way.
      const double t = (m - 220) / 30;
      s = (1 - t) * s + t;
    }
    scores[x] = {static_cast<float>(s), x};
  }
  // Sorted as a copy, since the last loop needs the scores with their columns. FuseAlongSeam turns
  // away empty pictures, so there is at least one score to index.
  std::vector<std::pair<float, int>> sorted = scores;
  std::sort(sorted.begin(), sorted.end());
  const float q10 = sorted[static_cast<int>(static_cast<float>(cols) * 0.1f)].first;
  const float q50 = sorted[static_cast<int>(static_cast<float>(cols) * 0.5f)].first;
  const float lo = std::max(q10, 0.5f);
  const float hi = std::max(q50, 0.8f);
  // The limits follow the picture's own spread but have floors, so a score of 0.5 or less gets
  // weight 0. With q10 = 0.4 and q50 = 0.9 the limits are 0.5 and 0.9, and a score of 0.7 gets
  // weight 0.5. The smallest span prevents a division by zero.
  const float span = std::max(hi - lo, 1e-6f);
  for (const auto& [s, x] : scores) weights[x] = std::clamp((s - lo) / span, 0.0f, 1.0f);
}

void ImageFusionMVCCpu::EvaluateMembrane(const std::vector<cv::Point>& points,
                                         const std::vector<cv::Vec3f>& differences,
                                         const std::vector<float>& weights,
                                         cv::Mat& membrane) const {
  if (membrane.empty() || membrane.type() != CV_32FC3 || distance_weights_.empty()) return;
  // A seam longer than the widened image has no difference or weight for its last points.
  const int count = std::min({static_cast<int>(points.size()), static_cast<int>(weights.size()),
                              static_cast<int>(differences.size())});
  // The weight of a seam point is its nearness times its column's trust, so a column of weight 0
  // has no say anywhere.
  FillMembrane(membrane, differences, count, [&](int k, int row, int i) {
    return WeightAt(std::abs(row - points[k].y), std::abs(i - points[k].x)) * weights[k];
  });
}

void ImageFusionMVCCpu::ApplyMembrane(const cv::Mat& membrane, cv::Mat& a, cv::Mat& b) {
  // The size and type tests guard the raw row pointers below. The opposite signs match the halved
  // differences: `a` gives up what `b` gains.
  if (!SamePictures(a, b) || membrane.size() != a.size() || membrane.type() != CV_32FC3) return;
  for (int r = 0; r < a.rows; ++r) {
    const auto* m = membrane.ptr<cv::Vec3f>(r);
    auto* pa = a.ptr<cv::Vec3b>(r);
    auto* pb = b.ptr<cv::Vec3b>(r);
    for (int x = 0; x < a.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        pa[x][c] = cv::saturate_cast<uint8_t>(std::rint(pa[x][c] - m[x][c] + 0.5f));
        pb[x][c] = cv::saturate_cast<uint8_t>(std::rint(pb[x][c] + m[x][c] + 0.5f));
      }
    }
  }
}

// Like EvaluateMembrane, but a seam point also counts for more where its grey is close to the
// block's. The result stays in membrane_; the pictures are only read.
void ImageFusionMVCCpu::EvaluateGuidedMembrane(const std::vector<float>& weights,
                                               const std::vector<cv::Vec3f>& differences,
                                               const std::vector<cv::Point>& points,
                                               const cv::Mat& a, const cv::Mat& b) {
  if (!SamePictures(a, b) || distance_weights_.empty()) return;
  cv::Mat grey_a, grey_b;
  cv::cvtColor(a, grey_a, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, grey_b, cv::COLOR_BGR2GRAY);
  const int count = std::min({static_cast<int>(weights.size()), static_cast<int>(points.size()),
                              static_cast<int>(differences.size())});
  std::vector<int> seam_grey(count);
  for (int k = 0; k < count; ++k) {
    // Seam points may lie outside the given picture, so they are moved to its nearest pixel before
    // the grey is read.
    const cv::Point p(std::clamp(points[k].x, 0, a.cols - 1),
                      std::clamp(points[k].y, 0, a.rows - 1));
    seam_grey[k] = (grey_a.at<uint8_t>(p) + grey_b.at<uint8_t>(p)) >> 1;
  }
  membrane_.create(a.size(), CV_32FC3);
  const int half = a.rows / 2;
  FillMembrane(membrane_, differences, count, [&](int k, int row, int i) {
    // The guide comes from `a` above the middle row and from `b` from there down. Both greys lie
    // in 0 to 255, so their distance always fits the 256 entries of range_weights_.
    const int g = row < half ? grey_a.at<uint8_t>(row, i) : grey_b.at<uint8_t>(row, i);
    return WeightAt(std::abs(row - points[k].y), std::abs(i - points[k].x)) * weights[k] *
           range_weights_[std::abs(g - seam_grey[k])];
  });
}

void ImageFusionMVCCpu::AlphaBlend(const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
  if (a.empty() || b.empty()) {
    std::printf("error: alpha blending input empty \n");
    return;
  }
  // `out` is not allocated here: it must already have the inputs' size and three channels, or
  // nothing is written.
  if (!SamePictures(a, b) || !SamePictures(a, out)) return;
  const int h = a.rows / 2;
  for (int i = 0; i < a.rows; ++i) {
    float w = 0;
    if (i < h - 2) {
      w = 1;
    } else if (i <= h + 1) {
      // Four rows around the middle step from `a` to `b` with weights 0.8, 0.6, 0.4 and 0.2. On
      // row h - 1, 200 in `a` and 100 in `b` give 100 * 0.4 + 200 * 0.6 = 160.
      w = static_cast<float>(h + 2 - i) / 5;
    }
    const auto* pa = a.ptr<cv::Vec3b>(i);
    const auto* pb = b.ptr<cv::Vec3b>(i);
    auto* po = out.ptr<cv::Vec3b>(i);
    for (int x = 0; x < a.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        po[x][c] = cv::saturate_cast<uint8_t>(std::rint(pb[x][c] * (1 - w) + pa[x][c] * w));
      }
    }
  }
}

}  // namespace hqc
