// The per-level patch search and densification of the FDS flow.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "vision/flow/dis/patch_kernels.h"
#include "vision/flow/dis/patch_sweep.h"
#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/inverse_search.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

// Sums of one patch's differences e (and of e times the first image's gradients) over the pixels
// that both masks allow, each e scaled by the pixel's weight when weights apply.
struct FdsSums {
  // The zero defaults matter, as the sums only ever grow from here. gx and gy stay 0 in the
  // variant without gradients.
  float sum = 0, squares = 0, gx = 0, gy = 0;
  int count = 0;
};

// Each pointer already stands at the patch's first pixel. The first image, its gradients, mask0
// and weights share i0_stride; the second image and mask1 use i1_stride. Mixing the two would read
// other pixels.
struct FdsPatch {
  const uint8_t* i0;
  const uint8_t* i1;
  const int16_t* gx;
  const int16_t* gy;
  const uint8_t* mask0;  // null without masks
  const uint8_t* mask1;
  const float* weights;  // null without weights
  float scale;           // 1 / weight sum of the patch
  int i0_stride, i1_stride, n;
  float w00, w01, w10, w11;
};

// The flag is resolved at compile time, so the distance alone does not pay for the gradient sums.
template <bool kGradient>
FdsSums AccumulateFds(const FdsPatch& p) {
  FdsSums s;
  for (int r = 0; r < p.n; ++r) {
    const uint8_t* a = p.i0 + r * p.i0_stride;
    const uint8_t* b0 = p.i1 + r * p.i1_stride;
    const uint8_t* b1 = b0 + p.i1_stride;
    for (int c = 0; c < p.n; ++c) {
      // mask1 is read at the whole-pixel position and not interpolated.
      if (p.mask0 && (!p.mask0[r * p.i0_stride + c] || !p.mask1[r * p.i1_stride + c])) continue;
      // Bilinear sample of the second image minus the first. It reads one column and one row
      // beyond the patch, which the second image's plane must provide. Samples 10, 20, 30 and 40
      // with weights of 0.25 give 25; against 20 the difference is 5.
      float e = p.w00 * b0[c] + p.w01 * b0[c + 1] + p.w10 * b1[c] + p.w11 * b1[c + 1] - a[c];
      // Weighting comes before the sums, so the squares carry the weight squared.
      if (p.weights) e *= p.scale * p.weights[r * p.i0_stride + c];
      s.sum += e;
      s.squares += e * e;
      if constexpr (kGradient) {
        s.gx += p.gx[r * p.i0_stride + c] * e;
        s.gy += p.gy[r * p.i0_stride + c] * e;
      }
      ++s.count;
    }
  }
  return s;
}

// Subtracting sum * sum / count removes the mean difference, so a constant brightness offset costs
// nothing. Differences 3 and 5 give 34 - 64 / 2 = 2.
float FdsDistance(const FdsPatch& p) {
  const FdsSums s = AccumulateFds<false>(p);
  if (p.mask0 || p.weights)
    return s.count > p.n ? s.squares - s.sum * s.sum / s.count : kRejectedCost;
  return s.squares - s.sum * s.sum / (p.n * p.n);
}

// Returns the cost and the gradient terms for the descent step. sum_x and sum_y are the patch's
// gradient sums; the subtraction takes the mean difference out of g1 and g2 just as it is taken
// out of the cost.
float FdsDistanceGradient(const FdsPatch& p, float sum_x, float sum_y, float& g1, float& g2) {
  const FdsSums s = AccumulateFds<true>(p);
  const int n = p.mask0 || p.weights ? s.count : p.n * p.n;
  // With no counted pixel the divisions below would be by zero; the zero terms give the descent
  // nothing to follow.
  if (n == 0) {
    g1 = g2 = 0;
    return kRejectedCost;
  }
  g1 = s.gx - s.sum * sum_x / n;
  g2 = s.gy - s.sum * sum_y / n;
  return s.squares - s.sum * s.sum / n;
}

}  // namespace

