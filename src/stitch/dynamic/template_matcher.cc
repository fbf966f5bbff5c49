/*
 * Scores the positions of a template in an image: a correlation computed block by block through
 * Fourier transforms is turned into OpenCV's template-matching measures with the help of integral
 * images. The first `run` handles one template with local buffers. The second matches many
 * equal-sized templates against one image: it plans when the geometry changes, makes the image's
 * spectra and sums once, and gives each template its own slot to work in. A match reads the shared
 * spectra and sums, so it has to wait for them and for its own template's spectrum. Scores
 * overwrite the correlation in place.
 */
#include "stitch/dynamic/template_matcher.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <type_traits>

#include "stitch/dynamic/ccoeff_normed_scores.h"
#include "stitch/dynamic/integral.h"
#include "stitch/dynamic/template_scores_wide.h"

namespace tvq {

#ifndef TVQ_DYNAMIC_WIDE_SCORES
// Without the wide form every position is the baseline form's.
bool internal::HasWideScores() { return false; }
bool internal::WideScoresEnabled() { return false; }
void internal::EnableWideScores(bool) {}
// Returning 0 says that no position was scored, so the caller's own loops start at the first one.
int internal::ScoreCcoeffNormedRowWide(const internal::CcoeffNormedRow&) { return 0; }
int internal::MulConjPairsWide(const float*, const float*, float*, int) { return 0; }
#endif

namespace {

constexpr const char* kRun = "tvq::myMatchTemplate::run";

// Fails with cv::Error::StsAssert and the condition's text, as CV_Assert does, under `function`.
void Check(bool ok, const char* text, const char* function) {
  if (!ok) cv::error(cv::Error::StsAssert, text, function, __FILE__, __LINE__);
}

// Checks a condition whose source text is the message.
#define TVQ_CHECK(condition, function) Check(condition, #condition, function)

// Through the unsigned conversion a negative method becomes a huge number, so one comparison
// rejects both ends of the range.
bool IsMethod(int method) {
  return static_cast<unsigned>(method) <= static_cast<unsigned>(cv::TM_CCOEFF_NORMED);
}

constexpr const char* kMethodText = "TM_SQDIFF <= method && method <= TM_CCOEFF_NORMED";

// Blocks of the correlation and the transform size that covers one block plus the template.
struct BlockGeometry {
  // `block` counts correlation positions per tile; `dft` is at least block + template - 1 on both
  // axes, so the circular correlation does not wrap into those positions.
  cv::Size block;
  cv::Size dft;
  int tiles_x = 0;
  int tiles_y = 0;
};

int BlockSide(int templ, int corr) {
  // A block plus the template spans at least 256 elements.
  constexpr double kBlockScale = 4.5;
  constexpr int kMinSpan = 256;
  int side = static_cast<int>(std::lrint(templ * kBlockScale));
  // For a template side of 20 and 1000 positions, 4.5 * 20 = 90 is raised to 256 - 20 + 1 = 237,
  // and 237 + 19 fills a transform of 256. A side of 100 keeps its 450.
  side = std::max(side, kMinSpan - templ + 1);
  return std::min(side, corr);
}

BlockGeometry ComputeGeometry(cv::Size templ, cv::Size corr, const char* function) {
  BlockGeometry g;
  g.block = {BlockSide(templ.width, corr.width), BlockSide(templ.height, corr.height)};
  g.dft.width = std::max(cv::getOptimalDFTSize(g.block.width + templ.width - 1), 2);
  g.dft.height = cv::getOptimalDFTSize(g.block.height + templ.height - 1);
  if (g.dft.width <= 0 || g.dft.height <= 0) {
    cv::error(cv::Error::StsOutOfRange, "the input arrays are too big", function, __FILE__,
              __LINE__);
  }
  // The transform size was rounded up, so the block grows into the slack. With a template side of
  // 100 and 1000 positions, 450 + 99 = 549 rounds up to 576 and the block becomes 477, which
  // covers the positions in 3 tiles of 477, 477 and 46.
  g.block.width = std::min(g.dft.width - templ.width + 1, corr.width);
  g.block.height = std::min(g.dft.height - templ.height + 1, corr.height);
  g.tiles_x = (corr.width + g.block.width - 1) / g.block.width;
  g.tiles_y = (corr.height + g.block.height - 1) / g.block.height;
  return g;
}

int SpectrumDepth(int img_depth, int templ_depth, int corr_depth) {
  // 8-bit images get single-precision spectra; deeper types, CV_32F included, get double ones. The
  // class therefore reaches its single-precision shortcuts for 8-bit images only.
  if (img_depth > CV_8S) return CV_64F;
  return std::max(std::max(static_cast<int>(CV_32F), templ_depth), corr_depth);
}

// Tile t of the correlation and the region of the search image that it needs.
struct Tile {
  cv::Rect corr;
  cv::Rect source;
};

// Tiles run row by row, and those in the last column and row may be smaller. A source region
// extends template - 1 past its positions, so neighbouring regions overlap by that much and a
// score sees its whole window.
Tile TileAt(const BlockGeometry& g, int t, cv::Size corr, cv::Size templ) {
  const int x = (t % g.tiles_x) * g.block.width;
  const int y = (t / g.tiles_x) * g.block.height;
  const cv::Size bsz(std::min(g.block.width, corr.width - x),
                     std::min(g.block.height, corr.height - y));
  return {{x, y, bsz.width, bsz.height},
          {x, y, bsz.width + templ.width - 1, bsz.height + templ.height - 1}};
}

// `nonzero_rows` is fixed into the plan: a forward transform takes the input rows below it as
// zero, and an inverse one need not produce the output rows below it. A tile of another height
// therefore cannot use the plan.
std::shared_ptr<cv::hal::DFT2D> MakePlan(cv::Size size, int depth, int flags, int nonzero_rows) {
  return cv::hal::DFT2D::create(size.width, size.height, depth, 1, 1, flags, nonzero_rows);
}

// The plans of this OpenCV refuse to work in place, so they always write into another plane.
void ApplyPlan(cv::hal::DFT2D& plan, const cv::Mat& src, cv::Mat& dst) {
  plan.apply(src.data, src.step, dst.data, dst.step);
}

// Copies channel `k` of `src` into the single-channel `dst` of the same size, converted to the
// depth of `dst`; `buf` is scratch space for separating channels of another depth.
void CopyChannel(const cv::Mat& src, int k, cv::Mat& dst, std::vector<uint8_t>& buf) {
  if (src.channels() == 1) {
    // The callers pass a region of a larger plane as `dst`. Its size and depth already match, so
    // OpenCV writes into it; a mismatch would give `dst` a new buffer and leave the plane
    // unchanged.
    src.convertTo(dst, dst.depth());
    return;
  }
  const int from_to[] = {k, 0};
  if (src.depth() == dst.depth()) {
    cv::mixChannels(&src, 1, &dst, 1, from_to, 1);
    return;
  }
  const size_t bytes = src.total() * src.elemSize1();
  if (buf.size() < bytes) buf.resize(bytes);
  cv::Mat channel(src.size(), src.depth(), buf.data());
  cv::mixChannels(&src, 1, &channel, 1, from_to, 1);
  channel.convertTo(dst, dst.depth());
}

}  // namespace

// The first column, and the last when the width is even, hold complex numbers down the rows between
// real numbers at the top and, when the height is even, at the bottom; every row holds complex
// numbers across the other columns.
void internal::MulConjSpectra(const cv::Mat& a, const cv::Mat& b, cv::Mat& c) {
  const int rows = a.rows;
  const int cols = a.cols;
  // The product written out here covers single-precision planes of at least 2 x 2 with matching
  // shapes; the rest goes to OpenCV, with the same conjugation of `b`.
  if (a.type() != CV_32FC1 || rows < 2 || cols < 2 || b.size() != a.size() ||
      b.type() != a.type() || c.size() != a.size() || c.type() != a.type()) {
    cv::mulSpectrums(a, b, c, 0, true);
    return;
  }
  const auto real = [](float x, float y) { return static_cast<float>(static_cast<double>(x) * y); };
  // a times the conjugate of b, which makes the inverse transform a correlation, not a
  // convolution. For a = 1 + 2i and b = 3 + 4i the result is 11 + 2i. Each part is formed in
  // double and rounded to float once.
  const auto complex = [](float ar, float ai, float br, float bi, float& cr, float& ci) {
    const double re = static_cast<double>(ar) * br + static_cast<double>(ai) * bi;
    const double im = static_cast<double>(ai) * br - static_cast<double>(ar) * bi;
    cr = static_cast<float>(re);
    ci = static_cast<float>(im);
  };
  const auto column = [&](int x) {
    c.at<float>(0, x) = real(a.at<float>(0, x), b.at<float>(0, x));
    // With 6 rows, row 0 is real, rows 1-2 and 3-4 are pairs and row 5 is real; with 5 rows the
    // pairs end the column.
    for (int y = 1; y + 1 < rows; y += 2) {
      complex(a.at<float>(y, x), a.at<float>(y + 1, x), b.at<float>(y, x), b.at<float>(y + 1, x),
              c.at<float>(y, x), c.at<float>(y + 1, x));
    }
    if (rows % 2 == 0) {
      c.at<float>(rows - 1, x) = real(a.at<float>(rows - 1, x), b.at<float>(rows - 1, x));
    }
  };
  column(0);
  if (cols % 2 == 0) column(cols - 1);
  const int pairs = (cols - 1) / 2;
  const bool wide = internal::WideScoresEnabled();
  for (int y = 0; y < rows; ++y) {
    const float* pa = a.ptr<float>(y) + 1;
    const float* pb = b.ptr<float>(y) + 1;
    float* pc = c.ptr<float>(y) + 1;
    // The wide form returns how many pairs it has finished, and the loop below does the rest.
    const int first = wide ? internal::MulConjPairsWide(pa, pb, pc, pairs) : 0;
    for (int k = first; k < pairs; ++k) {
      complex(pa[2 * k], pa[2 * k + 1], pb[2 * k], pb[2 * k + 1], pc[2 * k], pc[2 * k + 1]);
    }
  }
}

namespace {

// Writes (k == 0) or adds (k > 0) a correlation tile into the result.
void StoreTile(const cv::Mat& plane_part, cv::Mat corr_part, int k) {
  // Channel 0 overwrites whatever the result held, so the result needs no clearing; later channels
  // add to it, giving the sum over all channels.
  if (k == 0) {
    plane_part.convertTo(corr_part, corr_part.depth());
  } else if (plane_part.depth() == corr_part.depth()) {
    corr_part += plane_part;
  } else {
    cv::Mat converted;
    plane_part.convertTo(converted, corr_part.depth());
    corr_part += converted;
  }
}

// The window sum of channel k at column j from the rows of a CV_32S table at the window's top
// and bottom, modulo 2^32.
inline uint32_t WindowSum(const uint32_t* top, const uint32_t* bottom, int j, int width, int cn,
                          int k) {
  const int left = j * cn + k;
  const int right = (j + width) * cn + k;
  // Partial differences may drop below zero and wrap, and the last addition brings them back. In
  // the table of the image {1, 2; 3, 4} the window holding 4 reads 1 - 3 - 4 + 10 = 4.
  return top[left] - top[right] - bottom[left] + bottom[right];
}

// What the scores need of the template: per-channel means, 1 / area, its squared sum and norm.
struct Statistics {
  // `mean` is zero for the methods that do not centre on it. `sum2` is the template's sum of
  // squares, and `norm` its length as a vector, centred first for TM_CCOEFF_NORMED. Plain
  // TM_CCOEFF leaves the last two at 0.
  cv::Scalar mean;
  double inv_area;
  double sum2;
  double norm;
};

#if CV_SIMD128_64F
// The baseline's vector width for the shared row scoring.
struct Lanes2 {
  [[gnu::always_inline]] static cv::v_float64x2 Doubles(double x) { return cv::v_setall_f64(x); }
  [[gnu::always_inline]] static cv::v_uint32x4 Unsigneds(unsigned x) { return cv::v_setall_u32(x); }
  template <typename T>
  [[gnu::always_inline]] static auto LoadLow(const T* p) {
    return cv::v_load_low(p);
  }
};

// TM_CCOEFF_NORMED of one channel for the positions [first, end) of a row, two at a time, with
// the same double operations, in the same order, as the scalar form below.
int ScoreCcoeffNormedRow(float* out, const uint32_t* sum_top, const uint32_t* sum_bottom,
                         const uint32_t* sq_top, const uint32_t* sq_bottom, int tw, int first,
                         int cols, const Statistics& stats) {
  return internal::ScoreCcoeffNormedPositions<Lanes2>(out, sum_top, sum_bottom, sq_top, sq_bottom,
                                                      tw, first, cols, stats.mean[0],
                                                      stats.inv_area, stats.norm);
}
#endif

// `result` comes in holding the correlation and leaves holding the scores, so a position may be
// handled once only. Both tables must be CV_32S with one more row than the image, as the last row
// read is i + template height.
template <int kMethod, int kCn>
void ScoreRows(const cv::Mat& sum, const cv::Mat& sqsum, cv::Size templ, const Statistics& stats,
               cv::Mat& result) {
  constexpr bool kCcoeff = kMethod == cv::TM_CCOEFF || kMethod == cv::TM_CCOEFF_NORMED;
  constexpr bool kNormed = kMethod == cv::TM_SQDIFF_NORMED || kMethod == cv::TM_CCORR_NORMED ||
                           kMethod == cv::TM_CCOEFF_NORMED;
  constexpr bool kSqdiff = kMethod == cv::TM_SQDIFF || kMethod == cv::TM_SQDIFF_NORMED;
  const int tw = templ.width;
  [[maybe_unused]] const bool wide = internal::WideScoresEnabled();
  for (int i = 0; i < result.rows; ++i) {
    float* out = result.ptr<float>(i);
    const auto* sum_top = sum.ptr<uint32_t>(i);
    const auto* sum_bottom = sum.ptr<uint32_t>(i + templ.height);
    const auto* sq_top = sqsum.ptr<uint32_t>(i);
    const auto* sq_bottom = sqsum.ptr<uint32_t>(i + templ.height);
    // `first` is handed along: the wide form, the baseline vectors and the scalar loop each begin
    // where the one before stopped.
    int first = 0;
    if constexpr (kMethod == cv::TM_CCOEFF_NORMED && kCn == 1) {
      if (wide) {
        first = internal::ScoreCcoeffNormedRowWide({out, sum_top, sum_bottom, sq_top, sq_bottom, tw,
                                                    result.cols, stats.mean[0], stats.inv_area,
                                                    stats.norm});
      }
#if CV_SIMD128_64F
      first = ScoreCcoeffNormedRow(out, sum_top, sum_bottom, sq_top, sq_bottom, tw, first,
                                   result.cols, stats);
#endif
    }
    for (int j = first; j < result.cols; ++j) {
      double num = out[j];
      double m2 = 0;
      if constexpr (kCcoeff) {
        // Centring needs no second correlation: taking away window sum times template mean leaves
        // the sum of (I - mean I)(T - mean T). `m2` becomes the part of the window's squared sum
        // that its own mean accounts for.
        for (int k = 0; k < kCn; ++k) {
          const double s = WindowSum(sum_top, sum_bottom, j, tw, kCn, k);
          m2 += s * s;
          num -= s * stats.mean[k];
        }
        m2 *= stats.inv_area;
      }
      if constexpr (kNormed || kSqdiff) {
        double q = 0;
        for (int k = 0; k < kCn; ++k) q += WindowSum(sq_top, sq_bottom, j, tw, kCn, k);
        // The sum of (I - T)^2, expanded. Rounding in the correlation can push it slightly below
        // zero, hence the floor.
        if constexpr (kSqdiff) num = std::max(q - 2 * num + stats.sum2, 0.0);
        if constexpr (kNormed) {
          // In a window with almost no variation `d` is mostly rounding, so `t` becomes 0. Both
          // comparisons below then fail and the score is the fixed 0, or 1 for TM_SQDIFF_NORMED,
          // instead of a quotient of noise.
          const double d = std::max(q - m2, 0.0);
          const double t =
              d <= std::min(0.5, 1.1920928955078125e-6 * q) ? 0 : std::sqrt(d) * stats.norm;
          // With t = 8, num = 4 scores 0.5, 8.5 is held to 1 as a rounding excess, and 9 or more
          // is too far off and gets the fixed value.
          if (std::fabs(num) < t) {
            num /= t;
          } else if (std::fabs(num) < t * 1.125) {
            num = num > 0 ? 1 : -1;
          } else {
            num = kMethod != cv::TM_SQDIFF_NORMED ? 0 : 1;
          }
        }
      }
      out[j] = static_cast<float>(num);
    }
  }
}

// cv::meanStdDev, with the same double operations on exact integer sums, for the single-channel
// 8-bit templates of the block search, which would otherwise spend more in its dispatch than in
// its sums.
void MeanStdDev(const cv::Mat& templ, cv::Scalar& mean, cv::Scalar& sdv) {
  // A row's squared sum fits 32 bits up to this width.
  constexpr int kMaxRowWidth = 66051;
  // 255^2 * 66051 = 4294966275 is just under 2^32; one more column of 255s would overflow the
  // 32-bit row sum `q`. Wider rows and other types go through OpenCV.
  if (templ.type() != CV_8UC1 || templ.cols > kMaxRowWidth) {
    cv::meanStdDev(templ, mean, sdv);
    return;
  }
  uint64_t sum = 0;
  uint64_t sqsum = 0;
  for (int y = 0; y < templ.rows; ++y) {
    const uchar* row = templ.ptr<uchar>(y);
    uint32_t s = 0;
    uint32_t q = 0;
    for (int x = 0; x < templ.cols; ++x) {
      s += row[x];
      q += static_cast<uint32_t>(row[x]) * row[x];
    }
    sum += s;
    sqsum += q;
  }
  const double scale = templ.empty() ? 0.0 : 1.0 / static_cast<double>(templ.total());
  const double m = static_cast<double>(sum) * scale;
  // The other three channels stay 0, which lets Normalize add up four channels for any template.
  mean = cv::Scalar(m);
  sdv = cv::Scalar(std::sqrt(std::max(static_cast<double>(sqsum) * scale - m * m, 0.0)));
}

// Turns a correlation into the scores of `method` with the image's integral images.
void Normalize(const cv::Mat& sum, const cv::Mat& sqsum, const cv::Mat& templ, cv::Mat& result,
               int method, int cn) {
  const bool ccoeff = method == cv::TM_CCOEFF || method == cv::TM_CCOEFF_NORMED;
  const double area = static_cast<double>(templ.rows) * templ.cols;
  const double inv_area = 1.0 / area;

  cv::Scalar mean;
  cv::Scalar sdv;
  double templ_norm = 0;
  double templ_sum2 = 0;
  // TM_CCOEFF scores are not divided by a norm, so the mean suffices.
  if (method == cv::TM_CCOEFF) {
    mean = cv::mean(templ);
  } else {
    MeanStdDev(templ, mean, sdv);
    templ_norm = sdv[0] * sdv[0] + sdv[1] * sdv[1] + sdv[2] * sdv[2] + sdv[3] * sdv[3];
    // A flat template has nothing left once its mean is removed, and its norm would be 0; all
    // positions score 1.
    if (templ_norm < DBL_EPSILON && method == cv::TM_CCOEFF_NORMED) {
      result = cv::Scalar::all(1);
      return;
    }
    // Variance plus squared mean is the mean of the squares, which the division by `inv_area`
    // below turns into their sum. For the template {1, 3} the mean is 2 and the variance 1, so
    // sum2 = (1 + 4) * 2 = 10 = 1 + 9, and the centred norm is sqrt(2).
    templ_sum2 =
        templ_norm + mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2] + mean[3] * mean[3];
    if (!ccoeff) {
      mean = cv::Scalar::all(0);
      templ_norm = templ_sum2;
    }
    templ_sum2 /= inv_area;
    templ_norm = std::sqrt(templ_norm) / std::sqrt(inv_area);
  }

