/*
 * Checks the plain and squared summed-area tables of myIntegralImages against hand-computed
 * values, cv::integral and direct sums over windows. Each table has one row and one column more
 * than the source, with zeros along the top and left, so a window's sum comes from four corner
 * cells. The tests also cover sums that overflow 32 bits, output storage supplied by the caller,
 * and depth combinations that must be refused with an exception.
 */
#include "stitch/dynamic/integral.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace tvq {
namespace {

cv::Mat Noise(cv::Size size, int type, double low, double high) {
  cv::Mat image(size, type);
  // The generator is created anew with a fixed seed, so equal arguments give equal pixels on every
  // run. For integer types the upper bound is exclusive.
  cv::RNG(11).fill(image, cv::RNG::UNIFORM, low, high);
  return image;
}

// Returns 0 when nothing is thrown, so a call that wrongly succeeds cannot match an expected error
// code. Exceptions of other types pass through.
int ErrorCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const cv::Exception& e) {
    return e.code;
  }
  return 0;
}

TEST(Integral, OnePixelTables) {
  const cv::Mat src(1, 1, CV_8U, cv::Scalar(200));
  cv::Mat sum;
  cv::Mat sqsum;
  myIntegralImages(src, sum, sqsum);
  ASSERT_EQ(sum.type(), CV_32SC1);
  ASSERT_EQ(sqsum.type(), CV_32SC1);
  EXPECT_EQ(cv::countNonZero(sum != cv::Mat_<int>({2, 2}, {0, 0, 0, 200})), 0);
  EXPECT_EQ(cv::countNonZero(sqsum != cv::Mat_<int>({2, 2}, {0, 0, 0, 40000})), 0);
}

// Every supported combination that OpenCV's own integral also produces.
TEST(Integral, MatchesOpenCvForEveryKernelItShares) {
  const struct {
    int depth, sdepth, sqdepth;
  } cases[] = {
      {CV_8U, CV_32S, CV_32F},  {CV_8U, CV_32S, CV_64F},  {CV_8U, CV_32F, CV_32F},
      {CV_8U, CV_32F, CV_64F},  {CV_8U, CV_64F, CV_64F},  {CV_16U, CV_64F, CV_64F},
      {CV_16S, CV_64F, CV_64F}, {CV_32F, CV_32F, CV_32F}, {CV_32F, CV_32F, CV_64F},
      {CV_32F, CV_64F, CV_64F}, {CV_64F, CV_64F, CV_64F},
  };
  for (const auto& c : cases) {
    for (const int cn : {1, 3}) {
      SCOPED_TRACE(testing::Message()
                   << c.depth << " " << c.sdepth << " " << c.sqdepth << " x" << cn);
      const double high = c.depth == CV_8U ? 256 : 100;
      const cv::Mat src =
          Noise({23, 17}, CV_MAKETYPE(c.depth, cn), c.depth == CV_16S ? -100 : 0, high);
      cv::Mat sum;
      cv::Mat sqsum;
      cv::Mat ref_sum;
      cv::Mat ref_sqsum;
      myIntegralImages(src, sum, sqsum, c.sdepth, c.sqdepth);
      cv::integral(src, ref_sum, ref_sqsum, c.sdepth, c.sqdepth);
      ASSERT_EQ(sum.type(), ref_sum.type());
      ASSERT_EQ(sqsum.type(), ref_sqsum.type());
      // With 64-bit squares even the 32-bit float sums must equal OpenCV's exactly, so changing
      // the order of additions can fail here.
      const double tolerance = c.sqdepth == CV_32F ? 1e-6 : 0;
      EXPECT_LE(cv::norm(sum, ref_sum, cv::NORM_INF | cv::NORM_RELATIVE), tolerance);
      EXPECT_LE(cv::norm(sqsum, ref_sqsum, cv::NORM_INF | cv::NORM_RELATIVE), tolerance);
    }
  }
}