// Loop body for the patch search of one level. TBB copies bodies and calls them as const, so it
// keeps a pointer to the flow object, through which the costs can still be written.
class FDSFlow::PatchInverseSearch_ParBody {
 public:
  PatchInverseSearch_ParBody(FDSFlow& owner, const PatchSearchLevel& level)
      : fds(&owner), in(level) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    SearchStripes(range, fds->useSpatialPropagation, [this](int s0, int s1) { Search(s0, s1); });
  }

 private:
  void Search(int s0, int s1) const;

  FDSFlow* fds;
  PatchSearchLevel in;
};

// For each patch of the stripes s0 to s1, picks a start flow, decides whether the descent is due,
// runs it and keeps its result only if it passes the checks. A patch that is skipped or refused
// keeps its start flow.
void FDSFlow::PatchInverseSearch_ParBody::Search(int s0, int s1) const {
  const FDSFlow& d = *fds;
  const PatchSearchView s = MakePatchSearchView(d, in, s0, s1);
  const int level = in.level;
  const bool finest = level == d.finestScale;
  const int period = std::max(d.updatePeriod, 1);
  // With a period of 3, frames 0, 3 and 6 are due. Periods below 1 count as 1, which keeps the
  // remainder defined.
  const bool period_due = d.frameCount % period == 0;

  float* costs = (d.useCostTrigger || d.keepCosts) &&
                         level < static_cast<int>(d.patchCosts.size()) &&
                         !d.patchCosts[level].empty()
                     ? fds->patchCosts[level].ptr<float>()
                     : nullptr;
  // Former costs are used only if their size equals that of the current ones, since k indexes both
  // alike. Without them the cost trigger on the finest level fires on frame 0 only.
  const float* previous = costs && level < static_cast<int>(d.previousCosts.size()) &&
                                  d.previousCosts[level].size() == d.patchCosts[level].size()
                              ? d.previousCosts[level].ptr<float>()
                              : nullptr;
  const bool weighted_level =
      d.useGradientWeights && level < static_cast<int>(d.weightedRows.size());
  const std::vector<bool>* weighted_rows = weighted_level ? &d.weightedRows[level] : nullptr;
  const float* weight_plane = d.useGradientWeights &&
                                      level < static_cast<int>(d.weightPyramid.size()) &&
                                      !d.weightPyramid[level].empty()
                                  ? d.weightPyramid[level].ptr<float>()
                                  : nullptr;
  const float* weight_sum = d.weightSum.empty() ? nullptr : d.weightSum.ptr<float>();
  const std::vector<UpdateRegion>* regions =
      level < static_cast<int>(d.updateRegions.size()) ? &d.updateRegions[level] : nullptr;
  const cv::Point2f lower = d.levelLowerBounds[level];
  const cv::Point2f upper = d.levelUpperBounds[level];
  const float texture_threshold = d.levelTextureThresholds[level];
  const float change_threshold = level < static_cast<int>(d.costChangeThresholds.size())
                                     ? d.costChangeThresholds[level]
                                     : 1.0f;

  // The patch at pixel (i, j), moved by (u, v); `rejected` when a mask corner refuses it, which
  // here happens only while the masks stay out of the patch distances.
  const auto patch_at = [&](int i, int j, int k, int is, float u, float v, bool& rejected) {
    const PatchPlace place = PlacePatch(s, i, j, u, v);
    rejected = !d.maskInsidePatch && !CornersAllowed(s, place);
    FdsPatch patch;
    patch.i0 = s.i0 + place.offset0;
    patch.i1 = s.i1 + place.offset1;
    patch.gx = s.gx + place.offset0;
    patch.gy = s.gy + place.offset0;
    patch.mask0 = s.km0 ? s.km0 + place.offset0 : nullptr;
    patch.mask1 = s.km1 ? s.km1 + place.offset1 : nullptr;
    const bool weighted = weighted_rows && weight_plane &&
                          is < static_cast<int>(weighted_rows->size()) && (*weighted_rows)[is];
    patch.weights = weighted ? weight_plane + place.offset0 : nullptr;
    // Dividing by the patch's weight sum makes patches of strong and weak gradients comparable:
    // weights 2 and 6 with sum 8 scale their differences by 0.25 and 0.75. The test avoids a
    // division by zero.
    patch.scale = weighted && weight_sum && weight_sum[k] > 0 ? 1.0f / weight_sum[k] : 0.0f;
    patch.i0_stride = s.w;
    patch.i1_stride = s.w_ext;
    patch.n = s.psz;
    patch.w00 = place.w00;
    patch.w01 = place.w01;
    patch.w10 = place.w10;
    patch.w11 = place.w11;
    return patch;
  };
  // Cost of a candidate flow. The plain sum used without mean normalization takes the masks but
  // not the gradient weights.
  const auto distance = [&](int i, int j, int k, int is, float u, float v) {
    bool rejected = false;
    const FdsPatch patch = patch_at(i, j, k, is, u, v, rejected);
    if (rejected) return kRejectedCost;
    if (d.useMeanNormalization) return FdsDistance(patch);
    return computePatchSsd(patch.i0, patch.i1, patch.mask0, patch.mask1, s.w, s.w_ext, patch.w00,
                           patch.w01, patch.w10, patch.w11, s.psz);
  };
  // On a due frame the period and the cost trigger decide; on other frames the update regions do,
  // if there are any. With the trigger on, coarser levels follow the period alone and only the
  // finest level also looks at the cost growth.
  const auto descent_due = [&](int is, int js, int k, float cost) {
    bool on = d.useCostTrigger ? false : period_due;
    if (d.useCostTrigger) {
      if (finest) {
        // With a threshold of 50 and a former cost of 120, a cost of 180 starts the descent and
        // 160 does not. A rejected cost says nothing about growth and never triggers.
        if (period_due && cost < kRejectedCost && previous &&
            change_threshold < cost - previous[k]) {
          on = true;
        }
        // The first frame has no earlier costs to compare with, so it descends regardless.
        if (d.frameCount == 0) on = true;
      } else if (period_due) {
        on = true;
      }
    }
    if (period_due || d.updateRegions.empty()) return on;
    on = false;
    if (!regions) return on;
    const float cx = static_cast<float>(js * s.stride + s.psz2);
    const float cy = static_cast<float>(is * s.stride + s.psz2);
    // The first region that holds the patch centre decides, so list order matters where regions
    // overlap. Centres are in pixels of this level, hence the scaled lists.
    for (const UpdateRegion& region : *regions) {
      // The right and bottom edges are exclusive, so regions that touch do not both claim a
      // centre.
      if (cx >= region.x && cx < region.x + region.width && cy >= region.y &&
          cy < region.y + region.height) {
        // A region can be due when the frame is not: at frame 8 with updatePeriod 5, a region of
        // period 2 still descends.
        return d.frameCount % std::max(region.period, 1) == 0;
      }
    }
    return on;
  };

  SweepPatchGrid(s.row_begin, s.row_end, s.ws, in.num_iter, [&](const GridStep& g) {
    const int is = g.is;
    const PatchOrigin o = OriginOf(s, g);
    const int i = o.i;
    const int j = o.j;
    const int k = o.k;
    const float best = ChoosePatchStart(
        g, k, s.ws, o.centre, s.ux, s.uy, s.init_x, s.init_y, d.useSpatialPropagation, s.sx, s.sy,
        [&](float u, float v) { return distance(i, j, k, is, u, v); });
    // Stored before the skip below, so a patch without a descent records a cost too. A rejected
    // cost leaves the slot as it was.
    if (best < kRejectedCost && costs) costs[k] = best;
    if (!descent_due(is, g.js, k, best) || s.inner < 1) return;

    // The tensor belongs to the first image and does not change as the patch moves, so one
    // determinant serves all iterations.
    const float det = TensorDeterminant(s, k);
    const float u0 = s.sx[k];
    const float v0 = s.sy[k];
    float u = u0;
    float v = v0;
    const float prev = DescendPatch(
        s.inner, u, v,
        [&](float pu, float pv, float& e, float& g1, float& g2) {
          bool rejected = false;
          const FdsPatch patch = patch_at(i, j, k, is, pu, pv, rejected);
          // False tells the descent that the masks refuse this position, so e, g1 and g2 are not
          // set.
          if (rejected) return false;
          e = d.useMeanNormalization
                  ? FdsDistanceGradient(patch, s.sum_x[k], s.sum_y[k], g1, g2)
                  : computePatchGradient(patch.i0, patch.i1, patch.gx, patch.gy, patch.mask0,
                                         patch.mask1, s.w, s.w_ext, patch.w00, patch.w01, patch.w10,
                                         patch.w11, s.psz, g1, g2);
          return true;
        },
        [&](float g1, float g2, float& pu, float& pv) {
          // Solves the 2 x 2 system of the structure tensor for the step. With xx 4, yy 2, xy 0,
          // det 8, g1 4 and g2 2, both components drop by 1.
          pu -= (s.yy[k] * g1 - s.xy[k] * g2) / det;
          pv -= (s.xx[k] * g2 - s.xy[k] * g1) / det;
        });
    if (prev < kRejectedCost && costs) costs[k] = prev;

    bool accept = WithinPatch(u, v, u0, v0, s.psz);
    if (accept && d.useFlowBounds) {
      // Patches of weak texture are held to a range symmetric about zero that comes from the upper
      // bound alone: 20 or -20 both allow magnitudes below 20.
      if (weight_sum && d.boundLowTexture && texture_threshold > weight_sum[k]) {
        accept = std::abs(upper.x) > std::abs(u) && std::abs(upper.y) > std::abs(v);
      } else {
        // Takes the bounds in either order: 5 lies between 10 and -3. The comparison is strict, so
        // equal bounds accept nothing.
        const auto between = [](float value, float a, float b) {
          return (a < value && value < b) || (b < value && value < a);
        };
        accept = between(u, lower.x, upper.x) && between(v, lower.y, upper.y);
      }
    }
    if (accept) {
      s.sx[k] = u;
      s.sy[k] = v;
    }
  });
}

