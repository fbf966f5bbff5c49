// Compact records of exact values, for tests that pin a result to the bit: FNV-1a over bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace support {

inline constexpr uint64_t kDigestStart = 14695981039346656037ull;

// Over raw bytes, continued from `h`.
inline uint64_t Digest(const void* data, size_t size, uint64_t h = kDigestStart) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

// Over the elements of a matrix, row by row, so that a region of interest counts only itself.
inline uint64_t Digest(const cv::Mat& m, uint64_t h = kDigestStart) {
  for (int y = 0; y < m.rows; ++y) h = Digest(m.ptr(y), m.cols * m.elemSize(), h);
  return h;
}

// Over each matrix in turn.
inline uint64_t DigestAll(const std::vector<cv::Mat>& ms, uint64_t h = kDigestStart) {
  for (const cv::Mat& m : ms) h = Digest(m, h);
  return h;
}

}  // namespace support
