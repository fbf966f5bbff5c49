// The per-level patch search and densification of the FDS flow.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "vision/flow/dis/patch_kernels.h"
#include "vision/flow/dis/patch_sweep.h"
#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr float kMinDeterminant = 0.001f;

// Sums of one patch's differences e (and of e times the first image's gradients) over the pixels
// that both masks allow, each e scaled by the pixel's weight when weights apply.
struct FdsSums {
  float sum = 0, squares = 0, gx = 0, gy = 0;
  int count = 0;
};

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

template <bool kGradient>
FdsSums AccumulateFds(const FdsPatch& p) {
  FdsSums s;
  for (int r = 0; r < p.n; ++r) {
    const uint8_t* a = p.i0 + r * p.i0_stride;
    const uint8_t* b0 = p.i1 + r * p.i1_stride;
    const uint8_t* b1 = b0 + p.i1_stride;
    for (int c = 0; c < p.n; ++c) {
      if (p.mask0 && (!p.mask0[r * p.i0_stride + c] || !p.mask1[r * p.i1_stride + c])) continue;
      float e = p.w00 * b0[c] + p.w01 * b0[c + 1] + p.w10 * b1[c] + p.w11 * b1[c + 1] - a[c];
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

float FdsDistance(const FdsPatch& p) {
  const FdsSums s = AccumulateFds<false>(p);
  if (p.mask0 || p.weights)
    return s.count > p.n ? s.squares - s.sum * s.sum / s.count : kRejectedCost;
  return s.squares - s.sum * s.sum / (p.n * p.n);
}

float FdsDistanceGradient(const FdsPatch& p, float sum_x, float sum_y, float& g1, float& g2) {
  const FdsSums s = AccumulateFds<true>(p);
  const int n = p.mask0 || p.weights ? s.count : p.n * p.n;
  if (n == 0) {
    g1 = g2 = 0;
    return kRejectedCost;
  }
  g1 = s.gx - s.sum * sum_x / n;
  g2 = s.gy - s.sum * sum_y / n;
  return s.squares - s.sum * s.sum / n;
}

}  // namespace

class FDSFlow::PatchInverseSearch_ParBody {
 public:
  PatchInverseSearch_ParBody(FDSFlow& owner, int stripes, int grid_height, cv::Mat& Sx, cv::Mat& Sy,
                             const cv::Mat& Ux, const cv::Mat& Uy, const cv::Mat& I0,
                             const cv::Mat& I1ext, const cv::Mat& I0x, const cv::Mat& I0y,
                             const cv::Mat& mask0, const cv::Mat& mask1ext, int passes, int level)
      : fds(&owner),
        nstripes(stripes),
        stripe_sz(static_cast<int>(std::ceil(grid_height / static_cast<double>(stripes)))),
        hs(grid_height),
        Sx(&Sx),
        Sy(&Sy),
        Ux(&Ux),
        Uy(&Uy),
        I0(&I0),
        I1ext(&I1ext),
        I0x(&I0x),
        I0y(&I0y),
        mask0(&mask0),
        mask1ext(&mask1ext),
        num_iter(passes),
        level(level) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    if (fds->useSpatialPropagation && range.end() > range.begin() + 1) {
      for (int s = range.begin(); s < range.end(); ++s) Search(s, s + 1);
      return;
    }
    Search(range.begin(), range.end());
  }

 private:
  void Search(int s0, int s1) const;

  FDSFlow* fds;
  int nstripes;
  int stripe_sz;
  int hs;
  cv::Mat* Sx;
  cv::Mat* Sy;
  const cv::Mat* Ux;
  const cv::Mat* Uy;
  const cv::Mat* I0;
  const cv::Mat* I1ext;
  const cv::Mat* I0x;
  const cv::Mat* I0y;
  const cv::Mat* mask0;
  const cv::Mat* mask1ext;
  int num_iter;
  int level;
};

void FDSFlow::PatchInverseSearch_ParBody::Search(int s0, int s1) const {
  const FDSFlow& d = *fds;
  const int p = d.patchSize;
  const int p2 = p / 2;
  const int stride = d.patchStride;
  const int bsz = d.borderSize;
  const int w = d.levelWidth;
  const int h = d.levelHeight;
  const int ws = d.gridWidth;
  const int w_ext = w + 2 * bsz;
  const bool finest = level == d.finestScale;
  const int period = std::max(d.updatePeriod, 1);
  const bool period_due = d.frameCount % period == 0;

  float* costs = (d.useCostTrigger || d.keepCosts) &&
                         level < static_cast<int>(d.patchCosts.size()) &&
                         !d.patchCosts[level].empty()
                     ? fds->patchCosts[level].ptr<float>()
                     : nullptr;
  const float* previous = costs && level < static_cast<int>(d.previousCosts.size()) &&
                                  d.previousCosts[level].size() == d.patchCosts[level].size()
                              ? d.previousCosts[level].ptr<float>()
                              : nullptr;
  const bool masks = !mask0->empty() && !mask1ext->empty();
  const uint8_t* m0 = masks ? mask0->ptr<uint8_t>() : nullptr;
  const uint8_t* m1 = masks ? mask1ext->ptr<uint8_t>() : nullptr;
  const bool kernel_masks = masks && d.maskInsidePatch;
  const bool initial = !d.initialUxPyramid.empty() &&
                       level < static_cast<int>(d.initialUxPyramid.size()) &&
                       !d.initialUxPyramid[level].empty() && !d.initialUyPyramid[level].empty();
  const float* init_x = initial ? d.initialUxPyramid[level].ptr<float>() : nullptr;
  const float* init_y = initial ? d.initialUyPyramid[level].ptr<float>() : nullptr;
  const int inner =
      static_cast<int>(std::floor(d.gradDescentIterations / static_cast<float>(num_iter)));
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

  const float lo = static_cast<float>(bsz - p + 1);
  const float hi_i = static_cast<float>(bsz + h - 1);
  const float hi_j = static_cast<float>(bsz + w - 1);
  const uint8_t* i0 = I0->ptr<uint8_t>();
  const uint8_t* i1 = I1ext->ptr<uint8_t>();
  const int16_t* gx = I0x->ptr<int16_t>();
  const int16_t* gy = I0y->ptr<int16_t>();
  float* sx = Sx->ptr<float>();
  float* sy = Sy->ptr<float>();
  const float* ux = Ux->ptr<float>();
  const float* uy = Uy->ptr<float>();
  const float* xx = d.sumXX.ptr<float>();
  const float* yy = d.sumYY.ptr<float>();
  const float* xy = d.sumXY.ptr<float>();
  const float* sum_x = d.sumX.ptr<float>();
  const float* sum_y = d.sumY.ptr<float>();

  // The patch at pixel (i, j), moved by (u, v); `rejected` when a mask corner refuses it.
  const auto patch_at = [&](int i, int j, int k, int is, float u, float v, bool& rejected) {
    const float y1 = std::min(std::max(i + v + bsz, lo), hi_i);
    const float x1 = std::min(std::max(j + u + bsz, lo), hi_j);
    const float dy = y1 - std::floor(y1);
    const float dx = x1 - std::floor(x1);
    const int offset0 = i * w + j;
    const int offset1 = static_cast<int>(y1) * w_ext + static_cast<int>(x1);
    rejected = masks && !d.maskInsidePatch && (!m0[offset0] || !m1[offset1]);
    FdsPatch patch;
    patch.i0 = i0 + offset0;
    patch.i1 = i1 + offset1;
    patch.gx = gx + offset0;
    patch.gy = gy + offset0;
    patch.mask0 = kernel_masks ? m0 + offset0 : nullptr;
    patch.mask1 = kernel_masks ? m1 + offset1 : nullptr;
    const bool weighted = weighted_rows && weight_plane &&
                          is < static_cast<int>(weighted_rows->size()) && (*weighted_rows)[is];
    patch.weights = weighted ? weight_plane + offset0 : nullptr;
    patch.scale = weighted && weight_sum && weight_sum[k] > 0 ? 1.0f / weight_sum[k] : 0.0f;
    patch.i0_stride = w;
    patch.i1_stride = w_ext;
    patch.n = p;
    patch.w00 = (1 - dy) * (1 - dx);
    patch.w01 = (1 - dy) * dx;
    patch.w10 = dy * (1 - dx);
    patch.w11 = dy * dx;
    return patch;
  };
  const auto distance = [&](int i, int j, int k, int is, float u, float v) {
    bool rejected = false;
    const FdsPatch patch = patch_at(i, j, k, is, u, v, rejected);
    if (rejected) return kRejectedCost;
    if (d.useMeanNormalization) return FdsDistance(patch);
    return computePatchSsd(patch.i0, patch.i1, patch.mask0, patch.mask1, w, w_ext, patch.w00,
                           patch.w01, patch.w10, patch.w11, p);
  };
  const auto descent_due = [&](int is, int js, int k, float cost) {
    bool on = d.useCostTrigger ? false : period_due;
    if (d.useCostTrigger) {
      if (finest) {
        if (period_due && cost < kRejectedCost && previous &&
            change_threshold < cost - previous[k]) {
          on = true;
        }
        if (d.frameCount == 0) on = true;
      } else if (period_due) {
        on = true;
      }
    }
    if (period_due || d.updateRegions.empty()) return on;
    on = false;
    if (!regions) return on;
    const float cx = static_cast<float>(js * stride + p2);
    const float cy = static_cast<float>(is * stride + p2);
    for (const UpdateRegion& region : *regions) {
      if (cx >= region.x && cx < region.x + region.width && cy >= region.y &&
          cy < region.y + region.height) {
        return d.frameCount % std::max(region.period, 1) == 0;
      }
    }
    return on;
  };

  const int row_begin = std::min(s0 * stripe_sz, hs);
  const int row_end = std::min(s1 * stripe_sz, hs);
  SweepPatchGrid(row_begin, row_end, ws, num_iter, [&](const GridStep& g) {
    const int is = g.is;
    const int js = g.js;
    const int i = is * stride;
    const int j = js * stride;
    const int k = is * ws + js;
    const float best = ChoosePatchStart(
        g, k, ws, (i + p2) * w + j + p2, ux, uy, init_x, init_y, d.useSpatialPropagation, sx, sy,
        [&](float u, float v) { return distance(i, j, k, is, u, v); });
    if (best < kRejectedCost && costs) costs[k] = best;
    if (!descent_due(is, js, k, best) || inner < 1) return;

    float det = xx[k] * yy[k] - xy[k] * xy[k];
    if (std::abs(det) < kMinDeterminant) det = kMinDeterminant;
    const float u0 = sx[k];
    const float v0 = sy[k];
    float u = u0;
    float v = v0;
    float prev = kRejectedCost;
    for (int step = 0; step < inner; ++step) {
      bool rejected = false;
      const FdsPatch patch = patch_at(i, j, k, is, u, v, rejected);
      if (rejected) break;
      float g1 = 0;
      float g2 = 0;
      const float e = d.useMeanNormalization
                          ? FdsDistanceGradient(patch, sum_x[k], sum_y[k], g1, g2)
                          : computePatchGradient(patch.i0, patch.i1, patch.gx, patch.gy,
                                                 patch.mask0, patch.mask1, w, w_ext, patch.w00,
                                                 patch.w01, patch.w10, patch.w11, p, g1, g2);
      u -= (yy[k] * g1 - xy[k] * g2) / det;
      v -= (xx[k] * g2 - xy[k] * g1) / det;
      if (e >= prev) break;
      prev = e;
    }
    if (prev < kRejectedCost && costs) costs[k] = prev;

    bool accept = WithinPatch(u, v, u0, v0, p);
    if (accept && d.useFlowBounds) {
      if (weight_sum && d.boundLowTexture && texture_threshold > weight_sum[k]) {
        accept = std::abs(upper.x) > std::abs(u) && std::abs(upper.y) > std::abs(v);
      } else {
        const auto between = [](float value, float a, float b) {
          return (a < value && value < b) || (b < value && value < a);
        };
        accept = between(u, lower.x, upper.x) && between(v, lower.y, upper.y);
      }
    }
    if (accept) {
      sx[k] = u;
      sy[k] = v;
    }
  });
}

class FDSFlow::Densification_ParBody {
 public:
  Densification_ParBody(FDSFlow& owner, int stripes, int level_height, cv::Mat& Ux, cv::Mat& Uy,
                        const cv::Mat& Sx, const cv::Mat& Sy, const cv::Mat& I0, const cv::Mat& I1,
                        const cv::Mat* pixel_mask)
      : fds(&owner),
        nstripes(stripes),
        stripe_sz(static_cast<int>(std::ceil(level_height / static_cast<double>(stripes)))),
        h(level_height),
        Ux(&Ux),
        Uy(&Uy),
        Sx(&Sx),
        Sy(&Sy),
        I0(&I0),
        I1(&I1),
        mask(pixel_mask) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    const FDSFlow& d = *fds;
    DensifyRows(d.patchSize, d.patchStride, d.levelWidth, h, d.gridWidth,
                std::min(range.begin() * stripe_sz, h), std::min(range.end() * stripe_sz, h),
                Sx->ptr<float>(), Sy->ptr<float>(), *I0, *I1, mask, *Ux, *Uy);
  }

 private:
  FDSFlow* fds;
  int nstripes;
  int stripe_sz;
  int h;
  cv::Mat* Ux;
  cv::Mat* Uy;
  const cv::Mat* Sx;
  const cv::Mat* Sy;
  const cv::Mat* I0;
  const cv::Mat* I1;
  const cv::Mat* mask;
};

