#include "vision/flow/dis/dis_flow.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "vision/flow/dis/patch_kernels.h"
#include "vision/flow/dis/patch_sweep.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

constexpr char kCalc[] = "hqc::flow::DISOpticalFlowImpl::calc";
constexpr int kRefinerCount = 10;
constexpr int kPropagationStripes = 8;
constexpr float kMinDeterminant = 0.001f;

}  // namespace

class DISOpticalFlowImpl::PatchInverseSearch_ParBody {
 public:
  PatchInverseSearch_ParBody(DISOpticalFlowImpl& owner, int stripes, int grid_height, cv::Mat& Sx,
                             cv::Mat& Sy, const cv::Mat& Ux, const cv::Mat& Uy, const cv::Mat& I0,
                             const cv::Mat& I1ext, const cv::Mat& I0x, const cv::Mat& I0y,
                             const cv::Mat& mask0, const cv::Mat& mask1ext, int sweeps, int level)
      : dis(&owner),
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
        num_iter(sweeps),
        level(level) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    const int s0 = range.begin();
    const int s1 = range.end();
    if (dis->useSpatialPropagation && s1 > s0 + 1) {
      for (int s = s0; s < s1; ++s) (*this)(tbb::blocked_range<int>(s, s + 1));
      return;
    }
    Search(s0, s1);
  }

 private:
  void Search(int s0, int s1) const;

  DISOpticalFlowImpl* dis;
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

void DISOpticalFlowImpl::PatchInverseSearch_ParBody::Search(int s0, int s1) const {
  const DISOpticalFlowImpl& d = *dis;
  const int psz = d.patchSize;
  const int psz2 = psz / 2;
  const int stride = d.patchStride;
  const int bsz = d.borderSize;
  const int w = d.levelWidth;
  const int h = d.levelHeight;
  const int ws = d.gridWidth;
  const int w_ext = w + 2 * bsz;
  const int inner =
      static_cast<int>(std::floor(d.gradDescentIterations / static_cast<float>(num_iter)));
  const bool masks = !mask0->empty() && !mask1ext->empty();
  const uint8_t* m0 = masks ? mask0->ptr<uint8_t>() : nullptr;
  const uint8_t* m1 = masks ? mask1ext->ptr<uint8_t>() : nullptr;
  const uint8_t* kernel_m0 = masks && d.maskInsidePatch ? m0 : nullptr;
  const uint8_t* kernel_m1 = masks && d.maskInsidePatch ? m1 : nullptr;
  const bool initial = !d.initialUxPyramid.empty() && !d.initialUxPyramid[level].empty();
  const float* init_x = initial ? d.initialUxPyramid[level].ptr<float>() : nullptr;
  const float* init_y = initial ? d.initialUyPyramid[level].ptr<float>() : nullptr;
  const float lo = static_cast<float>(bsz - psz + 1);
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
  const cv::Point2f max_flow = d.levelMaxFlow[level];

  struct Position {
    float i1, j1, w00, w01, w10, w11;
  };
  const auto position = [&](int i, int j, float u, float v) {
    Position p;
    p.i1 = std::min(std::max(i + v + bsz, lo), hi_i);
    p.j1 = std::min(std::max(j + u + bsz, lo), hi_j);
    const float di = p.i1 - std::floor(p.i1);
    const float dj = p.j1 - std::floor(p.j1);
    p.w00 = (1 - di) * (1 - dj);
    p.w01 = (1 - di) * dj;
    p.w10 = di * (1 - dj);
    p.w11 = di * dj;
    return p;
  };
  const auto cost = [&](int i, int j, float u, float v) {
    const Position p = position(i, j, u, v);
    if (masks && !patchMasksAllow(m0, m1, i, j, p.i1, p.j1, w, w_ext)) return kRejectedCost;
    const int offset0 = i * w + j;
    const int offset1 = static_cast<int>(p.i1) * w_ext + static_cast<int>(p.j1);
    const uint8_t* a = kernel_m0 ? kernel_m0 + offset0 : nullptr;
    const uint8_t* b = kernel_m1 ? kernel_m1 + offset1 : nullptr;
    return d.useMeanNormalization ? computePatchSsdMeanNorm(i0 + offset0, i1 + offset1, a, b, w,
                                                            w_ext, p.w00, p.w01, p.w10, p.w11, psz)
                                  : computePatchSsd(i0 + offset0, i1 + offset1, a, b, w, w_ext,
                                                    p.w00, p.w01, p.w10, p.w11, psz);
  };

  const int row_begin = std::min(s0 * stripe_sz, hs);
  const int row_end = std::min(s1 * stripe_sz, hs);
  SweepPatchGrid(row_begin, row_end, ws, num_iter, [&](const GridStep& g) {
    const int i = g.is * stride;
    const int j = g.js * stride;
    const int k = g.is * ws + g.js;
    ChoosePatchStart(g, k, ws, (i + psz2) * w + j + psz2, ux, uy, init_x, init_y,
                     d.useSpatialPropagation, sx, sy,
                     [&](float u, float v) { return cost(i, j, u, v); });

    const float u0 = sx[k];
    const float v0 = sy[k];
    float det = xx[k] * yy[k] - xy[k] * xy[k];
    if (std::abs(det) < kMinDeterminant) det = kMinDeterminant;
    const float h11 = yy[k] / det;
    const float h12 = -xy[k] / det;
    const float h22 = xx[k] / det;
    float u = u0;
    float v = v0;
    float prev = kRejectedCost;
    for (int step = 0; step < inner; ++step) {
      const Position p = position(i, j, u, v);
      if (masks && !d.maskInsidePatch && !patchMasksAllow(m0, m1, i, j, p.i1, p.j1, w, w_ext)) {
        break;
      }
      const int offset0 = i * w + j;
      const int offset1 = static_cast<int>(p.i1) * w_ext + static_cast<int>(p.j1);
      const uint8_t* a = kernel_m0 ? kernel_m0 + offset0 : nullptr;
      const uint8_t* b = kernel_m1 ? kernel_m1 + offset1 : nullptr;
      float dux = 0;
      float duy = 0;
      const float ssd =
          d.useMeanNormalization
              ? computePatchGradientMeanNorm(i0 + offset0, i1 + offset1, gx + offset0, gy + offset0,
                                             a, b, w, w_ext, p.w00, p.w01, p.w10, p.w11, psz,
                                             sum_x[k], sum_y[k], dux, duy)
              : computePatchGradient(i0 + offset0, i1 + offset1, gx + offset0, gy + offset0, a, b,
                                     w, w_ext, p.w00, p.w01, p.w10, p.w11, psz, dux, duy);
      u -= h11 * dux + h12 * duy;
      v -= h12 * dux + h22 * duy;
      if (ssd >= prev) break;
      prev = ssd;
    }
    bool accept = WithinPatch(u, v, u0, v0, psz);
    if (d.useMaxFlow) accept = accept && max_flow.x >= std::abs(u) && max_flow.y >= std::abs(v);
    if (accept) {
      sx[k] = u;
      sy[k] = v;
    }
  });
}

