/*
 * Transforms a series with the iterative radix-2 method: a zero-padded copy is put in bit-reversed
 * order, then butterflies merge blocks of doubling size in place.
 */
#include "stabilizer/filter/fft.h"

#include <algorithm>
#include <bit>

#include "geometry/angles.h"

namespace tvq {

using Complex = std::complex<double>;

int FftRadix2(const std::vector<Complex>& in, std::vector<Complex>& out) {
  constexpr size_t kFewestInputs = 4;
  constexpr size_t kShortestTransform = 8;
  if (in.size() < kFewestInputs) return -1;
  out = in;
  out.resize(std::max(kShortestTransform, std::bit_ceil(out.size())));
  BitReversePermute(out);
  for (size_t half = 1; half < out.size(); half *= 2) {
    const Complex step = std::polar(1.0, -kPi / static_cast<double>(half));
    for (size_t block = 0; block < out.size(); block += 2 * half) {
      Complex twiddle = 1;
      for (size_t k = block; k < block + half; ++k, twiddle *= step) {
        // Kept in a temporary because both outputs need it and the old out[k]; out[k] must
        // therefore be updated last.
        const Complex odd = twiddle * out[k + half];
        out[k + half] = out[k] - odd;
        out[k] += odd;
      }
    }
  }
  return 0;
}

void BitReversePermute(std::vector<Complex>& values) {
  size_t reversed = values.size() / 2;
  for (size_t i = 1; i + 1 < values.size(); ++i) {
    if (i < reversed) std::swap(values[i], values[reversed]);
    // Adds one to `reversed` with the carry running down from the top bit. For length 8 it goes 4,
    // 2, 6.
    size_t bit = values.size() / 2;
    for (; bit > 0 && reversed >= bit; bit /= 2) reversed -= bit;
    reversed += bit;
  }
}

}  // namespace tvq
