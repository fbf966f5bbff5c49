/*
 * Runs the FDS engine on generated textures moved by a known motion and compares its flow with the
 * true one, with that of a second estimator, or with zero. Settings are plain fields written
 * before calc. An estimator keeps state from one calc to the next, so some tests reuse one over
 * several frames or image sizes on purpose, while others create a fresh one as a reference. The
 * last two tests also run the DIS engine, to hold both to the same refusals and the same mask
 * thinning.
 */
#include "vision/flow/fds/fds_flow.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "vision/flow/dis/dis_flow.h"

namespace hqc::flow {
namespace {

using flow_test::MakeTexture;
using flow_test::MeanEndPointError;
using flow_test::Motion;

TEST(FdsFlow, FindsShiftAndRotationOfTexture) {
  const cv::Mat I0 = MakeTexture({320, 240}, 7);
  const Motion motion{{3.5f, -2.25f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  for (int preset : {0, 1, 2}) {
    SCOPED_TRACE(preset);
    auto fds = CreateFDSFlow(preset);
    cv::Mat flow;
    fds->calc(I0, I1, flow);
    EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 0.3);
  }
}

TEST(FdsFlow, EqualBoundsRejectEveryUpdate) {
  const cv::Mat I0 = MakeTexture({160, 120}, 7);
  const cv::Mat I1 = flow_test::Move(I0, {{2.0f, 1.0f}, 0});
  auto fds = CreateFDSFlow(0);
  // The bounds stay at their defaults, which leave no range between them. As flow goes in empty
  // there is no initial flow to keep either, so the result must be exactly zero, not merely small.
  fds->useFlowBounds = true;
  cv::Mat flow;
  fds->calc(I0, I1, flow);
  EXPECT_EQ(cv::norm(flow, cv::NORM_INF), 0.0);
}

TEST(FdsFlow, TemporalSettingsFollowTheMotionFrameAfterFrame) {
  const cv::Mat I0 = MakeTexture({480, 120}, 9);
  // Both parts are fractions on purpose: the nearest whole-pixel vector, such as (4, -1), is off
  // by about 0.56 and would miss the limit of 0.5 below.
  const Motion motion{{3.5f, -1.25f}, 0};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  const cv::Mat truth = flow_test::TrueFlow(I0.size(), motion);
  const std::vector<cv::Mat> masks(2, cv::Mat(I0.size(), CV_8U, cv::Scalar(255)));
  struct Options {
    const char* what;
    bool sparse_filter, cost_trigger;
    int period;
  };
  // Eight frames run per case, so a period of 10 never comes round, while one of 3 does so more
  // than once.
  for (const Options& o :
       {Options{"sparse filter", true, false, 10}, Options{"dense filter", false, false, 3},
        Options{"cost trigger", true, true, 0}}) {
    SCOPED_TRACE(o.what);
    auto fds = CreateFDSFlow(0);
    fds->maxCoarsestScale = 2;
    fds->finestScale = 1;
    fds->patchStride = 3;
    fds->maskInsidePatch = true;
    fds->useGradientWeights = true;
    fds->useTemporalFilter = true;
    fds->temporalWindow = 3;
    fds->filterSparseFlow = o.sparse_filter;
    fds->keepPreviousFlow = true;
    fds->sparseInitialFlow = o.sparse_filter;
    fds->useCostTrigger = o.cost_trigger;
    fds->updatePeriod = o.period;
    fds->useFlowBounds = true;
    fds->flowLowerBound = {-40, -10};
    fds->flowUpperBound = {40, 10};
    // Declared outside the frame loop, so each result goes back in as the next frame's initial
    // flow. The error is checked after every frame to catch drift, not just a bad last frame.
    cv::Mat flow;
    for (int frame = 0; frame < 8; ++frame) {
      fds->calc(I0, I1, flow, masks);
      ASSERT_EQ(fds->storedFlow.size(), I0.size());
      EXPECT_LT(MeanEndPointError(flow, truth, 12), 0.5) << frame;
    }
  }
}

// The temporal filter's bins span the flow bounds; bounds that are no numbers, or too far apart
// for a count of bins, give it none, and the flow is the search's.
TEST(FdsFlow, TemporalFilterOfBoundsThatSpanNoBins) {
  const cv::Mat I0 = MakeTexture({240, 80}, 9);
  const cv::Mat I1 = flow_test::Move(I0, Motion{{2.0f, 0.0f}, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first pair makes the span itself not a number. The second spans 6e9, beyond the roughly
  // 2.1e9 that a 32-bit int can count.
  for (const auto& [lower, upper] : {std::pair{cv::Point2f(nan, nan), cv::Point2f(40, 10)},
                                     std::pair{cv::Point2f(-3e9f, -10), cv::Point2f(3e9f, 10)}}) {
    SCOPED_TRACE(lower.x);
    auto fds = CreateFDSFlow(0);
    fds->maxCoarsestScale = 2;
    fds->useTemporalFilter = true;
    fds->temporalWindow = 3;
    fds->useFlowBounds = true;
    fds->flowLowerBound = lower;
    fds->flowUpperBound = upper;
    cv::Mat flow;
    // The second frame gives the temporal filter an earlier flow to work with.
    for (int frame = 0; frame < 2; ++frame) fds->calc(I0, I1, flow);
    ASSERT_EQ(flow.size(), I0.size());
    // checkRange fails on NaN and infinity, so this asks only for finite vectors and not for the
    // true motion.
    EXPECT_TRUE(cv::checkRange(flow));
  }
}

TEST(FdsFlow, KeptStateFollowsAChangeOfImageSize) {
  auto fds = CreateFDSFlow(1);
  fds->useCostTrigger = true;
  fds->useTemporalFilter = true;
  fds->keepPreviousFlow = true;
  fds->sparseInitialFlow = true;
  fds->useGradientWeights = true;
  // The region is 200 wide, as is the narrowest image below, so it fits inside all three sizes.
  fds->updateRegions = {{{0, 0, 200, 40, 2}}};
  fds->flowLowerBound = {-20, -20};
  fds->flowUpperBound = {20, 20};
  const Motion motion{{2.0f, 1.0f}, 0};
  // The second size shrinks both ways. The third is wider than the first but has fewer pixels,
  // 61440 against 76800, so state matched by pixel count alone would not fit it.
  for (const cv::Size size : {cv::Size(320, 240), cv::Size(200, 120), cv::Size(640, 96)}) {
    SCOPED_TRACE(size);
    const cv::Mat I0 = MakeTexture(size, 5);
    const cv::Mat I1 = flow_test::Move(I0, motion);
    const std::vector<cv::Mat> masks(2, cv::Mat(size, CV_8U, cv::Scalar(255)));
    // A new Mat for each size, so only the estimator carries anything over from the size before.
    cv::Mat flow;
    for (int frame = 0; frame < 4; ++frame) fds->calc(I0, I1, flow, masks);
    EXPECT_EQ(fds->storedFlow.size(), size);
    EXPECT_EQ(fds->pointMask.size(), fds->i0Pyramid[fds->finestScale].size());
    EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(size, motion), 16), 0.3);
  }
}

// The level lists of the update regions follow the image: a second size whose pyramid has as
// many levels as the first gives the regions, and the flow, of an estimator that saw only it.
TEST(FdsFlow, UpdateRegionsFollowASecondSizeOfTheSameDepth) {
  const auto make = [] {
    auto fds = CreateFDSFlow(0);
    fds->updatePeriod = 2;
    // Level 2 of 240 rows scales by 0.25, of 238 by 59 / 238: the region's top falls on either
    // side of the patch centre at row 24.
    fds->updateRegions = {{{0, 96.5f, 400, 40, 1}}};
    return fds;
  };
  const Motion motion{{2.5f, 1.5f}, 0.02};
  const auto run = [&](FDSFlow& fds, cv::Size size) {
    const cv::Mat I0 = MakeTexture(size, 11);
    const cv::Mat I1 = flow_test::Move(I0, motion);
    cv::Mat flow;
    for (int frame = 0; frame < 2; ++frame) fds.calc(I0, I1, flow);
    return flow;
  };
  auto used = make();
  run(*used, {320, 240});
  const int depth = used->coarsestScale;
  const cv::Mat second = run(*used, {320, 238});
  // With a different depth the lists could be rebuilt for that reason alone, and the test would no
  // longer show that they follow the size.
  ASSERT_EQ(used->coarsestScale, depth);
  auto fresh = make();
  const cv::Mat alone = run(*fresh, {320, 238});
  ASSERT_EQ(used->updateRegions.size(), fresh->updateRegions.size());
  for (int level = fresh->finestScale; level <= fresh->coarsestScale; ++level) {
    SCOPED_TRACE(level);
    ASSERT_EQ(used->updateRegions[level].size(), 1u);
    // Only the vertical values are compared, as both sizes are 320 wide.
    EXPECT_EQ(used->updateRegions[level][0].y, fresh->updateRegions[level][0].y);
    EXPECT_EQ(used->updateRegions[level][0].height, fresh->updateRegions[level][0].height);
  }
  EXPECT_EQ(cv::norm(second, alone, cv::NORM_INF), 0.0);
}

TEST(FdsFlow, RefusesAConfidenceMapOfAnotherSizeAndIgnoresOneWithoutInitialFlow) {
  const cv::Mat I0 = MakeTexture({160, 120}, 3);
  const cv::Mat I1 = flow_test::Move(I0, {{1.5f, 0.0f}, 0});
  auto fds = CreateFDSFlow(1);
  cv::Mat flow;
  EXPECT_THROW(fds->calc(I0, I1, flow, cv::noArray(), cv::Mat(60, 80, CV_8U, cv::Scalar(0))),
               cv::Exception);

  cv::Mat plain;
  // Each run gets its own estimator and an empty flow, so the map is the only difference. A map of
  // zeros would pull hardest toward an initial flow, if there were one.
  CreateFDSFlow(1)->calc(I0, I1, plain);
  cv::Mat with_map;
  CreateFDSFlow(1)->calc(I0, I1, with_map, cv::noArray(), cv::Mat(I0.size(), CV_8U, cv::Scalar(0)));
  EXPECT_EQ(cv::norm(plain, with_map, cv::NORM_INF), 0.0);
}

TEST(FdsFlow, RunsAgainAfterReleasingItsBuffers) {
  const cv::Mat I0 = MakeTexture({160, 120}, 3);
  const Motion motion{{1.5f, 0.5f}, 0};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  auto fds = CreateFDSFlow(1);
  cv::Mat flow;
  fds->calc(I0, I1, flow);
  fds->releaseBuffers();
  EXPECT_TRUE(fds->refiners.empty());
  // Without this the first result would serve as the initial flow and could hide a search that
  // fails after the release.
  flow.release();
  fds->calc(I0, I1, flow);
  EXPECT_EQ(fds->refiners.size(), 10u);
  EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 0.3);
}

TEST(FdsFlow, RefusesTooSmallImages) {
  // Both engines refuse before they touch the caller's flow.
  using Calc = void (*)(const cv::Mat&, cv::Mat&);
  const Calc engines[] = {
      [](const cv::Mat& image, cv::Mat& flow) { CreateFDSFlow(1)->calc(image, image, flow); },
      [](const cv::Mat& image, cv::Mat& flow) {
        CreateDISOpticalFlow(1)->calc(image, image, flow, cv::noArray(), cv::noArray());
      }};
  for (const Calc calc : engines) {
    // 7 by 40 has a side above 12 but is refused with the same text, because its short side cannot
    // hold a patch of 8.
    for (const cv::Size size : {cv::Size(8, 8), cv::Size(7, 40), cv::Size(1, 1)}) {
      SCOPED_TRACE(size);
      const cv::Mat image(size, CV_8U, cv::Scalar(9));
      cv::Mat flow(3, 3, CV_32FC2, cv::Scalar(7, 7));
      // Shares the pixels of flow and keeps them allocated, so an equal data pointer below proves
      // that calc did not replace the buffer.
      const cv::Mat kept = flow;
      try {
        calc(image, flow);
        FAIL();
      } catch (const cv::Exception& e) {
        EXPECT_EQ(e.code, cv::Error::StsBadSize);
        EXPECT_EQ(e.err, "The input image must have either width or height >= 12");
      }
      EXPECT_EQ(flow.data, kept.data);
      EXPECT_EQ(flow.size(), cv::Size(3, 3));
      EXPECT_EQ(cv::norm(flow, cv::Mat(3, 3, CV_32FC2, cv::Scalar(7, 7)), cv::NORM_INF), 0.0);
    }
  }
  auto fds = CreateFDSFlow(1);
  // The smallest size accepted: one side of 12 and the other just one patch high, which leaves a
  // single level.
  const cv::Mat image = MakeTexture({12, 8}, 1);
  cv::Mat flow;
  fds->calc(image, image, flow);
  EXPECT_EQ(fds->patchSize, 8);
  EXPECT_EQ(fds->coarsestScale, 0);
  EXPECT_EQ(fds->finestScale, 0);
}

// Both engines thin their masks the same way: a pixel goes when the window from it toward the
// bottom right, replicated past the edges, holds too small a share of mask.
TEST(FdsFlow, ThinsMasksByTheirShareOfCoverage) {
  const auto zero_col = [](int col) {
    cv::Mat m(4, 4, CV_8U, cv::Scalar(255));
    m.col(col).setTo(0);
    return m;
  };
  const auto zero_row = [](int row) {
    cv::Mat m(4, 4, CV_8U, cv::Scalar(255));
    m.row(row).setTo(0);
    return m;
  };
  const auto zero_cols = [](int from, int to) {
    cv::Mat m(4, 4, CV_8U, cv::Scalar(255));
    m.colRange(from, to).setTo(0);
    return m;
  };
  const auto zero_rows = [](int from) {
    cv::Mat m(4, 4, CV_8U, cv::Scalar(255));
    m.rowRange(from, 4).setTo(0);
    return m;
  };
  // With a block of 2 and column 3 cleared, the window at column 2 is half covered: 0.5 is below
  // 0.75, so it goes, but not below 0.5, so it stays. Column 3 sees itself repeated and is zero
  // either way. With column 1 cleared, the windows at columns 0 and 1 both hold it, so both go.
  const struct {
    const char* what;
    cv::Mat mask;
    int block;
    float ratio;
    cv::Mat expected;
  } cases[] = {
      {"half a window is too little", zero_col(3), 2, 0.75f, zero_cols(2, 4)},
      {"half a window is enough", zero_col(3), 2, 0.5f, zero_col(3)},
      {"the edge row repeats below", zero_row(3), 2, 0.75f, zero_rows(2)},
      {"an inner column clears its left neighbour", zero_col(1), 2, 0.75f, zero_cols(0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cloned because thinning writes in place, and a plain copy of a Mat would share the pixels of
    // the case with the next engine.
    std::vector<cv::Mat> fds_masks{c.mask.clone(), c.mask.clone()};
    FDSFlow().thinMasks(fds_masks, c.block, c.ratio);
    std::vector<cv::Mat> dis_masks{c.mask.clone()};
    DISOpticalFlowImpl().erodeMasksByCoverage(dis_masks, c.block, c.ratio);
    for (const cv::Mat& m : {fds_masks[0], fds_masks[1], dis_masks[0]}) {
      EXPECT_EQ(cv::countNonZero(m != c.expected), 0) << m;
    }
  }
}

}  // namespace
}  // namespace hqc::flow
