/*
 * Computes dense flow between two images in both directions by handing them to a pair of engines,
 * and marks the pixels that changed since earlier frames. Images are turned grey and blurred in
 * the caller's own Mats, then each direction works on its own output. The temporal path compares
 * the new pair with slowly aged copies of past images and passes the mask to the engines; a first
 * call, or one with a new image size, takes the plain path instead. FDS settings are plain members
 * that Init copies into new engines, so they must be set before it, while flow masks are handed
 * over at each two-direction run.
 */
#include "vision/flow/stitch/optical_flow.h"

#include <tbb/task_group.h>

#include <algorithm>
#include <iostream>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "vision/blockflow/block_flow.h"
#include "vision/flow/check.h"
#include "vision/flow/dis/dis_flow.h"
#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/pyramid/ods_flow.h"
#include "vision/flow/pyramid/sweep_flow.h"

namespace hqc::of {
namespace {

constexpr int kDis = 0;
constexpr int kSweep = 1;
constexpr int kOds = 2;
constexpr int kFds = 4;
constexpr int kBlock = 5;
constexpr int kSweepDirection = 5;
constexpr int kRepeatedRuns = 3;
constexpr int kChangeWindowRows = 10;  // half heights and widths of the change window
constexpr int kChangeWindowCols = 6;

// Both engines must exist, which callers ensure through HasBothDirections. The tasks run at the
// same time, so `run` may write only what belongs to its own direction.
template <typename Engine, typename Run>
void RunBoth(const EnginePair<Engine>& pair, const Run& run) {
  tbb::task_group_context context;
  tbb::task_group group(context);
  group.run([&] { run(*pair.forward, true); });
  group.run([&] { run(*pair.backward, false); });
  // The tasks hold references to `pair` and `run`, so they must end before this function returns;
  // wait() also rethrows an exception from either task.
  group.wait();
}

// Marks with 255 the pixels whose window of changed pixels (0 or 1 in `out`) is dense enough.
void MarkDenseWindows(cv::Mat& out, float density) {
  const int rows = out.rows;
  const int cols = out.cols;
  cv::Mat sums;
  // The sums are complete before the first 255 is written, so marks made in `out` cannot count
  // towards later windows.
  cv::integral(out, sums, CV_32S);
  for (int y = 0; y < rows; ++y) {
    const int y0 = std::max(y - kChangeWindowRows, 0);
    const int y1 = std::min(y + kChangeWindowRows, rows - 1);
    uint8_t* row = out.ptr<uint8_t>(y);
    for (int x = 0; x < cols; ++x) {
      const int x0 = std::max(x - kChangeWindowCols, 0);
      const int x1 = std::min(x + kChangeWindowCols, cols - 1);
      // `sums` has one extra row and column at the top and left, so these corners cover rows y0+1
      // to y1 and columns x0+1 to x1, matching the area (x1 - x0) * (y1 - y0) used below.
      const int sum = sums.at<int>(y1 + 1, x1 + 1) - sums.at<int>(y0 + 1, x1 + 1) -
                      sums.at<int>(y1 + 1, x0 + 1) + sums.at<int>(y0 + 1, x0 + 1);
      // The limit is truncated to an integer. Away from the borders the area is 12 * 20 = 240, so
      // a density of 0.2 asks for 48 changed pixels; at the top left corner of a large image it is
      // 6 * 10 = 60, which asks for 12.
      if (sum >= static_cast<int>(static_cast<float>((x1 - x0) * (y1 - y0)) * density)) {
        row[x] = 255;
      }
    }
  }
}

}  // namespace

OpticalFlow::OpticalFlow(int type, bool single) : type(type) {
  // With `single` the backward pointer stays null, which is what HasBothDirections later tests.
  const auto make = [&](auto& pair, const auto& create) {
    pair.forward = create();
    if (!single) pair.backward = create();
  };
  switch (type) {
    case kFds:
      make(fds, [] { return flow::CreateFDSFlow(1); });
      break;
    case kSweep:
      make(sweep, [] {
        auto engine = std::make_shared<flow::SweepFlow>();
        engine->direction = kSweepDirection;
        return engine;
      });
      break;
    case kOds:
      make(ods, [] { return flow::CreateODSFlow(); });
      break;
    // Type 5 and unknown types also get a DIS pair here, although the calculation switches do not
    // run it for them.
    default:
      make(dis, [] { return flow::CreateDISOpticalFlow(1); });
      break;
  }
}

OpticalFlow::~OpticalFlow() = default;

// Works from `t`, not from the member `type`, which alone decides what the calculation calls run.
// Both FDS engines are replaced, so state held in the old ones is dropped, and a backward engine
// exists afterwards even if the constructor made none.
void OpticalFlow::Init(int t, int width, int height) {
  if (t == kFds) {
    std::shared_ptr<flow::FDSFlow> engines[] = {flow::CreateFDSFlow(0), flow::CreateFDSFlow(0)};
    for (auto& e : engines) {
      e->maxCoarsestScale = 2;
      e->finestScale = 1;
      e->patchStride = patchStride;
      e->propagationStripes = propagationStripes;
      e->updatePeriod = updatePeriod;
      e->reuseMasks = reuseMasks;
      e->maskInsidePatch = true;
      e->useGradientWeights = true;
      // These two lines read the filter flags that the new engine came with; modes 1 and 2
      // overwrite the results below.
      e->keepPreviousFlow = e->useTemporalFilter;
      e->sparseInitialFlow = e->useTemporalFilter && e->filterSparseFlow;
      if (temporalFilterMode == 1 || temporalFilterMode == 2) {
        e->useTemporalFilter = true;
        e->temporalWindow = temporalFilterMode == 1 ? 3 : 10;
        e->filterSparseFlow = true;
        // useGradientWeights was set to true above, so both flags become true in modes 1 and 2.
        e->keepPreviousFlow = e->sparseInitialFlow = e->useGradientWeights;
      }
      e->boundLowTexture = boundLowTexture;
      e->textureThreshold = textureThreshold;
      if (!updateRegions.empty()) e->updateRegions = {updateRegions};
    }
    if (useFlowRange) {
      engines[0]->useFlowBounds = true;
      engines[0]->flowLowerBound = -flowExtentNeg;
      engines[0]->flowUpperBound = flowExtentPos;
      engines[1]->useFlowBounds = true;
      engines[1]->flowLowerBound = flowExtentNeg;
      engines[1]->flowUpperBound = -flowExtentPos;
    }
    fds.forward = engines[0];
    fds.backward = engines[1];
  } else if (t == kBlock) {
    EnginePair<BlockFlow> pair;
    if (width < 1 || height < 1) {
      std::cerr << "ERROR: input width and height is needed for block flow\n";
    } else {
      pair.forward = std::make_shared<BlockFlow>(width, height, false, 16, 8, false, 8, 150, 2);
      pair.backward = std::make_shared<BlockFlow>(width, height, false, 16, 8, false, 8, 150, 2);
    }
    // Assigned even when the size was refused, so a failed call replaces an earlier pair with null
    // pointers.
    blockFlow = pair;
  }
}

// Needs only the forward engine, so it also works with `single`. The engines get no masks here,
// and types without a case log a message and leave `flow` as it was.
void OpticalFlow::calc(cv::Mat& I0, cv::Mat& I1, cv::Mat& flow) {
  switch (type) {
    case kDis:
      dis.forward->calc(I0, I1, flow, cv::noArray(), cv::noArray());
      break;
    case kFds:
      fds.forward->calc(I0, I1, flow, cv::noArray(), cv::noArray());
      break;
    case kSweep:
      sweep.forward->calc(I0, I1, flow, cv::Mat());
      break;
    default:
      LOG(V) << "hqc: Unsupported Algorithm";
      break;
  }
}

bool OpticalFlow::HasBothDirections() const {
  switch (type) {
    case kDis:
      return dis.backward != nullptr;
    case kFds:
      return fds.backward != nullptr;
    case kSweep:
      return sweep.backward != nullptr;
    case kOds:
      return ods.backward != nullptr;
    // Types without a case were given a DIS pair by the constructor, so that pair answers for
    // them.
    default:
      return dis.backward != nullptr;
  }
}

void OpticalFlow::ToGrey(cv::Mat& I0, cv::Mat& I1) const {
  // Only I0 is tested, so both images must have the same type. Anything other than 8-bit
  // three-channel passes through, which makes a second call on converted images harmless.
  if (I0.type() != CV_8UC3) return;
  cv::Mat grey0, grey1;
  cv::cvtColor(I0, grey0, cv::COLOR_BGR2GRAY);
  cv::cvtColor(I1, grey1, cv::COLOR_BGR2GRAY);
  // Points the caller's Mat at the new grey buffer; other Mats sharing the colour pixels keep them
  // unchanged.
  I0 = grey0;
  I1 = grey1;
}

// Blurs in place. An image that arrived grey is changed in its own buffer, which every Mat sharing
// that buffer sees. The zero makes the vertical sigma equal to blurSigma.
void OpticalFlow::Blur(cv::Mat& I0, cv::Mat& I1) const {
  cv::GaussianBlur(I0, I0, cv::Size(5, 5), blurSigma, 0, cv::BORDER_REFLECT_101);
  cv::GaussianBlur(I1, I1, cv::Size(5, 5), blurSigma, 0, cv::BORDER_REFLECT_101);
}

void OpticalFlow::CalcFlow(cv::Mat& I0, cv::Mat& I1, cv::Mat& forward, cv::Mat& backward) {
  if (!HasBothDirections()) {
    LOG(V) << "hqc: Unsupported Algorithm";
    return;
  }
  ToGrey(I0, I1);
  Blur(I0, I1);
  // Flows are read as starting estimates, so a single frame must start from zero flow and without
  // temporal state. The flag is not cleared here, so this repeats on each call while it is set.
  if (type == kFds && singleFrame) {
    forward.setTo(cv::Scalar::all(0));
    backward.setTo(cv::Scalar::all(0));
    ResetFdsTemporalState();
  }
  switch (type) {
    case kDis:
      RunBoth(dis, [&](flow::DISOpticalFlow& engine, bool is_forward) {
        // Each run starts from the flow that the previous one wrote, so the repeats refine one
        // estimate.
        for (int k = 0; k < kRepeatedRuns; ++k) {
          if (is_forward) {
            engine.calc(I0, I1, forward, cv::noArray(), cv::noArray());
          } else {
            engine.calc(I1, I0, backward, cv::noArray(), cv::noArray());
          }
        }
      });
      break;
    case kFds:
      RunBoth(fds, [&](flow::FDSFlow& engine, bool is_forward) {
        for (int k = 0; k < kRepeatedRuns; ++k) {
          if (is_forward) {
            engine.calc(I0, I1, forward, flowMasks, cv::noArray());
          } else {
            engine.calc(I1, I0, backward, flowMasks, cv::noArray());
          }
        }
      });
      break;
    case kSweep:
      RunBoth(sweep, [&](flow::SweepFlow& engine, bool is_forward) {
        if (is_forward) {
          engine.calc(I0, I1, forward, cv::Mat());
        } else {
          engine.calc(I1, I0, backward, cv::Mat());
        }
      });
      break;
    case kOds:
      (void)ods.forward->calc(I0, I1, forward);
      (void)ods.backward->calc(I1, I0, backward);
      break;
    // Type 5 and unknown types end here with their images already grey and blurred but their flows
    // untouched.
    default:
      break;
  }
}

void OpticalFlow::CalcFlowTemporal(cv::Mat& I0, cv::Mat& I1, cv::Mat& forward, cv::Mat& backward) {
  if (!HasBothDirections()) {
    LOG(V) << "hqc: Unsupported Algorithm";
    return;
  }
  // Must come before the size test and the kept copies, which work on grey images; CalcFlow's own
  // conversion then finds nothing to do.
  ToGrey(I0, I1);
  // New images of another size start over as a first frame: the change mask compares them with
  // the kept ones pixel by pixel.
  if (prevImage0.empty() || prevImage0.size() != I0.size() || prevImage1.size() != I1.size()) {
    CalcFlow(I0, I1, forward, backward);
    // CalcFlow has replaced I0 and I1 by their blurred grey versions, so those are kept. They are
    // cloned because later calls age the kept images in place, which would otherwise alter the
    // caller's pixels.
    prevImage0 = I0.clone();
    prevImage1 = I1.clone();
    return;
  }
  // Done only after the first-frame branch, because CalcFlow blurs by itself and those images
  // would be blurred twice.
  Blur(I0, I1);
  // Types without a temporal engine only prepare the images, as their plain calls do.
  if (type != kDis && type != kFds && type != kSweep) return;
  // Has to finish before the tasks start, since they read the mask and overwrite the previous
  // images it is made from.
  ComputeChangeMask(I0, I1, prevImage0, prevImage1, changeMask);
  const float w = temporalWeight;
  // Keeps a running average, so a lasting change fades out of the mask over several frames. With
  // weight 0.3, a pixel going from 100 to 200 leaves kept values 130, 151, 166 and so on; its
  // difference goes 100, 70, 49, 34, 24, 17, 12, 8, so it counts as changed for seven frames at
  // threshold 10.
  const auto age = [w](cv::Mat& previous, const cv::Mat& image) {
    cv::addWeighted(previous, 1 - w, image, w, 0, previous);
  };
  switch (type) {
    case kDis:
      RunBoth(dis, [&](flow::DISOpticalFlow& engine, bool is_forward) {
        if (is_forward) {
          engine.calc(I0, I1, forward, cv::noArray(), changeMask);
          // Each task ages only its own kept image, and only after its engine has returned, so the
          // tasks share no written data and an exception leaves that image as it was.
          age(prevImage0, I0);
        } else {
          engine.calc(I1, I0, backward, cv::noArray(), changeMask);
          age(prevImage1, I1);
        }
      });
      break;
    case kFds:
      RunBoth(fds, [&](flow::FDSFlow& engine, bool is_forward) {
        if (is_forward) {
          engine.calc(I0, I1, forward, flowMasks, changeMask);
          age(prevImage0, I0);
        } else {
          engine.calc(I1, I0, backward, flowMasks, changeMask);
          age(prevImage1, I1);
        }
      });
      // Writes to both engines, so it must wait until both tasks have ended.
      MergeSmallMotionRows();
      break;
    // Only sweep flow gets here; the other types returned before the mask was made.
    default:
      RunBoth(sweep, [&](flow::SweepFlow& engine, bool is_forward) {
        if (is_forward) {
          engine.calc(I0, I1, forward, changeMask);
          age(prevImage0, I0);
        } else {
          engine.calc(I1, I0, backward, changeMask);
          age(prevImage1, I1);
        }
      });
      break;
  }
}

void OpticalFlow::SetFlowRange(const cv::Point2f& neg, const cv::Point2f& pos) {
  useFlowRange = true;
  flowExtentNeg = neg;
  flowExtentPos = pos;
}

void OpticalFlow::SetTextureBound(bool on, float threshold) {
  boundLowTexture = on;
  textureThreshold = threshold;
}

void OpticalFlow::SetFlowMasks(const std::vector<cv::Mat>& masks) {
  flowMasks = masks;
  // Once regions are in use, the new first mask becomes the base that they narrow. The masks
  // passed in apply as they are until the next SetRegions call.
  if (regionsSet && !flowMasks.empty()) baseFlowMask = flowMasks[0].clone();
}

void OpticalFlow::SetRegions(const std::vector<cv::Rect>& rects) {
  if (!regionsSet) {
    // Regions narrow the flow masks; without masks there is nothing to narrow.
    if (flowMasks.empty() || flowMasks[0].empty()) return;
    regionsSet = true;
    // Taken from flowMasks only on the first successful call. Later flowMasks holds the narrowed
    // mask, and starting from that would intersect new rectangles with the old ones.
    baseFlowMask = flowMasks[0].clone();
    if (type == kFds) {
      // Reaches only the engines present at this first successful call. Init builds new ones from
      // the settings, so for type 4 it belongs before SetRegions.
      for (const auto& engine : {fds.forward, fds.backward}) {
        if (!engine) continue;
        engine->reuseMasks = false;
        engine->keepRowMotion = true;
      }
    }
  }
  // The buffer is allocated once and reused, so later base masks must keep the first one's size.
  if (regionMask.empty()) regionMask.create(baseFlowMask.size(), CV_8U);
  regionMask.setTo(0);
  for (const cv::Rect& rect : rects) {
    // Clipping avoids OpenCV's assertion on a rectangle that leaves the mask; one wholly outside
    // becomes empty and marks nothing.
    regionMask(rect & cv::Rect(0, 0, regionMask.cols, regionMask.rows)).setTo(255);
  }
  // Taken before the AND below, so it covers what lies outside the rectangles but not pixels that
  // only the base mask excludes. The flag must be set before this call for the mask to be
  // refreshed.
  if (suppressOutsideRegions) outsideRegionMask = 255 - regionMask;
  cv::bitwise_and(regionMask, baseFlowMask, regionMask);
  // Both entries share one buffer, so the two images get the same mask and the next call rewrites
  // it in place.
  flowMasks = {regionMask, regionMask};
}

void OpticalFlow::GetPatchRowSpans(std::vector<cv::Vec2i>& out, int length) const {
  if (type != kFds || !fds.forward) return;
  out.clear();
  const flow::FDSFlow& e = *fds.forward;
  const int s = 1 << e.finestScale;
  const int p = e.patchSize;
  const int d = e.patchStride;
  // Counts the patches that fit at the finest level; `length` must hold at least one. With
  // finestScale 1, patchSize 8, patchStride 3 and length 40, n is (20 - 8) / 3 + 1 = 5, and the
  // spans run from (0, 16) in steps of 6 to (24, 40).
  const int n = (length / s - p) / d + 1;
  for (int k = 0; k < n; ++k) out.emplace_back(k * d * s, p * s + k * d * s);
}

void OpticalFlow::GetPatchRowMotion(std::vector<cv::Point2f>& out) const {
  if (type != kFds || !fds.forward) return;
  const std::vector<float> motion = fds.forward->rowMotion;
  out.resize(motion.size(), cv::Point2f(0, 0));
  const int scale = 1 << fds.forward->finestScale;
  // Motion is measured in pixels of the finest level, so 1.5 at finestScale 1 becomes 3 at full
  // resolution. Only x is written.
  for (size_t i = 0; i < motion.size(); ++i) out[i].x = static_cast<float>(scale) * motion[i];
}

// Gives both engines the same rows: one that is small in either direction becomes small in both,
// so {1,0,0} and {0,0,1} give {1,0,1}. Lists of different lengths are left alone.
void OpticalFlow::MergeSmallMotionRows() {
  if (type != kFds || !fds.forward || !fds.backward || !fds.forward->useGradientWeights) return;
  const std::vector<bool> a = fds.forward->smallMotionRows;
  const std::vector<bool> b = fds.backward->smallMotionRows;
  if (a.size() != b.size()) return;
  std::vector<bool> merged(a.size());
  for (size_t i = 0; i < a.size(); ++i) merged[i] = a[i] || b[i];
  fds.forward->smallMotionRows = merged;
  fds.backward->smallMotionRows = merged;
}

// Overwrites values that Init put into the engines but not the members they came from, so a later
// Init brings the configured values back.
void OpticalFlow::ResetFdsTemporalState() {
  if (type != kFds) return;
  for (const auto& engine : {fds.forward, fds.backward}) {
    if (!engine) continue;
    engine->frameCount = 0;
    engine->useTemporalFilter = false;
    engine->temporalWindow = 0;
    engine->filterSparseFlow = true;
    engine->keepPreviousFlow = false;
    engine->sparseInitialFlow = false;
    engine->updatePeriod = 1;
    engine->refinementIterations = 5;
  }
}

void OpticalFlow::ComputeChangeMask(const cv::Mat& I0, const cv::Mat& I1, const cv::Mat& P0,
                                    const cv::Mat& P1, cv::Mat& out) const {
  // The rows are read pixel by pixel: each image must be 8-bit grey of I0's size.
  constexpr char kFunction[] = "hqc::of::OpticalFlow::ComputeChangeMask";
  for (const cv::Mat* image : {&I0, &I1, &P0, &P1}) {
    HQC_FLOW_CHECK(image->type() == CV_8UC1 && image->size() == I0.size(), kFunction);
  }
  out.create(I0.size(), CV_8U);
  for (int y = 0; y < I0.rows; ++y) {
    const uint8_t* a0 = I0.ptr<uint8_t>(y);
    const uint8_t* a1 = I1.ptr<uint8_t>(y);
    const uint8_t* b0 = P0.ptr<uint8_t>(y);
    const uint8_t* b1 = P1.ptr<uint8_t>(y);
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < I0.cols; ++x) {
      // A change in either image counts. The subtraction is done in int and cannot wrap, and the
      // result is stored as 0 or 1 so that the integral image counts pixels: 50 against 61 differs
      // by 11 and gives 1 at threshold 10.
      o[x] = std::max(std::abs(a0[x] - b0[x]), std::abs(a1[x] - b1[x])) >= changeThreshold;
    }
  }
  MarkDenseWindows(out, changeDensity);
  // An empty mask suppresses nothing (setTo would clear everything).
  if (suppressOutsideRegions && !outsideRegionMask.empty()) out.setTo(0, outsideRegionMask);
}