  const Statistics stats{mean, inv_area, templ_sum2, templ_norm};
  // The method and channel count as constants, so that the loop over positions has no branches
  // on them; the arithmetic is the same in every variant.
  const auto run = [&]<int kMethod>(std::integral_constant<int, kMethod>) {
    switch (cn) {
      case 1:
        ScoreRows<kMethod, 1>(sum, sqsum, templ.size(), stats, result);
        break;
      case 2:
        ScoreRows<kMethod, 2>(sum, sqsum, templ.size(), stats, result);
        break;
      case 3:
        ScoreRows<kMethod, 3>(sum, sqsum, templ.size(), stats, result);
        break;
      default:
        ScoreRows<kMethod, 4>(sum, sqsum, templ.size(), stats, result);
        break;
    }
  };
  switch (method) {
    case cv::TM_SQDIFF:
      run(std::integral_constant<int, cv::TM_SQDIFF>{});
      break;
    case cv::TM_SQDIFF_NORMED:
      run(std::integral_constant<int, cv::TM_SQDIFF_NORMED>{});
      break;
    case cv::TM_CCORR_NORMED:
      run(std::integral_constant<int, cv::TM_CCORR_NORMED>{});
      break;
    case cv::TM_CCOEFF:
      run(std::integral_constant<int, cv::TM_CCOEFF>{});
      break;
    // TM_CCORR does not get here, because both callers return on it first.
    default:
      run(std::integral_constant<int, cv::TM_CCOEFF_NORMED>{});
      break;
  }
}

}  // namespace

