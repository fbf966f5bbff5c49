/*
 * Computes the dense inverse search flow. calc reads the inputs, settles the scales, drops state
 * that no longer fits, builds the pyramids and then walks from the coarsest level to the finest.
 * On each level the search body fills one vector per patch in sparseUx and sparseUy, and the
 * densification body turns them into uxPyramid and uyPyramid of that level. The parallel bodies
 * reach the settings and buffers through a pointer to the engine, so these must stay unchanged
 * while a level runs.
 */
#include "vision/flow/dis/dis_flow.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/dis/patch_kernels.h"
#include "vision/flow/dis/patch_sweep.h"
#include "vision/flow/inverse_search.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr char kCalc[] = "hqc::flow::DISOpticalFlowImpl::calc";
// With propagation a patch reads its neighbours, but the first row of a stripe in each pass takes
// no candidate from outside the stripe. The stripe borders therefore influence the result, and a
// fixed count keeps it the same for any number of threads.
constexpr int kPropagationStripes = 8;

}  // namespace

class DISOpticalFlowImpl::PatchInverseSearch_ParBody {
 public:
  // tbb::parallel_for copies the body for its tasks; the copies share one engine through the
  // pointer, which has to outlive the loop.
  PatchInverseSearch_ParBody(DISOpticalFlowImpl& owner, const PatchSearchLevel& level)
      : dis(&owner), in(level) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    SearchStripes(range, dis->useSpatialPropagation, [this](int s0, int s1) { Search(s0, s1); });
  }

 private:
  void Search(int s0, int s1) const;

  DISOpticalFlowImpl* dis;
  PatchSearchLevel in;
};

void DISOpticalFlowImpl::PatchInverseSearch_ParBody::Search(int s0, int s1) const {
  const DISOpticalFlowImpl& d = *dis;
  const PatchSearchView s = MakePatchSearchView(d, in, s0, s1);
  const cv::Point2f max_flow = d.levelMaxFlow[in.level];
  // Unlike the FDS search, a candidate is refused at masked corners also when the masks enter
  // the patch costs; only the descent lets such a patch through.
  const auto cost = [&](int i, int j, float u, float v) {
    const PatchPlace p = PlacePatch(s, i, j, u, v);
    // kRejectedCost is 1e10 and ChoosePatchStart takes a candidate only when it is strictly
    // cheaper, so a refused candidate never replaces the current start. If the start itself is
    // refused, the first candidate below 1e10 wins.
    if (!CornersAllowed(s, p)) return kRejectedCost;
    const uint8_t* a = s.km0 ? s.km0 + p.offset0 : nullptr;
    const uint8_t* b = s.km1 ? s.km1 + p.offset1 : nullptr;
    return d.useMeanNormalization
               ? computePatchSsdMeanNorm(s.i0 + p.offset0, s.i1 + p.offset1, a, b, s.w, s.w_ext,
                                         p.w00, p.w01, p.w10, p.w11, s.psz)
               : computePatchSsd(s.i0 + p.offset0, s.i1 + p.offset1, a, b, s.w, s.w_ext, p.w00,
                                 p.w01, p.w10, p.w11, s.psz);
  };

  SweepPatchGrid(s.row_begin, s.row_end, s.ws, in.num_iter, [&](const GridStep& g) {
    const PatchOrigin o = OriginOf(s, g);
    const int i = o.i;
    const int j = o.j;
    const int k = o.k;
    // Pass 0 starts from the dense flow at the patch centre; the backward pass starts from what
    // the forward pass left in sx[k] and sy[k]. The chosen start is already stored there when the
    // descent begins.
    ChoosePatchStart(g, k, s.ws, o.centre, s.ux, s.uy, s.init_x, s.init_y, d.useSpatialPropagation,
                     s.sx, s.sy, [&](float u, float v) { return cost(i, j, u, v); });

    const float u0 = s.sx[k];
    const float v0 = s.sy[k];
    // The inverse of the tensor [[xx, xy], [xy, yy]] is computed once per patch, since it depends
    // on the first image alone. With xx = 4, yy = 2, xy = 2 and a determinant of 4, h11 = 0.5, h12
    // = -0.5 and h22 = 1; a gradient of (4, 2) then moves the vector by (-1, 0).
    const float det = TensorDeterminant(s, k);
    const float h11 = s.yy[k] / det;
    const float h12 = -s.xy[k] / det;
    const float h22 = s.xx[k] / det;
    float u = u0;
    float v = v0;
    DescendPatch(
        s.inner, u, v,
        [&](float pu, float pv, float& ssd, float& dux, float& duy) {
          const PatchPlace p = PlacePatch(s, i, j, pu, pv);
          // With maskInsidePatch the kernels leave out masked pixels one by one, so a masked
          // corner does not end the descent.
          if (!d.maskInsidePatch && !CornersAllowed(s, p)) return false;
          const uint8_t* a = s.km0 ? s.km0 + p.offset0 : nullptr;
          const uint8_t* b = s.km1 ? s.km1 + p.offset1 : nullptr;
          ssd = d.useMeanNormalization
                    ? computePatchGradientMeanNorm(s.i0 + p.offset0, s.i1 + p.offset1,
                                                   s.gx + p.offset0, s.gy + p.offset0, a, b, s.w,
                                                   s.w_ext, p.w00, p.w01, p.w10, p.w11, s.psz,
                                                   s.sum_x[k], s.sum_y[k], dux, duy)
                    : computePatchGradient(s.i0 + p.offset0, s.i1 + p.offset1, s.gx + p.offset0,
                                           s.gy + p.offset0, a, b, s.w, s.w_ext, p.w00, p.w01,
                                           p.w10, p.w11, s.psz, dux, duy);
          return true;
        },
        // The tensor's inverse applied to the gradient; the FDS search divides by the determinant
        // last, which rounds differently, so each engine keeps its own step.
        [&](float dux, float duy, float& pu, float& pv) {
          pu -= h11 * dux + h12 * duy;
          pv -= h12 * dux + h22 * duy;
        });
    // A descent that went further than one patch size is discarded. With patch size 8, a move of
    // (6, 8) has length 10 and is refused. A NaN vector fails the comparison as well, so it is not
    // stored.
    bool accept = WithinPatch(u, v, u0, v0, s.psz);
    if (d.useMaxFlow) accept = accept && max_flow.x >= std::abs(u) && max_flow.y >= std::abs(v);
    if (accept) {
      // Later patches of the same sweep read these entries as candidates, so they have to be
      // written before the next grid step. On refusal the start vector remains.
      s.sx[k] = u;
      s.sy[k] = v;
    }
  });
}

