#include "vision/isp/white_balance/black_level_fix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/log_capture.h"

namespace hqc::isp {
namespace {

constexpr float kUnitGains[3] = {1, 1, 1};

TEST(BoxBlurHpc, EqualsOneBlurOnEitherSideOfTheBandThreshold) {
  // With six parts and an 11 × 11 kernel, 132 rows are blurred in one call, 133 in bands.
  for (const int rows : {132, 133, 1080, 1001}) {
    SCOPED_TRACE(rows);
    cv::Mat image(rows, 97, CV_16UC3);
    cv::randu(image, 0, 65536);
    cv::Mat expected, banded;
    cv::blur(image, expected, {11, 11}, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    ASSERT_TRUE(BoxBlurHpc(image, banded, {11, 11}, 6).ok());
    EXPECT_EQ(cv::norm(banded, expected, cv::NORM_INF), 0);
  }
  // In place, as one blur may be: the bands and seams must read the source as it was.
  cv::Mat image(1080, 97, CV_16UC3);
  cv::randu(image, 0, 65536);
  cv::Mat expected;
  cv::blur(image, expected, {11, 11}, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  ASSERT_TRUE(BoxBlurHpc(image, image, {11, 11}, 6).ok());
  EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
  cv::Mat out;
  EXPECT_EQ(BoxBlurHpc(cv::Mat(200, 10, CV_8UC1), out, {11, 11}, 0).code, kInvalidParam);
  EXPECT_EQ(BoxBlurHpc(cv::Mat(200, 10, CV_8UC1), out, {0, 11}, 6).code, kInvalidParam);
  EXPECT_EQ(BoxBlurHpc(cv::Mat(), out, {11, 11}, 6).code, kInvalidParam);
}

// A kernel taller or wider than the image is one blur, as small images are; one far beyond what
// memory can hold is an error, not an escaping exception.
TEST(BoxBlurHpc, KernelsPastTheImageAreOneBlurOrAnError) {
  cv::Mat image(64, 48, CV_16UC3);
  cv::randu(image, 0, 65536);
  for (const cv::Size kernel : {cv::Size(3, 200), cv::Size(101, 1)}) {
    SCOPED_TRACE(kernel);
    cv::Mat expected, blurred;
    cv::blur(image, expected, kernel, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    ASSERT_TRUE(BoxBlurHpc(image, blurred, kernel, 6).ok());
    EXPECT_EQ(cv::norm(blurred, expected, cv::NORM_INF), 0);
  }
  cv::Mat out;
  EXPECT_EQ(BoxBlurHpc(image, out, {INT32_MAX, 1}, 6).code, kOpenCvError);
}

// Odd and even kernels, and one a single row tall, whose window crosses no seam, in one to eight
// parts.
TEST(BoxBlurHpc, EqualsOneBlurForAnyKernelAndPartCount) {
  const struct {
    cv::Size kernel;
    int parts;
    int type;
  } cases[] = {{{3, 7}, 3, CV_16UC3},   {{4, 4}, 6, CV_16UC3}, {{1, 2}, 6, CV_16UC1},
               {{5, 12}, 4, CV_16UC3},  {{16, 6}, 8, CV_8UC1}, {{9, 1}, 5, CV_16UC3},
               {{21, 21}, 2, CV_32FC1}, {{7, 3}, 1, CV_16UC3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kernel << " in " << c.parts << " parts");
    cv::Mat image(701, 53, c.type);
    cv::randu(image, 0, 60000);
    cv::Mat expected, banded;
    cv::blur(image, expected, c.kernel, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    ASSERT_TRUE(BoxBlurHpc(image, banded, c.kernel, c.parts).ok());
    ASSERT_EQ(banded.type(), c.type);
    std::vector<int> wrong_rows;
    for (int y = 0; y < image.rows; ++y) {
      if (cv::norm(banded.row(y), expected.row(y), cv::NORM_INF) != 0) wrong_rows.push_back(y);
    }
    EXPECT_TRUE(wrong_rows.empty())
        << wrong_rows.size() << " rows, the first " << (wrong_rows.empty() ? -1 : wrong_rows[0]);
  }
}

// A dark scene whose red and blue sit `raise` above green, with a bright region beside it.
cv::Mat DarkScene(int raise, int blue_raise = -1) {
  if (blue_raise < 0) blue_raise = raise;
  cv::Mat image(600, 800, CV_16UC3);
  cv::RNG rng(4);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const int base = x < 400 ? 30 + rng.uniform(0, 20) : 20000 + rng.uniform(0, 500);
      image.at<cv::Vec3w>(y, x) = cv::Vec3w(base + blue_raise, base, base + raise);
    }
  }
  return image;
}

TEST(BgrBlackLevelFix, FindsTheRaisedRedAndBlue) {
  for (const bool banded : {false, true}) {
    SCOPED_TRACE(banded);
    cv::Mat image = DarkScene(8);
    const cv::Mat before = image.clone();
    const Status status = banded ? BgrBlackLevelFixHpc(image, kUnitGains, 0.2F, cv::Mat())
                                 : BgrBlackLevelFix(image, kUnitGains, 0.2F, cv::noArray());
    ASSERT_TRUE(status.ok());
    const int blue = before.at<cv::Vec3w>(5, 5)[0] - image.at<cv::Vec3w>(5, 5)[0];
    const int red = before.at<cv::Vec3w>(5, 5)[2] - image.at<cv::Vec3w>(5, 5)[2];
    EXPECT_NEAR(blue, 8, 1);
    EXPECT_NEAR(red, 8, 1);
    EXPECT_EQ(image.at<cv::Vec3w>(5, 5)[1], before.at<cv::Vec3w>(5, 5)[1]);
  }
}

// Dark red 20 and blue 5 above green: the cast is weighed in gained units, pulled toward its
// geometric mean where the two differ by more than 10, and refused past a ratio of 7. The
// offsets are worked out by hand from those rules.
TEST(BgrBlackLevelFix, WeighsTheCastByTheGains) {
  const struct {
    float gains[3];
    int red, blue;
  } cases[] = {
      {{1, 1, 1}, 14, 7},  // 20 and 5 differ by 15: sqrt(sqrt(100) * 20), sqrt(sqrt(100) * 5)
      {{2, 1, 2}, 14, 7},  // 40 and 10: l = 20, sqrt(800) / 2, sqrt(200) / 2
      {{1, 1, 3}, 20, 5},  // 20 and 15 differ by 5: no pull
      {{3, 1, 2}, 13, 8},  // 60 and 10: 12.78 and 7.83
      {{4, 1, 1}, 0, 0},   // 80 / 5 = 16 is past 7
  };
  for (const bool banded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << (banded ? "banded, " : "") << "gains " << c.gains[0] << ", " << c.gains[2]);
      cv::Mat image = DarkScene(20, 5);
      const cv::Mat before = image.clone();
      const Status status = banded ? BgrBlackLevelFixHpc(image, c.gains, 0.2F, cv::Mat())
                                   : BgrBlackLevelFix(image, c.gains, 0.2F, cv::noArray());
      ASSERT_TRUE(status.ok());
      cv::Mat expected;
      cv::subtract(before, cv::Scalar(c.blue, 0, c.red), expected);
      EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
    }
  }
}

TEST(BgrBlackLevelFix, LeavesNeutralOrImplausibleCastsAlone) {
  for (const int raise : {0, -8}) {
    cv::Mat image = DarkScene(raise);
    const cv::Mat before = image.clone();
    ASSERT_TRUE(BgrBlackLevelFix(image, kUnitGains, 0.2F, cv::noArray()).ok());
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  }
  // The banded form takes a target of 0 at fraction 0 and finds nothing dark.
  cv::Mat image = DarkScene(8);
  const cv::Mat before = image.clone();
  ASSERT_TRUE(BgrBlackLevelFixHpc(image, kUnitGains, 0, cv::Mat()).ok());
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
}

// Both forms read the dark fraction alike: 0 counts no sample as dark, a share that is negative
// or not finite is refused, and any share past the whole histogram takes the first 100 levels.
TEST(BgrBlackLevelFix, BothFormsReadTheDarkFractionAlike) {
  const struct {
    float fraction;
    int code;
  } cases[] = {
      {0.0F, kOk},
      {-0.0F, kOk},
      {-0.1F, kInvalidParam},
      {std::nanf(""), kInvalidParam},
      {std::numeric_limits<float>::infinity(), kInvalidParam},
      {-std::numeric_limits<float>::infinity(), kInvalidParam},
  };
  for (const bool banded : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << (banded ? "banded, " : "") << c.fraction);
      cv::Mat image = DarkScene(8);
      const cv::Mat before = image.clone();
      const Status status = banded ? BgrBlackLevelFixHpc(image, kUnitGains, c.fraction, cv::Mat())
                                   : BgrBlackLevelFix(image, kUnitGains, c.fraction, cv::noArray());
      EXPECT_EQ(status.code, c.code);
      EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
    }
    // Shares of the whole histogram and far past it find the same dark levels.
    cv::Mat whole = DarkScene(8);
    cv::Mat far = whole.clone();
    const auto fix = [&](cv::Mat& image, float fraction) {
      return banded ? BgrBlackLevelFixHpc(image, kUnitGains, fraction, cv::Mat())
                    : BgrBlackLevelFix(image, kUnitGains, fraction, cv::noArray());
    };
    ASSERT_TRUE(fix(whole, 1.5F).ok());
    ASSERT_TRUE(fix(far, 1e30F).ok());
    EXPECT_EQ(cv::norm(whole, far, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(whole, DarkScene(8), cv::NORM_INF), 0);
  }
}

TEST(BgrBlackLevelFix, RefusesWhatItCannotMeasure) {
  cv::Mat grey(20, 20, CV_16UC1);
  EXPECT_EQ(BgrBlackLevelFix(grey, kUnitGains, 0.1F, cv::noArray()).code, kInvalidParam);
  cv::Mat image = DarkScene(8);
  const float no_red[3] = {0, 1, 1};
  EXPECT_EQ(BgrBlackLevelFix(image, no_red, 0.1F, cv::noArray()).code, kInvalidParam);
  EXPECT_EQ(BgrBlackLevelFixHpc(cv::Mat(4, 4, CV_8UC3), kUnitGains, 0.1F, cv::Mat()).code,
            kInvalidParam);
  support::LogCapture log;
  cv::UMat umat(4, 4, CV_16UC3);
  EXPECT_EQ(BgrBlackLevelFix(umat, kUnitGains, 0.1F, cv::noArray()).code, kUnsupported);
  EXPECT_TRUE(log.Contains("hqc: not supported. "));
}

}  // namespace
}  // namespace hqc::isp
