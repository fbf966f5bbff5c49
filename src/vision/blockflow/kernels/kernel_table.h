// What the kernel families share: the block sizes they come in, the walk that instantiates one
// kernel per size, the table a kernel is looked up in, and the unaligned sample load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "vision/blockflow/block_vector.h"

namespace hqc::block_flow {

struct BlockSize {
  int width;
  int height;
};

// Every block size of the motion search, widest first.
inline constexpr std::array<BlockSize, 51> kBlockSizes = {{
    {64, 64}, {64, 48}, {64, 32}, {64, 16},                                      //
    {48, 64}, {48, 48}, {48, 24}, {48, 12},                                      //
    {32, 64}, {32, 32}, {32, 24}, {32, 16}, {32, 8},                             //
    {24, 48}, {24, 32}, {24, 24}, {24, 12}, {24, 6},                             //
    {16, 64}, {16, 32}, {16, 16}, {16, 12}, {16, 8}, {16, 4}, {16, 2}, {16, 1},  //
    {12, 48}, {12, 24}, {12, 16}, {12, 12}, {12, 6}, {12, 3},                    //
    {8, 32},  {8, 16},  {8, 8},   {8, 4},   {8, 2},  {8, 1},                     //
    {6, 24},  {6, 12},  {6, 6},   {6, 3},                                        //
    {4, 8},   {4, 4},   {4, 2},   {4, 1},                                        //
    {3, 6},   {3, 3},                                                            //
    {2, 4},   {2, 2},   {2, 1},
}};

// Calls `add.template operator()<Width, Height>()` for the first `count` sizes of `sizes`, so that
// a family instantiates one kernel per size.
template <const auto& sizes, size_t count = sizes.size(), typename Add>
void ForEachSize(Add&& add) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    (add.template operator()<sizes[I].width, sizes[I].height>(), ...);
  }
  (std::make_index_sequence<count>());
}

// The kernel of `key`, or null where the family has none.
template <typename Function>
Function FindKernel(const std::map<KernelKey, Function>& table, const KernelKey& key) {
  const auto found = table.find(key);
  return found == table.end() ? nullptr : found->second;
}

// Samples need no alignment.
template <typename Sample>
inline int32_t LoadSample(const uint8_t* row, int x) {
  Sample sample;
  std::memcpy(&sample, row + x * sizeof(Sample), sizeof(Sample));
  return sample;
}

}  // namespace hqc::block_flow
