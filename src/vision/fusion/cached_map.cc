#include "vision/fusion/cached_map.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>

#include "vision/fusion/cached_map_wide.h"

#define HQC_FUSION_MEND_FORM narrow
#include "vision/fusion/cached_map_mend.inc"
#undef HQC_FUSION_MEND_FORM

namespace hqc {
namespace {

// The threads a copy may use: those of the arena, within the process's limit.
int CopyThreads() {
  const auto limit =
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
  return static_cast<int>(
      std::min<size_t>(limit, static_cast<size_t>(tbb::this_task_arena::max_concurrency())));
}

// Runs `body(first, last)` over bands of `rows` rows, one per thread that a copy may use.
template <typename Body>
void ForEachBand(int rows, const Body& body) {
  const int bands = std::max(1, std::min(rows, CopyThreads()));
  tbb::parallel_for(0, bands, 1,
                    [&](int band) { body(rows * band / bands, rows * (band + 1) / bands); });
}

// Rows are compared in blocks of this many bytes, a multiple of the size of every element of up to
// four channels, so that a row of equal elements is a row of equal blocks.
constexpr size_t kBlockBytes = fusion_internal::kMendBlockBytes;
// Repeats are kept only where they spare at least one part in this many of a map's bytes.
constexpr size_t kWorthRepeats = 4;

void MendBytes(uint8_t* to, const uint8_t* from, size_t bytes) {
  if (fusion_internal::WideMendEnabled()) {
    fusion_internal::wide::MendBytes(to, from, bytes);
  } else {
    fusion_internal::narrow::MendBytes(to, from, bytes);
  }
}

void MendRepeatedBlock(uint8_t* to, const uint8_t* from, int count) {
  if (fusion_internal::WideMendEnabled()) {
    fusion_internal::wide::MendRepeatedBlock(to, from, count);
  } else {
    fusion_internal::narrow::MendRepeatedBlock(to, from, count);
  }
}

}  // namespace

void CopyCachedMap(const cv::Mat& from, cv::Mat& to) {
  if (from.empty() || from.dims > 2) {
    from.copyTo(to);
    return;
  }
  // A caller that reuses its outputs from frame to frame mostly holds the map already: its rows
  // are compared first and only those that differ are written, which reads the output where a
  // copy would write it. Other outputs are made anew and copied. Either way a band of rows goes
  // to each thread, since one thread cannot bring this to the memory's speed.
  const bool reused = to.size() == from.size() && to.type() == from.type();
  if (!reused) to.create(from.size(), from.type());
  const size_t row_bytes = static_cast<size_t>(from.cols) * from.elemSize();
  ForEachBand(from.rows, [&](int first, int last) {
    if (!reused) {
      from.rowRange(first, last).copyTo(to.rowRange(first, last));
      return;
    }
    for (int r = first; r < last; ++r) {
      if (std::memcmp(to.ptr(r), from.ptr(r), row_bytes) != 0) {
        std::memcpy(to.ptr(r), from.ptr(r), row_bytes);
      }
    }
  });
}

void CachedMap::Store(const cv::Mat& map) {
  map.copyTo(map_);
  repeats_.clear();
  row_repeats_.clear();
  literals_.clear();
  row_literals_.clear();
  if (map_.empty() || map_.dims > 2) return;
  const size_t row_bytes = static_cast<size_t>(map_.cols) * map_.elemSize();
  const int blocks = static_cast<int>(row_bytes / kBlockBytes);
  row_repeats_.reserve(static_cast<size_t>(map_.rows) + 1);
  for (int r = 0; r < map_.rows; ++r) {
    row_repeats_.push_back(static_cast<int>(repeats_.size()));
    const uint8_t* row = map_.ptr(r);
    for (int first = 0; first < blocks;) {
      const uint8_t* block = row + first * kBlockBytes;
      int end = first + 1;
      while (end < blocks && std::memcmp(row + end * kBlockBytes, block, kBlockBytes) == 0) ++end;
      if (end - first > 1) repeats_.push_back({first, end});
      first = end;
    }
  }
  row_repeats_.push_back(static_cast<int>(repeats_.size()));
  size_t repeated = 0;
  for (const Repeat& repeat : repeats_) repeated += repeat.end - repeat.first - 1;
  if (repeated * kBlockBytes * kWorthRepeats < map_.total() * map_.elemSize()) {
    repeats_.clear();
    row_repeats_.clear();
    return;
  }
  // The bytes that a check reads from the map, row after row, so that it reads them in one stream.
  literals_.resize(map_.total() * map_.elemSize() - repeated * kBlockBytes);
  row_literals_.resize(static_cast<size_t>(map_.rows));
  uint8_t* literal = literals_.data();
  for (int r = 0; r < map_.rows; ++r) {
    row_literals_[r] = static_cast<size_t>(literal - literals_.data());
    const uint8_t* row = map_.ptr(r);
    size_t done = 0;
    for (int k = row_repeats_[r]; k < row_repeats_[r + 1]; ++k) {
      const size_t through = (repeats_[k].first + 1) * kBlockBytes;
      literal = std::copy(row + done, row + through, literal);
      done = repeats_[k].end * kBlockBytes;
    }
    literal = std::copy(row + done, row + row_bytes, literal);
  }
}

void CachedMap::Release() {
  map_.release();
  repeats_ = {};
  row_repeats_ = {};
  literals_ = {};
  row_literals_ = {};
}

void CachedMap::CopyTo(cv::Mat& to) const {
  if (row_repeats_.empty() || to.size() != map_.size() || to.type() != map_.type()) {
    CopyCachedMap(map_, to);
    return;
  }
  const size_t row_bytes = static_cast<size_t>(map_.cols) * map_.elemSize();
  ForEachBand(map_.rows, [&](int first_row, int last_row) {
    for (int r = first_row; r < last_row; ++r) {
      const uint8_t* literal = literals_.data() + row_literals_[r];
      uint8_t* out = to.ptr(r);
      size_t done = 0;
      for (int k = row_repeats_[r]; k < row_repeats_[r + 1]; ++k) {
        const Repeat repeat = repeats_[k];
        // The bytes up to the repeat's first block and that block follow the map; the rest of the
        // repeat equals that block.
        const size_t through = (repeat.first + 1) * kBlockBytes;
        MendBytes(out + done, literal, through - done);
        literal += through - done;
        MendRepeatedBlock(out + through, literal - kBlockBytes, repeat.end - repeat.first - 1);
        done = repeat.end * kBlockBytes;
      }
      MendBytes(out + done, literal, row_bytes - done);
    }
  });
}

}  // namespace hqc
