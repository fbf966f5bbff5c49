/*
 * These tests pin down the helpers that treat a panorama's left and right edges as neighbours:
 * widening it with wrapped margins, folding those margins back, blurring across the seam and
 * rotating through lookup tables. Expected pixels come from direct copies, from the blend formula
 * written out again in the test, or from sending an image there and back. Where a helper also has
 * an in-place form, the same input has to satisfy the same kind of check.
 */
#include "vision/fusion/pano_wrap.h"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>

#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

// The first channel takes 256 different values along a row before it repeats, because 7 shares no
// factor with 256. A margin copied from a column a few places off therefore cannot compare equal.
cv::Mat Ramp(int rows, int cols) {
  cv::Mat image(rows, cols, CV_8UC3);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      image.at<cv::Vec3b>(r, c) = cv::Vec3b(c * 7 % 256, r * 13 % 256, (r + c) % 256);
  }
  return image;
}

TEST(WrapExtend, CopiesTheOppositeEdgesIntoRoundedMargins) {
  const struct {
    int cols;
    float ratio;
    // The expected margin is the width times the ratio, rounded to the nearest column: 57.6 gives
    // 58, 0.3 gives 0 and the halfway value 1.5 gives 2.
    int margin;
  } cases[] = {{1920, 0.03f, 58}, {200, 0.03f, 6}, {10, 0.03f, 0}, {50, 0.03f, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cols);
    const cv::Mat source = Ramp(c.cols / 2, c.cols);
    cv::Mat widened;
    WrapExtend(source, widened, c.ratio);
    ASSERT_EQ(widened.cols, c.cols + 2 * c.margin);
    EXPECT_EQ(cv::norm(widened.colRange(c.margin, c.margin + c.cols), source, cv::NORM_INF), 0);
    // Without a margin there are no edge columns to compare, and the centre check has already
    // covered the whole image.
    if (c.margin == 0) continue;
    EXPECT_EQ(cv::norm(widened.colRange(0, c.margin), source.colRange(c.cols - c.margin, c.cols),
                       cv::NORM_INF),
              0);
    EXPECT_EQ(cv::norm(widened.colRange(c.cols + c.margin, widened.cols),
                       source.colRange(0, c.margin), cv::NORM_INF),
              0);
  }
  cv::Mat image = Ramp(10, 20);
  const cv::Mat copy = image.clone();
  // The default ratio has to give two columns a side at this width, so the source lands in columns
  // 2 to 21 of 24.
  WrapExtendInPlace(image);
  ASSERT_EQ(image.cols, 24);
  EXPECT_EQ(cv::norm(image.colRange(2, 22), copy, cv::NORM_INF), 0);
}

// The margin is checked before it becomes an int: NaN or a margin the source cannot fill raises
// OpenCV's out-of-range error and leaves the destination as it was.
TEST(WrapExtend, RefusesAMarginOutsideTheWidth) {
  const cv::Mat source = Ramp(10, 20);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // At 20 columns, -0.05 asks for a margin of -1 and 1.05 for 21, each one step outside the
  // accepted 0 to 20. 1e10 asks for more columns than an int can hold.
  for (const float ratio : {nan, inf, -inf, -0.05f, 1.05f, 1e10f}) {
    SCOPED_TRACE(ratio);
    cv::Mat widened(3, 4, CV_8UC1, cv::Scalar(9));
    // The same data pointer afterwards shows that the destination was not reallocated before the
    // error.
    const uint8_t* data = widened.data;
    try {
      WrapExtend(source, widened, ratio);
      ADD_FAILURE() << "no error";
    } catch (const cv::Exception& e) {
      EXPECT_EQ(e.code, cv::Error::StsOutOfRange);
    }
    EXPECT_EQ(widened.data, data);
    EXPECT_EQ(widened.size(), cv::Size(4, 3));
  }
  // The margin's ends: none, and the whole width on each side.
  cv::Mat widened;
  // -0.02 times 20 is -0.4, which rounds to a margin of zero, so a slightly negative ratio is
  // accepted. A ratio of 1 gives three full copies side by side.
  WrapExtend(source, widened, -0.02f);
  EXPECT_EQ(cv::norm(widened, source, cv::NORM_INF), 0);
  WrapExtend(source, widened, 1.0f);
  ASSERT_EQ(widened.cols, 60);
  for (const int start : {0, 20, 40}) {
    EXPECT_EQ(cv::norm(widened.colRange(start, start + 20), source, cv::NORM_INF), 0);
  }
}