class DISOpticalFlowImpl::Densification_ParBody {
 public:
  Densification_ParBody(DISOpticalFlowImpl& owner, int stripes, int level_height, cv::Mat& Ux,
                        cv::Mat& Uy, const cv::Mat& Sx, const cv::Mat& Sy, const cv::Mat& I0,
                        const cv::Mat& I1)
      : dis(&owner),
        nstripes(stripes),
        stripe_sz(static_cast<int>(std::ceil(level_height / static_cast<double>(stripes)))),
        h(level_height),
        Ux(&Ux),
        Uy(&Uy),
        Sx(&Sx),
        Sy(&Sy),
        I0(&I0),
        I1(&I1) {}

  void operator()(const tbb::blocked_range<int>& range) const {
    const DISOpticalFlowImpl& d = *dis;
    DensifyRows(d.patchSize, d.patchStride, d.levelWidth, h, d.gridWidth,
                std::min(range.begin() * stripe_sz, h), std::min(range.end() * stripe_sz, h),
                Sx->ptr<float>(), Sy->ptr<float>(), *I0, *I1, nullptr, *Ux, *Uy);
  }

 private:
  DISOpticalFlowImpl* dis;
  int nstripes;
  int stripe_sz;
  int h;
  cv::Mat* Ux;
  cv::Mat* Uy;
  const cv::Mat* Sx;
  const cv::Mat* Sy;
  const cv::Mat* I0;
  const cv::Mat* I1;
};