void myMatchTemplate::run(cv::InputArray _img, cv::InputArray _templ, cv::OutputArray result,
                          int method, cv::InputArray) {
  const int type = _img.type();
  const int depth = CV_MAT_DEPTH(type);
  Check(IsMethod(method), kMethodText, kRun);
  TVQ_CHECK((depth == CV_8U || depth == CV_32F) && type == _templ.type() && _img.dims() <= 2, kRun);
  cv::Mat img = _img.getMat();
  cv::Mat templ = _templ.getMat();
  // The arguments may come in either order as long as one fits inside the other; an image smaller
  // in one direction and larger in the other fails the check.
  if (img.rows < templ.rows || img.cols < templ.cols) {
    TVQ_CHECK(
        _img.size().height <= _templ.size().height && _img.size().width <= _templ.size().width,
        kRun);
    std::swap(img, templ);
  }
  TVQ_CHECK(img.channels() <= 4, kRun);
  const cv::Size corr_size(img.cols - templ.cols + 1, img.rows - templ.rows + 1);
  result.create(corr_size, CV_32F);
  cv::Mat out = result.getMat();
  // Equal sizes leave a single position, whose correlation is summed directly without transforms.
  if (templ.size() == img.size()) {
    crossCorrSameSize(img, templ, out);
  } else {
    crossCorr(img, templ, out, out.size(), out.type());
  }
  common_matchTemplate(img, templ, out, method, img.channels());
}

