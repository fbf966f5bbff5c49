/*
 * These tests cover the per-pixel colour ratio maps that relate a fused image to its two inputs,
 * and the two steps that soften them. The first input owns the upper half of the rows and the
 * second the lower half, and each map repeats its edge row across the other half.
 * FadeRatioMapsToOne then pulls the outer rows towards 1, and EqualizeRatioMapSeam makes the left
 * and right columns of a map meet. Unfit images or maps have to raise an exception with the maps
 * unchanged.
 */
#include "vision/fusion/ratio_maps.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace hqc {
namespace {

// The offset of 255 avoids a division by zero and bounds the ratio: black to white gives 510 / 255
// = 2 and white to black gives 255 / 510 = 0.5.
float Ratio(int fused, int source) { return (fused + 255.0f) / (source + 255.0f); }

TEST(ColorRatioMaps, EachInputOwnsItsHalfAndRepeatsItsEdgeRow) {
  for (const int rows : {2, 3, 4, 7}) {
    SCOPED_TRACE(rows);
    cv::Mat left(rows, 5, CV_8UC3), right(rows, 5, CV_8UC3), fl(rows, 5, CV_8UC3),
        fr(rows, 5, CV_8UC3);
    cv::randu(left, 0, 256);
    cv::randu(right, 0, 256);
    cv::randu(fl, 0, 256);
    cv::randu(fr, 0, 256);
    cv::Mat ml(rows, 5, CV_32FC1), mr;  // The wrong type is replaced.
    ComputeColorRatioMaps(left, right, fl, fr, ml, mr);
    ASSERT_EQ(ml.type(), CV_32FC3);
    ASSERT_EQ(mr.size(), left.size());
    const int h = rows / 2;
    for (int r = 0; r < rows; ++r) {
      // With seven rows h is 3. The left map computes rows 0 to 2 and repeats row 2 below them,
      // while the right map computes rows 3 to 6 and repeats row 3 above them. The odd row goes to
      // the right map.
      const int lr = std::min(r, h - 1), rr = std::max(r, h);
      // Five columns of three channels make fifteen samples, compared without regard to channel.
      for (int c = 0; c < 15; ++c) {
        ASSERT_FLOAT_EQ(ml.ptr<float>(r)[c], Ratio(fl.ptr(lr)[c], left.ptr(lr)[c]));
        ASSERT_FLOAT_EQ(mr.ptr<float>(r)[c], Ratio(fr.ptr(rr)[c], right.ptr(rr)[c]));
      }
    }
  }
  const cv::Mat black = cv::Mat::zeros(2, 2, CV_8UC3), white(2, 2, CV_8UC3, cv::Scalar::all(255));
  cv::Mat ml, mr;
  ComputeColorRatioMaps(black, white, white, black, ml, mr);
  EXPECT_EQ(ml.at<cv::Vec3f>(0, 0), cv::Vec3f(2, 2, 2));
  EXPECT_EQ(mr.at<cv::Vec3f>(1, 0), cv::Vec3f(0.5f, 0.5f, 0.5f));
  const cv::Mat one = cv::Mat::zeros(1, 4, CV_8UC3);
  // Half of one row is zero rows, so the first input has no edge row to repeat. Its map has to be
  // all zeros, not the values of 2 left over from the call before.
  ComputeColorRatioMapsSingle(one, one, one, ml, mr);
  EXPECT_EQ(cv::countNonZero(ml.reshape(1)), 0);
}

TEST(ColorRatioMaps, CroppedFormLeavesTheCropRows) {
  const int rows = 10;
  cv::Mat image(rows, 4, CV_8UC3, cv::Scalar::all(10)),
      fused(rows, 4, CV_8UC3, cv::Scalar::all(20));
  // The crop is taken from both ends: 2 of ten rows leaves rows 2 to 7, and 5 or more leaves none.
  const struct {
    int crop;
    int written_from, written_to;
  } cases[] = {{2, 2, 8},
               {4, 4, 6},
               {5, 0, 0},
               {7, 0, 0},
               {0, 0, 10},
               // A negative crop leaves nothing out and writes no row past the edges.
               {-1, 0, 10},
               {-30, 0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crop);
    // No ratio can be negative, so -1 marks the rows that were not written. The written ones hold
    // 275 / 265, about 1.038.
    cv::Mat ml(rows, 4, CV_32FC3, cv::Scalar::all(-1)), mr = ml.clone();
    ComputeColorRatioMapsCropped(image, image, fused, fused, ml, mr, c.crop);
    for (int r = 0; r < rows; ++r) {
      const bool written = r >= c.written_from && r < c.written_to;
      EXPECT_FLOAT_EQ(ml.at<cv::Vec3f>(r, 0)[0], written ? Ratio(20, 10) : -1) << r;
      EXPECT_FLOAT_EQ(mr.at<cv::Vec3f>(r, 3)[2], written ? Ratio(20, 10) : -1) << r;
    }
  }
}

// Every row is read with the first input's extent, so images of another shape are refused before
// a map is touched.
TEST(ColorRatioMaps, RefuseImagesOfAnotherShape) {
  const cv::Mat image(8, 5, CV_8UC3, cv::Scalar::all(10));
  const struct {
    const char* what;
    cv::Mat other;
  } cases[] = {{"fewer rows", cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(10))},
               {"one channel", cv::Mat(8, 5, CV_8UC1, cv::Scalar(10))},
               {"float", cv::Mat(8, 5, CV_32FC3, cv::Scalar::all(10))},
               {"empty", cv::Mat()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The misfit takes each argument position in turn, so a check that skipped one input would be
    // found.
    for (int slot = 0; slot < 4; ++slot) {
      const cv::Mat* in[4] = {&image, &image, &image, &image};
      in[slot] = &c.other;
      cv::Mat ml(8, 5, CV_32FC3, cv::Scalar::all(-1)), mr = ml.clone();
      EXPECT_THROW(ComputeColorRatioMaps(*in[0], *in[1], *in[2], *in[3], ml, mr), cv::Exception);
      EXPECT_THROW(ComputeColorRatioMapsCropped(*in[0], *in[1], *in[2], *in[3], ml, mr, 1),
                   cv::Exception);
      // The single form takes one fused image for both inputs and so has only three positions to
      // test.
      if (slot < 3) {
        EXPECT_THROW(ComputeColorRatioMapsSingle(*in[0], *in[1], *in[2], ml, mr), cv::Exception);
      }
      EXPECT_EQ(cv::countNonZero(ml.reshape(1) != -1), 0);
    }
  }
  // The two maps are faded as a pair, so different heights are refused before the first one is
  // changed.
  cv::Mat tall(8, 5, CV_32FC3, cv::Scalar::all(2)), short_map(4, 5, CV_32FC3, cv::Scalar::all(2));
  EXPECT_THROW(FadeRatioMapsToOne(tall, short_map), cv::Exception);
  EXPECT_EQ(cv::countNonZero(tall.reshape(1) != 2), 0);
}

TEST(FadeRatioMapsToOne, PullsTheOuterQuarterLinearly) {
  cv::Mat ml(8, 3, CV_32FC3, cv::Scalar::all(2)), mr = ml.clone();
  // A quarter of eight rows is two. The left map fades at the top, with row 0 becoming 1, row 1
  // halfway at 1.5 and row 2 still 2. The right map mirrors this at the bottom.
  FadeRatioMapsToOne(ml, mr);
  EXPECT_FLOAT_EQ(ml.at<cv::Vec3f>(0, 0)[0], 1);
  EXPECT_FLOAT_EQ(ml.at<cv::Vec3f>(1, 1)[1], 1.5f);
  EXPECT_FLOAT_EQ(ml.at<cv::Vec3f>(2, 2)[2], 2);
  EXPECT_FLOAT_EQ(mr.at<cv::Vec3f>(7, 0)[0], 1);
  EXPECT_FLOAT_EQ(mr.at<cv::Vec3f>(6, 0)[0], 1.5f);
  EXPECT_FLOAT_EQ(mr.at<cv::Vec3f>(5, 0)[0], 2);
  // A quarter of three rows rounds down to none, so maps this small are left alone.
  cv::Mat small(3, 3, CV_32FC3, cv::Scalar::all(2)), other = small.clone();
  FadeRatioMapsToOne(small, other);
  EXPECT_EQ(cv::norm(small - cv::Scalar::all(2), cv::NORM_INF), 0);
}

TEST(EqualizeRatioMapSeam, EdgesMeetAtTheirMean) {
  cv::Mat map(2, 20, CV_32FC3, cv::Scalar::all(1.5));
  map.col(0).setTo(cv::Scalar::all(1));
  map.col(19).setTo(cv::Scalar::all(3));
  EqualizeRatioMapSeam(map);
  const int n = 2;
  for (int i = 0; i < n; ++i) {
    const float t = float(i) / n;
    const float left = i == 0 ? 1 : 1.5f, right = i == 0 ? 3 : 1.5f;
    // The edges 1 and 3 have the mean 2, so the left is scaled by 2 / 1 and the right by 2 / 3.
    // The factor moves linearly back to 1 over n columns: at i = 1 the left is 1.5 * 1.5 = 2.25
    // and the right about 1.5 * 0.833 = 1.25.
    EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(1, i)[0], left * ((1 - 2.0f / 1) * t + 2.0f / 1));
    EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(1, 19 - i)[2], right * ((1 - 2.0f / 3) * t + 2.0f / 3));
  }
  EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(0, 0)[0], 2);
  EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(0, 19)[0], 2);
  EXPECT_FLOAT_EQ(map.at<cv::Vec3f>(0, 2)[0], 1.5f);
  // Nine columns are too few for a blending band, so the edge of 3 stays although it does not
  // match the other side.
  cv::Mat narrow(1, 9, CV_32FC3, cv::Scalar::all(1));
  narrow.col(0).setTo(cv::Scalar::all(3));
  EqualizeRatioMapSeam(narrow);
  EXPECT_FLOAT_EQ(narrow.at<cv::Vec3f>(0, 0)[0], 3);
}

