// The steps that both dense inverse search engines (the plain one and the FDS form for stitched
// seams) run alike: the state of their parallel loop bodies, where a patch search reads, the
// displaced patch and its gradient descent, and the per-level bookkeeping of pyramids, buffers
// and refinement. The templates take the engine itself, whose settings and level state both
// engines keep under the same member names; what differs between them stays in their own files.
#pragma once

#include <tbb/blocked_range.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "vision/flow/check.h"
#include "vision/flow/dis/patch_kernels.h"
#include "vision/flow/dis/patch_sweep.h"
#include "vision/flow/levels.h"
#include "vision/flow/refine/variational_refinement.h"

namespace hqc::flow {

// One refinement object for each of the levels 0 to 9.
inline constexpr int kRefinerCount = 10;
// The smallest |determinant| of a patch's structure tensor; flatter patches use it instead.
inline constexpr float kMinDeterminant = 0.001f;
// The weight that the computed flow keeps where the confidence map does not trust it; the
// reference flow takes the rest.
inline constexpr float kUntrustedWeight = 0.02f;

// Rows [0, rows) of a parallel loop in `nstripes` stripes of `stripe_sz` = ceil(rows / nstripes)
// rows; stripe s starts at Begin(s), so the last stripes may be short or empty.
struct StripeRows {
  StripeRows(int count, int row_count)
      : nstripes(count),
        stripe_sz(static_cast<int>(std::ceil(row_count / static_cast<double>(count)))),
        rows(row_count) {}
  int Begin(int stripe) const { return std::min(stripe * stripe_sz, rows); }

  int nstripes;
  int stripe_sz;
  int rows;
};

// What one level's patch search reads and writes, held by both engines' search bodies: stripes of
// grid rows, the patch flow (written), the level's dense flow, images, gradients and masks (the
// second image and its mask bordered), the number of sweeps and the level.
struct PatchSearchLevel {
  PatchSearchLevel(int stripe_count, int grid_height, cv::Mat& sx, cv::Mat& sy, const cv::Mat& ux,
                   const cv::Mat& uy, const cv::Mat& i0, const cv::Mat& i1ext, const cv::Mat& i0x,
                   const cv::Mat& i0y, const cv::Mat& m0, const cv::Mat& m1ext, int sweeps,
                   int level_index)
      : stripes(stripe_count, grid_height),
        Sx(&sx),
        Sy(&sy),
        Ux(&ux),
        Uy(&uy),
        I0(&i0),
        I1ext(&i1ext),
        I0x(&i0x),
        I0y(&i0y),
        mask0(&m0),
        mask1ext(&m1ext),
        num_iter(sweeps),
        level(level_index) {}

  StripeRows stripes;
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

// What one level's densification reads and writes, held by both engines' densification bodies:
// stripes of pixel rows, the dense flow (written), the patch flow and both images without border.
struct DensifyLevel {
  DensifyLevel(int stripe_count, int level_height, cv::Mat& ux, cv::Mat& uy, const cv::Mat& sx,
               const cv::Mat& sy, const cv::Mat& i0, const cv::Mat& i1)
      : stripes(stripe_count, level_height), Ux(&ux), Uy(&uy), Sx(&sx), Sy(&sy), I0(&i0), I1(&i1) {}

  // Densifies the rows of `range`'s stripes, skipping pixels where `pixel_mask` is zero.
  template <typename Engine>
  void Run(const Engine& e, const tbb::blocked_range<int>& range, const cv::Mat* pixel_mask) const {
    DensifyRows(e.patchSize, e.patchStride, e.levelWidth, stripes.rows, e.gridWidth,
                stripes.Begin(range.begin()), stripes.Begin(range.end()), Sx->ptr<float>(),
                Sy->ptr<float>(), *I0, *I1, pixel_mask, *Ux, *Uy);
  }

