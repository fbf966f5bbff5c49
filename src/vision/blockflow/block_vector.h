// The motion of one block and the keys of the kernel tables.
#pragma once

#include <compare>
#include <cstdint>

namespace hqc::block_flow {

// x and y are in units of 1/pel sample of the block's pyramid level; sad is the sum of absolute
// differences of the match. A block whose top-left sample is at (bx, by) in the source matches the
// reference at (bx + x/pel, by + y/pel). Matrices of vectors are CV_32SC3, one row per block row.
struct BlockVector {
  int32_t x = 0;
  int32_t y = 0;
  int32_t sad = 0;

  friend bool operator==(const BlockVector&, const BlockVector&) = default;
};

// The key of the SAD, copy and SATD tables, ordered lexicographically. `sampleSize` is bits per
// sample in the SAD table and bytes per sample in the other two; `isa` is 0 for the portable
// kernels and 2 for the SSE2 ones.
struct KernelKey {
  int32_t width = 0;
  int32_t height = 0;
  int32_t sampleSize = 0;
  int32_t isa = 0;

  friend auto operator<=>(const KernelKey&, const KernelKey&) = default;
};

}  // namespace hqc::block_flow
