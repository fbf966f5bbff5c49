#include "vision/flow/refine/variational_refinement.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <opencv2/imgproc.hpp>

#include "fixtures.h"

namespace hqc::flow {
namespace {

TEST(VariationalRefinement, LowersTheErrorOfANoisyTrueFlow) {
  const cv::Mat I0 = flow_test::MakeTexture({160, 120}, 8, 3.0);
  const flow_test::Motion motion{{1.5f, -0.75f}, 0.01};
  const cv::Mat I1 = flow_test::Move(I0, motion);
  const cv::Mat truth = flow_test::TrueFlow(I0.size(), motion);
  cv::Mat noise(truth.size(), CV_32FC2);
  cv::RNG rng(17);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 0.4);
  cv::Mat flow = truth + noise;
  const double before = flow_test::MeanEndPointError(flow, truth, 8);
  auto refiner = CreateVariationalRefinement();
  refiner->calc(I0, I1, flow);
  const double after = flow_test::MeanEndPointError(flow, truth, 8);
  EXPECT_LT(after, 0.5 * before);
}

TEST(VariationalRefinement, LeavesTheFlowWhenThereIsNothingToDo) {
  const cv::Mat I0 = flow_test::MakeTexture({37, 21}, 3);
  const cv::Mat shifted = flow_test::Move(I0, {{1.0f, 0.0f}, 0});
  cv::Mat start(I0.size(), CV_32FC2);
  cv::randu(start, -1.0, 1.0);
  const struct {
    const char* what;
    cv::Mat I1, flow;
    int fixed_point, sor;
  } cases[] = {
      {"equal images, zero flow", I0, cv::Mat::zeros(I0.size(), CV_32FC2), 5, 5},
      {"no fixed-point iteration", shifted, start, 0, 5},
      {"no relaxation step", shifted, start, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto refiner = CreateVariationalRefinement();
    refiner->setFixedPointIterations(c.fixed_point);
    refiner->setSorIterations(c.sor);
    cv::Mat flow = c.flow.clone();
    refiner->calc(I0, c.I1, flow);
    EXPECT_EQ(cv::norm(flow, c.flow, cv::NORM_INF), 0.0);
  }
}

TEST(VariationalRefinement, GivesTheSameResultOnAnyThreadCount) {
  const cv::Mat I0 = flow_test::MakeTexture({101, 63}, 4);
  const cv::Mat I1 = flow_test::Move(I0, {{0.7f, 0.3f}, 0.02});
  cv::Mat results[2];
  const int threads[] = {1, 7};
  for (int k = 0; k < 2; ++k) {
    cv::setNumThreads(threads[k]);
    cv::Mat u = cv::Mat::zeros(I0.size(), CV_32F);
    cv::Mat v = cv::Mat::zeros(I0.size(), CV_32F);
    CreateVariationalRefinement()->calcUV(I0, I1, u, v);
    cv::merge(std::vector<cv::Mat>{u, v}, results[k]);
  }
  cv::setNumThreads(-1);
  EXPECT_GT(cv::norm(results[0], cv::NORM_INF), 0.01);
  EXPECT_EQ(cv::norm(results[0], results[1], cv::NORM_INF), 0.0);
}

TEST(VariationalRefinement, RefusesMixedDepthsWithTheRule) {
  const cv::Mat I0(16, 16, CV_8U, cv::Scalar(3));
  const cv::Mat I1(16, 16, CV_32F, cv::Scalar(3));
  cv::Mat flow = cv::Mat::zeros(16, 16, CV_32FC2);
  try {
    CreateVariationalRefinement()->calc(I0, I1, flow);
    FAIL();
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.code, cv::Error::StsAssert);
    EXPECT_NE(e.err.find("(I0.depth() == CV_8U && I1.depth() == CV_8U) || (I0.depth() == CV_32F && "
                         "I1.depth() == CV_32F)"),
              std::string::npos);
    EXPECT_EQ(e.func, "hqc::flow::VariationalRefinementImpl::calc");
  }
}

TEST(VariationalRefinement, HandlesOneColumnAndOneRow) {
  for (const cv::Size size : {cv::Size(1, 9), cv::Size(9, 1), cv::Size(5, 4)}) {
    SCOPED_TRACE(size);
    cv::Mat I0(size, CV_8U);
    cv::randu(I0, 0, 256);
    cv::Mat I1(size, CV_8U);
    cv::randu(I1, 0, 256);
    cv::Mat flow = cv::Mat::zeros(size, CV_32FC2);
    CreateVariationalRefinement()->calc(I0, I1, flow);
    EXPECT_TRUE(cv::checkRange(flow));
  }
}

}  // namespace
}  // namespace hqc::flow
