#pragma once

#include <complex>
#include <vector>

namespace tvq {

// The unnormalised forward transform of `in`, padded with zeros to a power of two of at least 8.
// Returns 0, or -1 with `out` untouched for fewer than 4 values.
int FftRadix2(const std::vector<std::complex<double>>& in, std::vector<std::complex<double>>& out);

// Moves each value to the index with its bits reversed. The length is a power of two.
void BitReversePermute(std::vector<std::complex<double>>& values);

}  // namespace tvq