void myMatchTemplate::crossCorr(const cv::Mat& img, const cv::Mat& templ, cv::Mat& corr,
                                cv::Size corrsize, int ctype) {
  constexpr const char* kFunction = "tvq::myMatchTemplate::crossCorr";
  TVQ_CHECK(img.dims <= 2 && templ.dims <= 2 && corr.dims <= 2, kFunction);
  corr.create(corrsize, ctype);
  const BlockGeometry g = ComputeGeometry(templ.size(), corrsize, kFunction);
  const int depth = SpectrumDepth(img.depth(), templ.depth(), CV_MAT_DEPTH(ctype));
  const int tcn = templ.channels();
  const int cn = img.channels();
  const cv::Size dsz_full(g.block.width + templ.cols - 1, g.block.height + templ.rows - 1);

  cv::Mat dft_templ = cv::Mat::zeros(g.dft.height * tcn, g.dft.width, depth);
  cv::Mat dft_img(g.dft, depth);
  cv::Mat input(g.dft, depth);
  const auto templ_plan = MakePlan(g.dft, depth, 0, templ.rows);
  const auto img_plan = MakePlan(g.dft, depth, 0, dsz_full.height);
  const auto corr_plan = MakePlan(g.dft, depth, cv::DFT_INVERSE | cv::DFT_SCALE, g.block.height);
  std::vector<uint8_t> buf;

  for (int k = 0; k < tcn; ++k) {
    cv::Mat plane = dft_templ.rowRange(k * g.dft.height, (k + 1) * g.dft.height);
    cv::Mat part = input(cv::Rect(0, 0, templ.cols, templ.rows));
    CopyChannel(templ, k, part, buf);
    // Rows below the template are left as they are, even uninitialised, because the plan was made
    // for templ.rows non-zero rows. The columns to the right are read, so they are cleared.
    if (g.dft.width > templ.cols) {
      input(cv::Rect(templ.cols, 0, g.dft.width - templ.cols, templ.rows)).setTo(0);
    }
    ApplyPlan(*templ_plan, input, plane);
  }

  for (int t = 0; t < g.tiles_x * g.tiles_y; ++t) {
    const Tile tile = TileAt(g, t, corrsize, templ.size());
    const bool full = tile.corr.height == g.block.height;
    const cv::Mat source = img(tile.source);
    for (int k = 0; k < cn; ++k) {
      // `input` still holds what the previous transform left there, so all of it is cleared.
      input.setTo(0);
      cv::Mat part = input(cv::Rect({0, 0}, tile.source.size()));
      CopyChannel(source, k, part, buf);
      // Both plans are tied to the full block height; the tiles of a shorter last row call cv::dft
      // with their own row counts.
      if (full) {
        ApplyPlan(*img_plan, input, dft_img);
      } else {
        cv::dft(input, dft_img, 0, tile.source.height);
      }
      const int tk = tcn == 1 ? 0 : k;
      cv::mulSpectrums(dft_img, dft_templ.rowRange(tk * g.dft.height, (tk + 1) * g.dft.height),
                       dft_img, 0, true);
      if (full) {
        ApplyPlan(*corr_plan, dft_img, input);
      } else {
        cv::dft(dft_img, input, cv::DFT_INVERSE | cv::DFT_SCALE, tile.corr.height);
      }
      // Elements past the tile's size are wrap-around or padding and are dropped.
      StoreTile(input(cv::Rect({0, 0}, tile.corr.size())), corr(tile.corr), k);
    }
  }
}

