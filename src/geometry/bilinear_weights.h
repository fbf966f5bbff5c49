// The four tap weights of bilinear samples taken a vector of positions at a time, and the taps of a
// clamped axis, shared by the vector forms of the samplers at every width. They are
// SampleBilinearAt's steps, operation for operation, so that every form gives the same bits.
//
// A position (x, y) lies between the columns x0 and x0 + 1 and the rows y0 and y0 + 1. Weight w00
// belongs to the tap (x0, y0), w10 to (x0 + 1, y0), w01 to (x0, y0 + 1) and w11 to
// (x0 + 1, y0 + 1). They are taken in single precision, in the order written below; the last three
// come from w00 by sums, not by products of their own.
//
// The header includes nothing and holds only a template, so that a file built for a wider
// instruction set may use it over its own vector types without sharing code with the baseline.
#pragma once

namespace tvq::stitcher {

// V is a vector of floats of OpenCV's universal intrinsics, at any width, and I the vector of ints
// of the same width; their operators and conversion are found through their namespace. `x0` and
// `y0` are the upper-left tap's indices, `one` is 1 in every lane.
//
// The weights come back through references rather than as a struct: in the vector loops that call
// this, a returned struct was kept on the stack.
template <typename V, typename I>
[[gnu::always_inline]] inline void BilinearWeightsAt(const V& x, const V& y, const I& x0,
                                                     const I& y0, const V& one, V& w00, V& w10,
                                                     V& w01, V& w11) {
  const V a = (one - x) + v_cvt_f32(x0);
  const V b = (one - y) + v_cvt_f32(y0);
  w00 = b * a;
  w10 = b - w00;
  w01 = a - w00;
  w11 = ((one - a) - b) + w00;
}

// Brings the coordinates `v` of a clamped axis into [0, last] and gives their two taps, as
// PlaceOnAxis does: NaN and values above `last` land on it, negative values and -0 on 0. `last` is
// the axis's size - 1 as a float, `last_index` the same as an int, `zero` 0 and `one` 1 in every
// lane.
template <typename V, typename I>
[[gnu::always_inline]] inline void ClampedTapsAt(V& v, const V& last, const V& zero, const I& one,
                                                 const I& last_index, I& first, I& second) {
  v = v_select(v < last, v, last);
  v = v_select(v > zero, v, zero);
  first = v_trunc(v);
  second = v_min(first + one, last_index);
}

}  // namespace tvq::stitcher
