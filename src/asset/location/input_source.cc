/*
 * Sets up input sources for trailers and reads exact byte counts from them, across as many partial
 * reads as that takes.
 */
#include "asset/location/input_source.h"

#include <algorithm>
#include <limits>

namespace qelrender {
namespace {

constexpr int kReadAheadBytes = 1 << 20;
constexpr uint64_t kMaxReadSize = std::numeric_limits<int>::max();

}  // namespace

tvq::IOSourceParam TrailerSourceParam(const std::string& uri, const std::string& cache_directory,
                                      bool read_ahead) {
  tvq::IOSourceParam param(uri, /*read_partial=*/false);
  param.EnableFileCache(tvq::DiskCacheSetting(cache_directory, tvq::kCacheCategoryExtraInfo));
  if (read_ahead) param.EnableBuffering(kReadAheadBytes, /*back_size=*/0);
  return param;
}

bool ReadExactly(tvq::IOSource& source, void* destination, uint64_t size) {
  for (auto* next = static_cast<uint8_t*>(destination); size > 0;) {
    // A read may return less than was asked for, and takes an int: 3 GiB need at least two rounds.
    const int count = source.Read(next, static_cast<int>(std::min(size, kMaxReadSize)));
    // Zero must end the loop too, or it would spin forever at the end of the data.
    if (count <= 0) return false;
    next += count;
    size -= count;
  }
  return true;
}

}  // namespace qelrender
