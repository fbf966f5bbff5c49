// A compact record of exact values, for tests that pin a result to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>

namespace tvq::testing_digest {

// FNV-1a over raw bytes, continued from `h`.
inline uint64_t Digest(const void* data, size_t size, uint64_t h = 1469598103934665603ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Over the elements of a matrix, row by row, so that a region of interest counts only itself.
inline uint64_t Digest(const cv::Mat& m, uint64_t h = 1469598103934665603ull) {
  for (int y = 0; y < m.rows; ++y) h = Digest(m.ptr(y), m.cols * m.elemSize(), h);
  return h;
}

}  // namespace tvq::testing_digest
