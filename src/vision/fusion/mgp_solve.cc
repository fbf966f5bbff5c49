// The least-squares part of the core. Per channel, smoothness rows w * x_p - w * x_q = 0 join
// neighbouring unknowns of one image, and band rows t * x1(p) - t * x2(p) = b(p) ask the two
// images' offsets to close their YCbCr difference b. The normal equations
// (B'B + G'G) x = B'b are solved by Jacobi-preconditioned conjugate gradients over the lower
// triangle, warm-started from the previous frame's zero-mean solution.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <Eigen/IterativeLinearSolvers>
#include <cmath>

#include "vision/fusion/mgp_core.h"

namespace hqc {
namespace {

// This limit serves the solve that has no stored guesses and so starts from zero.
constexpr int kFirstSolveIterations = 100;
constexpr float kTolerance = 1e-4f;

struct YCbCr {
  float y, cb, cr;
};

// Full-range JFIF transform of a B, G, R pixel.
YCbCr ToYCbCr(const uint8_t* bgr) {
  const float b = bgr[0], g = bgr[1], r = bgr[2];
  // The 128 added to both chroma values cancels when BuildBandRows subtracts one pixel from the
  // other.
  return {0.299f * r + 0.587f * g + 0.114f * b, -0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f,
          0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f};
}

uint8_t RoundToByte(float value) {
  // The clamp has to come before the cast, because converting a float outside the byte range is
  // undefined; -3.2 gives 0 and 260 gives 255.
  return static_cast<uint8_t>(std::clamp(std::nearbyint(value), 0.0f, 255.0f));
}

}  // namespace

// Adds a Y, Cb, Cr offset to one B, G, R pixel by transforming it, adding the offset and
// transforming it back. The dense and the sparse path both end here. A zero offset returns the
// same bytes, and an offset of (10, 0, 0) turns grey 100 into grey 110.
void fusion_internal::CorrectPixel(uint8_t* bgr, const float* offset) {
  const float b = bgr[0], g = bgr[1], r = bgr[2];
  const float y = 0.587f * g + 0.299f * r + 0.114f * b + offset[0];
  // Chroma loses its 128 again, since the inverse transform below expects it centred on zero.
  const float cb = (-0.168736f * r - 0.331264f * g + 0.5f * b + 128.0f) + offset[1] - 128.0f;
  const float cr = (0.5f * r - 0.418688f * g - 0.081312f * b + 128.0f) + offset[2] - 128.0f;
  bgr[0] = RoundToByte(y + 1.772f * cb);
  bgr[1] = RoundToByte(y - 0.34414f * cb - 0.71414f * cr);
  bgr[2] = RoundToByte(y + 1.402f * cr);
}

namespace {
void Correct(uint8_t* bgr, const float* offset) { fusion_internal::CorrectPixel(bgr, offset); }
}  // namespace

// Links each unknown to the one below and the one to its right, so that a pair is entered once. No
// pixel is read, so the matrix can be reused from frame to frame while the index maps, masks and
// smooth_weight_ stay the same. Columns w - 1 and 0 are not linked.
void MGP2::BuildGridSmoothness() {
  const int d = masks_[0].rows;
  const int w = masks_[0].cols;
  const float w2 = smooth_weight_ * smooth_weight_;
  // G'G directly: a pair (p, q) adds w^2 at (p, p) and (q, q) and -w^2 at (p, q) and (q, p).
  Triplets triplets;
  triplets.reserve(static_cast<size_t>(d * 2.8 * w + 0.5) * 2);
  auto pair = [&](int p, int q) {
    // setFromTriplets sums repeated positions, so an unknown with four neighbours ends up with 4 *
    // w2 on the diagonal.
    triplets.emplace_back(p, p, w2);
    triplets.emplace_back(q, q, w2);
    triplets.emplace_back(p, q, -w2);
    triplets.emplace_back(q, p, -w2);
  };
  for (int k = 0; k < 2; ++k) {
    const cv::Mat& index = index_maps_[k];
    for (int y = 0; y < d; ++y) {
      const int* row = index.ptr<int>(y);
      const int* below = y + 1 < d ? index.ptr<int>(y + 1) : nullptr;
      for (int x = 0; x < w; ++x) {
        // A negative index marks a pixel without an unknown.
        if (row[x] < 0) continue;
        if (below && below[x] >= 0) pair(row[x], below[x]);
        if (x + 1 < w && row[x + 1] >= 0) pair(row[x], row[x + 1]);
      }
    }
  }
  smooth_normal_.resize(unknown_count_, unknown_count_);
  smooth_normal_.setFromTriplets(triplets.begin(), triplets.end());
}

// Adds one equation per band pixel that has a weight and an unknown in both images, and returns
// their number. Each equation appends exactly three values to rhs, one per channel, which
// SolveChannels relies on when it strides through them.
int MGP2::BuildBandRows(Triplets& triplets, std::vector<float>& rhs, float slope) const {
  int rows = 0;
  for (int r = 0; r < band_rect_.height; ++r) {
    // The weight map starts at the band's first row, while the index maps and crops start at the
    // crop's, hence r for one and y for the others.
    const int y = band_rect_.y + r;
    const uint8_t* weights = weight_map_.ptr<uint8_t>(r);
    const int* first = index_maps_[0].ptr<int>(y);
    const int* second = index_maps_[1].ptr<int>(y);
    const uint8_t* row1 = crop1_.ptr<uint8_t>(y);
    const uint8_t* row2 = crop2_.ptr<uint8_t>(y);
    for (int x = 0; x < band_rect_.width; ++x) {
      const int m = weights[x];
      if (m == 0 || first[x] < 0 || second[x] < 0) continue;
      // The right side is not scaled by t. With m = 21 and a slope of 0.05, t is 2, so a
      // difference of 10 asks for x1 - x2 = 5 and counts four times as much in the squared error
      // as with t = 1.
      const float t = static_cast<float>(m - 1) * slope + 1;
      triplets.emplace_back(rows, first[x], t);
      triplets.emplace_back(rows, second[x], -t);
      const YCbCr a = ToYCbCr(row1 + 3 * x);
      const YCbCr b = ToYCbCr(row2 + 3 * x);
      // Second minus first, because a + x1 = b + x2 means x1 - x2 = b - a.
      rhs.push_back(b.y - a.y);
      rhs.push_back(b.cb - a.cb);
      rhs.push_back(b.cr - a.cr);
      ++rows;
    }
  }
  return rows;
}

// Solves Y, Cb and Cr as three independent systems that share the matrix m. Each task writes only
// its own column of solution_ and its own entry of guesses_, so no lock is needed; both must have
// their size before the loop starts.
void MGP2::SolveChannels(const Eigen::SparseMatrix<float>& band,
                         const Eigen::SparseMatrix<float>& m, const std::vector<float>& rhs) {
  int limit = kFirstSolveIterations;
  // Emptying guesses_ makes the next solve start from zero with the larger limit.
  if (guesses_.empty()) {
    guesses_.resize(3);
  } else {
    limit = iteration_limit_;
  }
  const auto k = static_cast<Eigen::Index>(rhs.size() / 3);
  const Eigen::SparseMatrix<float> band_t = band.transpose();
  // One solver per channel: a solve writes its iteration count and error, which it reads back as
  // limits, so a shared solver would race.
  auto solve = [&](int c) {
    Eigen::ConjugateGradient<Eigen::SparseMatrix<float>, Eigen::Lower,
                             Eigen::DiagonalPreconditioner<float>>
        solver;
    solver.setMaxIterations(limit);
    solver.setTolerance(kTolerance);
    solver.compute(m);
    // rhs is interleaved as Y, Cb, Cr per equation, so channel c starts at offset c and takes
    // every third value.
    const Eigen::Map<const Eigen::VectorXf, 0, Eigen::InnerStride<3>> b(rhs.data() + c, k);
    const Eigen::VectorXf right = band_t * b;
    Eigen::VectorXf x;
    // A guess from a grid with another number of unknowns does not fit this system, so the solve
    // then starts from zero.
    if (guesses_[c].size() == right.size()) {
      x = solver.solveWithGuess(right, guesses_[c]);
    } else {
      x = solver.solve(right);
    }
    // In the dense grid every equation holds only differences, so adding one constant to all
    // unknowns changes nothing; taking out the mean fixes that constant.
    const float mean = x.sum() / static_cast<float>(x.size());
    x.array() -= mean;
    solution_.col(c) = x;
    guesses_[c] = std::move(x);
  };
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, 3, 1),
      [&](const tbb::blocked_range<int>& channels) {
        for (int c = channels.begin(); c < channels.end(); ++c) solve(c);
      },
      tbb::auto_partitioner(), context);
}

