#pragma once

#include <tbb/global_control.h>

#include <opencv2/core.hpp>

namespace support {

// Gives TBB and OpenCV the same number of threads while it lives, so that ours and the peer run on
// as many.
struct Threads {
  explicit Threads(int count)
      : tbb(tbb::global_control::max_allowed_parallelism, count), previous(cv::getNumThreads()) {
    cv::setNumThreads(count);
  }
  ~Threads() { cv::setNumThreads(previous); }

  tbb::global_control tbb;
  int previous;
};

}  // namespace support
