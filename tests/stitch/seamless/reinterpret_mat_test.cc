/*
 * Checks that a matrix is viewed as floats over its own memory with only the columns recounted,
 * and that row sizes which do not fit give an empty result.
 */
#include "stitch/seamless/reinterpret_mat.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace hqc {
namespace {

TEST(ReinterpretCVMat, ViewsRowsAsFloatsOverTheSameBytes) {
  // Expected columns are the row's bytes divided by four: 852 pixels of 8 bytes make 1704 floats,
  // 12 single bytes make 3.
  const struct {
    int type;
    int cols;
    int expected_cols;
  } cases[] = {
      {CV_32FC2, 852, 1704}, {CV_32FC1, 5, 5}, {CV_8UC4, 7, 7},
      {CV_16UC2, 7, 7},      {CV_64FC1, 3, 6}, {CV_8UC1, 12, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.cols << " columns");
    cv::Mat source(4, c.cols, c.type, cv::Scalar::all(0));
    const cv::Mat view = ReinterpretCVMat<float>(source);
    ASSERT_EQ(view.type(), CV_32FC1);
    EXPECT_EQ(view.rows, 4);
    EXPECT_EQ(view.cols, c.expected_cols);
    EXPECT_EQ(view.data, source.data);
    EXPECT_EQ(view.step[0], source.step[0]);
  }
}

TEST(ReinterpretCVMat, WritesReachTheSourceAndTheRowStepStays) {
  cv::Mat parent(3, 10, CV_32FC2, cv::Scalar(0, 0));
  // The range covers 4 of 10 columns, so a row holds 32 bytes while the step stays at 80.
  cv::Mat source = parent.colRange(2, 6);
  cv::Mat view = ReinterpretCVMat<float>(source);
  ASSERT_EQ(view.cols, 8);
  EXPECT_EQ(view.step[0], parent.step[0]);
  // Float column 3 is the second channel of source pixel 1, since 3 = 1 * 2 + 1.
  view.at<float>(2, 3) = 5.0f;
  EXPECT_EQ(source.at<cv::Vec2f>(2, 1)[1], 5.0f);
  EXPECT_EQ(parent.at<cv::Vec2f>(2, 7), cv::Vec2f(0, 0));
}

TEST(ReinterpretCVMat, SizesThatDoNotDivideGiveNothing) {
  // Three bytes neither divide four nor are divided by it; single bytes do divide it, but ten of
  // them do not fill whole floats.
  const struct {
    int type;
    int cols;
    const char* message;
  } cases[] = {
      {CV_8UC3, 4, "0 != (src_elem_size % dst_elem_size) && 0 != (dst_elem_size % src_elem_size)"},
      {CV_8UC1, 10, "dst_cols * dst_elem_size != src_row_size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    support::LogCapture log;
    EXPECT_TRUE(ReinterpretCVMat<float>(cv::Mat(2, c.cols, c.type)).empty());
    EXPECT_TRUE(log.Contains(std::string("hqc: hqc::ReinterpretCVMat: ") + c.message));
  }
  support::LogCapture log;
  EXPECT_TRUE(ReinterpretCVMat<float>(cv::Mat()).empty());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace hqc