// Loop body that hands its range of stripes to DensifyLevel::Run. The mask is held by pointer and
// must outlive the loop, which it does because parallel_for returns only when all stripes are
// done.
class FDSFlow::Densification_ParBody {
 public:
  Densification_ParBody(FDSFlow& owner, const DensifyLevel& level, const cv::Mat* pixel_mask)
      : fds(&owner), in(level), mask(pixel_mask) {}

  void operator()(const tbb::blocked_range<int>& range) const { in.Run(*fds, range, mask); }

 private:
  FDSFlow* fds;
  DensifyLevel in;
  const cv::Mat* mask;
};

// Searches one level and leaves the result in sparseUx and sparseUy, which hold a single level at
// a time. gridWidth and gridHeight must already describe this level.
void FDSFlow::runPatchSearch(int level, int workers) {
  // With propagation the stripe count comes from the option and not from the workers, because the
  // split affects which neighbours a patch can learn from; tying it to threads would make results
  // vary.
  const int stripes = useSpatialPropagation ? std::max(propagationStripes, 1) : workers;
  const int passes = useSpatialPropagation ? 2 : 1;
  cv::Mat sx = FrontView(sparseUx, gridHeight, gridWidth);
  cv::Mat sy = FrontView(sparseUy, gridHeight, gridWidth);
  tbb::parallel_for(
      tbb::blocked_range<int>(0, stripes, 1),
      PatchInverseSearch_ParBody(
          *this, PatchSearchLevel(stripes, gridHeight, sx, sy, uxPyramid[level], uyPyramid[level],
                                  i0Pyramid[level], i1ExtPyramid[level], i0xPyramid[level],
                                  i0yPyramid[level], mask0Pyramid[level], mask1ExtPyramid[level],
                                  passes, level)));
}

// Turns the sparse flow into pixel flow in ux and uy. It must run after the search of the same
// level and before the next one overwrites the sparse buffers; levelHeight and the grid members
// have to match too.
void FDSFlow::densify(int level, int workers, cv::Mat& ux, cv::Mat& uy, const cv::Mat* pixel_mask) {
  const cv::Mat sx = FrontView(sparseUx, gridHeight, gridWidth);
  const cv::Mat sy = FrontView(sparseUy, gridHeight, gridWidth);
  tbb::parallel_for(tbb::blocked_range<int>(0, workers, 1),
                    Densification_ParBody(*this,
                                          DensifyLevel(workers, levelHeight, ux, uy, sx, sy,
                                                       i0Pyramid[level], i1Pyramid[level]),
                                          pixel_mask));
}

}  // namespace hqc::flow
