// Single-precision 3x3 matrices, stored row by row, as the blenders and their kernels use them.
#pragma once

#include <span>

namespace hqc {

// m = m * n. The two may be the same matrix.
void MulMat33InPlace(std::span<float, 9> m, std::span<const float, 9> n);

// m = m * R, with R the right-handed rotation about the axis.
void RotateAroundX(float degrees, std::span<float, 9> m);
void RotateAroundY(float degrees, std::span<float, 9> m);
void RotateAroundZ(float degrees, std::span<float, 9> m);

}  // namespace hqc