// Rows are found by the map's own step, so a window of a larger map is equalised in place; a map
// that is not float is refused before it is read as floats.
TEST(EqualizeRatioMapSeam, WindowsAndMapsOfOtherDepths) {
  cv::Mat whole(3, 30, CV_32FC3, cv::Scalar::all(1.5));
  // The window starts at column 5 and row 1 of the larger map. Its second row is therefore row 2
  // of the whole, which has to change, and row 0 lies outside it and must not.
  cv::Mat window = whole(cv::Rect(5, 1, 20, 2));
  window.col(0).setTo(cv::Scalar::all(1));
  window.col(19).setTo(cv::Scalar::all(3));
  cv::Mat alone = window.clone();
  EqualizeRatioMapSeam(window);
  EqualizeRatioMapSeam(alone);
  EXPECT_EQ(cv::norm(window, alone, cv::NORM_INF), 0);
  EXPECT_FLOAT_EQ(whole.at<cv::Vec3f>(2, 5)[0], 2);
  EXPECT_FLOAT_EQ(whole.at<cv::Vec3f>(0, 5)[0], 1.5f);
  cv::Mat bytes(8, 16, CV_8UC3, cv::Scalar::all(10));
  EXPECT_THROW(EqualizeRatioMapSeam(bytes), cv::Exception);
  EXPECT_EQ(cv::countNonZero(bytes.reshape(1) != 10), 0);
  cv::Mat empty;
  // An empty map is accepted and does nothing, whereas one of the wrong depth throws.
  EXPECT_NO_THROW(EqualizeRatioMapSeam(empty));
}

}  // namespace
}  // namespace hqc