  StripeRows stripes;
  cv::Mat* Ux;
  cv::Mat* Uy;
  const cv::Mat* Sx;
  const cv::Mat* Sy;
  const cv::Mat* I0;
  const cv::Mat* I1;
};

// Calls `search`(s0, s1) for the stripes of `range`; with spatial propagation once per stripe, in
// order, so that vectors spread only within a stripe whatever range the scheduler hands over.
template <typename Search>
void SearchStripes(const tbb::blocked_range<int>& range, bool propagate, Search&& search) {
  if (propagate && range.end() > range.begin() + 1) {
    for (int s = range.begin(); s < range.end(); ++s) search(s, s + 1);
    return;
  }
  search(range.begin(), range.end());
}

// Where the patch search of stripes [s0, s1) of a level reads and writes, as plain pointers into
// the engine's level buffers; rows of the second image and its mask have the bordered width.
struct PatchSearchView {
  int psz, psz2, stride, bsz, w, h, ws, w_ext;
  int inner;               // descent steps per sweep
  int row_begin, row_end;  // grid rows of the stripes
  const uint8_t* m0;       // both masks, or both null
  const uint8_t* m1;
  const uint8_t* km0;  // the masks again when the patch costs use them, else null
  const uint8_t* km1;
  const float* init_x;  // the level's initial flow, or null
  const float* init_y;
  float lo, hi_i, hi_j;  // limits of the displaced patch corner in the bordered image
  const uint8_t* i0;
  const uint8_t* i1;
  const int16_t* gx;
  const int16_t* gy;
  float* sx;
  float* sy;
  const float* ux;
  const float* uy;
  const float* xx;
  const float* yy;
  const float* xy;
  const float* sum_x;
  const float* sum_y;
};

template <typename Engine>
PatchSearchView MakePatchSearchView(const Engine& d, const PatchSearchLevel& in, int s0, int s1) {
  PatchSearchView v;
  v.psz = d.patchSize;
  v.psz2 = v.psz / 2;
  v.stride = d.patchStride;
  v.bsz = d.borderSize;
  v.w = d.levelWidth;
  v.h = d.levelHeight;
  v.ws = d.gridWidth;
  v.w_ext = v.w + 2 * v.bsz;
  v.inner = static_cast<int>(std::floor(d.gradDescentIterations / static_cast<float>(in.num_iter)));
  v.row_begin = in.stripes.Begin(s0);
  v.row_end = in.stripes.Begin(s1);
  const bool masks = !in.mask0->empty() && !in.mask1ext->empty();
  v.m0 = masks ? in.mask0->ptr<uint8_t>() : nullptr;
  v.m1 = masks ? in.mask1ext->ptr<uint8_t>() : nullptr;
  v.km0 = d.maskInsidePatch ? v.m0 : nullptr;
  v.km1 = d.maskInsidePatch ? v.m1 : nullptr;
  const int level = in.level;
  const bool initial = level < static_cast<int>(d.initialUxPyramid.size()) &&
                       !d.initialUxPyramid[level].empty() && !d.initialUyPyramid[level].empty();
  v.init_x = initial ? d.initialUxPyramid[level].template ptr<float>() : nullptr;
  v.init_y = initial ? d.initialUyPyramid[level].template ptr<float>() : nullptr;
  v.lo = static_cast<float>(v.bsz - v.psz + 1);
  v.hi_i = static_cast<float>(v.bsz + v.h - 1);
  v.hi_j = static_cast<float>(v.bsz + v.w - 1);
  v.i0 = in.I0->ptr<uint8_t>();
  v.i1 = in.I1ext->ptr<uint8_t>();
  v.gx = in.I0x->ptr<int16_t>();
  v.gy = in.I0y->ptr<int16_t>();
  v.sx = in.Sx->ptr<float>();
  v.sy = in.Sy->ptr<float>();
  v.ux = in.Ux->ptr<float>();
  v.uy = in.Uy->ptr<float>();
  v.xx = d.sumXX.template ptr<float>();
  v.yy = d.sumYY.template ptr<float>();
  v.xy = d.sumXY.template ptr<float>();
  v.sum_x = d.sumX.template ptr<float>();
  v.sum_y = d.sumY.template ptr<float>();
  return v;
}

// The patch of grid point (is, js): its top-left pixel (i, j), its grid index k and the index of
// its centre pixel in the level's dense planes.
struct PatchOrigin {
  int i, j, k, centre;
};

inline PatchOrigin OriginOf(const PatchSearchView& s, const GridStep& g) {
  const int i = g.is * s.stride;
  const int j = g.js * s.stride;
  return {i, j, g.is * s.ws + g.js, (i + s.psz2) * s.w + j + s.psz2};
}

// The patch at (i, j) moved by (u, v): its top-left corner (i1, j1) in the bordered second image,
// clamped so that the patch and its bilinear footprint stay inside the border, the weights of the
// footprint's four pixels, and the offsets of both top-left pixels.
struct PatchPlace {
  float i1, j1, w00, w01, w10, w11;
  int offset0, offset1;
};

inline PatchPlace PlacePatch(const PatchSearchView& s, int i, int j, float u, float v) {
  PatchPlace p;
  p.i1 = ClampPosition(i + v + s.bsz, s.lo, s.hi_i);
  p.j1 = ClampPosition(j + u + s.bsz, s.lo, s.hi_j);
  const float di = p.i1 - std::floor(p.i1);
  const float dj = p.j1 - std::floor(p.j1);
  p.w00 = (1 - di) * (1 - dj);
  p.w01 = (1 - di) * dj;
  p.w10 = di * (1 - dj);
  p.w11 = di * dj;
  p.offset0 = i * s.w + j;
  p.offset1 = static_cast<int>(p.i1) * s.w_ext + static_cast<int>(p.j1);
  return p;
}

// True without masks, or when both masks allow the patch's two top-left corners.
inline bool CornersAllowed(const PatchSearchView& s, const PatchPlace& p) {
  return !s.m0 || (s.m0[p.offset0] != 0 && s.m1[p.offset1] != 0);
}

// Gradient descent of the vector (u, v), at most `inner` steps. Each step asks `gradient`(u, v,
// cost, g1, g2) for the patch cost and its gradient, which returns false when the masks refuse
// the patch and so ends the descent unchanged; `step`(g1, g2, u, v) moves the vector, and the
// descent ends after the first step whose cost did not fall. Returns the last cost that fell,
// 1e10 when none did.
template <typename Gradient, typename Step>
float DescendPatch(int inner, float& u, float& v, Gradient&& gradient, Step&& step) {
  float prev = kRejectedCost;
  for (int n = 0; n < inner; ++n) {
    float cost = 0;
    float g1 = 0;
    float g2 = 0;
    if (!gradient(u, v, cost, g1, g2)) break;
    step(g1, g2, u, v);
    if (cost >= prev) break;
    prev = cost;
  }
  return prev;
}

// The determinant of the patch's structure tensor, kept away from zero.
inline float TensorDeterminant(const PatchSearchView& s, int k) {
  const float det = s.xx[k] * s.yy[k] - s.xy[k] * s.xy[k];
  return std::abs(det) < kMinDeterminant ? kMinDeterminant : det;
}

// A `rows` x `cols` continuous view of the front of `buffer`, a buffer of the finest level that
// a coarser level reuses.
inline cv::Mat FrontView(cv::Mat& buffer, int rows, int cols) {
  return cv::Mat(rows, cols, CV_32F, buffer.ptr<float>());
}

// Makes the ten refinement objects when `refiners` is empty (after construction or a release).
void MakeRefiners(std::vector<std::shared_ptr<VariationalRefinement>>& refiners);

// Steps of the level bookkeeping below that need no engine.
void ResizeArea(const cv::Mat& from, cv::Size size, cv::Mat& to);
// `to` = `from` with `border` pixels replicated on every side.
void AddBorder(const cv::Mat& from, int border, cv::Mat& to);
cv::Mat LevelGradients(const cv::Mat& image, const cv::Mat& mask0, cv::Mat& gx, cv::Mat& gy);
void ConfigureRefiner(VariationalRefinement& refiner, float alpha, float delta, float gamma,
                      int iterations);
// `x` and `y` = the two `planes` resized bilinearly to `size` and divided by the level's scale.
void ScaleFlowToLevel(const cv::Mat* planes, cv::Size size, float scale, cv::Mat& x, cv::Mat& y);
void DoubleOntoFinerLevel(std::vector<cv::Mat>& ux, std::vector<cv::Mat>& uy, int level);
// `out` = the planes (ux, uy) of level `level` merged through `merged`, resized bilinearly to
// `out`'s size and multiplied by 2^level.
void WriteFullFlow(const cv::Mat& ux, const cv::Mat& uy, int level, cv::Mat& merged, cv::Mat& out);
// Pulls rows of (ux, uy) toward (ref_x, ref_y) where `confidence` is zero: weight
// kUntrustedWeight for the computed flow there, 1 elsewhere.
void BlendTowardReference(const cv::Mat& confidence, const cv::Mat& ref_x, const cv::Mat& ref_y,
                          int width, int height, cv::Mat& ux, cv::Mat& uy);

// Chooses the engine's scales for an image of `size` and keeps them in its settings.
template <typename Engine>
void ChooseEngineScales(Engine& e, cv::Size size, const char* function) {
  // Below these the level sizes and the patch grid would divide by zero or index before the
  // pyramid.
  HQC_FLOW_CHECK(e.finestScale >= 0, function);
  HQC_FLOW_CHECK(e.patchStride >= 1, function);
  // The scales divide by the patch size, which the stride may not exceed in any case.
  HQC_FLOW_CHECK(e.patchSize >= 1, function);
  ScaleChoice choice{e.finestScale, e.coarsestScale, e.patchSize};
  ChooseScales(size, e.maxCoarsestScale, choice, function);
  e.finestScale = choice.finest;
  e.coarsestScale = choice.coarsest;
  e.patchSize = choice.patch_size;
  // The grid of a level fits the sparse buffers only with strides up to the patch size, and the
  // patch kernels read up to a patch beyond a clamped corner, which the border must hold; the
  // small-image rule may enlarge the patch, and the settings are public members.
  HQC_FLOW_CHECK(e.patchStride <= e.patchSize, function);
  e.borderSize = std::max(e.borderSize, e.patchSize);
}

// The presets of both engines' factories: 0 fast (no refinement), 1 medium, 2 fine; any other
// value keeps the defaults. Every preset uses 8 pixel patches, within the border.
template <typename Engine>
void ApplyPreset(Engine& e, int preset) {
  struct Preset {
    int finest, stride, descent, refinement;
  };
  static constexpr Preset kPresets[] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};
  constexpr int kPatchSize = 8;
  e.patchSize = kPatchSize;
  e.borderSize = std::max(e.borderSize, kPatchSize);
  if (preset < 0 || preset >= static_cast<int>(std::size(kPresets))) return;
  const Preset& p = kPresets[preset];
  e.finestScale = p.finest;
  e.patchStride = p.stride;
  e.gradDescentIterations = p.descent;
  e.refinementIterations = p.refinement;
}

// The level state of `level`: its size and its patch grid.
template <typename Engine>
void SetLevel(Engine& e, int level) {
  e.levelWidth = e.i0Pyramid[level].cols;
  e.levelHeight = e.i0Pyramid[level].rows;
  e.gridWidth = GridCount(e.levelWidth, e.patchSize, e.patchStride);
  e.gridHeight = GridCount(e.levelHeight, e.patchSize, e.patchStride);
}

// Gives every per-level pyramid of images, gradients, flows and masks `levels` entries.
template <typename Engine>
void ResizeLevelPyramids(Engine& e, int levels) {
  for (auto* pyramid :
       {&e.i0Pyramid, &e.i1Pyramid, &e.i1ExtPyramid, &e.i0xPyramid, &e.i0yPyramid, &e.uxPyramid,
        &e.uyPyramid, &e.mask0Pyramid, &e.mask1Pyramid, &e.mask1ExtPyramid}) {
    pyramid->resize(levels);
  }
}

// The buffers that the finest level of `size` allocates and coarser levels reuse: the patch flow
// and patch sums on a (rows / stride) x (cols / stride) grid, their row sums, the merged flow.
template <typename Engine>
void CreateFinestBuffers(Engine& e, cv::Size size) {
  const cv::Size grid(size.width / e.patchStride, size.height / e.patchStride);
  for (cv::Mat* m : {&e.sparseUx, &e.sparseUy, &e.sumXX, &e.sumYY, &e.sumXY, &e.sumX, &e.sumY}) {
    m->create(grid, CV_32F);
  }
  for (cv::Mat* m : {&e.rowXX, &e.rowYY, &e.rowXY, &e.rowX, &e.rowY}) {
    m->create(size.height, size.width / e.patchStride, CV_32F);
  }
  e.mergedFlow.create(size, CV_32FC2);
}

// The patch sums of `level` through their row sums, with those of `weights` into `weight_rows`
// and `weight_sums` when all three are given.
template <typename Engine>
void ComputePatchSums(Engine& e, int level, const cv::Mat* weights, cv::Mat* weight_rows,
                      cv::Mat* weight_sums) {
  float* rows[] = {
      e.rowXX.template ptr<float>(), e.rowYY.template ptr<float>(),
      e.rowXY.template ptr<float>(), e.rowX.template ptr<float>(),
      e.rowY.template ptr<float>(),  weight_rows ? weight_rows->ptr<float>() : nullptr};
  float* sums[] = {
      e.sumXX.template ptr<float>(), e.sumYY.template ptr<float>(),
      e.sumXY.template ptr<float>(), e.sumX.template ptr<float>(),
      e.sumY.template ptr<float>(),  weight_sums ? weight_sums->ptr<float>() : nullptr};
  StructureTensorSums(e.patchSize, e.patchStride, e.i0xPyramid[level], e.i0yPyramid[level], weights,
                      e.gridWidth, e.gridHeight, rows, sums);
}

// Both images of `level` (of `size`): the inputs at the finest level, the finer level above it.
template <typename Engine>
void ResizeImageLevel(Engine& e, const cv::Mat& I0, const cv::Mat& I1, int level, cv::Size size) {
  const bool finest = level == e.finestScale;
  ResizeArea(finest ? I0 : e.i0Pyramid[level - 1], size, e.i0Pyramid[level]);
  ResizeArea(finest ? I1 : e.i1Pyramid[level - 1], size, e.i1Pyramid[level]);
}

// The bordered second image of `level`, the first image's gradients, zero wherever the first
// mask is not fully set, the dense flow planes and the refinement settings. Returns where the
// first mask is not fully set (empty without a mask).
template <typename Engine>
cv::Mat PrepareLevel(Engine& e, int level, cv::Size size) {
  AddBorder(e.i1Pyramid[level], e.borderSize, e.i1ExtPyramid[level]);
  const cv::Mat unusable = LevelGradients(e.i0Pyramid[level], e.mask0Pyramid[level],
                                          e.i0xPyramid[level], e.i0yPyramid[level]);
  e.uxPyramid[level].create(size, CV_32F);
  e.uyPyramid[level].create(size, CV_32F);
  ConfigureRefiner(*e.refiners[level], e.refinementAlpha, e.refinementDelta, e.refinementGamma,
                   e.refinementIterations);
  return unusable;
}

// The end of a level: the median filter of the patch flow above the finest level, `densify`,
// refinement on the two finest levels, `blend`, and the flow doubled onto the next finer level.
template <typename Engine, typename Densify, typename Blend>
void FinishLevel(Engine& e, int level, Densify&& densify, Blend&& blend) {
  const bool finest = level == e.finestScale;
  if (!finest && e.sparseMedianSize > 0 && e.gridWidth > 0 && e.gridHeight > 0) {
    for (cv::Mat* plane : {&e.sparseUx, &e.sparseUy}) {
      cv::Mat view = FrontView(*plane, e.gridHeight, e.gridWidth);
      MedianFilter(view, e.sparseMedianSize);
    }
  }
  densify();
  if (level <= e.finestScale + 1 && e.refinementIterations > 0) {
    e.refiners[level]->calcUV(e.i0Pyramid[level], e.i1Pyramid[level], e.uxPyramid[level],
                              e.uyPyramid[level]);
  }
  blend();
  if (!finest) DoubleOntoFinerLevel(e.uxPyramid, e.uyPyramid, level);
}

// Mask pyramids that a call without masks would read at another size are dropped.
template <typename Engine>
void DropStaleMasks(Engine& e, cv::Size image, int levels, bool has_masks) {
  const auto stale = [&](const std::vector<cv::Mat>& pyramid, int border) {
    return PyramidIsStale(pyramid, image, e.finestScale, levels, border);
  };
  if (!has_masks && (stale(e.mask0Pyramid, 0) || stale(e.mask1Pyramid, 0) ||
                     stale(e.mask1ExtPyramid, e.borderSize))) {
    e.mask0Pyramid.clear();
    e.mask1Pyramid.clear();
    e.mask1ExtPyramid.clear();
  }
}

// True when kept initial-flow levels do not fit `levels` levels of `image`.
template <typename Engine>
bool InitialFlowIsStale(const Engine& e, cv::Size image, int levels) {
  return !e.initialUxPyramid.empty() &&
         (static_cast<int>(e.initialUxPyramid.size()) != levels ||
          PyramidIsStale(e.initialUxPyramid, image, e.finestScale, levels, 0));
}

// Frees the image, gradient and flow levels, the merged and patch flows, the second-moment patch
// sums, every row sum and the refinement objects; masks and initial flows stay.
template <typename Engine>
void ReleaseSearchBuffers(Engine& e) {
  for (auto* pyramid : {&e.i0Pyramid, &e.i1Pyramid, &e.i1ExtPyramid, &e.i0xPyramid, &e.i0yPyramid,
                        &e.uxPyramid, &e.uyPyramid}) {
    pyramid->clear();
  }
  for (cv::Mat* m : {&e.mergedFlow, &e.sparseUx, &e.sparseUy, &e.sumXX, &e.sumYY, &e.sumXY,
                     &e.rowXX, &e.rowYY, &e.rowXY, &e.rowX, &e.rowY}) {
    m->release();
  }
  for (int i = e.finestScale; i <= e.coarsestScale && i < static_cast<int>(e.refiners.size());
       ++i) {
    e.refiners[i]->releaseBuffers();
  }
  e.refiners.clear();
}

}  // namespace hqc::flow
