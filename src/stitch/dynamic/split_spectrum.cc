#include "stitch/dynamic/split_spectrum.h"

#include <algorithm>

namespace tvq::internal {

void RowSpectra::prepare(int width) {
  if (chunk_ && width == width_) return;
  width_ = width;
  chunk_ = cv::hal::DFT2D::create(width, kChunk, CV_32F, 1, 1, CV_HAL_DFT_ROWS, 0);
  single_ = cv::hal::DFT2D::create(width, 1, CV_32F, 1, 1, CV_HAL_DFT_ROWS, 0);
}

void RowSpectra::apply(const cv::Mat& src, cv::Mat& dst) const {
  CV_Assert(chunk_ && src.type() == CV_32FC1 && dst.type() == CV_32FC1 && src.cols == width_ &&
            src.size() == dst.size());
  int y = 0;
  for (; y + kChunk <= src.rows; y += kChunk) {
    chunk_->apply(src.ptr(y), src.step, dst.ptr(y), dst.step);
  }
  for (; y < src.rows; ++y) single_->apply(src.ptr(y), src.step, dst.ptr(y), dst.step);
}

namespace {

// The packed rows hold the real element 0, then complex pairs, then, when the width is even, the
// real last element; one sequence per element or pair.
int SequenceCount(int width) { return 1 + (width - 1) / 2 + (width % 2 == 0 ? 1 : 0); }

}  // namespace

void ColumnSpectra::prepare(cv::Size plane) {
  if (plan_ && plane == size_) return;
  size_ = plane;
  const int count = SequenceCount(plane.width);
  plan_ = cv::hal::DFT2D::create(plane.height, count, CV_32F, 2, 2, CV_HAL_DFT_ROWS, 0);
  columns_.create(count, plane.height, CV_32FC2);
  spectra_.create(count, plane.height, CV_32FC2);
}

void ColumnSpectra::apply(const cv::Mat& rows, cv::Mat& dst) {
  const int width = size_.width;
  const int height = size_.height;
  CV_Assert(rows.type() == CV_32FC1 && rows.cols == width && rows.rows <= height &&
            dst.type() == CV_32FC1 && dst.size() == size_);
  const int pairs = (width - 1) / 2;
  const bool even = width % 2 == 0;
  const int count = columns_.rows;
  const int filled = rows.rows;
  // Column sequences are rows of `columns_`: element y of sequence s is column s of row y.
  auto* seq = reinterpret_cast<float*>(columns_.data);
  const size_t seq_step = columns_.step / sizeof(float);
  for (int y = 0; y < filled; ++y) {
    const float* r = rows.ptr<float>(y);
    float* s = seq + 2 * y;
    s[0] = r[0];
    s[1] = 0;
    for (int k = 1; k <= pairs; ++k) {
      s[k * seq_step] = r[2 * k - 1];
      s[k * seq_step + 1] = r[2 * k];
    }
    if (even) {
      s[(pairs + 1) * seq_step] = r[width - 1];
      s[(pairs + 1) * seq_step + 1] = 0;
    }
  }
  for (int s = 0; s < count; ++s) {
    float* tail = columns_.ptr<float>(s) + 2 * filled;
    std::fill(tail, tail + 2 * (height - filled), 0.0f);
  }
  plan_->apply(columns_.data, columns_.step, spectra_.data, spectra_.step);

  for (int y = 0; y < height; ++y) {
    float* out = dst.ptr<float>(y);
    for (int k = 1; k <= pairs; ++k) {
      const float* v = spectra_.ptr<float>(k) + 2 * y;
      out[2 * k - 1] = v[0];
      out[2 * k] = v[1];
    }
  }
  // A real column's spectrum is packed down the column as a row's is across it.
  const auto real_column = [&](int s, int x) {
    const float* v = spectra_.ptr<float>(s);
    dst.at<float>(0, x) = v[0];
    for (int j = 1; 2 * j < height; ++j) {
      dst.at<float>(2 * j - 1, x) = v[2 * j];
      dst.at<float>(2 * j, x) = v[2 * j + 1];
    }
    if (height % 2 == 0) dst.at<float>(height - 1, x) = v[height];
  };
  real_column(0, 0);
  if (even) real_column(pairs + 1, width - 1);
}

}  // namespace tvq::internal