namespace {

template <typename T>
float SumOfProducts(const cv::Mat& img, const cv::Mat& templ) {
  // Row-major over every element, each product and the running sum in single precision.
  float total = 0;
  const int width = img.cols * img.channels();
  for (int y = 0; y < img.rows; ++y) {
    const T* a = img.ptr<T>(y);
    const T* b = templ.ptr<T>(y);
    // The order of additions is part of the result: regrouping this single-precision sum could
    // change its low bits.
    for (int x = 0; x < width; ++x) total += static_cast<float>(a[x]) * static_cast<float>(b[x]);
  }
  return total;
}

// The integral tables as far as a window that is the whole image reads them: only the far corner
// is not zero, so the four-corner sum gives the totals, the same values modulo 2^32 as full tables.
void WholeImageTables(const cv::Mat& img, cv::Mat& sum, cv::Mat& sqsum) {
  const int cn = img.channels();
  sum = cv::Mat::zeros(img.rows + 1, img.cols + 1, CV_32SC(cn));
  sqsum = cv::Mat::zeros(img.rows + 1, img.cols + 1, CV_32SC(cn));
  auto* s = sum.ptr<uint32_t>(img.rows) + img.cols * cn;
  auto* q = sqsum.ptr<uint32_t>(img.rows) + img.cols * cn;
  const int width = img.cols * cn;
  for (int y = 0; y < img.rows; ++y) {
    const uchar* row = img.ptr<uchar>(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = row[x];
      s[x % cn] += v;
      q[x % cn] += v * v;
    }
  }
}

}  // namespace

void myMatchTemplate::crossCorrSameSize(const cv::Mat& img, const cv::Mat& templ, cv::Mat& corr) {
  corr.at<float>(0) =
      img.depth() == CV_8U ? SumOfProducts<uchar>(img, templ) : SumOfProducts<float>(img, templ);
}

void myMatchTemplate::common_matchTemplate(const cv::Mat& img, const cv::Mat& templ,
                                           cv::Mat& result, int method, int cn) {
  // The correlation is itself the TM_CCORR score. For the other methods a CV_32F image fails in
  // myIntegralImages, which has no 32-bit integer sums for it.
  if (method == cv::TM_CCORR) return;
  cv::Mat sum;
  cv::Mat sqsum;
  if (img.size() == templ.size() && img.depth() == CV_8U) {
    WholeImageTables(img, sum, sqsum);
  } else {
    myIntegralImages(img, sum, sqsum, CV_32S);
  }
  Normalize(sum, sqsum, templ, result, method, cn);
}