DISOpticalFlowImpl::DISOpticalFlowImpl() {
  for (int i = 0; i < kRefinerCount; ++i) refiners.push_back(CreateVariationalRefinement());
}

void DISOpticalFlowImpl::setPatchSize(int value) {
  patchSize = value;
  if (borderSize < value) borderSize = value;
}

void DISOpticalFlowImpl::setMaxFlow(float x, float y) {
  maxFlowX = x;
  maxFlowY = y;
  useMaxFlow = true;
}

void DISOpticalFlowImpl::chooseScales(cv::Size size) {
  ScaleChoice choice{finestScale, coarsestScale, patchSize};
  ChooseScales(size, maxCoarsestScale, choice, kCalc);
  finestScale = choice.finest;
  coarsestScale = choice.coarsest;
  patchSize = choice.patch_size;
}

void DISOpticalFlowImpl::calc(cv::InputArray I0_, cv::InputArray I1_, cv::InputOutputArray flow_,
                              cv::InputArrayOfArrays masks_, cv::InputArray confidence_) {
  FlowInputs in = ReadFlowInputs(I0_, I1_, flow_, masks_, confidence_, kCalc);
  const cv::Mat& I0 = in.I0;
  const cv::Mat& I1 = in.I1;
  cv::Mat& flow = in.flow;
  const bool has_initial_flow = in.has_initial_flow;
  const std::vector<cv::Mat>& masks = in.masks;
  const cv::Mat& confidence = in.confidence;

  chooseScales(I0.size());
  const int nthreads = cv::getNumThreads();
  if (refiners.empty()) {
    for (int i = 0; i < kRefinerCount; ++i) refiners.push_back(CreateVariationalRefinement());
  }
  const bool has_masks = masks.size() == 2;
  dropStaleState(I0.size(), has_initial_flow, has_masks);
  buildPyramids(I0, I1, flow, has_initial_flow, masks);
  uxPyramid[coarsestScale].setTo(0);
  uyPyramid[coarsestScale].setTo(0);

  confidencePyramid.clear();
  if (!confidence.empty() && !initialUxPyramid.empty()) {
    BuildHalvingPyramid(confidence, coarsestScale + 1, confidencePyramid);
  }

  for (int i = coarsestScale; i >= finestScale; --i) {
    levelWidth = i0Pyramid[i].cols;
    levelHeight = i0Pyramid[i].rows;
    gridWidth = GridCount(levelWidth, patchSize, patchStride);
    gridHeight = GridCount(levelHeight, patchSize, patchStride);

    computeStructureTensorSums(i);
    cv::Mat sx(gridHeight, gridWidth, CV_32F, sparseUx.ptr<float>());
    cv::Mat sy(gridHeight, gridWidth, CV_32F, sparseUy.ptr<float>());
    const int stripes = useSpatialPropagation ? kPropagationStripes : nthreads;
    const int sweeps = useSpatialPropagation ? 2 : 1;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, stripes, 1),
        PatchInverseSearch_ParBody(*this, stripes, gridHeight, sx, sy, uxPyramid[i], uyPyramid[i],
                                   i0Pyramid[i], i1ExtPyramid[i], i0xPyramid[i], i0yPyramid[i],
                                   mask0Pyramid[i], mask1ExtPyramid[i], sweeps, i));
    if (i > finestScale && sparseMedianSize > 0 && gridWidth > 0 && gridHeight > 0) {
      cv::medianBlur(sx.clone(), sx, sparseMedianSize);
      cv::medianBlur(sy.clone(), sy, sparseMedianSize);
    }
    tbb::parallel_for(tbb::blocked_range<int>(0, nthreads, 1),
                      Densification_ParBody(*this, nthreads, levelHeight, uxPyramid[i],
                                            uyPyramid[i], sx, sy, i0Pyramid[i], i1Pyramid[i]));
    if (i <= finestScale + 1 && refinementIterations > 0) {
      refiners[i]->calcUV(i0Pyramid[i], i1Pyramid[i], uxPyramid[i], uyPyramid[i]);
    }
    blendWithInitialFlow(i);
    if (i > finestScale) {
      cv::resize(uxPyramid[i], uxPyramid[i - 1], uxPyramid[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(uyPyramid[i], uyPyramid[i - 1], uyPyramid[i - 1].size(), 0, 0, cv::INTER_LINEAR);
      uxPyramid[i - 1] *= 2;
      uyPyramid[i - 1] *= 2;
    }
  }

  const cv::Mat planes[] = {uxPyramid[finestScale], uyPyramid[finestScale]};
  cv::merge(planes, 2, mergedFlow);
  cv::resize(mergedFlow, flow, flow.size(), 0, 0, cv::INTER_LINEAR);
  flow *= static_cast<double>(1 << finestScale);
}

