// The two inverse search engines share their search steps; these fingerprints of their outputs
// on a textured pair, one per set of options, make any change of a single value visible.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "fixtures.h"
#include "support/digest.h"
#include "vision/flow/dis/dis_flow.h"
#include "vision/flow/fds/fds_flow.h"

namespace hqc::flow {
namespace {

using flow_test::MakeTexture;
using flow_test::Motion;

// The inputs that the runs of a test share. Copying a cv::Mat shares its pixels, so a run that
// lets an engine write into one of these must clone it first, or the later runs would start from
// other data.
struct Scene {
  cv::Mat I0, I1, mask0, mask1, confidence, initial;
};

Scene MakeScene() {
  Scene s;
  s.I0 = MakeTexture({176, 112}, 31);
  // The rotation makes the motion vary over the picture: 87.5 pixels from the centre, 0.015 rad
  // adds about 1.3 pixels, so the vertical motion runs from about -2.8 to -0.2 around the shift of
  // -1.5.
  s.I1 = flow_test::Move(s.I0, Motion{{2.75f, -1.5f}, 0.015});
  s.mask0 = cv::Mat(s.I0.size(), CV_8U, cv::Scalar(255));
  s.mask0(cv::Rect(130, 0, 46, 112)).setTo(0);
  // Columns 120 to 129 hold 128, between the full 255 on their left and the 0 from column 130 on,
  // so that a mask value which is neither extreme also enters the fingerprints.
  s.mask0(cv::Rect(120, 0, 10, 112)).setTo(128);
  s.mask1 = cv::Mat(s.I0.size(), CV_8U, cv::Scalar(255));
  s.mask1(cv::Rect(0, 90, 176, 22)).setTo(0);
  s.confidence = cv::Mat(s.I0.size(), CV_8U, cv::Scalar(255));
  s.confidence(cv::Rect(0, 0, 60, 50)).setTo(0);
  // Near the true shift of (2.75, -1.5) but not equal to it, which leaves the search something to
  // correct.
  s.initial = cv::Mat(s.I0.size(), CV_32FC2, cv::Scalar(2.0f, -1.0f));
  return s;
}

// Runs one call on a new engine, so no state passes from case to case. `set` is applied after the
// preset and therefore overrides it. The result is a list of one, the same type that RunFds
// returns, so that one table can hold both engines.
std::vector<cv::Mat> RunDis(const Scene& s, int preset,
                            const std::function<void(DISOpticalFlowImpl&)>& set, bool masks = false,
                            bool initial = false) {
  // The cast is not checked at run time: the factory must really return a DISOpticalFlowImpl, the
  // type whose setters the cases use.
  auto dis = std::static_pointer_cast<DISOpticalFlowImpl>(CreateDISOpticalFlow(preset));
  set(*dis);
  // The flow is handed to calc as input and output at once; the clone keeps the shared initial
  // flow unchanged for the next case.
  cv::Mat flow = initial ? s.initial.clone() : cv::Mat();
  const std::vector<cv::Mat> pair{s.mask0, s.mask1};
  dis->calc(s.I0, s.I1, flow, masks ? pair : std::vector<cv::Mat>{},
            initial ? s.confidence : cv::Mat());
  return {flow};
}

// Every frame's flow and, last, the sparse flow of the final call.
std::vector<cv::Mat> RunFds(const Scene& s, int preset, int frames,
                            const std::function<void(FDSFlow&)>& set, bool masks = false,
                            bool initial = false) {
  // One engine serves all the frames, since the temporal options need the state it keeps between
  // calls. The pictures, masks and confidence are the same in each call, so frames can differ only
  // through that state and the flow that is passed back in.
  auto fds = CreateFDSFlow(preset);
  set(*fds);
  const std::vector<cv::Mat> pair{s.mask0, s.mask1};
  std::vector<cv::Mat> flows;
  cv::Mat flow = initial ? s.initial.clone() : cv::Mat();
  for (int frame = 0; frame < frames; ++frame) {
    fds->calc(s.I0, s.I1, flow, masks ? pair : std::vector<cv::Mat>{},
              initial ? s.confidence : cv::Mat());
    // Without the clone the stored entries could share the buffer that the next calc writes, and
    // earlier frames would be lost.
    flows.push_back(flow.clone());
  }
  // The grid of the finest level fills only the front of the sparse buffers.
  const int cells = fds->gridWidth * fds->gridHeight;
  // Flattened to one row, the first `cells` values are the ones the finest grid filled; what lies
  // behind them must stay out of the fingerprint. Changing the row count by reshape needs a
  // continuous buffer.
  flows.push_back(fds->sparseUx.reshape(1, 1).colRange(0, cells).clone());
  flows.push_back(fds->sparseUy.reshape(1, 1).colRange(0, cells).clone());
  return flows;
}

// Each case is a function that runs only inside the loop, under its own trace, so a failure names
// the set of options. A change that is meant to alter the outputs has to replace the fingerprints
// it touches.
TEST(InverseSearchValues, OutputsKeepTheirFingerprints) {
  const Scene s = MakeScene();
  const struct {
    const char* what;
    std::function<std::vector<cv::Mat>()> run;
    // Digest of the whole list that `run` returns: for a run of RunFds over 5 frames that is 5
    // flows and the 2 sparse components.
    uint64_t fingerprint;
  } cases[] = {
      {"dis, medium preset", [&] { return RunDis(s, 1, [](DISOpticalFlowImpl&) {}); },
       15484027628245559041ull},
      {"dis, fine preset, plain costs, no propagation, median, flow limit",
       [&] {
         return RunDis(s, 2, [](DISOpticalFlowImpl& d) {
           d.setUseMeanNormalization(false);
           d.setUseSpatialPropagation(false);
           d.setSparseFlowMedianSize(3);
           d.setMaxFlow(12, 6);
         });
       },
       10350306675584729399ull},
      {"dis, masks at the corners, initial flow and confidence",
       [&] {
         return RunDis(
             s, 1, [](DISOpticalFlowImpl&) {}, true, true);
       },
       4807030170502407892ull},
      {"dis, masks inside the patch, plain costs",
       [&] {
         return RunDis(
             s, 1,
             [](DISOpticalFlowImpl& d) {
               d.setUseMasksInCost(true);
               d.setUseMeanNormalization(false);
             },
             true);
       },
       6527461331361986365ull},
      {"fds, medium preset", [&] { return RunFds(s, 1, 1, [](FDSFlow&) {}); },
       10841664209212622622ull},
      {"fds, plain costs, no propagation, median",
       [&] {
         return RunFds(s, 2, 1, [](FDSFlow& f) {
           f.useMeanNormalization = false;
           f.useSpatialPropagation = false;
           f.sparseMedianSize = 3;
         });
       },
       4971052239019659673ull},
      {"fds, masks, weights, bounds and the sparse temporal filter over frames",
       [&] {
         // Five frames exceed the temporalWindow of 3, so calls go on after three have been made.
         return RunFds(
             s, 0, 5,
             [](FDSFlow& f) {
               f.maskInsidePatch = true;
               f.useGradientWeights = true;
               f.useTemporalFilter = true;
               f.temporalWindow = 3;
               f.keepPreviousFlow = true;
               f.sparseInitialFlow = true;
               f.useFlowBounds = true;
               f.flowLowerBound = {-40, -12};
               f.flowUpperBound = {40, 12};
               f.boundLowTexture = true;
               f.keepRowMotion = true;
             },
             true, true);
       },
       14901956361032607420ull},
      {"fds, cost trigger, update period and regions, dense temporal filter",
       [&] {
         return RunFds(
             s, 1, 5,
             [](FDSFlow& f) {
               f.useCostTrigger = true;
               f.updatePeriod = 2;
               f.updateRegions = {{{0, 0, 120, 60, 3}}};
               f.useTemporalFilter = true;
               f.filterSparseFlow = false;
               f.keepPreviousFlow = true;
               f.weightMode = 2;
               f.useGradientWeights = true;
               f.flowLowerBound = {-30, -30};
               f.flowUpperBound = {30, 30};
             },
             true, true);
       },
       9644946079829026367ull},
      {"fds, masks at the corners, first weight mode",
       [&] {
         // No initial flow is given, so the first call starts from an empty one and the second
         // gets the first call's result back.
         return RunFds(
             s, 1, 2,
             [](FDSFlow& f) {
               f.useGradientWeights = true;
               f.weightMode = 0;
               f.keepCosts = true;
             },
             true);
       },
       7330555801723337280ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(support::DigestAll(c.run()), c.fingerprint);
  }
}

// What releasing the buffers must free in either engine: the image, gradient and flow levels, the
// patch flows, the merged flow, the patch sums and every row sum, and the refinement objects.
template <typename Engine>
void ExpectReleased(const Engine& e) {
  // The braced list compiles only while all the pyramids have one type. Buffers are named here by
  // hand, so one added to the engines is not checked until it is listed.
  for (const auto* pyramid : {&e.i0Pyramid, &e.i1Pyramid, &e.i1ExtPyramid, &e.i0xPyramid,
                              &e.i0yPyramid, &e.uxPyramid, &e.uyPyramid}) {
    EXPECT_TRUE(pyramid->empty());
  }
  // The entries refer to the engine's own buffers and carry a name, because the loop below would
  // otherwise not tell which one was left.
  const struct {
    const char* name;
    const cv::Mat& buffer;
  } buffers[] = {{"mergedFlow", e.mergedFlow},
                 {"sparseUx", e.sparseUx},
                 {"sparseUy", e.sparseUy},
                 {"sumXX", e.sumXX},
                 {"sumYY", e.sumYY},
                 {"sumXY", e.sumXY},
                 {"rowXX", e.rowXX},
                 {"rowYY", e.rowYY},
                 {"rowXY", e.rowXY},
                 {"rowX", e.rowX},
                 {"rowY", e.rowY}};
  for (const auto& b : buffers) EXPECT_TRUE(b.buffer.empty()) << b.name;
  EXPECT_TRUE(e.refiners.empty());
}

TEST(InverseSearchValues, ReleasingBuffersFreesLevelsFlowsAndSums) {
  const Scene s = MakeScene();
  {
    SCOPED_TRACE("dis");
    auto dis = std::static_pointer_cast<DISOpticalFlowImpl>(CreateDISOpticalFlow(1));
    cv::Mat flow;
    dis->calc(s.I0, s.I1, flow, cv::noArray(), cv::noArray());
    // Shows that calc did fill a row sum; on an engine that never held anything, the checks after
    // the release would pass without proving a thing.
    ASSERT_FALSE(dis->rowX.empty());
    dis->releaseBuffers();
    ExpectReleased(*dis);
  }
  {
    SCOPED_TRACE("fds");
    auto fds = CreateFDSFlow(1);
    cv::Mat flow;
    fds->calc(s.I0, s.I1, flow);
    ASSERT_FALSE(fds->rowX.empty());
    fds->releaseBuffers();
    ExpectReleased(*fds);
  }
}

}  // namespace
}  // namespace hqc::flow