void OpticalFlow::ComputeChangeMaskFloat(const cv::Mat& cur, const cv::Mat& prev,
                                         cv::Mat& out) const {
  // Marks are only added below, so a non-empty `out` keeps those of earlier calls; pass an empty
  // one for a fresh mask.
  if (out.empty()) out = cv::Mat::zeros(cur.size(), CV_32F);
  HQC_FLOW_CHECK(out.type() == CV_32FC1 && out.size() == cur.size(),
                 "hqc::of::OpticalFlow::ComputeChangeMaskFloat");
  cv::Mat difference;
  cv::absdiff(cur, prev, difference);
  difference.convertTo(difference, CV_32F);
  cv::Mat changed = difference >= static_cast<float>(changeThreshold);
  cv::Mat sums;
  // The comparison yields 0 or 255, and the division turns that into 0 or 1 so that the sums count
  // pixels.
  cv::integral(changed / 255, sums, CV_32S);
  for (int y = 0; y < cur.rows; ++y) {
    const int y0 = std::max(y - kChangeWindowRows, 0);
    // The end is exclusive here, so the window covers rows y0 to y1 - 1, one row earlier than in
    // MarkDenseWindows; the columns are shifted in the same way.
    const int y1 = std::min(y + kChangeWindowRows, cur.rows);
    for (int x = 0; x < cur.cols; ++x) {
      const int x0 = std::max(x - kChangeWindowCols, 0);
      const int x1 = std::min(x + kChangeWindowCols, cur.cols);
      const int count =
          sums.at<int>(y1, x1) - sums.at<int>(y0, x1) - sums.at<int>(y1, x0) + sums.at<int>(y0, x0);
      // The limit is not truncated, unlike in MarkDenseWindows. A clipped window of 12 * 19 = 228
      // pixels at density 0.2 gives about 45.6, so 46 changed pixels are needed here and 45 there.
      if (count >= static_cast<double>(x1 - x0) * (y1 - y0) * changeDensity) {
        out.at<float>(y, x) = 255.0f;
      }
    }
  }
}

// Judges each image on its own, where the member function merges the changes of both into one
// mask. The constants equal the class defaults but do not follow its settings. Images must have
// one channel, as the marking step reads one value per pixel.
void ComputeChangeMasks(const cv::Mat& A0, const cv::Mat& A1, const cv::Mat& B0, const cv::Mat& B1,
                        cv::Mat& out0, cv::Mat& out1) {
  constexpr int kThreshold = 10;
  constexpr float kDensity = 0.2f;
  const auto one = [&](const cv::Mat& a, const cv::Mat& b, cv::Mat& out) {
    if (out.empty()) out = cv::Mat::zeros(A0.size(), CV_8U);
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    out = (difference >= kThreshold) / 255;
    MarkDenseWindows(out, kDensity);
  };
  one(A0, B0, out0);
  one(A1, B1, out1);
}

}  // namespace hqc::of