// The squared sums of a bright 180 x 3240 strip pass 2^32; four corners still give any window
// of up to 66,051 pixels exactly, modulo 2^32.
TEST(Integral, WrappedTablesGiveExactWindowSums) {
  // The limit comes from the brightest pixel: 66,051 * 255 * 255 = 4,294,966,275, just below 2^32.
  // The largest window below has 163 * 405 = 66,015 pixels.
  const cv::Mat src = Noise({180, 3240}, CV_8UC1, 200, 256);
  cv::Mat sum;
  cv::Mat sqsum;
  myIntegralImages(src, sum, sqsum);
  cv::Mat wide;
  cv::Mat wide_sq;
  cv::integral(src, wide, wide_sq, CV_64F, CV_64F);
  // Makes sure that the squared total really exceeds 32 bits; otherwise the windows would not
  // exercise wrapping.
  ASSERT_GT(wide_sq.at<double>(3240, 180), 4294967296.0);

  const cv::Rect windows[] = {
      {0, 0, 180, 366}, {17, 2000, 163, 405}, {0, 2874, 180, 366}, {100, 100, 1, 1}};
  for (const cv::Rect& w : windows) {
    SCOPED_TRACE(w);
    // Cells are read as unsigned because unsigned subtraction wraps modulo 2^32, which cancels the
    // wraps in the table; signed overflow would be undefined.
    const auto corner = [](const cv::Mat& t, int y, int x) { return t.at<uint32_t>(y, x); };
    const uint32_t s = corner(sum, w.y, w.x) - corner(sum, w.y, w.x + w.width) -
                       corner(sum, w.y + w.height, w.x) +
                       corner(sum, w.y + w.height, w.x + w.width);
    const uint32_t q = corner(sqsum, w.y, w.x) - corner(sqsum, w.y, w.x + w.width) -
                       corner(sqsum, w.y + w.height, w.x) +
                       corner(sqsum, w.y + w.height, w.x + w.width);
    EXPECT_EQ(s, static_cast<uint32_t>(cv::sum(src(w))[0]));
    cv::Mat squares;
    src(w).convertTo(squares, CV_64F);
    EXPECT_EQ(q, static_cast<uint64_t>(cv::sum(squares.mul(squares))[0]));
  }
}

TEST(Integral, FittingOutputsKeepTheirStorage) {
  const cv::Mat src = Noise({9, 5}, CV_8UC1, 0, 256);
  cv::Mat big(20, 20, CV_32SC1, cv::Scalar(-1));
  // The 9 x 5 source needs a 10 x 6 table, which this region fits exactly, covering columns 2 to
  // 11 and rows 3 to 8 of the larger image.
  cv::Mat sum = big(cv::Rect(2, 3, 10, 6));
  cv::Mat sqsum(6, 10, CV_32SC1);
  const uchar* storage = sqsum.data;
  myIntegralImages(src, sum, sqsum);
  EXPECT_EQ(sum.data, big.ptr(3, 2));
  EXPECT_EQ(sqsum.data, storage);
  // Column 12 is the first one right of the region, so its -1 shows that no row is written past
  // its end.
  EXPECT_EQ(big.at<int>(3, 12), -1);
  EXPECT_EQ(big.at<int>(8, 11), static_cast<int>(cv::sum(src)[0]));
}

TEST(Integral, UnsupportedDepthsFail) {
  const cv::Mat floats = Noise({4, 4}, CV_32FC1, 0, 1);
  cv::Mat sum;
  cv::Mat sqsum;
  // The same default call succeeds for 8-bit input in OnePixelTables; float input has to be
  // refused.
  EXPECT_EQ(ErrorCode([&] { myIntegralImages(floats, sum, sqsum); }),
            cv::Error::StsUnsupportedFormat);
  EXPECT_EQ(ErrorCode([&] { myIntegralImages(floats, sum, sqsum, CV_32S); }),
            cv::Error::StsUnsupportedFormat);
  const cv::Mat words = Noise({4, 4}, CV_16UC1, 0, 1000);
  // 16-bit input is accepted with 64-bit float tables, as the shared cases show, but not with
  // integer ones.
  EXPECT_EQ(ErrorCode([&] { myIntegralImages(words, sum, sqsum, CV_32S, CV_32S); }),
            cv::Error::StsUnsupportedFormat);
}

}  // namespace
}  // namespace tvq