void FDSFlow::runPatchSearch(int level, int workers) {
  const int stripes = useSpatialPropagation ? std::max(propagationStripes, 1) : workers;
  const int passes = useSpatialPropagation ? 2 : 1;
  cv::Mat sx(gridHeight, gridWidth, CV_32F, sparseUx.ptr<float>());
  cv::Mat sy(gridHeight, gridWidth, CV_32F, sparseUy.ptr<float>());
  tbb::parallel_for(tbb::blocked_range<int>(0, stripes, 1),
                    PatchInverseSearch_ParBody(
                        *this, stripes, gridHeight, sx, sy, uxPyramid[level], uyPyramid[level],
                        i0Pyramid[level], i1ExtPyramid[level], i0xPyramid[level], i0yPyramid[level],
                        mask0Pyramid[level], mask1ExtPyramid[level], passes, level));
}

void FDSFlow::densify(int level, int workers, cv::Mat& ux, cv::Mat& uy, const cv::Mat* pixel_mask) {
  cv::Mat sx(gridHeight, gridWidth, CV_32F, sparseUx.ptr<float>());
  cv::Mat sy(gridHeight, gridWidth, CV_32F, sparseUy.ptr<float>());
  tbb::parallel_for(tbb::blocked_range<int>(0, workers, 1),
                    Densification_ParBody(*this, workers, levelHeight, ux, uy, sx, sy,
                                          i0Pyramid[level], i1Pyramid[level], pixel_mask));
}

}  // namespace hqc::flow
