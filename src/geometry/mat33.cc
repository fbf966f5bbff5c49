/*
 * Multiplies 3x3 matrices in place and applies axis rotations through that product: each rotation
 * reduces its angle to a sine and cosine, fills a temporary matrix and multiplies it in from the
 * right.
 */
#include "geometry/mat33.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace hqc {
namespace {

using Mat33 = std::array<float, 9>;

std::pair<float, float> SineAndCosine(float degrees) {
  constexpr float kRadiansPerDegree = 0.017453292f;
  // The remainder keeps the sign, so 725 becomes 5 and -370 becomes -10.
  const float radians = std::fmod(degrees, 360.0f) * kRadiansPerDegree;
  return {std::sin(radians), std::cos(radians)};
}

}  // namespace

void MulMat33InPlace(std::span<float, 9> m, std::span<const float, 9> n) {
  // All three columns of a row read the same entries of m, so writing into m directly would spoil
  // the later ones.
  Mat33 product;
  for (int row = 0; row < 9; row += 3) {
    for (int col = 0; col < 3; ++col) {
      product[row + col] = m[row] * n[col] + m[row + 1] * n[3 + col] + m[row + 2] * n[6 + col];
    }
  }
  std::ranges::copy(product, m.begin());
}

void RotateAroundX(float degrees, std::span<float, 9> m) {
  const auto [s, c] = SineAndCosine(degrees);
  MulMat33InPlace(m, Mat33{1, 0, 0, 0, c, -s, 0, s, c});
}

void RotateAroundY(float degrees, std::span<float, 9> m) {
  const auto [s, c] = SineAndCosine(degrees);
  MulMat33InPlace(m, Mat33{c, 0, s, 0, 1, 0, -s, 0, c});
}

void RotateAroundZ(float degrees, std::span<float, 9> m) {
  const auto [s, c] = SineAndCosine(degrees);
  MulMat33InPlace(m, Mat33{c, -s, 0, s, c, 0, 0, 0, 1});
}

}  // namespace hqc
