// The normalised correlation coefficients of a single-channel result row, several positions at a
// time, shared by the vector forms of the matcher at every width. They take the scalar form's
// double operations in the same order, so that every form gives the same scores:
//
//   s = window sum, q = window sum of squares, m2 = (s * s) * inv_area, num = corr - s * mean,
//   d = max(q - m2, 0), t = d <= min(0.5, eps * q) ? 0 : sqrt(d) * norm,
//   score = |num| < t ? num / t : |num| < t * 1.125 ? (num > 0 ? 1 : -1) : 0.
//
// with eps = 1.1920928955078125e-6. The sums come from 32-bit tables whose entries wrap modulo
// 2^32; a window sum is taken in the same arithmetic and converted to double as an unsigned value.
//
// The header includes nothing and holds only templates, so that a file built for a wider
// instruction set may use them over its own vector types without sharing code with the baseline.
#pragma once

namespace tvq::internal {

// L names one width of OpenCV's universal intrinsics through three static members:
//   Doubles(x)    a vector of doubles with x in every lane;
//   Unsigneds(x)  a vector of unsigned 32-bit lanes with x in every lane;
//   LoadLow(p)    as many floats or unsigned values from p as Doubles has lanes, in the low half.
// The operators and the other intrinsics are found through the vector types' namespace.

// The window sums at the positions j, j + 1, ... from the rows of a table at the window's top and
// bottom, as doubles.
template <typename L>
[[gnu::always_inline]] inline auto WindowSumsAt(const unsigned* top, const unsigned* bottom, int j,
                                                int width) {
  const auto s = L::LoadLow(top + j) - L::LoadLow(top + j + width) - L::LoadLow(bottom + j) +
                 L::LoadLow(bottom + j + width);
  // Unsigned to double, exactly: flip the sign bit, convert as signed, add 2^31 back.
  const auto flipped = v_reinterpret_as_s32(s ^ L::Unsigneds(0x80000000u));
  return v_cvt_f64(flipped) + L::Doubles(2147483648.0);
}

// Scores the positions [first, n) of a row whose `out` holds the correlations, n the last position
// up to `cols` that ends a whole vector, and returns n. `width` is the template's.
template <typename L>
[[gnu::always_inline]] inline int ScoreCcoeffNormedPositions(
    float* out, const unsigned* sum_top, const unsigned* sum_bottom, const unsigned* sq_top,
    const unsigned* sq_bottom, int width, int first, int cols, double mean_value,
    double inv_area_value, double norm_value) {
  using D = decltype(L::Doubles(0.0));
  const D mean = L::Doubles(mean_value);
  const D inv_area = L::Doubles(inv_area_value);
  const D norm = L::Doubles(norm_value);
  const D zero = L::Doubles(0.0);
  const D one = L::Doubles(1.0);
  const D minus_one = L::Doubles(-1.0);
  const D half = L::Doubles(0.5);
  const D eps = L::Doubles(1.1920928955078125e-6);
  const D near = L::Doubles(1.125);
  int j = first;
  for (; j + D::nlanes <= cols; j += D::nlanes) {
    D num = v_cvt_f64(L::LoadLow(out + j));
    const D s = WindowSumsAt<L>(sum_top, sum_bottom, j, width);
    const D m2 = (s * s) * inv_area;
    num = num - s * mean;
    const D q = WindowSumsAt<L>(sq_top, sq_bottom, j, width);
    const D diff = q - m2;
    const D d = v_select(diff < zero, zero, diff);
    const D scaled = eps * q;
    const D floor = v_select(scaled < half, scaled, half);
    const D t = v_select(d <= floor, zero, v_sqrt(d) * norm);
    const D a = v_abs(num);
    const D sign = v_select(num > zero, one, minus_one);
    const D value = v_select(a < t, num / t, v_select(a < t * near, sign, zero));
    v_store_low(out + j, v_cvt_f32(value));
  }
  return j;
}

}  // namespace tvq::internal
