// The walk over the patch grid and the choice of each patch's starting vector, shared by the
// dense inverse search engines.
#pragma once

#include <algorithm>
#include <cmath>

#include "vision/flow/dis/patch_kernels.h"

namespace hqc::flow {

// One grid point of a sweep over the patch grid.
struct GridStep {
  int pass;           // even passes run forward, odd ones backward
  int is;             // grid row
  int js;             // grid column
  int dir;            // +1 forward, -1 backward
  bool row_start;     // first grid point of its row in this pass
  bool stripe_start;  // in the first grid row of the stripe in this pass
};

// Visits the grid rows [row_begin, row_end) of a `grid_width` wide grid `passes` times: even
// passes top-down and left to right, odd ones bottom-up and right to left.
template <typename Visit>
void SweepPatchGrid(int row_begin, int row_end, int grid_width, int passes, Visit&& visit) {
  for (int t = 0; t < passes; ++t) {
    const int dir = t % 2 == 0 ? 1 : -1;
    const int first_row = dir > 0 ? row_begin : row_end - 1;
    const int first_col = dir > 0 ? 0 : grid_width - 1;
    for (int is = first_row; dir > 0 ? is < row_end : is >= row_begin; is += dir) {
      for (int js = first_col; dir > 0 ? js < grid_width : js >= 0; js += dir) {
        visit(GridStep{t, is, js, dir, js == first_col, is == first_row});
      }
    }
  }
}

// The starting vector of the patch at grid index k: on pass 0 the dense flow (`ux`, `uy`) at
// `centre`, the patch's centre pixel; then the initial flow there (when `init_x` is given) and,
// with `propagate`, the neighbours one step back in the row and in the previous row of the pass,
// each taken when `cost`(u, v) is strictly lower. Returns the cost of the chosen vector, 1e10
// when neither candidate kind applies.
template <typename Cost>
float ChoosePatchStart(const GridStep& g, int k, int grid_width, int centre, const float* ux,
                       const float* uy, const float* init_x, const float* init_y, bool propagate,
                       float* sx, float* sy, Cost&& cost) {
  if (g.pass == 0) {
    sx[k] = ux[centre];
    sy[k] = uy[centre];
  }
  float best = kRejectedCost;
  if (init_x || propagate) best = cost(sx[k], sy[k]);
  const auto try_candidate = [&](float u, float v) {
    const float c = cost(u, v);
    if (c < best) {
      sx[k] = u;
      sy[k] = v;
      best = c;
    }
  };
  if (init_x) try_candidate(init_x[centre], init_y[centre]);
  if (propagate) {
    if (!g.row_start) try_candidate(sx[k - g.dir], sy[k - g.dir]);
    if (!g.stripe_start) try_candidate(sx[k - g.dir * grid_width], sy[k - g.dir * grid_width]);
  }
  return best;
}

// `value` within [lo, hi], where std::min(std::max(value, lo), hi) would pass a NaN through to
// an index: a NaN position, as an initial flow may hold, goes to lo.
inline float ClampPosition(float value, float lo, float hi) {
  return std::min(value > lo ? value : lo, hi);
}

// True when the descent moved the vector (u0, v0) to (u, v) by at most `patch_size` pixels.
inline bool WithinPatch(float u, float v, float u0, float v0, int patch_size) {
  const double du = static_cast<double>(u) - u0;
  const double dv = static_cast<double>(v) - v0;
  return std::sqrt(du * du + dv * dv) <= patch_size;
}

}  // namespace hqc::flow
