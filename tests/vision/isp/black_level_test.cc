/*
 * Checks four operations on a one-channel 16-bit mosaic, each of which takes the black level of a
 * sample's place in its 2 × 2 cell. Single values pin the clamping at zero and at white, a random
 * mosaic ties the four results to one another, and unusable inputs must come back as status codes.
 */
#include "vision/isp/white_balance/black_level.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace hqc::isp {
namespace {

RawParams Levels(float black0, float black1, float black2, float black3, float white = 4095) {
  RawParams params;
  params.blackLevel[0] = black0;
  params.blackLevel[1] = black1;
  params.blackLevel[2] = black2;
  params.blackLevel[3] = black3;
  params.whiteLevel = white;
  return params;
}

// Fills a whole cell with the sample but reads only (0, 0), so blackLevel[0] alone decides the
// result.
uint16_t One(Status (*operation)(cv::InputArray, cv::OutputArray, const RawParams&),
             uint16_t sample, const RawParams& params) {
  cv::Mat out;
  EXPECT_TRUE(operation(cv::Mat(2, 2, CV_16UC1, cv::Scalar(sample)), out, params).ok());
  return out.at<uint16_t>(0, 0);
}

TEST(BlackLevel, OperationsMoveSamplesAgainstTheirPositionsLevel) {
  // Rounded to 64 instead, 100 would subtract to 36, not 37. Adding 63 to 4090 gives 4153, which
  // the white level caps at 4095.
  const RawParams params = Levels(63.9F, 64, 64, 64);  // 63.9 acts as 63.
  const struct {
    const char* name;
    Status (*operation)(cv::InputArray, cv::OutputArray, const RawParams&);
    uint16_t in, out;
  } cases[] = {
      {"subtract below", RawSubtractBlack, 40, 0},
      {"subtract", RawSubtractBlack, 100, 37},
      {"abs diff below", RawBlackAbsDiff, 40, 23},
      {"abs diff above", RawBlackAbsDiff, 100, 0},
      {"fill below", RawFillBlack, 40, 63},
      {"fill above", RawFillBlack, 100, 100},
      {"add back to white", RawAddBackBlack, 4090, 4095},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(One(c.operation, c.in, params), c.out);
  }
}

TEST(BlackLevel, IdentitiesHoldPerPosition) {
  const RawParams params = Levels(60, 70, 80, 90);  // The two greens differ in raw type 1.
  cv::Mat raw(6, 8, CV_16UC1);
  cv::randu(raw, 0, 4000);
  cv::Mat subtracted, back, filled, below;
  ASSERT_TRUE(RawSubtractBlack(raw, subtracted, params).ok());
  ASSERT_TRUE(RawAddBackBlack(subtracted, back, params).ok());
  ASSERT_TRUE(RawFillBlack(raw, filled, params).ok());
  ASSERT_TRUE(RawBlackAbsDiff(raw, below, params).ok());
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      // Row 1, column 0 takes level 2, here 80: a sample of 50 there subtracts to 0, comes back as
      // 80, fills to 80 and lies 30 below.
      const int s = raw.at<uint16_t>(y, x),
                b = static_cast<int>(params.blackLevel[2 * (y % 2) + x % 2]);
      ASSERT_EQ(back.at<uint16_t>(y, x), std::max(s, b));
      ASSERT_EQ(filled.at<uint16_t>(y, x) - s, below.at<uint16_t>(y, x));
      ASSERT_EQ(subtracted.at<uint16_t>(y, x), std::max(0, s - b));
    }
  }
}

TEST(BlackLevel, RefusesWhatIsNotAMosaic) {
  const RawParams params = Levels(64, 64, 64, 64);
  // Prefilled, so that an empty result proves the empty input cleared it.
  cv::Mat out(2, 2, CV_16UC1, cv::Scalar(9));
  ASSERT_TRUE(RawSubtractBlack(cv::Mat(), out, params).ok());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(RawSubtractBlack(cv::Mat(2, 2, CV_16UC3), out, params).code, kInvalidParam);
  EXPECT_EQ(RawFillBlack(cv::Mat(3, 2, CV_16UC1), out, params).code, kInvalidParam);
  cv::UMat umat(2, 2, CV_16UC1), umat_out;
  EXPECT_EQ(RawAddBackBlack(umat, umat_out, params).code, kUnsupported);
}

}  // namespace
}  // namespace hqc::isp
