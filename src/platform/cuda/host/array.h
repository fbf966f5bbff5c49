// What the handles of arrays, textures and surfaces point to.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cuda/host/types.h"

namespace hostcuda {

// Layers of rows of texels, without padding.
struct Array {
  size_t texel_bytes() const { return static_cast<size_t>(channels * format.x / 8); }
  size_t row_bytes() const { return width * texel_bytes(); }
  uint8_t* Row(size_t y, size_t layer) const {
    return static_cast<uint8_t*>(texels.get()) + (layer * height + y) * row_bytes();
  }

  cudaChannelFormatDesc format;
  int channels;
  size_t width, height, layers;
  unsigned flags;
  std::shared_ptr<void> texels;
};

struct Texture {
  std::shared_ptr<const Array> array;
  cudaTextureDesc sampler;
};

struct Surface {
  std::shared_ptr<const Array> array;
};

}  // namespace hostcuda