// Rebuilds the band equations from the current pixels, adds the prepared smoothness matrix, solves
// and corrects both images in place. smooth_normal_ must already have been built for the present
// unknown_count_, or the sum below has mismatched sizes. Without unknowns both images stay as they
// are.
void MGP2::SolveAndApply(cv::Mat& dst1, cv::Mat& dst2) {
  if (unknown_count_ == 0) return;
  Triplets triplets;
  std::vector<float> rhs;
  const int rows = setup_sparse_mode_ ? BuildAnchoredBandRows(triplets, rhs)
                                      : BuildBandRows(triplets, rhs, margin_scale_);
  Eigen::SparseMatrix<float> band(rows, unknown_count_);
  band.setFromTriplets(triplets.begin(), triplets.end());
  Eigen::SparseMatrix<float> m =
      Eigen::SparseMatrix<float>(band.transpose() * band) + smooth_normal_;
  // The solver is declared with Eigen::Lower and reads just this triangle; the diagonal must stay,
  // as the preconditioner divides by it.
  m.prune([](Eigen::Index row, Eigen::Index col, float) { return row >= col; });
  SolveChannels(band, m, rhs);
  if (setup_sparse_mode_) {
    // The order matters: the interpolation reads the solved values that SolutionToMaps places, and
    // ApplySparse needs the filled maps.
    SolutionToMaps();
    InterpolateMaps();
    ApplySparse(dst1, dst2);
  } else {
    ApplyDense(dst1, dst2);
  }
}

void MGP2::ApplyDense(cv::Mat& dst1, cv::Mat& dst2) const {
  const int top = crop_rect_.y;
  tbb::parallel_for(tbb::blocked_range<int>(0, crop_rect_.height, 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      for (int r = rows.begin(); r < rows.end(); ++r) {
                        const int* first = index_maps_[0].ptr<int>(r);
                        const int* second = index_maps_[1].ptr<int>(r);
                        // Index rows count from the top of the crop and image rows from the top of
                        // the panorama, so top is added on the output side only.
                        uint8_t* out1 = dst1.ptr<uint8_t>(top + r);
                        uint8_t* out2 = dst2.ptr<uint8_t>(top + r);
                        for (int x = 0; x < dst1.cols; ++x) {
                          // CorrectPixel reads three floats in a row from this pointer, which
                          // requires solution_ to be stored row by row.
                          if (first[x] >= 0) Correct(out1 + 3 * x, solution_.row(first[x]).data());
                          if (second[x] >= 0)
                            Correct(out2 + 3 * x, solution_.row(second[x]).data());
                        }
                      }
                    });
}

}  // namespace hqc
