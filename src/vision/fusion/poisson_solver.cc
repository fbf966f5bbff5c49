/*
 * Rebuilds an image from its gradients by turning a linear system into one division per cosine
 * coefficient. Solve averages the two versions of each gradient, takes their divergence, combines
 * it with lambda times the image, transforms, divides by the denominator and transforms back.
 * CosineTransform picks a route by the parity of the axes, so that callers can pass any size. The
 * solver object caches its denominator by size and reuses its work matrices, so one object serves
 * one solve at a time. Dft, CopyRealPart, FlipCheckerboardSign and ClampSmall are separate helpers
 * that Solve does not call.
 */
#include "vision/fusion/poisson_solver.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>

namespace hqc {
namespace {

// The orthonormal DCT-II (or DCT-III) of every row, through a DFT of twice the length:
// sum_n x_n cos(pi (2n + 1) k / 2N) = Re(exp(-i pi k / 2N) Y_k) / 2 for Y the DFT of [x, mirror x].
void CosineRowsByDft(const cv::Mat& source, cv::Mat& destination, bool inverse) {
  const int rows = source.rows;
  const int n = source.cols;
  const double pi = 3.14159265358979323846;
  std::vector<float> scale(n), cosines(n), sines(n);
  for (int k = 0; k < n; ++k) {
    // These factors make the transform orthonormal, so the inverse uses the same ones. For n = 3
    // they are 0.577 for k = 0 and 0.816 for the rest.
    scale[k] = static_cast<float>(std::sqrt((k == 0 ? 1.0 : 2.0) / n));
    cosines[k] = static_cast<float>(std::cos(pi * k / (2.0 * n)));
    sines[k] = static_cast<float>(std::sin(pi * k / (2.0 * n)));
  }
  cv::Mat out(rows, n, CV_32FC1);
  if (!inverse) {
    cv::Mat extended(rows, 2 * n, CV_32FC1);
    for (int r = 0; r < rows; ++r) {
      const float* in = source.ptr<float>(r);
      float* e = extended.ptr<float>(r);
      // The mirror repeats the end sample: 1, 2, 3 becomes 1, 2, 3, 3, 2, 1. That half-sample
      // symmetry is what makes the result a DCT-II; the first coefficient here is 0.577 * 0.5 * 12
      // = 3.46, the sum 6 over sqrt(3).
      for (int i = 0; i < n; ++i) e[i] = e[2 * n - 1 - i] = in[i];
    }
    cv::Mat spectrum;
    cv::dft(extended, spectrum, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    for (int r = 0; r < rows; ++r) {
      const auto* y = spectrum.ptr<cv::Vec2f>(r);
      float* o = out.ptr<float>(r);
      for (int k = 0; k < n; ++k) {
        o[k] = scale[k] * 0.5f * (cosines[k] * y[k][0] + sines[k] * y[k][1]);
      }
    }
  } else {
    // Only the first n bins are filled. The upper half stays zero because the real part of the
    // one-sided sum already is the cosine series.
    cv::Mat spectrum = cv::Mat::zeros(rows, 2 * n, CV_32FC2);
    for (int r = 0; r < rows; ++r) {
      const float* in = source.ptr<float>(r);
      auto* v = spectrum.ptr<cv::Vec2f>(r);
      for (int k = 0; k < n; ++k) {
        const float a = scale[k] * in[k];
        v[k] = {a * cosines[k], a * sines[k]};
      }
    }
    cv::Mat values;
    // No DFT_SCALE: `scale` already holds the whole normalisation, and a further division by 2n
    // would shrink the result.
    cv::dft(spectrum, values, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_COMPLEX_OUTPUT);
    for (int r = 0; r < rows; ++r) {
      const auto* x = values.ptr<cv::Vec2f>(r);
      float* o = out.ptr<float>(r);
      for (int i = 0; i < n; ++i) o[i] = x[i][0];
    }
  }
  destination = out;
}

void CosineRows(const cv::Mat& source, cv::Mat& destination, bool inverse) {
  // cv::dct accepts only even lengths, which is why odd rows take the DFT route. A single column
  // is its own orthonormal transform, and the clone keeps the result from sharing pixels with the
  // source.
  if (source.cols % 2 == 0 || source.cols == 1) {
    if (source.cols == 1) {
      destination = source.clone();
      return;
    }
    cv::dct(source, destination, cv::DCT_ROWS | (inverse ? cv::DCT_INVERSE : 0));
  } else {
    CosineRowsByDft(source, destination, inverse);
  }
}

}  // namespace

void CosineTransform(const cv::Mat& source, cv::Mat& destination, bool inverse) {
  CV_Assert(source.type() == CV_32FC1);
  if (source.rows % 2 == 0 && source.cols % 2 == 0) {
    cv::dct(source, destination, inverse ? cv::DCT_INVERSE : 0);
    return;
  }
  // The transform is separable, so rows and then columns of the transpose give the same result as
  // one two-dimensional pass. A 101 by 240 image, for instance, uses cv::dct along its rows and
  // the DFT along its columns.
  cv::Mat rows_done;
  CosineRows(source, rows_done, inverse);
  cv::Mat transposed = rows_done.t();
  cv::Mat columns_done;
  CosineRows(transposed, columns_done, inverse);
  destination = columns_done.t();
}

void CircularShift(const cv::Mat& source, int dy, int dx, cv::Mat& destination) {
  const int rows = source.rows, cols = source.cols;
  // A matrix without pixels has no shift to take, and the modulo below would divide by zero.
  if (rows == 0 || cols == 0) {
    destination = cv::Mat(source.size(), source.type());
    return;
  }
  // The remainder of a negative number is negative in C++, hence the added size and the second
  // modulo: with 5 rows, -1 becomes 4, -7 becomes 3 and 5 becomes 0.
  dy = (rows + dy % rows) % rows;
  dx = (cols + dx % cols) % cols;
  cv::Mat out(source.size(), source.type());
  // The source is cut where it wraps, and the four pieces trade corners. For the row 1, 2, 3 and
  // dx = 1, the piece 1, 2 moves to column 1 and the 3 to column 0. A shift of zero leaves some
  // pieces empty, and the loop skips them.
  const struct {
    cv::Rect from, to;
  } blocks[] = {
      {{0, 0, cols - dx, rows - dy}, {dx, dy, cols - dx, rows - dy}},
      {{cols - dx, 0, dx, rows - dy}, {0, dy, dx, rows - dy}},
      {{0, rows - dy, cols - dx, dy}, {dx, 0, cols - dx, dy}},
      {{cols - dx, rows - dy, dx, dy}, {0, 0, dx, dy}},
  };
  for (const auto& block : blocks) {
    if (block.from.width > 0 && block.from.height > 0) {
      source(block.from).copyTo(out(block.to));
    }
  }
  destination = out;
}

void DivergenceWrap(const cv::Mat& gx, const cv::Mat& gy, cv::Mat& out) {
  CV_Assert(gx.type() == CV_32FC1 && gy.type() == CV_32FC1 && gy.size() == gx.size());
  const int rows = gx.rows, cols = gx.cols;
  // `out` is cleared before the inputs are read, so it must not share pixels with gx or gy.
  out = cv::Mat::zeros(gx.size(), CV_32FC1);
  for (int y = 0; y < rows; ++y) {
    const float* x_row = gx.ptr<float>(y);
    const float* y_row = gy.ptr<float>(y);
    const float* y_above = gy.ptr<float>((y - 1 + rows) % rows);
    float* o = out.ptr<float>(y);
    for (int x = 0; x < cols; ++x) {
      o[x] = x_row[x] - x_row[(x - 1 + cols) % cols] + y_row[x] - y_above[x];
    }
  }
}

cv::Mat& AddInPlace(cv::Mat& a, const cv::Mat& b) {
  cv::add(a, b, a);
  return a;
}

void BuildPoissonDenominator(cv::Size size, float lambda, float min_magnitude,
                             cv::Mat& denominator) {
  // From the closed form in double precision, not from the single-precision spectrum of the
  // five-point kernel: there the centre tap 4 + lambda keeps only three digits of lambda, the
  // smallest eigenvalue comes out 1.00136e-4, and every solution's mean is 0.136 % off with it.
  const int w = size.width, h = size.height;
  if (w <= 0 || h <= 0) {
    denominator.release();
    return;
  }
  const double pi = 3.14159265358979323846;
  std::vector<double> across(w), down(h);
  // Eigenvalues of the one-dimensional second difference with reflective ends, from 0 at c = 0 to
  // just under 4; for w = 4 they are 0, 0.586, 2 and 3.414. A pixel of the denominator is the sum
  // of one from each axis plus lambda.
  for (int c = 0; c < w; ++c) across[c] = 2 - 2 * std::cos(pi * c / w);
  for (int r = 0; r < h; ++r) down[r] = 2 - 2 * std::cos(pi * r / h);
  denominator = cv::Mat(h, w, CV_32FC1);
  for (int r = 0; r < h; ++r) {
    float* row = denominator.ptr<float>(r);
    for (int c = 0; c < w; ++c) {
      // The smallest value is lambda itself, at the top left. With the 1e-4 and 1e-8 used by the
      // classes here the floor is never reached; it matters for a lambda near zero.
      const double value = static_cast<double>(lambda) + across[c] + down[r];
      row[c] = static_cast<float>(
          std::abs(value) < min_magnitude ? (value > 0 ? min_magnitude : -min_magnitude) : value);
    }
  }
}

int ScreenedPoissonSolver::Solve(const std::vector<cv::Mat>& fields, cv::Mat& out) {
  if (fields.size() != 5) return -1;
  for (const auto& field : fields) {
    if (field.size() != fields[0].size() || field.type() != CV_32FC1) return -1;
  }
  rhs_ = BuildRhs(fields);
  if (denominator_.empty() || denominator_.size() != fields[0].size()) {
    BuildDenominator(fields[0].size(), denominator_);
  }
  CosineTransform(rhs_, spectrum_, false);
  // Divide allocates nothing and works element by element, so the spectrum can be both input and
  // output.
  Divide(spectrum_, denominator_, spectrum_);
  CosineTransform(spectrum_, out, true);
  return 0;
}

void ScreenedPoissonSolver::PrepareDenominator(cv::Size size, cv::Mat& denominator) const {
  if (!denominator.empty() && denominator.size() == size) return;
  BuildDenominator(size, denominator);
}

void ScreenedPoissonSolver::BuildDenominator(cv::Size size, cv::Mat& denominator) const {
  BuildPoissonDenominator(size, lambda_, min_denominator_, denominator);
}

// Returns a header onto the pixels of `divergence_`, which a later call may overwrite; clone the
// result to keep it.
cv::Mat ScreenedPoissonSolver::BuildRhs(const std::vector<cv::Mat>& fields) {
  CV_Assert(fields.size() == 5);
  // Shifting the fourth field back lines it up with the second. For one plain image the two are
  // then equal and the mean changes nothing. For blended fields each carries the weight of a
  // different pixel, so the mean uses the weight halfway between: 0.6 and 0.4 across the middle
  // give 0.5, as in BuildTargetField.
  CircularShift(fields[3], 0, -1, grad_x_);
  AddInPlace(grad_x_, fields[1]);
  grad_x_.convertTo(grad_x_, -1, 0.5, 0);
  CircularShift(fields[4], -1, 0, grad_y_);
  AddInPlace(grad_y_, fields[2]);
  grad_y_.convertTo(grad_y_, -1, 0.5, 0);
  // The wrapped term reads the last column and row, which ComputeGradientFields leaves zero; with
  // such fields the border is reflective, as the cosine transform needs.
  DivergenceWrap(grad_x_, grad_y_, divergence_);
  divergence_ = -divergence_;
  divergence_ += fields[0] * lambda_;
  return divergence_;
}

// The output depends on the channel count: one channel gives the complex spectrum as CV_32FC2,
// while a two-channel input gives only the magnitude of its spectrum, without phase. Neither is
// scaled.
void ScreenedPoissonSolver::Dft(const cv::Mat& source, cv::Mat& destination) {
  if (source.channels() == 1 && source.depth() <= CV_64F) {
    cv::Mat planes[2];
    source.convertTo(planes[0], CV_32F);
    planes[1] = cv::Mat::zeros(source.size(), CV_32F);
    cv::merge(planes, 2, destination);
    cv::dft(destination, destination, 0);
    return;
  }
  cv::Mat spectrum;
  cv::dft(source, spectrum, 0);
  std::vector<cv::Mat> planes;
  cv::split(spectrum, planes);
  cv::magnitude(planes[0], planes[1], planes[0]);
  destination = planes[0];
}

void ScreenedPoissonSolver::Divide(const cv::Mat& numerator, const cv::Mat& denominator,
                                   cv::Mat& out) {
  CV_Assert(numerator.type() == CV_32FC1 && denominator.type() == CV_32FC1 &&
            out.type() == CV_32FC1 && denominator.size() == numerator.size() &&
            out.size() == numerator.size());
  tbb::parallel_for(tbb::blocked_range<int>(0, numerator.rows, 1),
                    [&](const tbb::blocked_range<int>& rows) {
                      for (int r = rows.begin(); r < rows.end(); ++r) {
                        const float* n = numerator.ptr<float>(r);
                        const float* d = denominator.ptr<float>(r);
                        float* o = out.ptr<float>(r);
                        for (int c = 0; c < numerator.cols; ++c) o[c] = n[c] / d[c];
                      }
                    });
}

// Writes into `real` as it stands, so the caller must have allocated it.
void ScreenedPoissonSolver::CopyRealPart(const cv::Mat& complex, cv::Mat& real) {
  CV_Assert(complex.type() == CV_32FC2 && real.type() == CV_32FC1 && complex.size() == real.size());
  for (int r = 0; r < real.rows; ++r) {
    const auto* in = complex.ptr<cv::Vec2f>(r);
    float* out = real.ptr<float>(r);
    for (int c = 0; c < real.cols; ++c) out[c] = in[c][0];
  }
}

// Negates the pixels whose row and column add up to an odd number, so a second call restores the
// image. Row 0 starts at column 1 and row 1 at column 0.
void ScreenedPoissonSolver::FlipCheckerboardSign(cv::Mat& image) {
  CV_Assert(image.empty() || image.type() == CV_32FC1);
  for (int r = 0; r < image.rows; ++r) {
    float* row = image.ptr<float>(r);
    for (int c = (r + 1) % 2; c < image.cols; c += 2) row[c] = -row[c];
  }
}

// Applies the same floor as BuildPoissonDenominator to an existing image: small positive values
// rise to the floor, while zero and small negative ones go to its negative.
void ScreenedPoissonSolver::ClampSmall(cv::Mat& image) const {
  CV_Assert(image.empty() || image.type() == CV_32FC1);
  for (int r = 0; r < image.rows; ++r) {
    float* row = image.ptr<float>(r);
    for (int c = 0; c < image.cols; ++c) {
      if (std::abs(row[c]) < min_denominator_) {
        row[c] = row[c] > 0 ? min_denominator_ : -min_denominator_;
      }
    }
  }
}

}  // namespace hqc