void myMatchTemplate::run(cv::InputArray _img, cv::InputArray _templImage,
                          std::vector<cv::Mat>& results, const std::vector<cv::Rect>& trects,
                          int method, const MatchRowTransforms& rows) {
  const cv::Mat img = _img.getMat();
  const cv::Mat templ = _templImage.getMat();
  const int depth = img.depth();
  const int type = img.type();
  Check(IsMethod(method), kMethodText, kRun);
  TVQ_CHECK((depth == CV_8U || depth == CV_32F) && type == templ.type() && img.dims <= 2, kRun);
  // `results` must already have one entry per rectangle, though the entries may be empty. The
  // rectangles share one size, since one correlation size and one kind of plan serve the whole
  // batch.
  TVQ_CHECK(trects.size() != 0 && trects.size() == results.size(), kRun);
  TVQ_CHECK(img.rows >= trects[0].height && img.cols >= trects[0].width, kRun);
  const cv::Size templ_size = trects[0].size();
  for (const cv::Rect& rect : trects) TVQ_CHECK(rect.size() == templ_size, kRun);
  TVQ_CHECK(img.channels() <= 4, kRun);
  if (rows.templates) TVQ_CHECK(rows.templates->size() == trects.size(), kRun);

  // Planning is skipped while sizes and types stay the same, so repeated batches reuse plans and
  // planes. The flag is cleared after the preparation, so one that throws leaves it set.
  if (m_needPrepare || !isPrepared(img.size(), templ_size, type, templ.type())) {
    prepareDFT2D(img.size(), templ_size, type, templ.type(), CV_32F);
    m_needPrepare = false;
  }
  for (size_t i = 0; i < trects.size(); ++i) {
    cv::Mat& result = results[i];
    if (result.empty() || result.type() != CV_32FC1 || result.size() != m_corrsz) {
      result.create(m_corrsz, CV_32F);
      std::cout << "--------------------------- " << i << std::endl;
    }
  }
  const size_t count = trects.size();
  // This comes after prepareDFT2D, whose plans and planes slot 0 shares, and before any task
  // starts, since growing `m_slots` could move the slots that the tasks refer to.
  prepareSlots(count);
  const auto search_image = [&] {
    prepareSearchImgDFT(img, rows.image);
    // Plain correlation needs no sums, which also lets float images through.
    if (method != cv::TM_CCORR) prepareSearchImgSum(img);
  };
  // A template is a header over its rectangle, taken where it is used.
  // Shared row transforms serve single-channel templates of single-precision spectra.
  const bool from_rows = rows.templates && m_maxDepth == CV_32F && templ.channels() == 1 &&
                         m_dftsz.width >= 2 && m_dftsz.height >= 2;
  const auto spectra = [&](size_t i) {
    if (from_rows) {
      const cv::Mat& part = (*rows.templates)[i];
      TVQ_CHECK(part.type() == CV_32FC1 && part.cols == m_dftsz.width &&
                    part.rows == trects[i].height && part.rows <= m_dftsz.height,
                kRun);
      prepareTemplDFTFromRows(part, m_slots[i]);
    } else {
      prepareTemplDFT(templ(trects[i]), m_slots[i]);
    }
  };
  // Matches share the image's spectra and sums for reading and write to their own `results[i]` and
  // slot, so the entries of `results` must not share pixels.
  const auto match = [&](size_t i) {
    const cv::Mat part = templ(trects[i]);
    crossCorrWithSameSearchImg(part, results[i], m_slots[i]);
    common_matchTemplate_SameSearchImg(part, results[i], method, img.channels());
  };
  if (count == 1) {
    search_image();
    spectra(0);
    match(0);
    return;
  }
  // The templates' spectra do not need the search image's, so all are made at once, and each
  // template is matched as soon as both its spectra and the search image's exist: by the task that
  // made its spectra when that finishes last, so that they are still in its cache. Isolated, so
  // that a thread waiting here takes no unrelated work of the caller's, such as another task's
  // rows, before this run can return.
  if (m_pendingSize < count) {
    // Atomics cannot be moved, so the array is replaced rather than resized; it does not shrink
    // for a smaller batch.
    m_pending = std::make_unique<std::atomic<int>[]>(count);
    m_pendingSize = count;
  }
  // The count of 2 stands for the template's spectra and the image's. Relaxed stores suffice, as
  // no task has been started yet.
  for (size_t i = 0; i < count; ++i) m_pending[i].store(2, std::memory_order_relaxed);
  // Whoever takes the count from 1 to 0 came last and owns the match, so it runs once. If
  // spectra(1) ends first it sees 2 and leaves; the image task later sees 1 and starts match(1).
  const auto last = [&](size_t i) { return m_pending[i].fetch_sub(1) == 1; };
  tbb::this_task_arena::isolate([&] {
    tbb::task_group group;
    group.run([&] {
      search_image();
      for (size_t i = 0; i < count; ++i) {
        if (last(i)) group.run([&, i] { match(i); });
      }
    });
    for (size_t i = 0; i < count; ++i) {
      group.run([&, i] {
        spectra(i);
        if (last(i)) match(i);
      });
    }
    // The tasks refer to locals of this function, so it must not return earlier. An exception in a
    // task cancels the group and is rethrown here.
    group.wait();
  });
}

void myMatchTemplate::prepareSlots(size_t count) {
  // Slot 0 shares the members; the others keep their plans and planes from batch to batch while
  // the geometry stays, so that a steady caller allocates nothing for them.
  const SlotGeometry geometry{m_dftsz, m_maxDepth, m_templsz.height, m_blocksz.height,
                              m_dftTempl.rows};
  // Slots of another geometry hold plans and planes of the wrong size, so all are dropped.
  if (!(geometry == m_slotGeometry)) {
    m_slots.clear();
    m_slotGeometry = geometry;
  }
  if (m_slots.empty()) m_slots.emplace_back();
  TemplateSlot& first = m_slots[0];
  // These copies share plans and buffers with the members and are refreshed on every call, because
  // prepareDFT2D replaces the members.
  first.templDFT2D = m_templDFT2D;
  first.corrIDFT2D = m_corrIDFT2D;
  first.dftTempl = m_dftTempl;
  first.planeOut = m_planeOut;
  while (m_slots.size() < count) {
    TemplateSlot slot;
    // Own plans and planes keep two templates from going through the same plan object at once.
    slot.templDFT2D = MakePlan(m_dftsz, m_maxDepth, 0, m_templsz.height);
    slot.corrIDFT2D =
        MakePlan(m_dftsz, m_maxDepth, cv::DFT_INVERSE | cv::DFT_SCALE, m_blocksz.height);
    slot.dftTempl.create(m_dftTempl.size(), m_dftTempl.type());
    slot.planeOut.create(m_dftsz, m_maxDepth);
    m_slots.push_back(std::move(slot));
  }
  for (TemplateSlot& slot : m_slots) {
    // The search image's spectra are made in m_planeIn at the same time.
    slot.planeIn.create(m_dftsz, m_maxDepth);
    slot.buf.resize(m_buf.size());
  }
}

