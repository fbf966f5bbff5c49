#include "vision/flow/dis/dis_flow.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "vision/flow/fds/fds_flow.h"
#include "vision/flow/levels.h"

namespace hqc::flow {
namespace {

using flow_test::MakeTexture;
using flow_test::MeanEndPointError;
using flow_test::Motion;

int ErrorCode(const std::function<void()>& run) {
  try {
    run();
  } catch (const cv::Exception& e) {
    return e.code;
  }
  return 0;
}

TEST(DisFlow, FindsShiftAndRotationOfTexture) {
  const cv::Mat I0 = MakeTexture({320, 240}, 7);
  const Motion motion{{3.5f, -2.25f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  for (int preset : {0, 1, 2}) {
    SCOPED_TRACE(preset);
    auto dis = CreateDISOpticalFlow(preset);
    cv::Mat flow;
    dis->calc(I0, I1, flow, cv::noArray(), cv::noArray());
    ASSERT_EQ(flow.type(), CV_32FC2);
    ASSERT_EQ(flow.size(), I0.size());
    EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 0.3);
  }
}

// Both inverse search engines name the failed check and themselves.
TEST(DisFlow, NamesTheFailedInputCheck) {
  const cv::Mat grey(64, 64, CV_8U, cv::Scalar(1));
  const cv::Mat wide(64, 80, CV_8U, cv::Scalar(1));
  const cv::Mat window = wide(cv::Rect(0, 0, 64, 64));
  // Masks and confidence maps that would be read a byte a pixel as something they are not.
  constexpr char kMasks[] =
      "in.masks.size() != 2 || (IsByteMap(in.masks[0]) && IsByteMap(in.masks[1]))";
  constexpr char kConfidence[] =
      "in.confidence.empty() || (IsByteMap(in.confidence) && in.confidence.size() == in.I0.size())";
  const cv::Mat floats(64, 64, CV_32F, cv::Scalar(1));
  const cv::Mat colour(64, 64, CV_8UC3, cv::Scalar::all(255));
  const struct {
    cv::Mat I0, I1;
    const char* text;
    std::vector<cv::Mat> masks = {};
    cv::Mat confidence = {};
  } cases[] = {
      {cv::Mat(64, 64, CV_8UC3), grey, "!I0.empty() && I0.depth() == CV_8U && I0.channels() == 1"},
      {grey, cv::Mat(64, 64, CV_32F), "!I1.empty() && I1.depth() == CV_8U && I1.channels() == 1"},
      {grey, wide, "I0.sameSize(I1)"},
      {window, grey, "I0.isContinuous()"},
      {grey, window, "I1.isContinuous()"},
      {grey, grey, kMasks, {floats, floats}},
      {grey, grey, kMasks, {grey, colour}},
      {grey, grey, kMasks, {cv::Mat(), grey}},
      {grey, grey, kConfidence, {}, floats},
      {grey, grey, kConfidence, {}, colour},
      {grey, grey, kConfidence, {}, wide},
  };
  const auto check = [](std::shared_ptr<DISOpticalFlow> dis, std::shared_ptr<FDSFlow> fds,
                        const auto& c) {
    cv::Mat flow(c.I0.size(), CV_32FC1, cv::Scalar(7));
    try {
      if (dis) dis->calc(c.I0, c.I1, flow, c.masks, c.confidence);
      if (fds) fds->calc(c.I0, c.I1, flow, c.masks, c.confidence);
      ADD_FAILURE() << "accepted";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.err, c.text);
      EXPECT_EQ(e.func, dis ? "hqc::flow::DISOpticalFlowImpl::calc" : "hqc::flow::FDSFlow::calc");
    }
    EXPECT_EQ(flow.type(), CV_32FC1);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    check(CreateDISOpticalFlow(1), nullptr, c);
    check(nullptr, CreateFDSFlow(1), c);
  }
}

TEST(DisFlow, RefusesBadInput) {
  const struct {
    const char* what;
    cv::Mat I0, I1;
    int code;
  } cases[] = {
      {"smaller side below the patch", cv::Mat(100, 7, CV_8U, 1), cv::Mat(100, 7, CV_8U, 1), -201},
      {"too small on both sides", cv::Mat(11, 8, CV_8U, 1), cv::Mat(11, 8, CV_8U, 1), -201},
      {"colour", cv::Mat(64, 64, CV_8UC3), cv::Mat(64, 64, CV_8UC3), cv::Error::StsAssert},
      {"sizes differ", cv::Mat(64, 64, CV_8U, 1), cv::Mat(64, 65, CV_8U, 1), cv::Error::StsAssert},
      {"float", cv::Mat(64, 64, CV_32F), cv::Mat(64, 64, CV_32F), cv::Error::StsAssert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dis = CreateDISOpticalFlow(1);
    cv::Mat flow;
    EXPECT_EQ(ErrorCode([&] { dis->calc(c.I0, c.I1, flow, cv::noArray(), cv::noArray()); }),
              c.code);
  }
}

TEST(DisFlow, ChoosesScalesForSmallImagesAndKeepsThem) {
  const struct {
    cv::Size size;
    int max_coarsest;
    int patch, finest, coarsest;
  } cases[] = {
      {{12, 12}, -1, 8, 0, 0},
      {{640, 480}, 1, 8, 3, 5},
      {{640, 480}, -1, 8, 2, 4},
      {{1920, 960}, -1, 8, 2, 6},
      // Low and wide: the width alone would ask for five levels, which have no patch row.
      {{640, 16}, -1, 8, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto dis = std::static_pointer_cast<DISOpticalFlowImpl>(CreateDISOpticalFlow(1));
    dis->setMaxCoarsestScale(c.max_coarsest);
    const cv::Mat image = MakeTexture(c.size, 3);
    cv::Mat flow;
    dis->calc(image, image, flow, cv::noArray(), cv::noArray());
    EXPECT_EQ(dis->getPatchSize(), c.patch);
    EXPECT_EQ(dis->getFinestScale(), c.finest);
    EXPECT_EQ(dis->coarsestScale, c.coarsest);
    ASSERT_EQ(flow.size(), c.size);
    EXPECT_TRUE(cv::checkRange(flow));
    EXPECT_LT(cv::norm(flow, cv::NORM_INF), 0.5);
  }
}

// The confidence pyramid halves its map per level; a count below 1 gives no levels, where a
// negative one threw std::length_error.
TEST(DisFlow, HalvingPyramidOfAnyCount) {
  const cv::Mat map(9, 12, CV_8UC1, cv::Scalar(200));
  std::vector<cv::Mat> pyramid(2);
  for (const int levels : {-1, 0}) {
    BuildHalvingPyramid(map, levels, pyramid);
    EXPECT_TRUE(pyramid.empty());
  }
  BuildHalvingPyramid(map, 3, pyramid);
  ASSERT_EQ(pyramid.size(), 3u);
  EXPECT_EQ(pyramid[0].data, map.data);
  EXPECT_EQ(pyramid[1].size(), cv::Size(6, 4));
  EXPECT_EQ(pyramid[2].size(), cv::Size(3, 2));
  EXPECT_EQ(cv::countNonZero(pyramid[2] != 200), 0);
}

TEST(DisFlow, SpatialPropagationGivesTheSameFlowOnAnyThreadCount) {
  const cv::Mat I0 = MakeTexture({320, 240}, 11);
  const cv::Mat I1 = flow_test::Move(I0, {{-2.0f, 1.5f}, 0.02});
  cv::Mat flows[2];
  const int threads[] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads[k]);
    cv::setNumThreads(threads[k]);
    auto dis = CreateDISOpticalFlow(1);
    dis->calc(I0, I1, flows[k], cv::noArray(), cv::noArray());
  }
  cv::setNumThreads(-1);
  EXPECT_EQ(cv::norm(flows[0], flows[1], cv::NORM_INF), 0.0);
}

TEST(DisFlow, MaxFlowLimitsAcceptedVectorsPerLevel) {
  const cv::Mat I0 = MakeTexture({320, 240}, 5);
  const cv::Mat I1 = flow_test::Move(I0, {{6.0f, 0.0f}, 0});
  auto dis = std::static_pointer_cast<DISOpticalFlowImpl>(CreateDISOpticalFlow(0));
  dis->setMaxFlow(8, 8);
  cv::Mat flow;
  dis->calc(I0, I1, flow, cv::noArray(), cv::noArray());
  ASSERT_GE(dis->levelMaxFlow.size(), 2u);
  EXPECT_EQ(dis->levelMaxFlow[1], cv::Point2f(2, 2));
  EXPECT_EQ(dis->levelMaxFlow[2], cv::Point2f(0.5f, 0.5f));
  // On level 2 no vector may exceed half a pixel, so the flow stays far below the true 6.
  EXPECT_LT(cv::norm(flow, cv::NORM_INF), 0.5 * 4 + 1e-3);
}

TEST(DisFlow, MaskedPixelsDoNotSteerTheFlow) {
  const cv::Mat I0 = MakeTexture({320, 240}, 21);
  const Motion motion{{3.0f, -1.0f}, 0};
  cv::Mat I1 = flow_test::Move(I0, motion);
  cv::Mat mask(I0.size(), CV_8U, cv::Scalar(255));
  mask(cv::Rect(200, 0, 120, 240)).setTo(0);
  cv::RNG rng(4);
  cv::Mat garbage = I1(cv::Rect(200, 0, 120, 240));
  rng.fill(garbage, cv::RNG::UNIFORM, 0, 256);
  auto dis = CreateDISOpticalFlow(1);
  cv::Mat flow;
  dis->calc(I0, I1, flow, std::vector<cv::Mat>{mask, mask}, cv::noArray());
  const cv::Rect kept(16, 16, 150, 208);
  EXPECT_LT(MeanEndPointError(flow(kept), flow_test::TrueFlow(I0.size(), motion)(kept), 0), 0.3);
}

TEST(DisFlow, ConfidencePullsTowardTheInitialFlowAndMustFit) {
  const cv::Mat I0 = MakeTexture({160, 120}, 2);
  const cv::Mat I1 = flow_test::Move(I0, {{2.0f, 0.0f}, 0});
  auto dis = CreateDISOpticalFlow(1);
  cv::Mat flow(I0.size(), CV_32FC2, cv::Scalar(0, 0));
  dis->calc(I0, I1, flow, cv::noArray(), cv::Mat(I0.size(), CV_8U, cv::Scalar(0)));
  // Nowhere trusted: after three blended levels the flow is almost the zero initial flow.
  EXPECT_LT(cv::norm(flow, cv::NORM_INF), 0.1);

  cv::Mat other(I0.rows / 2, I0.cols, CV_8U, cv::Scalar(255));
  EXPECT_EQ(ErrorCode([&] { dis->calc(I0, I1, flow, cv::noArray(), other); }),
            cv::Error::StsAssert);
}

TEST(DisFlow, StoredStateOfAnotherSizeIsNotRead) {
  auto dis = CreateDISOpticalFlow(1);
  const cv::Mat big = MakeTexture({320, 240}, 1);
  cv::Mat mask(big.size(), CV_8U, cv::Scalar(255));
  cv::Mat flow(big.size(), CV_32FC2, cv::Scalar(1, 0));
  dis->calc(big, big, flow, std::vector<cv::Mat>{mask, mask}, cv::noArray());
  const cv::Mat small = MakeTexture({200, 100}, 1);
  cv::Mat small_flow;
  dis->calc(small, small, small_flow, cv::noArray(), cv::noArray());
  EXPECT_LT(cv::norm(small_flow, cv::NORM_INF), 0.5);

  dis->releaseBuffers();
  dis->calc(small, flow_test::Move(small, {{1.0f, 0.0f}, 0}), small_flow, cv::noArray(),
            cv::noArray());
  EXPECT_LT(MeanEndPointError(small_flow, flow_test::TrueFlow(small.size(), {{1.0f, 0.0f}, 0}), 16),
            0.3);
}

// An initial flow is the caller's: a vector that is not a number, or one far outside the image,
// is clamped to the border like any other, and no patch is read from outside the image.
TEST(DisFlow, InitialFlowsOfNoNumberOrFarOutsideStayInsideTheImage) {
  const cv::Mat I0 = MakeTexture({64, 64}, 5);
  const cv::Mat I1 = flow_test::Move(I0, Motion{{1.5f, -1.0f}, 0});
  const cv::Scalar outside[] = {{NAN, NAN}, {1e30, -1e30}, {INFINITY, 0}};
  for (const bool fds : {false, true}) {
    for (const cv::Scalar& value : outside) {
      SCOPED_TRACE(testing::Message() << (fds ? "FDS " : "DIS ") << value);
      cv::Mat flow(I0.size(), CV_32FC2, value);
      flow.colRange(0, 32).setTo(cv::Scalar(1.5, -1.0));
      if (fds) {
        CreateFDSFlow(2)->calc(I0, I1, flow);
      } else {
        CreateDISOpticalFlow(2)->calc(I0, I1, flow, cv::noArray(), cv::noArray());
      }
      ASSERT_EQ(flow.size(), I0.size());
      EXPECT_TRUE(cv::checkRange(flow));
    }
  }
}

// Settings are the caller's: a finest scale below 0, or a patch stride below 1 or above the patch
// size (whose grid would overrun the patch buffers), is refused as bad input by both engines.
TEST(DisFlow, BothEnginesRefuseAFinestScaleOrStrideBelowTheirRange) {
  const cv::Mat I0 = MakeTexture({64, 64}, 6);
  // A patch of no size is refused before the scales divide by it.
  const struct {
    const char* setting;
    int finest, stride, patch;
  } cases[] = {{"finest scale -1", -1, 4, 8}, {"patch stride 0", 2, 0, 8},
               {"patch stride -3", 2, -3, 8}, {"patch stride 9 over patches of 8", 2, 9, 8},
               {"patch size 0", 2, 1, 0},     {"patch size -8", 2, 1, -8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    cv::Mat flow;
    auto dis = CreateDISOpticalFlow(1);
    dis->setFinestScale(c.finest);
    dis->setPatchStride(c.stride);
    if (c.patch != 8) dis->setPatchSize(c.patch);
    EXPECT_EQ(ErrorCode([&] { dis->calc(I0, I0, flow, cv::noArray(), cv::noArray()); }),
              cv::Error::StsAssert);
    auto fds = CreateFDSFlow(1);
    fds->finestScale = c.finest;
    fds->patchStride = c.stride;
    fds->patchSize = c.patch;
    EXPECT_EQ(ErrorCode([&] { fds->calc(I0, I0, flow); }), cv::Error::StsAssert);
  }
  // The level rule of the small-image choice has no level above 0 for a patch of no size or a
  // width of less than a patch, and follows the log of the width otherwise.
  auto fds = CreateFDSFlow(1);
  const struct {
    int patch, width, coarsest;
  } widths[] = {{0, 640, 0}, {-4, 640, 0}, {8, -640, 0}, {8, 0, 0}, {8, 640, 5}, {1, 1 << 30, 28}};
  for (const auto& w : widths) {
    SCOPED_TRACE(testing::Message() << w.patch << ", " << w.width);
    fds->patchSize = w.patch;
    EXPECT_EQ(fds->coarsestScaleForWidth(w.width), w.coarsest);
  }
}

// The pyramid ends at level 9 at most. A finest level past it, on an image whose pyramid would
// reach further, is chosen again from the width, as on a small image, where both engines read
// the level past the last one built.
TEST(DisFlow, BothEnginesChooseAgainAFinestScalePastTheDeepestLevel) {
  // With patches of 1 this image's pyramid would reach level 10.
  const cv::Mat I0 = MakeTexture({2900, 1024}, 4);
  constexpr int kFinest = 10;
  cv::Mat dis_flow;
  auto dis = std::static_pointer_cast<DISOpticalFlowImpl>(CreateDISOpticalFlow(0));
  dis->setPatchSize(1);
  dis->setPatchStride(1);
  dis->setFinestScale(kFinest);
  dis->calc(I0, I0, dis_flow, cv::noArray(), cv::noArray());
  EXPECT_LE(dis->getFinestScale(), dis->coarsestScale);
  EXPECT_LE(dis->coarsestScale, 9);
  ASSERT_EQ(dis_flow.size(), I0.size());
  EXPECT_LT(cv::norm(dis_flow, cv::NORM_INF), 0.5);

  cv::Mat fds_flow;
  auto fds = CreateFDSFlow(0);
  fds->patchSize = 1;
  fds->patchStride = 1;
  fds->finestScale = kFinest;
  fds->calc(I0, I0, fds_flow);
  EXPECT_LE(fds->finestScale, fds->coarsestScale);
  ASSERT_EQ(fds_flow.size(), I0.size());
  EXPECT_LT(cv::norm(fds_flow, cv::NORM_INF), 0.5);
}

// The border of the second image must hold a patch beyond a clamped corner; a border set below
// the patch size is raised to it, and gives the flow of a border of the patch size.
TEST(DisFlow, ABorderBelowThePatchSizeIsRaisedToIt) {
  const cv::Mat I0 = MakeTexture({128, 128}, 8);
  const cv::Mat I1 = flow_test::Move(I0, Motion{{2.0f, 1.0f}, 0});
  const auto run = [&](int border) {
    DISOpticalFlowImpl dis;
    dis.borderSize = border;
    cv::Mat flow(I0.size(), CV_32FC2, cv::Scalar(100, -100));
    dis.calc(I0, I1, flow, cv::noArray(), cv::noArray());
    EXPECT_GE(dis.borderSize, dis.getPatchSize());
    return flow;
  };
  const cv::Mat expected = run(DISOpticalFlowImpl().getPatchSize());
  for (const int border : {0, 3}) {
    SCOPED_TRACE(border);
    EXPECT_EQ(cv::norm(run(border), expected, cv::NORM_INF), 0);
  }
}

}  // namespace
}  // namespace hqc::flow
