#include "vision/blockflow/kernels/blit.h"

#include <array>
#include <cstring>
#include <map>
#include <utility>

#include "vision/blockflow/block_vector.h"

namespace hqc::block_flow {
namespace {

struct BlockSize {
  int width;
  int height;
};

constexpr std::array<BlockSize, 51> kBlitSizes = {{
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

template <int Width, int Height>
void Blit(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
  for (int y = 0; y < Height; ++y) {
    std::memcpy(dst + static_cast<intptr_t>(y) * dstPitch,
                src + static_cast<intptr_t>(y) * srcPitch, Width);
  }
}

template <size_t... I>
void AddBlits(std::map<KernelKey, BlitFunction>& table, std::index_sequence<I...>) {
  ((table[{kBlitSizes[I].width, kBlitSizes[I].height, 1, 0}] =
        &Blit<kBlitSizes[I].width, kBlitSizes[I].height>),
   ...);
}

}  // namespace

BlitFunction GetBlitFunction(int width, int height, int bytesPerSample) {
  std::map<KernelKey, BlitFunction> table;
  AddBlits(table, std::make_index_sequence<kBlitSizes.size()>());
  return table[{width, height, bytesPerSample, 0}];
}

}  // namespace hqc::block_flow
