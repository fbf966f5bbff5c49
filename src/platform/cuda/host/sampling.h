// Texture reads and surface writes in kernels on the host runtime.
//
// Like texture hardware, it puts texel centres at +0.5, filters with weights of 8 fractional bits,
// and clamps in place of wrapping or mirroring unless the coordinates are normalised.
#pragma once

#include <array>
#include <cstddef>

#include "platform/cuda/host/types.h"

namespace hostcuda {

// Doubles hold every channel type exactly. Channels that the texture lacks are 0.
using Texel = std::array<double, 4>;

Texel Sample(cudaTextureObject_t texture, float x, float y, int layer);

// Aborts for a write outside the surface, where a device would trap.
void WriteSurface(cudaSurfaceObject_t surface, const void* value, size_t size, int x_bytes, int y);

template <typename T>
void Assign(T& out, const Texel& texel) {
  out = T(texel[0]);
}
template <typename T>
void Assign(Vector2<T>& out, const Texel& texel) {
  out = {T(texel[0]), T(texel[1])};
}
template <typename T>
void Assign(Vector4<T>& out, const Texel& texel) {
  out = {T(texel[0]), T(texel[1]), T(texel[2]), T(texel[3])};
}

}  // namespace hostcuda

template <typename T>
T tex2DLayered(cudaTextureObject_t texture, float x, float y, int layer) {
  T value;
  hostcuda::Assign(value, hostcuda::Sample(texture, x, y, layer));
  return value;
}

template <typename T>
T tex2D(cudaTextureObject_t texture, float x, float y) {
  return tex2DLayered<T>(texture, x, y, 0);
}

template <typename T>
void surf2Dwrite(T value, cudaSurfaceObject_t surface, int x_bytes, int y) {
  hostcuda::WriteSurface(surface, &value, sizeof value, x_bytes, y);
}
