// Loops over the 2×2 cells and rows of images, spread over the TBB workers.
#pragma once

#include <tbb/parallel_for.h>

#include <opencv2/core.hpp>

#include "base/log.h"
#include "base/status.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace hqc::isp {

#if defined(__SANITIZE_THREAD__)
// oneTBB hands tasks over inside its library, where the thread sanitiser cannot see it. These
// edges state what the hand-over guarantees: everything before the loop happens before each
// index, and each index before the return. Indices stay unordered among themselves. An index
// synchronises on the body's own address, which it can name before reading anything the caller
// wrote.
template <typename Body>
struct SanitizerOrderedIndices {
  void operator()(int index) const {
    __tsan_acquire(const_cast<SanitizerOrderedIndices*>(this));
    body(index);
    __tsan_release(finish);
  }
  const Body& body;
  char* finish;
};
#endif

// Runs body(index) for every index of [begin, end) on the TBB workers and returns when all are
// done. Indices must not depend on each other.
template <typename Body>
void ParallelIndices(int begin, int end, const Body& body) {
  if (begin >= end) return;
#if defined(__SANITIZE_THREAD__)
  char finish = 0;
  const SanitizerOrderedIndices<Body> indices{body, &finish};
  __tsan_release(const_cast<SanitizerOrderedIndices<Body>*>(&indices));
  tbb::parallel_for(begin, end, indices);
  __tsan_acquire(&finish);
#else
  tbb::parallel_for(begin, end, body);
#endif
}

// Calls body(y) for every even row y; the body handles rows y and y + 1.
template <typename Body>
void ForEachRowPair(int rows, const Body& body) {
  ParallelIndices(0, rows / 2, [&](int pair) { body(2 * pair); });
}

// Calls body(y) for every row y.
template <typename Body>
void ForEachRow(int rows, const Body& body) {
  ParallelIndices(0, rows, body);
}

// A raw image must be made of whole cells.
inline Status CheckWholeCells(const cv::Mat& raw) {
  if (raw.rows % 2 != 0 || raw.cols % 2 != 0) {
    LOG(V) << "hqc: raw image of odd size.";
    return Status(kInvalidParam);
  }
  return Status();
}

// Position k of the sample at (row, column) in its cell.
constexpr int PositionOf(int row, int column) { return ((row & 1) << 1) | (column & 1); }

}  // namespace hqc::isp
