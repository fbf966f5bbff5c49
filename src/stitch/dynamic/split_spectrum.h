// The forward transform of a real single-precision plane into OpenCV's packed spectrum (what
// cv::dft gives for real input), split into its two passes: every row across, then every column
// down. Planes cut from one image over the same columns share their rows' transforms, so a caller
// that transforms many overlapping planes pays the first pass once per image row.
//
// The values are, bit for bit, those of a 2-D plan (cv::hal::DFT2D) of the same size: the rows are
// transformed as that plan transforms them, the complex columns of the packed rows as complex
// sequences, and the real first column (and last, when the width is even) as complex sequences
// with zero imaginary parts, which is how the plan's own column pass treats them.
//
// Not thread-safe: each thread owns its passes. Its own matrices are allocated by `prepare` only.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/hal.hpp>

namespace tvq::internal {

// The first pass, over any number of rows of one width.
class RowSpectra {
 public:
  // Rows of `width` (at least 2) single-precision elements.
  void prepare(int width);
  // `src` and `dst` are CV_32FC1 of the prepared width and of one height.
  void apply(const cv::Mat& src, cv::Mat& dst) const;

 private:
  // Rows are transformed this many at a time, then the rest one by one.
  static constexpr int kChunk = 8;
  int width_ = 0;
  std::shared_ptr<cv::hal::DFT2D> chunk_;
  std::shared_ptr<cv::hal::DFT2D> single_;
};

// The second pass, giving the spectrum of a plane of the prepared size.
class ColumnSpectra {
 public:
  // Width and height at least 2.
  void prepare(cv::Size plane);
  // `rows` holds the first pass of the plane's top `rows.rows` rows (CV_32FC1, the plane's
  // width); the rows below are zero. Writes the whole plane `dst`.
  void apply(const cv::Mat& rows, cv::Mat& dst);

 private:
  cv::Size size_;
  std::shared_ptr<cv::hal::DFT2D> plan_;
  // One complex sequence of the plane's height per column of the packed rows, before and after.
  cv::Mat columns_;
  cv::Mat spectra_;
};

}  // namespace tvq::internal