TEST(FoldWrapMargins, BlendsEachMarginIntoTheEndItCopies) {
  const int h = 10, w = 20, m = 4;
  cv::Mat widened(h, w + 2 * m, CV_8UC3);
  // Random margins differ from the ends they stand for, so a fold that ignored them or took the
  // wrong column would show.
  cv::randu(widened, 0, 256);
  cv::Mat folded;
  FoldWrapMargins(widened, folded);
  ASSERT_EQ(folded.size(), cv::Size(w, h));
  for (int r = 0; r < h; ++r) {
    for (int j = 0; j < w; ++j) {
      for (int ch = 0; ch < 3; ++ch) {
        const float centre = widened.at<cv::Vec3b>(r, m + j)[ch];
        float expected = centre;
        if (j < m) {
          // The centre's weight is 0.5 in column 0 and 0.875 in column 3. At the other end it
          // falls from 1 in column 16 to 0.625 in column 19. The int conversion truncates, so the
          // helper must not round to nearest.
          const float a = j / (2.0f * m) + 0.5f;
          expected = int(widened.at<cv::Vec3b>(r, w + m + j)[ch] * (1 - a) + centre * a);
        } else if (j >= w - m) {
          const int d = j - (w - m);
          const float a = 1 - d / (2.0f * m);
          expected = int(widened.at<cv::Vec3b>(r, d)[ch] * (1 - a) + centre * a);
        }
        ASSERT_EQ(folded.at<cv::Vec3b>(r, j)[ch], expected) << r << "," << j;
      }
    }
  }
  cv::Mat plain;
  // Both row bounds are inclusive. From 5 to 4 is an empty range, which still writes the whole
  // centre but blends nothing, while 3 to 3 blends row 3 alone.
  FoldWrapMarginsRows(widened, plain, 5, 4);
  EXPECT_EQ(cv::norm(plain, widened.colRange(m, m + w), cv::NORM_INF), 0);
  cv::Mat rows;
  FoldWrapMarginsRows(widened, rows, 3, 3);
  EXPECT_EQ(cv::norm(rows.row(3), folded.row(3), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(rows.row(2), widened.row(2).colRange(m, m + w), cv::NORM_INF), 0);
  cv::Mat in_place = widened.clone();
  FoldWrapMarginsInPlace(in_place);
  EXPECT_EQ(cv::norm(in_place, folded, cv::NORM_INF), 0);
}

TEST(WrapBoxBlur, ReachesAcrossTheLeftRightSeam) {
  cv::Mat image = cv::Mat::zeros(12, 20, CV_32FC3);
  image.col(0).setTo(cv::Scalar::all(3));
  // A three-column mean spreads the single column of 3 as 1 over columns 19, 0 and 1. Column 19
  // gets its share only through the wrap.
  WrapBoxBlur(cv::Size(3, 1), image);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(5, 0)[0], 1);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(5, 1)[0], 1);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(5, 19)[0], 1);
  EXPECT_FLOAT_EQ(image.at<cv::Vec3f>(5, 2)[0], 0);
  cv::Mat flat(12, 20, CV_32FC3, cv::Scalar(1.25, 0.5, 2));
  // Eleven rows of kernel on twelve rows of image reach past the top or bottom from nearly every
  // row, so a border filled with zeros would darken the flat colour.
  WrapBoxBlur(cv::Size(3, 11), flat);
  EXPECT_LT(cv::norm(flat - cv::Scalar(1.25, 0.5, 2), cv::NORM_INF), 1e-6);
}

TEST(RotatePano, IdentityTablesGiveTheSourceAndAQuarterTurnComesBack) {
  const int h = 64, w = 128;
  cv::Mat source(h, w, CV_8UC3);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) source.at<cv::Vec3b>(r, c) = cv::Vec3b(100 + r, 50 + c / 2, 80);
  }
  cv::Mat x(h, w, CV_32FC1), y(h, w, CV_32FC1);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // The x table is offset by one column: an entry of c + 1 reads source column c. The y table
      // has no such offset.
      x.at<float>(r, c) = c + 1.0f;
      y.at<float>(r, c) = float(r);
    }
  }
  cv::Mat same;
  RotatePano(source, x, y, same);
  EXPECT_EQ(cv::norm(same, source, cv::NORM_INF), 0);

  cv::Mat fx, fy, bx, by;
  // The second pair of tables undoes the first, so the source itself serves as the reference. Its
  // gradients are gentle, one level a row and half a level a column, which keeps the interpolation
  // error of two passes small.
  GetSphereRotateMap(0, kQuarterTurn, 0, source.size(), fx, fy);
  GetSphereRotateMap(0, -kQuarterTurn, 0, source.size(), bx, by);
  cv::Mat turned = source.clone();
  RotatePanoInPlace(turned, fx, fy);
  RotatePanoInPlace(turned, bx, by);
  // Away from the poles and the seam column the round trip is a smooth resampling.
  const cv::Rect inner(8, 8, w - 16, h - 16);
  cv::Mat diff;
  cv::absdiff(turned(inner), source(inner), diff);
  EXPECT_LE(cv::mean(diff)[0], 2.0);
}

TEST(SphereRotateMapC2, AgreesWithTheTwoTables) {
  const cv::Size size(60, 30);
  cv::Mat x, y, table;
  GetSphereRotateMap(0, kQuarterTurn, 0, size, x, y);
  GetSphereRotateMapC2(0, kQuarterTurn, 0, size, table);
  ASSERT_EQ(table.type(), CV_32FC2);
  cv::Mat planes[2];
  // The first channel of the combined table is x and the second is y, in the same units as the
  // separate tables.
  cv::split(table, planes);
  EXPECT_LT(cv::norm(planes[0], x, cv::NORM_INF), 1e-3);
  EXPECT_LT(cv::norm(planes[1], y, cv::NORM_INF), 1e-3);
}

}  // namespace
}  // namespace hqc
