// Screened Poisson reconstruction in the cosine domain: u solves (lambda - Laplacian) u =
// lambda * I - div g with reflective borders, lambda = 1e-4. The cosine-domain denominator of a
// size is lambda + 4 - 2 cos(pi c / W) - 2 cos(pi r / H).
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace hqc {

// Orthonormal two-dimensional DCT-II (or its inverse) of a CV_32FC1 image of any size; even axes
// go through cv::dct, odd ones through a DFT of the mirrored rows.
void CosineTransform(const cv::Mat& source, cv::Mat& destination, bool inverse);

// dst(i, j) = src((i - dy) mod R, (j - dx) mod C); negative shifts are allowed. A source without
// pixels gives one of its size and type.
void CircularShift(const cv::Mat& source, int dy, int dx, cv::Mat& destination);
// out(y, x) = gx(y, x) - gx(y, x - 1) + gy(y, x) - gy(y - 1, x), wrapping round, of two CV_32FC1
// fields of one size; others raise OpenCV's assertion error, as the transform does.
void DivergenceWrap(const cv::Mat& gx, const cv::Mat& gy, cv::Mat& out);
cv::Mat& AddInPlace(cv::Mat& a, const cv::Mat& b);

// The denominator of `size`, lambda + 4 - 2 cos(pi c / W) - 2 cos(pi r / H) evaluated in double
// precision and stored as floats, magnitudes floored at `min_magnitude`; empty for a size without
// pixels. The solver and both Poisson engines build theirs here.
void BuildPoissonDenominator(cv::Size size, float lambda, float min_magnitude,
                             cv::Mat& denominator);

class ScreenedPoissonSolver {
 public:
  ScreenedPoissonSolver() = default;

  // Five CV_32FC1 fields of one size: I, gx, gy, gx shifted one column right, gy shifted one row
  // down. Returns 0, or -1 for a list of another shape, which changes nothing.
  int Solve(const std::vector<cv::Mat>& fields, cv::Mat& out);
  // Leaves a denominator of this size alone.
  void PrepareDenominator(cv::Size size, cv::Mat& denominator) const;
  void BuildDenominator(cv::Size size, cv::Mat& denominator) const;
  // The steps of a solve. BuildRhs takes the five fields of Solve; the others CV_32FC1 images of
  // one size (CopyRealPart a CV_32FC2 spectrum of the real image's size). Anything else raises
  // OpenCV's assertion error before a pixel is read, as the transform does.
  cv::Mat BuildRhs(const std::vector<cv::Mat>& fields);

  static void Dft(const cv::Mat& source, cv::Mat& destination);
  static void Divide(const cv::Mat& numerator, const cv::Mat& denominator, cv::Mat& out);
  static void CopyRealPart(const cv::Mat& complex, cv::Mat& real);
  static void FlipCheckerboardSign(cv::Mat& image);
  void ClampSmall(cv::Mat& image) const;

 private:
  const float lambda_ = 1e-4f;
  const float min_denominator_ = 1e-8f;
  cv::Mat grad_x_, grad_y_;
  cv::Mat divergence_;
  cv::Mat rhs_;
  cv::Mat denominator_;
  cv::Mat spectrum_;
};

}  // namespace hqc
