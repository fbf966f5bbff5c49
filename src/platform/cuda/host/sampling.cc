/*
 * Emulates texture fetches and surface writes for kernels running on the CPU. For a fetch, Locate
 * turns each coordinate into two texel indices and a weight, with Address handling indices beyond
 * the edge, and Sample blends up to four texels that ReadChannel converts to double. WriteSurface
 * copies raw bytes after a bounds check. Handles are cast straight to Texture and Surface without
 * a registry lookup, so they must still be live.
 */
#include "platform/cuda/host/sampling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/cuda/host/array.h"

namespace hostcuda {
namespace {

// Cannot be mistaken for a texel, because the other results of Address lie between 0 and size - 1.
constexpr int kBorder = -1;
constexpr double kWeightSteps = 256;

// The two texels that a coordinate lies between on one axis, and the weight of the second.
struct Neighbours {
  int index[2];
  double weight;
};

// In C++ the remainder takes the sign of the value, so the period is added: for -1 and 4, -1
// becomes 3.
int Modulo(int value, int period) { return (value % period + period) % period; }

int Address(int index, int size, cudaTextureAddressMode mode) {
  if (index >= 0 && index < size) return index;
  switch (mode) {
    case cudaAddressModeWrap:
      return Modulo(index, size);
    case cudaAddressModeMirror: {
      // The pattern repeats after two sizes, the second half reversed. At size 4, index 4 maps to
      // 3, and -1 has phase 7 and maps to 0.
      const int phase = Modulo(index, 2 * size);
      return phase < size ? phase : 2 * size - 1 - phase;
    }
    case cudaAddressModeClamp:
      return std::clamp(index, 0, size - 1);
    default:
      return kBorder;
  }
}

Neighbours Locate(float coordinate, int size, const cudaTextureDesc& sampler, int axis) {
  cudaTextureAddressMode mode = sampler.addressMode[axis];
  double position = std::isnan(coordinate) ? 0 : coordinate;
  if (sampler.normalizedCoords) {
    position *= size;
  } else if (mode != cudaAddressModeBorder) {
    mode = cudaAddressModeClamp;
  }
  const bool is_linear = sampler.filterMode == cudaFilterModeLinear;
  // The clamp keeps infinite and huge coordinates within int, with room for `index + 1`. Linear
  // filtering shifts by half a texel because texel centres lie at +0.5.
  position = std::clamp(position, -0x1p30, 0x1p30) - (is_linear ? 0.5 : 0);

  const double first = std::floor(position);
  const int index = static_cast<int>(first);
  // Rounds to the nearest 1/256: an unnormalised 1.3 gives position 0.8, and 204.8 rounds to 205 /
  // 256. The weight can reach 1, which leaves everything to the second texel.
  const double weight = std::floor((position - first) * kWeightSteps + 0.5) / kWeightSteps;
  return {{Address(index, size, mode), Address(index + 1, size, mode)}, is_linear ? weight : 0};
}

// Half precision has 5 exponent and 10 fraction bits. 0x3C00 has exponent 15 and fraction 0, so it
// is 0x400 * 2^(15 - 25) = 1. Exponent 0 marks subnormals, which lack the implicit bit and use the
// scale of exponent 1.
double FromHalf(uint16_t bits) {
  const int exponent = bits >> 10 & 0x1F;
  const int fraction = bits & 0x3FF;
  double value =
      std::ldexp(exponent == 0 ? fraction : fraction + 0x400, std::max(exponent, 1) - 25);
  if (exponent == 0x1F) value = fraction == 0 ? INFINITY : NAN;
  return bits & 0x8000 ? -value : value;
}

template <typename T>
T Load(const uint8_t* bytes) {
  T value;
  // memcpy reads the value without any demand on the alignment of `bytes`.
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

template <typename T>
double ReadInteger(const uint8_t* bytes, bool normalise) {
  const double value = Load<T>(bytes);
  // Signed types reach one step further below zero: -128 / 127 is just under -1 and is raised to
  // -1.
  return normalise ? std::max(value / std::numeric_limits<T>::max(), -1.0) : value;
}

double ReadChannel(const uint8_t* bytes, const cudaChannelFormatDesc& format, bool normalise) {
  if (format.f == cudaChannelFormatKindFloat) {
    return format.x == 32 ? Load<float>(bytes) : FromHalf(Load<uint16_t>(bytes));
  }
  const bool is_signed = format.f == cudaChannelFormatKindSigned;
  switch (format.x) {
    case 8:
      return (is_signed ? ReadInteger<int8_t> : ReadInteger<uint8_t>)(bytes, normalise);
    case 16:
      return (is_signed ? ReadInteger<int16_t> : ReadInteger<uint16_t>)(bytes, normalise);
    default:
      return (is_signed ? ReadInteger<int32_t> : ReadInteger<uint32_t>)(bytes, normalise);
  }
}

}  // namespace

Texel Sample(cudaTextureObject_t texture, float x, float y, int layer) {
  const auto& [array, sampler] = *reinterpret_cast<const Texture*>(texture);
  const Neighbours columns = Locate(x, static_cast<int>(array->width), sampler, 0);
  const Neighbours rows = Locate(y, static_cast<int>(array->height), sampler, 1);
  layer = std::clamp(layer, 0, static_cast<int>(array->layers) - 1);
  const bool normalise = sampler.readMode == cudaReadModeNormalizedFloat;

  Texel sum{};
  for (const int j : {0, 1}) {
    for (const int i : {0, 1}) {
      const double weight =
          (i ? columns.weight : 1 - columns.weight) * (j ? rows.weight : 1 - rows.weight);
      // Skipped border texels add 0, so a filtered edge fades out. Skipping zero weights also
      // keeps an infinity or NaN in an unused neighbour from spoiling the sum, and leaves nearest
      // filtering with one texel.
      if (weight == 0 || columns.index[i] == kBorder || rows.index[j] == kBorder) continue;
      const uint8_t* texel =
          array->Row(rows.index[j], layer) + columns.index[i] * array->texel_bytes();
      for (int c = 0; c < array->channels; ++c) {
        sum[c] += weight * ReadChannel(texel + c * array->format.x / 8, array->format, normalise);
      }
    }
  }
  return sum;
}

void WriteSurface(cudaSurfaceObject_t surface, const void* value, size_t size, int x_bytes, int y) {
  const Array& array = *reinterpret_cast<const Surface*>(surface)->array;
  // The sign of `x_bytes` must be tested first, since adding `size` converts it to unsigned. A
  // negative `y` becomes a huge number in the cast and fails the height test.
  if (x_bytes < 0 || x_bytes + size > array.row_bytes() || static_cast<size_t>(y) >= array.height) {
    std::fprintf(stderr, "kernel wrote outside its surface, at byte %d of row %d\n", x_bytes, y);
    std::abort();
  }
  // Surface writes go to layer 0, whatever the number of layers.
  std::memcpy(array.Row(y, 0) + x_bytes, value, size);
}

}  // namespace hostcuda
