/*
 * Fuses two turned panoramas and then measures the fusion against each of them to get a pair of
 * ratio maps. Init must run first, as it builds the turning tables. GetRatioMap then follows one
 * fixed chain: turn, widen, build a target field per channel, solve, fold the margins away, take
 * ratios, and pass these with the backward tables to the finishing step. The working images and
 * the denominator are members reused between calls, so calls on one object must not overlap.
 * BlendGradientFields and its two helpers keep the gradients as separate fields and stand outside
 * that chain.
 */
#include "vision/fusion/poisson_engine.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "vision/fusion/engine_steps.h"
#include "vision/fusion/pano_wrap.h"
#include "vision/fusion/poisson_solver.h"
#include "vision/fusion/ratio_maps.h"

namespace hqc {
namespace {

// The cosine solve reflects at its left and right borders, although those columns touch on the
// panorama; the margins move that border away from the picture. A 200 by 100 image gets 20 columns
// a side, and the fold recovers the same margin from the widened shape: (240 - 2 * 100) / 2 = 20.
constexpr float kMarginRatio = 0.1f;
constexpr const char* kFunction = "hqc::ImageFusionMLPCpu::GetRatioMap";

// The left image's weight in row i of R rows.
float RowWeight(int i, int rows) {
  // For 100 rows h is 50, and rows 48, 49, 50 and 51 weigh 0.8, 0.6, 0.4 and 0.2. BuildTargetField
  // also asks for rows -1 and R, which fall into the same cases.
  const int h = rows / 2;
  if (i < h - 2) return 1;
  if (i > h + 1) return 0;
  return static_cast<float>(h + 2 - i) * 0.2f;
}

}  // namespace

ImageFusionMLPCpu::~ImageFusionMLPCpu() = default;

Status ImageFusionMLPCpu::Init(int width, int height) {
  using namespace fusion_internal;
  // A refused size returns before any member changes, so the size and tables of an earlier Init
  // still belong together.
  if (Status status = CheckInitSize("hqc::ImageFusionMLPCpu::Init", width, height); !status.ok()) {
    return status;
  }
  width_ = width;
  height_ = height;
  BuildQuarterTurnMaps(cv::Size(width, height), forward_map_x_, forward_map_y_, backward_map_x_,
                       backward_map_y_);
  // Set only once the tables exist. The denominator is not touched here; SolveScreenedPoisson
  // replaces it when its size no longer fits.
  initialized_ = true;
  return Status();
}

Status ImageFusionMLPCpu::GetRatioMap(cv::InputArray left_in, cv::InputArray right_in,
                                      cv::OutputArray left_out, cv::OutputArray right_out) {
  using namespace fusion_internal;
  const cv::Mat left = left_in.getMat();
  const cv::Mat right = right_in.getMat();
  const cv::Size size(width_, height_);
  // The solve works per channel, so any number of 8-bit channels will do.
  if (Status status =
          CheckRequest(kFunction, initialized_, size, left, right, RequestPixels::kEightBit);
      !status.ok()) {
    return status;
  }
  RotatePano(left, forward_map_x_, forward_map_y_, rotated_left_);
  RotatePano(right, forward_map_x_, forward_map_y_, rotated_right_);
  WrapExtend(rotated_left_, padded_left_, kMarginRatio);
  WrapExtend(rotated_right_, padded_right_, kMarginRatio);
  std::vector<cv::Mat> fields;
  BuildTargetField(padded_left_, padded_right_, fields);
  cv::Mat fused;
  SolveScreenedPoisson(fields, fused);
  // Has to precede the ratios: ComputeColorRatioMapsSingle asserts that the fused image has the
  // size and type of the turned ones, and until now it is wider by both margins.
  FoldWrapMarginsInPlace(fused);
  // Size and type must equal those of the fused image. Otherwise the ratio step would replace
  // these local headers with new matrices instead of filling the ones obtained here.
  cv::Mat left_map = ReuseOrCreate(left_out, size, CV_32FC(left.channels()));
  cv::Mat right_map = ReuseOrCreate(right_out, size, CV_32FC(left.channels()));
  ComputeColorRatioMapsSingle(rotated_left_, rotated_right_, fused, left_map, right_map);
  FinishRatioMaps(backward_map_x_, backward_map_y_, left_map, right_map);
  return Status();
}

void ImageFusionMLPCpu::BuildTargetField(const cv::Mat& a_image, const cv::Mat& b_image,
                                         std::vector<cv::Mat>& fields) const {
  // Both images are read as bytes at the first one's size.
  if (a_image.empty() || a_image.depth() != CV_8U || b_image.type() != a_image.type() ||
      b_image.size() != a_image.size()) {
    fields.clear();
    return;
  }
  const int rows = a_image.rows, cols = a_image.cols, n = a_image.channels();
  fields.resize(n);
  tbb::parallel_for(tbb::blocked_range<int>(0, n, 1), [&](const tbb::blocked_range<int>& range) {
    for (int ch = range.begin(); ch < range.end(); ++ch) {
      cv::Mat& field = fields[ch];
      field.create(rows, cols, CV_32FC1);
      auto at = [&](const cv::Mat& image, int i, int j) -> float {
        return image.ptr<uint8_t>(i)[j * n + ch];
      };
      for (int i = 0; i < rows; ++i) {
        const float alpha = RowWeight(i, rows);
        // The weight between two rows is the mean of theirs, so what row i subtracts as `lower` is
        // what row i + 1 adds as `upper`. The differences therefore cancel over the whole image,
        // and the solution keeps the blended images' mean, rounding aside. Between rows 49 and 50
        // of 100 both sides use (0.6 + 0.4) / 2 = 0.5.
        const float down = (alpha + RowWeight(i + 1, rows)) / 2;
        const float up = (alpha + RowWeight(i - 1, rows)) / 2;
        // A neighbour beyond the edge becomes the edge pixel itself, so its difference is zero.
        // This is the reflective border the cosine transform implies; wrapping here would not
        // match the denominator.
        const int below = std::min(i + 1, rows - 1), above = std::max(i - 1, 0);
        float* out = field.ptr<float>(i);
        for (int j = 0; j < cols; ++j) {
          const int left = std::max(j - 1, 0), right = std::min(j + 1, cols - 1);
          const float a = at(a_image, i, j), b = at(b_image, i, j);
          const float horizontal =
              (1 - alpha) * (at(b_image, i, left) + at(b_image, i, right) - 2 * b) +
              alpha * (at(a_image, i, left) + at(a_image, i, right) - 2 * a);
          const float lower =
              (1 - down) * (at(b_image, below, j) - b) + down * (at(a_image, below, j) - a);
          const float upper =
              (1 - up) * (b - at(b_image, above, j)) + up * (a - at(a_image, above, j));
          out[j] = -horizontal - lower + upper + lambda_ * ((1 - alpha) * b + alpha * a);
        }
      }
    }
  });
}

void ImageFusionMLPCpu::SolveScreenedPoisson(const std::vector<cv::Mat>& fields, cv::Mat& fused) {
  const auto fits = [&](const cv::Mat& field) {
    return field.type() == CV_32FC1 && field.size() == fields[0].size();
  };
  if (fields.empty() || fields[0].empty() || !std::all_of(fields.begin(), fields.end(), fits)) {
    return;
  }
  const cv::Size size = fields[0].size();
  // A denominator of another size (after an Init with a new size) would meet fields it does not
  // fit.
  if (denominator_.empty() || denominator_.size() != size) {
    // Built before the parallel loop, so the channel tasks only read it. Lambda and the floor are
    // constant, which leaves the size as the one thing that can make it stale.
    BuildPoissonDenominator(size, lambda_, min_denominator_, denominator_);
  }
  std::vector<cv::Mat> solved(fields.size());
  tbb::parallel_for(tbb::blocked_range<int>(0, static_cast<int>(fields.size()), 1),
                    [&](const tbb::blocked_range<int>& range) {
                      for (int ch = range.begin(); ch < range.end(); ++ch) {
                        cv::Mat spectrum;
                        CosineTransform(fields[ch], spectrum, false);
                        // In the cosine basis the reflective Laplacian is diagonal, so solving is
                        // one division per coefficient. The first coefficient, the mean, is
                        // divided by lambda alone, which makes overall brightness the part most
                        // sensitive to errors in the field.
                        cv::divide(spectrum, denominator_, spectrum);
                        CosineTransform(spectrum, solved[ch], true);
                      }
                    });
  // The conversion to 8 bits rounds and saturates, so an overshoot of 262.3 ends at 255 and one of
  // -4 at 0.
  if (solved.size() == 1) {
    solved[0].convertTo(fused, CV_8U, 1, 0);
  } else {
    cv::Mat merged;
    cv::merge(solved, merged);
    merged.convertTo(fused, CV_8U, 1, 0);
  }
}

void ImageFusionMLPCpu::BlendGradientFields(const cv::Mat& left, const cv::Mat& right,
                                            std::vector<cv::Mat>& fields) const {
  const int h = left.rows / 2;
  cv::Mat mask = cv::Mat::zeros(left.size(), CV_32FC1);
  mask.rowRange(0, h).setTo(1);
  // Five rows high and one column wide, this turns the hard step into the ramp of RowWeight: row h
  // - 2 sees four ones in five and gets 0.8, row h + 1 sees one and gets 0.2.
  cv::blur(mask, mask, cv::Size(1, 5), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  cv::Mat a, b;
  left.convertTo(a, CV_32F);
  right.convertTo(b, CV_32F);
  std::vector<cv::Mat> fa, fb;
  ComputeGradientFields(a, fa);
  ComputeGradientFields(b, fb);
  fields.resize(5);
  for (int k = 0; k < 5; ++k) fields[k] = AlphaBlendFields(fa[k], fb[k], mask);
}

// Appends to the list without clearing it, and the first entry shares its pixels with `image`. The
// last column of gx and the last row of gy stay zero, so the shift wraps only zeros to the front:
// a row 3, 5, 9 gives gx = 2, 4, 0 and sx = 0, 2, 4.
void ImageFusionMLPCpu::ComputeGradientFields(const cv::Mat& image, std::vector<cv::Mat>& fields) {
  fields.reserve(fields.size() + 5);
  fields.push_back(image);
  cv::Mat gx = cv::Mat::zeros(image.size(), image.type());
  cv::Mat gy = cv::Mat::zeros(image.size(), image.type());
  if (image.cols > 1) {
    cv::subtract(image.colRange(1, image.cols), image.colRange(0, image.cols - 1),
                 gx.colRange(0, image.cols - 1));
  }
  if (image.rows > 1) {
    cv::subtract(image.rowRange(1, image.rows), image.rowRange(0, image.rows - 1),
                 gy.rowRange(0, image.rows - 1));
  }
  cv::Mat sx, sy;
  CircularShift(gx, 0, 1, sx);
  CircularShift(gy, 1, 0, sy);
  fields.push_back(gx);
  fields.push_back(gy);
  fields.push_back(sx);
  fields.push_back(sy);
}

cv::Mat ImageFusionMLPCpu::AlphaBlendFields(const cv::Mat& a, const cv::Mat& b,
                                            const cv::Mat& alpha) {
  if (a.depth() != CV_32F || b.type() != a.type() || b.size() != a.size() ||
      alpha.type() != CV_32FC1 || alpha.size() != a.size()) {
    return cv::Mat();
  }
  cv::Mat out = cv::Mat::zeros(a.size(), a.type());
  const int channels = a.channels();
  // Row by row, so that windows of larger fields are read where they lie.
  tbb::parallel_for(tbb::blocked_range<int>(0, a.rows, 1), [&](const tbb::blocked_range<int>& r) {
    for (int y = r.begin(); y < r.end(); ++y) {
      const auto* pa = a.ptr<float>(y);
      const auto* pb = b.ptr<float>(y);
      const auto* pm = alpha.ptr<float>(y);
      auto* po = out.ptr<float>(y);
      for (int x = 0; x < a.cols; ++x) {
        for (int c = 0; c < channels; ++c) {
          // The weight is indexed by pixel and the values by element, so all channels of a pixel
          // share one alpha: 0.8 with a = 10 and b = 20 gives 12.
          const size_t e = static_cast<size_t>(x) * channels + c;
          po[e] = (1 - pm[x]) * pb[e] + pm[x] * pa[e];
        }
      }
    }
  });
  return out;
}

}  // namespace hqc
