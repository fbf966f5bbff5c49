// The per-pixel steps of ratio corrected demosaicing, shared by the CPU tiles and the CUDA
// kernels. Planes hold normalised floats; offsets are (row, column); a reaches back along a line
// and b forward.
#pragma once

#include <cmath>
#include <cstddef>

#include "platform/cuda/runtime.h"

namespace hqc::isp::rcd {

// Rows of floats, `channels` per pixel, `pitch` bytes apart. Negative indices reach a margin.
struct Plane {
  __host__ __device__ float& at(int i, int j, int channel = 0) const {
    return reinterpret_cast<float*>(bytes +
                                    static_cast<ptrdiff_t>(i) * pitch)[j * channels + channel];
  }
  char* bytes;
  ptrdiff_t pitch;
  int channels;
};

__host__ __device__ inline float Lim(float x) { return x < 0 ? 0 : (x > 1 ? 1 : x); }

// The direction statistic of a line of nine samples: the centre, and a_k, b_k k steps back and
// forward.
// Grouped by the first factor of each term, so that the sums are short and independent.
__host__ __device__ inline float LinePolynomial(float c0, float a1, float b1, float a2, float b2,
                                                float a3, float b3, float a4, float b4) {
  return c0 * (38 * c0 - 18 * (a1 + b1) - 36 * (a2 + b2) + 18 * (a3 + b3) - 2 * (a4 + b4)) +
         a1 * (46 * a1 - 70 * b1 - 12 * a2 + 24 * b2 - 38 * a3 + 16 * b3 + 12 * a4 - 6 * b4) +
         b1 * (46 * b1 + 24 * a2 - 12 * b2 + 16 * a3 - 38 * b3 - 6 * a4 + 12 * b4) +
         a2 * (11 * a2 + 14 * b2 - 12 * b3 - 2 * a4 + 2 * b4) +
         b2 * (11 * b2 - 12 * a3 + 2 * a4 - 2 * b4) + a3 * (10 * a3 + 2 * b3 - 6 * a4) +
         b3 * (10 * b3 - 6 * b4) + a4 * a4 + b4 * b4;
}

// The statistic of the line through (i, j) along (di, dj).
__host__ __device__ inline float Statistic(const Plane& cfa, int i, int j, int di, int dj) {
  return LinePolynomial(cfa.at(i, j), cfa.at(i - di, j - dj), cfa.at(i + di, j + dj),
                        cfa.at(i - 2 * di, j - 2 * dj), cfa.at(i + 2 * di, j + 2 * dj),
                        cfa.at(i - 3 * di, j - 3 * dj), cfa.at(i + 3 * di, j + 3 * dj),
                        cfa.at(i - 4 * di, j - 4 * dj), cfa.at(i + 4 * di, j + 4 * dj));
}

// The shares of `count` neighbouring samples of one row at once: the same arithmetic as
// DirectionShare, laid out for the compiler to vectorise. `along` and `across` are the element
// steps of the two lines.
inline void DirectionShareRow(const float* __restrict centre, ptrdiff_t along, ptrdiff_t across,
                              int count, float epsilon_squared, float* __restrict share) {
  for (int j = 0; j < count; ++j) {
    const float* c = centre + j;
    float first = LinePolynomial(c[0], c[-along], c[along], c[-2 * along], c[2 * along],
                                 c[-3 * along], c[3 * along], c[-4 * along], c[4 * along]);
    float second = LinePolynomial(c[0], c[-across], c[across], c[-2 * across], c[2 * across],
                                  c[-3 * across], c[3 * across], c[-4 * across], c[4 * across]);
    first = first > epsilon_squared ? first : epsilon_squared;
    second = second > epsilon_squared ? second : epsilon_squared;
    share[j] = first / (first + second);
  }
}

// The share of the first line against the second: vertical against horizontal, or P against Q.
__host__ __device__ inline float DirectionShare(const Plane& cfa, int i, int j, bool diagonal,
                                                float epsilon_squared) {
  float first = diagonal ? Statistic(cfa, i, j, 1, 1) : Statistic(cfa, i, j, 1, 0);
  float second = diagonal ? Statistic(cfa, i, j, -1, 1) : Statistic(cfa, i, j, 0, 1);
  first = first > epsilon_squared ? first : epsilon_squared;
  second = second > epsilon_squared ? second : epsilon_squared;
  return first / (first + second);
}

__host__ __device__ inline float LowPass(const Plane& cfa, int i, int j) {
  return 0.125F * (cfa.at(i - 1, j) + cfa.at(i + 1, j) + cfa.at(i, j + 1) + cfa.at(i, j - 1)) +
         0.25F * cfa.at(i, j) +
         0.0625F * (cfa.at(i - 1, j - 1) + cfa.at(i - 1, j + 1) + cfa.at(i + 1, j - 1) +
                    cfa.at(i + 1, j + 1));
}

// The pixel's own share, or the mean of its diagonal neighbours' when that is more decided.
__host__ __device__ inline float Decided(const Plane& share, int i, int j) {
  const float centre = share.at(i, j);
  const float around = 0.25F * (share.at(i - 1, j - 1) + share.at(i - 1, j + 1) +
                                share.at(i + 1, j - 1) + share.at(i + 1, j + 1));
  return fabsf(0.5F - around) > fabsf(0.5F - centre) ? around : centre;
}

__host__ __device__ inline float GreenAtColour(const Plane& cfa, const Plane& dir_vh,
                                               const Plane& low_pass, int i, int j, float epsilon) {
  const float vh = Decided(dir_vh, i, j);
  const float c0 = cfa.at(i, j);
  const auto gradient = [&](int di, int dj) {
    const float near = cfa.at(i + di, j + dj), opposite = cfa.at(i - di, j - dj);
    return epsilon + fabsf(near - opposite) + fabsf(c0 - cfa.at(i + 2 * di, j + 2 * dj)) +
           fabsf(near - cfa.at(i + 3 * di, j + 3 * dj)) +
           fabsf(cfa.at(i + 2 * di, j + 2 * dj) - cfa.at(i + 4 * di, j + 4 * dj));
  };
  const float l0 = low_pass.at(i, j);
  const auto estimate = [&](int di, int dj) {
    const float l2 = low_pass.at(i + 2 * di, j + 2 * dj);
    return cfa.at(i + di, j + dj) * (1 + (l0 - l2) / (epsilon + l0 + l2));
  };
  const float n = gradient(-1, 0), s = gradient(1, 0), w = gradient(0, -1), e = gradient(0, 1);
  const float vertical = (s * estimate(-1, 0) + n * estimate(1, 0)) / (n + s);
  const float horizontal = (e * estimate(0, -1) + w * estimate(0, 1)) / (e + w);
  return Lim((1 - vh) * vertical + vh * horizontal);
}

// Red at blue or blue at red: `channel` is the missing colour's, which the diagonal neighbours
// hold.
__host__ __device__ inline float ColourAtColour(const Plane& rgb, const Plane& dir_pq, int i, int j,
                                                int channel, float epsilon) {
  const float pq = Decided(dir_pq, i, j);
  const float g0 = rgb.at(i, j, 1);
  const auto c = [&](int di, int dj) { return rgb.at(i + di, j + dj, channel); };
  const auto g = [&](int di, int dj) { return rgb.at(i + di, j + dj, 1); };
  const auto gradient = [&](int di, int dj) {
    return epsilon + fabsf(c(di, dj) - c(-di, -dj)) + fabsf(c(di, dj) - c(3 * di, 3 * dj)) +
           fabsf(g0 - g(2 * di, 2 * dj));
  };
  const auto estimate = [&](int di, int dj) { return c(di, dj) - g(di, dj); };
  const float nw = gradient(-1, -1), se = gradient(1, 1), ne = gradient(-1, 1),
              sw = gradient(1, -1);
  const float p = (se * estimate(-1, -1) + nw * estimate(1, 1)) / (nw + se);
  const float q = (sw * estimate(-1, 1) + ne * estimate(1, -1)) / (ne + sw);
  return Lim(g0 + (1 - pq) * p + pq * q);
}

// Red or blue at a green pixel, from the pixels above and below and those beside it.
__host__ __device__ inline float ColourAtGreen(const Plane& rgb, const Plane& dir_vh, int i, int j,
                                               int channel, float epsilon) {
  const float vh = Decided(dir_vh, i, j);
  const float g0 = rgb.at(i, j, 1);
  const auto c = [&](int di, int dj) { return rgb.at(i + di, j + dj, channel); };
  const auto g = [&](int di, int dj) { return rgb.at(i + di, j + dj, 1); };
  const auto gradient = [&](int di, int dj) {
    return epsilon + fabsf(g0 - g(2 * di, 2 * dj)) + fabsf(c(di, dj) - c(-di, -dj)) +
           fabsf(c(di, dj) - c(3 * di, 3 * dj));
  };
  const auto estimate = [&](int di, int dj) { return c(di, dj) - g(di, dj); };
  const float n = gradient(-1, 0), s = gradient(1, 0), w = gradient(0, -1), e = gradient(0, 1);
  const float vertical = (s * estimate(-1, 0) + n * estimate(1, 0)) / (n + s);
  const float horizontal = (e * estimate(0, -1) + w * estimate(0, 1)) / (e + w);
  return Lim(g0 + (1 - vh) * vertical + vh * horizontal);
}

}  // namespace hqc::isp::rcd