class DISOpticalFlowImpl::Densification_ParBody {
 public:
  Densification_ParBody(DISOpticalFlowImpl& owner, const DensifyLevel& level)
      : dis(&owner), in(level) {}

  void operator()(const tbb::blocked_range<int>& range) const { in.Run(*dis, range, nullptr); }

 private:
  DISOpticalFlowImpl* dis;
  DensifyLevel in;
};

DISOpticalFlowImpl::DISOpticalFlowImpl() { MakeRefiners(refiners); }

// The border grows with the patch size but does not shrink again: after sizes 24 and then 8 it
// stays at 24. A changed border also changes the size expected of mask1ExtPyramid, which makes
// buildPyramids rebuild the masks when a pair is given.
void DISOpticalFlowImpl::setPatchSize(int value) {
  patchSize = value;
  if (borderSize < value) borderSize = value;
}

void DISOpticalFlowImpl::setMaxFlow(float x, float y) {
  maxFlowX = x;
  maxFlowY = y;
  useMaxFlow = true;
}

void DISOpticalFlowImpl::calc(cv::InputArray I0_, cv::InputArray I1_, cv::InputOutputArray flow_,
                              cv::InputArrayOfArrays masks_, cv::InputArray confidence_) {
  FlowInputs in = ReadFlowInputs(I0_, I1_, flow_, masks_, confidence_, kCalc);
  ChooseEngineScales(*this, in.I0.size(), kCalc);
  // The scale choice may still refuse the image: the flow is made only after it.
  TakeFlowOutput(in, flow_);
  const int nthreads = cv::getNumThreads();
  MakeRefiners(refiners);
  // Needs the scales chosen above, and must run before buildPyramids, which reuses whatever levels
  // are still there.
  dropStaleState(in.I0.size(), in.has_initial_flow, in.masks.size() == 2);
  buildPyramids(in.I0, in.I1, in.flow, in.has_initial_flow, in.masks);
  uxPyramid[coarsestScale].setTo(0);
  uyPyramid[coarsestScale].setTo(0);

  confidencePyramid.clear();
  // Checked after buildPyramids, which creates the initial flow levels. Levels kept from an
  // earlier call count too, so confidence can act in a call that brings no initial flow of its
  // own.
  if (!in.confidence.empty() && !initialUxPyramid.empty()) {
    BuildHalvingPyramid(in.confidence, coarsestScale + 1, confidencePyramid);
  }

  for (int i = coarsestScale; i >= finestScale; --i) {
    // Comes first in the loop, because the grid and level sizes used by the steps below belong to
    // level i.
    SetLevel(*this, i);
    computeStructureTensorSums(i);
    // The sparse buffers are created once, for the finest level; coarser levels work on a
    // grid-sized view at their front.
    cv::Mat sx = FrontView(sparseUx, gridHeight, gridWidth);
    cv::Mat sy = FrontView(sparseUy, gridHeight, gridWidth);
    const int stripes = useSpatialPropagation ? kPropagationStripes : nthreads;
    // The second sweep runs backward, so that good vectors also spread up and to the left. Without
    // propagation the patches do not depend on each other and one sweep is enough.
    const int sweeps = useSpatialPropagation ? 2 : 1;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, stripes, 1),
        PatchInverseSearch_ParBody(
            *this, PatchSearchLevel(stripes, gridHeight, sx, sy, uxPyramid[i], uyPyramid[i],
                                    i0Pyramid[i], i1ExtPyramid[i], i0xPyramid[i], i0yPyramid[i],
                                    mask0Pyramid[i], mask1ExtPyramid[i], sweeps, i)));
    // Densifying and blending are handed over as callbacks that work on level i; sx and sy must
    // hold the finished search by then, which the blocking parallel_for ensures.
    FinishLevel(
        *this, i,
        [&] {
          tbb::parallel_for(
              tbb::blocked_range<int>(0, nthreads, 1),
              Densification_ParBody(
                  *this, DensifyLevel(nthreads, levelHeight, uxPyramid[i], uyPyramid[i], sx, sy,
                                      i0Pyramid[i], i1Pyramid[i])));
        },
        [&] { blendWithInitialFlow(i); });
  }
  WriteFullFlow(uxPyramid[finestScale], uyPyramid[finestScale], finestScale, mergedFlow, in.flow);
}

