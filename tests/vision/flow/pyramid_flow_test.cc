#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "vision/flow/pyramid/ods_flow.h"
#include "vision/flow/pyramid/sweep_flow.h"
#include "vision/flow/stitch/optical_flow.h"

namespace hqc::flow {
namespace {

using flow_test::MeanEndPointError;
using flow_test::Motion;

TEST(OdsFlow, FindsShiftAndRotationOfTexture) {
  const cv::Mat I0 = flow_test::MakeTexture({200, 150}, 7);
  const Motion motion{{3.5f, -2.25f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  auto ods = std::static_pointer_cast<ODSFlowImpl>(CreateODSFlow());
  cv::Mat flow;
  ASSERT_EQ(ods->calc(I0, I1, flow).code, 0);
  EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 1.0);
  // Every level ends with its vectors inside the level.
  for (const cv::Mat& level : ods->flowPyramid) {
    for (int y = 0; y < level.rows; ++y) {
      for (int x = 0; x < level.cols; ++x) {
        const cv::Vec2f f = level.at<cv::Vec2f>(y, x);
        ASSERT_GE(x + f[0], 0);
        ASSERT_LE(x + f[0], level.cols - 1);
        ASSERT_GE(y + f[1], 0);
        ASSERT_LE(y + f[1], level.rows - 1);
      }
    }
  }
  EXPECT_EQ(ods->flowPyramid[19].size(), cv::Size(27, 20));
}

TEST(OdsFlow, RefusesWhatIsNotTwoGreyImages) {
  const cv::Mat grey(40, 40, CV_8U, cv::Scalar(1));
  const struct {
    const char* what;
    cv::Mat I0, I1;
  } cases[] = {{"colour", cv::Mat(40, 40, CV_8UC3), cv::Mat(40, 40, CV_8UC3)},
               {"empty second", grey, cv::Mat()},
               {"types differ", grey, cv::Mat(40, 40, CV_16U)},
               {"too narrow for the coarsest level", cv::Mat(40, 7, CV_8U), grey},
               {"too low for the coarsest level", cv::Mat(7, 40, CV_8U), grey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat flow(3, 3, CV_32FC2, cv::Scalar(7, 7));
    const Status status = CreateODSFlow()->calc(c.I0, c.I1, flow);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.domain, "hqc");
    EXPECT_EQ(flow.size(), cv::Size(3, 3));
  }
}

// The front end discards the status: a picture too small for the levels leaves its flows alone.
TEST(OdsFlow, SmallestPicturesThroughTheFrontEnd) {
  for (const cv::Size size : {cv::Size(7, 7), cv::Size(8, 8), cv::Size(40, 7), cv::Size(8, 40)}) {
    SCOPED_TRACE(size);
    of::OpticalFlow front(2, false);
    cv::Mat I0 = flow_test::MakeTexture(size, 3), I1 = flow_test::MakeTexture(size, 4);
    cv::Mat forward, backward;
    ASSERT_NO_THROW(front.CalcFlow(I0, I1, forward, backward));
    const bool fits = size.width >= 8 && size.height >= 8;
    EXPECT_EQ(forward.size(), fits ? size : cv::Size());
    EXPECT_EQ(backward.size(), fits ? size : cv::Size());
  }
}

TEST(SweepFlow, FindsShiftAndBlendsWithThePreviousFlow) {
  const cv::Mat I0 = flow_test::MakeTexture({320, 160}, 9);
  const Motion motion{{3.0f, -1.5f}, 0};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  SweepFlow sweep;
  sweep.direction = 5;
  cv::Mat flow;
  sweep.calc(I0, I1, flow, cv::Mat());
  ASSERT_EQ(flow.size(), I0.size());
  EXPECT_LT(MeanEndPointError(flow, flow_test::TrueFlow(I0.size(), motion), 16), 1.0);

  // Where nothing changed, the previous flow keeps 90 % at the end.
  const cv::Mat previous(I0.size(), CV_32FC2, cv::Scalar(1, 1));
  cv::Mat kept = previous.clone();
  sweep.calc(I0, I1, kept, cv::Mat(I0.size(), CV_8U, cv::Scalar(0)));
  const cv::Scalar mean = cv::mean(kept(cv::Rect(16, 16, 288, 128)));
  EXPECT_NEAR(mean[0], 0.9 * 1 + 0.1 * motion.shift.x, 0.1);
  EXPECT_NEAR(mean[1], 0.9 * 1 + 0.1 * motion.shift.y, 0.1);
}

TEST(SweepFlow, RefusesAPreviousFlowOrMaskOfAnotherSize) {
  const cv::Mat I0 = flow_test::MakeTexture({64, 48}, 3);
  SweepFlow sweep;
  const struct {
    const char* what;
    cv::Size flow, mask;
  } cases[] = {{"small flow", {32, 24}, {64, 48}}, {"small mask", {64, 48}, {32, 24}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat previous(c.flow, CV_32FC2, cv::Scalar(1, 1));
    const cv::Mat mask(c.mask, CV_8U, cv::Scalar(0));
    try {
      sweep.calc(I0, I0, previous, mask);
      ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsAssert);
      EXPECT_EQ(e.err, "flow.size() == I0.size() && mask.size() == I0.size()");
    }
    EXPECT_EQ(previous.size(), c.flow);
  }
}

TEST(SweepFlow, SearchWindowsByDirection) {
  const struct {
    int direction;
    cv::Rect window;
  } cases[] = {{1, {0, -1, 6, 3}},    {2, {-1, 0, 3, 6}}, {3, {-5, -1, 6, 3}}, {4, {-1, -5, 3, 6}},
               {5, {-5, -5, 10, 10}}, {0, {0, 0, 0, 0}},  {6, {0, 0, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(SweepFlow::searchWindow(c.direction), c.window);
}

}  // namespace
}  // namespace hqc::flow