void DISOpticalFlowImpl::dropStaleState(cv::Size image, bool has_initial_flow, bool has_masks) {
  const int levels = coarsestScale + 1;
  const auto stale = [&](const std::vector<cv::Mat>& pyramid, int border) {
    return PyramidIsStale(pyramid, image, finestScale, levels, border);
  };
  if (!has_masks &&
      (stale(mask0Pyramid, 0) || stale(mask1Pyramid, 0) || stale(mask1ExtPyramid, borderSize))) {
    mask0Pyramid.clear();
    mask1Pyramid.clear();
    mask1ExtPyramid.clear();
  }
  if (!has_initial_flow && !initialUxPyramid.empty() &&
      (static_cast<int>(initialUxPyramid.size()) != levels || stale(initialUxPyramid, 0))) {
    initialUxPyramid.clear();
    initialUyPyramid.clear();
  }
}

void DISOpticalFlowImpl::buildPyramids(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& flow,
                                       bool has_initial_flow, const std::vector<cv::Mat>& masks) {
  const int levels = coarsestScale + 1;
  for (auto* pyramid : {&i0Pyramid, &i1Pyramid, &i1ExtPyramid, &i0xPyramid, &i0yPyramid, &uxPyramid,
                        &uyPyramid, &mask0Pyramid, &mask1Pyramid, &mask1ExtPyramid}) {
    pyramid->resize(levels);
  }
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
      if (i == finestScale) {
        cv::resize(I0, i0Pyramid[i], size, 0, 0, cv::INTER_AREA);
        cv::resize(I1, i1Pyramid[i], size, 0, 0, cv::INTER_AREA);
        const cv::Size grid(size.width / patchStride, size.height / patchStride);
        for (cv::Mat* m : {&sparseUx, &sparseUy, &sumXX, &sumYY, &sumXY, &sumX, &sumY}) {
          m->create(grid, CV_32F);
        }
        for (cv::Mat* m : {&rowXX, &rowYY, &rowXY, &rowX, &rowY}) {
          m->create(size.height, size.width / patchStride, CV_32F);
        }
        mergedFlow.create(size, CV_32FC2);
      } else {
        cv::resize(i0Pyramid[i - 1], i0Pyramid[i], size, 0, 0, cv::INTER_AREA);
        cv::resize(i1Pyramid[i - 1], i1Pyramid[i], size, 0, 0, cv::INTER_AREA);
      }

      const cv::Size ext(size.width + 2 * b, size.height + 2 * b);
      const bool kept = reuseMasks && mask0Pyramid[i].size() == size &&
                        mask1Pyramid[i].size() == size && mask1ExtPyramid[i].size() == ext;
      if (rebuild_masks && !kept) {
        const cv::Mat& src0 = i == finestScale ? masks[0] : mask0Pyramid[i - 1];
        const cv::Mat& src1 = i == finestScale ? masks[1] : mask1Pyramid[i - 1];
        cv::resize(src0, mask0Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        cv::resize(src1, mask1Pyramid[i], size, 0, 0, cv::INTER_NEAREST);
        cv::copyMakeBorder(mask1Pyramid[i], mask1ExtPyramid[i], b, b, b, b, cv::BORDER_REPLICATE);
      }

      cv::copyMakeBorder(i1Pyramid[i], i1ExtPyramid[i], b, b, b, b, cv::BORDER_REPLICATE);
      cv::spatialGradient(i0Pyramid[i], i0xPyramid[i], i0yPyramid[i], 3, cv::BORDER_REFLECT_101);
      if (!mask0Pyramid[i].empty()) {
        const cv::Mat unusable = mask0Pyramid[i] < 255;
        i0xPyramid[i].setTo(0, unusable);
        i0yPyramid[i].setTo(0, unusable);
      }
      uxPyramid[i].create(size, CV_32F);
      uyPyramid[i].create(size, CV_32F);
      VariationalRefinement& refiner = *refiners[i];
      refiner.setAlpha(refinementAlpha);
      refiner.setDelta(refinementDelta);
      refiner.setGamma(refinementGamma);
      refiner.setSorIterations(5);
      refiner.setFixedPointIterations(refinementIterations);
      if (has_initial_flow) {
        cv::resize(flow_planes[0], initialUxPyramid[i], size, 0, 0, cv::INTER_LINEAR);
        cv::resize(flow_planes[1], initialUyPyramid[i], size, 0, 0, cv::INTER_LINEAR);
        initialUxPyramid[i] /= e;
        initialUyPyramid[i] /= e;
      }
    }
    if (useMaxFlow) levelMaxFlow[i] = cv::Point2f(maxFlowX / (e * e), maxFlowY / (e * e));
  }
}