bool myMatchTemplate::isPrepared(cv::Size imgSize, cv::Size templSize, int imgType,
                                 int templType) const {
  // Comparing the correlation size also settles the image size, since the template size is equal
  // too. After `release` the plans are null and the answer is false.
  return m_templDFT2D && m_imgDFT2D && m_corrIDFT2D && m_templsz == templSize &&
         m_corrsz ==
             cv::Size(imgSize.width - templSize.width + 1, imgSize.height - templSize.height + 1) &&
         m_imgType == imgType && m_templType == templType;
}

void myMatchTemplate::prepareDFT2D(cv::Size imgSize, cv::Size templSize, int imgType, int templType,
                                   int corrType) {
  constexpr const char* kFunction = "tvq::myMatchTemplate::prepareDFT2D";
  m_corrsz = {imgSize.width - templSize.width + 1, imgSize.height - templSize.height + 1};
  m_templsz = templSize;
  m_maxDepth =
      SpectrumDepth(CV_MAT_DEPTH(imgType), CV_MAT_DEPTH(templType), CV_MAT_DEPTH(corrType));
  const BlockGeometry g = ComputeGeometry(templSize, m_corrsz, kFunction);
  m_blocksz = g.block;
  m_dftsz = g.dft;
  m_tileCountX = g.tiles_x;
  m_tileCountY = g.tiles_y;
  m_tileCount = g.tiles_x * g.tiles_y;
  m_imgType = imgType;
  m_templType = templType;
  m_imgChannels = CV_MAT_CN(imgType);
  m_templChannels = CV_MAT_CN(templType);

  m_dftTempl = cv::Mat::zeros(m_templChannels * m_dftsz.height, m_dftsz.width, m_maxDepth);
  // One plane per tile and channel, stacked downwards: channel k of tile t starts at row (t * cn +
  // k) * m_dftsz.height. With 3 channels, channel 1 of tile 2 is plane 7.
  m_dftImg =
      cv::Mat::zeros(m_imgChannels * m_tileCount * m_dftsz.height, m_dftsz.width, m_maxDepth);
  m_planeIn.create(m_dftsz, m_maxDepth);
  m_planeOut.create(m_dftsz, m_maxDepth);
  m_templDFT2D = MakePlan(m_dftsz, m_maxDepth, 0, templSize.height);
  m_imgDFT2D = MakePlan(m_dftsz, m_maxDepth, 0, m_blocksz.height + templSize.height - 1);
  m_corrIDFT2D = MakePlan(m_dftsz, m_maxDepth, cv::DFT_INVERSE | cv::DFT_SCALE, m_blocksz.height);

  const auto elem = [](int type) { return static_cast<size_t>(CV_ELEM_SIZE(type)); };
  const auto elem1 = [](int type) { return static_cast<size_t>(CV_ELEM_SIZE1(type)); };
  // Room for CopyChannel to separate a channel before converting it. CopyChannel would grow the
  // buffer by itself; sizing it here, and the slots' buffers from it, keeps that allocation out of
  // the matching.
  size_t scratch = 0;
  if (m_templChannels > 1 && CV_MAT_DEPTH(templType) != m_maxDepth) {
    scratch = std::max(scratch, templSize.area() * elem(templType));
  }
  if (m_imgChannels > 1 && CV_MAT_DEPTH(imgType) != m_maxDepth) {
    scratch = std::max(scratch, static_cast<size_t>(m_blocksz.width + templSize.width - 1) *
                                    (m_blocksz.height + templSize.height - 1) * elem(imgType));
  }
  if ((CV_MAT_CN(corrType) > 1 || m_imgChannels > 1) && CV_MAT_DEPTH(corrType) != m_maxDepth) {
    scratch = std::max(scratch, m_blocksz.area() * elem1(corrType));
  }
  m_buf.resize(scratch);
}

void myMatchTemplate::prepareSearchImgDFT(const cv::Mat& img, const cv::Mat* rows) {
  m_sdepth = img.depth();
  const int cn = img.channels();
  // One full tile is the whole image: its plane is the image's rows, then zeros.
  if (rows && cn == 1 && m_maxDepth == CV_32F && m_tileCount == 1 &&
      m_corrsz.height == m_blocksz.height && m_dftsz.width >= 2 && m_dftsz.height >= 2) {
    TVQ_CHECK(rows->type() == CV_32FC1 && rows->cols == m_dftsz.width && rows->rows == img.rows &&
                  img.rows == m_blocksz.height + m_templsz.height - 1,
              kRun);
    m_imgColumns.prepare(m_dftsz);
    cv::Mat plane = m_dftImg.rowRange(0, m_dftsz.height);
    m_imgColumns.apply(*rows, plane);
    return;
  }
  // Row transforms that do not meet the one-tile conditions are ignored, and the tiles are
  // transformed from the pixels.
  const BlockGeometry g{m_blocksz, m_dftsz, m_tileCountX, m_tileCountY};
  for (int t = 0; t < m_tileCount; ++t) {
    const Tile tile = TileAt(g, t, m_corrsz, m_templsz);
    const cv::Mat source = img(tile.source);
    for (int k = 0; k < cn; ++k) {
      const int first = (t * cn + k) * m_dftsz.height;
      cv::Mat plane = m_dftImg.rowRange(first, first + m_dftsz.height);
      m_planeIn.setTo(0);
      cv::Mat part = m_planeIn(cv::Rect({0, 0}, tile.source.size()));
      CopyChannel(source, k, part, m_buf);
      if (tile.corr.height == m_blocksz.height) {
        ApplyPlan(*m_imgDFT2D, m_planeIn, plane);
      } else {
        cv::dft(m_planeIn, plane, 0, tile.source.height);
      }
    }
  }
}