void DISOpticalFlowImpl::dropStaleState(cv::Size image, bool has_initial_flow, bool has_masks) {
  const int levels = coarsestScale + 1;
  DropStaleMasks(*this, image, levels, has_masks);
  // A call with an initial flow rebuilds these levels anyway.
  if (!has_initial_flow && InitialFlowIsStale(*this, image, levels)) {
    initialUxPyramid.clear();
    initialUyPyramid.clear();
  }
}

// Runs from fine to coarse, because each coarser mask is made from the level before it. The
// vectors also have entries below finestScale, so that an index is the level number, but no images
// are built there.
void DISOpticalFlowImpl::buildPyramids(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                                       bool has_initial_flow, const std::vector<cv::Mat>& masks) {
  const int levels = coarsestScale + 1;
  ResizeLevelPyramids(*this, levels);
  levelMaxFlow.assign(levels, cv::Point2f(maxFlowX, maxFlowY));
  cv::Mat flow_planes[2];
  if (has_initial_flow) {
    cv::split(flow, flow_planes);
    initialUxPyramid.resize(levels);
    initialUyPyramid.resize(levels);
  }
  const bool rebuild_masks = masks.size() == 2;
  const int b = borderSize;

  for (int i = 0; i < levels; ++i) {
    const float e = static_cast<float>(1 << i);
    if (i >= finestScale) {
      const cv::Size size = LevelSize(I0.size(), i);
      ResizeImageLevel(*this, I0, I1, i, size);
      if (i == finestScale) CreateFinestBuffers(*this, size);

      // The three mask levels are kept or rebuilt together.
      const cv::Size ext(size.width + 2 * b, size.height + 2 * b);
      // While reuseMasks is on and all three sizes fit, the stored level stays and a newly given
      // pair is not read for it.
      const bool kept = reuseMasks && mask0Pyramid[i].size() == size &&
                        mask1Pyramid[i].size() == size && mask1ExtPyramid[i].size() == ext;
      if (rebuild_masks && !kept) {
        // The finest level is taken straight from the given masks, since no level below it exists.
        // Nearest-neighbour sampling only picks existing values, so no mixed ones arise at mask
        // edges.
        const cv::Mat& src0 = i == finestScale ? masks[0] : mask0Pyramid[i - 1];
        const cv::Mat& src1 = i == finestScale ? masks[1] : mask1Pyramid[i - 1];
        cv::resize(src0, mask0Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        cv::resize(src1, mask1Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        AddBorder(mask1Pyramid[i], b, mask1ExtPyramid[i]);
      }

      PrepareLevel(*this, i, size);
      if (has_initial_flow) {
        ScaleFlowToLevel(flow_planes, size, e, initialUxPyramid[i], initialUyPyramid[i]);
      }
    }
    if (useMaxFlow) levelMaxFlow[i] = cv::Point2f(maxFlowX / (e * e), maxFlowY / (e * e));
  }
}

// The three null pointers leave out the gradient weights that the FDS engine passes to the same
// function.
void DISOpticalFlowImpl::computeStructureTensorSums(int level) {
  ComputePatchSums(*this, level, nullptr, nullptr, nullptr);
}

void DISOpticalFlowImpl::blendWithInitialFlow(int level) {
  // calc clears the confidence levels on each call, so without a confidence image this returns
  // here and the flow stays as densified.
  if (static_cast<int>(confidencePyramid.size()) <= level || levelHeight <= 0) return;
  if (static_cast<int>(initialUxPyramid.size()) <= level || initialUxPyramid[level].empty()) return;
  BlendTowardReference(confidencePyramid[level], initialUxPyramid[level], initialUyPyramid[level],
                       levelWidth, levelHeight, uxPyramid[level], uyPyramid[level]);
}

void DISOpticalFlowImpl::releaseBuffers() { ReleaseSearchBuffers(*this); }

void DISOpticalFlowImpl::erodeMasksByCoverage(std::vector<cv::Mat>& masks, int a,
                                              float fraction) const {
  ThinMasksByCoverage(masks, a, fraction);
}

std::shared_ptr<DISOpticalFlow> CreateDISOpticalFlow(int preset) {
  auto dis = std::make_shared<DISOpticalFlowImpl>();
  ApplyPreset(*dis, preset);
  return dis;
}

}  // namespace hqc::flow