void DISOpticalFlowImpl::computeStructureTensorSums(int level) {
  float* rows[] = {rowXX.ptr<float>(), rowYY.ptr<float>(), rowXY.ptr<float>(),
                   rowX.ptr<float>(),  rowY.ptr<float>(),  nullptr};
  float* sums[] = {sumXX.ptr<float>(), sumYY.ptr<float>(), sumXY.ptr<float>(),
                   sumX.ptr<float>(),  sumY.ptr<float>(),  nullptr};
  StructureTensorSums(patchSize, patchStride, i0xPyramid[level], i0yPyramid[level], nullptr,
                      gridWidth, gridHeight, rows, sums);
}

void DISOpticalFlowImpl::blendWithInitialFlow(int level) {
  if (static_cast<int>(confidencePyramid.size()) <= level || levelHeight <= 0) return;
  if (static_cast<int>(initialUxPyramid.size()) <= level || initialUxPyramid[level].empty()) return;
  const cv::Mat& confidence = confidencePyramid[level];
  for (int y = 0; y < levelHeight; ++y) {
    const uint8_t* c = confidence.ptr<uint8_t>(y);
    const float* ix = initialUxPyramid[level].ptr<float>(y);
    const float* iy = initialUyPyramid[level].ptr<float>(y);
    float* ux = uxPyramid[level].ptr<float>(y);
    float* uy = uyPyramid[level].ptr<float>(y);
    for (int x = 0; x < levelWidth; ++x) {
      const float w = c[x] ? 1.0f : 0.02f;
      ux[x] = w * ux[x] + (1 - w) * ix[x];
      uy[x] = w * uy[x] + (1 - w) * iy[x];
    }
  }
}

void DISOpticalFlowImpl::releaseBuffers() {
  for (auto* pyramid :
       {&i0Pyramid, &i1Pyramid, &i1ExtPyramid, &i0xPyramid, &i0yPyramid, &uxPyramid, &uyPyramid}) {
    pyramid->clear();
  }
  for (cv::Mat* m : {&mergedFlow, &sparseUx, &sparseUy, &sumXX, &sumYY, &sumXY, &rowXX, &rowYY,
                     &rowXY, &rowX, &rowY}) {
    m->release();
  }
  for (int i = finestScale; i <= coarsestScale && i < static_cast<int>(refiners.size()); ++i) {
    refiners[i]->releaseBuffers();
  }
  refiners.clear();
}

void DISOpticalFlowImpl::erodeMasksByCoverage(std::vector<cv::Mat>& masks, int a,
                                              float fraction) const {
  ThinMasksByCoverage(masks, a, fraction);
}

std::shared_ptr<DISOpticalFlow> CreateDISOpticalFlow(int preset) {
  auto dis = std::make_shared<DISOpticalFlowImpl>();
  dis->setPatchSize(8);
  struct Preset {
    int finest, stride, descent, refinement;
  };
  static constexpr Preset kPresets[] = {{2, 4, 12, 0}, {2, 4, 16, 5}, {1, 3, 25, 5}};
  if (preset >= 0 && preset < 3) {
    const Preset& p = kPresets[preset];
    dis->setFinestScale(p.finest);
    dis->setPatchStride(p.stride);
    dis->setGradientDescentIterations(p.descent);
    dis->setVariationalRefinementIterations(p.refinement);
  }
  return dis;
}

}  // namespace hqc::flow