void myMatchTemplate::prepareSearchImgSum(const cv::Mat& img) {
  // myIntegralImages sizes its outputs too, so this test need not notice a changed channel count
  // or a release: the tables are then allocated there.
  if (img.size() != m_sumsz) {
    m_sumsz = img.size();
    m_sum.create(img.rows + 1, img.cols + 1, CV_32SC(img.channels()));
    m_sqsum.create(img.rows + 1, img.cols + 1, CV_32SC(img.channels()));
  }
  myIntegralImages(img, m_sum, m_sqsum, CV_32S);
}

namespace {
constexpr const char* kCrossCorr = "tvq::myMatchTemplate::crossCorrWithSameSearchImg";
}  // namespace

// Writes to nothing but the slot, so several templates can be prepared in parallel.
void myMatchTemplate::prepareTemplDFT(const cv::Mat& templ, TemplateSlot& slot) const {
  TVQ_CHECK(templ.cols <= m_dftsz.width && templ.rows <= m_dftsz.height, kCrossCorr);
  const int tcn = templ.channels();
  for (int k = 0; k < tcn; ++k) {
    cv::Mat plane = slot.dftTempl.rowRange(k * m_dftsz.height, (k + 1) * m_dftsz.height);
    cv::Mat part = slot.planeIn(cv::Rect(0, 0, templ.cols, templ.rows));
    CopyChannel(templ, k, part, slot.buf);
    if (m_dftsz.width > templ.cols) {
      // The plan skips the rows below the template, where the slot's last inverse transform may
      // remain, so only the right side is cleared.
      slot.planeIn(cv::Rect(templ.cols, 0, m_dftsz.width - templ.cols, templ.rows)).setTo(0);
    }
    ApplyPlan(*slot.templDFT2D, slot.planeIn, plane);
  }
}

void myMatchTemplate::prepareTemplDFTFromRows(const cv::Mat& rows, TemplateSlot& slot) const {
  cv::Mat plane = slot.dftTempl.rowRange(0, m_dftsz.height);
  // Prepared when first needed, so that matchers never given row transforms hold no column pass.
  slot.columns.prepare(m_dftsz);
  slot.columns.apply(rows, plane);
}

// Runs the same geometry that prepareDFT2D uses, so a caller making row transforms learns the
// width they must have. The template must not be larger than the image.
cv::Size myMatchTemplate::transformSize(cv::Size imgSize, cv::Size templSize) {
  const cv::Size corr(imgSize.width - templSize.width + 1, imgSize.height - templSize.height + 1);
  return ComputeGeometry(templSize, corr, "tvq::myMatchTemplate::transformSize").dft;
}

void myMatchTemplate::crossCorrWithSameSearchImg(const cv::Mat& templ, cv::Mat& corr,
                                                 TemplateSlot& slot) const {
  if (corr.empty()) corr.create(m_corrsz, CV_32F);
  TVQ_CHECK(corr.rows <= m_corrsz.height && corr.cols <= m_corrsz.width, kCrossCorr);
  const int tcn = templ.channels();
  const int cn = m_imgChannels;
  const BlockGeometry g{m_blocksz, m_dftsz, m_tileCountX, m_tileCountY};
  for (int t = 0; t < m_tileCount; ++t) {
    const Tile tile = TileAt(g, t, m_corrsz, m_templsz);
    const bool full = tile.corr.height == m_blocksz.height;
    for (int k = 0; k < cn; ++k) {
      const int first = (t * cn + k) * m_dftsz.height;
      const int tk = tcn == 1 ? 0 : k;
      // The product goes to the slot's own plane, because the other templates read the image's
      // spectra too. crossCorr can multiply in place, as it uses an image spectrum once.
      internal::MulConjSpectra(
          m_dftImg.rowRange(first, first + m_dftsz.height),
          slot.dftTempl.rowRange(tk * m_dftsz.height, (tk + 1) * m_dftsz.height), slot.planeOut);
      if (full) {
        ApplyPlan(*slot.corrIDFT2D, slot.planeOut, slot.planeIn);
      } else {
        cv::dft(slot.planeOut, slot.planeIn, cv::DFT_INVERSE | cv::DFT_SCALE, tile.corr.height);
      }
      // Clips the tile to a `corr` smaller than the full correlation; tiles wholly outside it
      // contribute nothing.
      const cv::Rect target = tile.corr & cv::Rect(0, 0, corr.cols, corr.rows);
      if (target.empty()) continue;
      StoreTile(slot.planeIn(cv::Rect({0, 0}, target.size())), corr(target), k);
    }
  }
}

void myMatchTemplate::common_matchTemplate_SameSearchImg(const cv::Mat& templ, cv::Mat& result,
                                                         int method, int cn) const {
  // This has to come before the sums are used: for TM_CCORR the batch does not compute them.
  if (method == cv::TM_CCORR) return;
  Normalize(m_sum, m_sqsum, templ, result, method, cn);
}

void myMatchTemplate::release() {
  m_templDFT2D.reset();
  m_imgDFT2D.reset();
  m_corrIDFT2D.reset();
  m_dftTempl.release();
  m_dftImg.release();
  m_sum.release();
  m_sqsum.release();
  m_planeIn.release();
  m_planeOut.release();
  // Slot 0 holds second references to the same plans and planes; without dropping them the memory
  // would stay allocated.
  if (!m_slots.empty()) {
    TemplateSlot& first = m_slots[0];
    first.templDFT2D.reset();
    first.corrIDFT2D.reset();
    first.dftTempl.release();
    first.planeOut.release();
  }
  m_buf.clear();
}

}  // namespace tvq
