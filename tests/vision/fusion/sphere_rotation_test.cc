/*
 * Checks the rotation matrix, the lookup tables built from it and the remapping that reads those
 * tables, mostly against values computed in double precision. For each output pixel the tables
 * hold a column and a row in a source with one extra column on its left, hence the + 1 in the
 * expected columns. The last test passes unrotated tables on to the remapping, with one entry
 * moved onto the seam.
 */
#include "vision/fusion/sphere_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

namespace hqc {
namespace {

// The rotation in double precision, from its definition.
cv::Matx33d Reference(double a, double b, double c) {
  // rx and rz are the transposes of the usual right-handed matrices while ry is the usual one, so
  // a sign or the order of the product cannot be changed in one place alone.
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a));
  const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const cv::Matx33d rz(std::cos(c), std::sin(c), 0, -std::sin(c), std::cos(c), 0, 0, 0, 1);
  return rx * ry * rz;
}

TEST(RotationMatrix, MatchesTheProductOfItsAxisRotations) {
  const float cases[][3] = {{0, 0, 0}, {0, kQuarterTurn, 0}, {0.3f, -1.2f, 2.5f}, {-3, 0.1f, 0}};
  for (const auto& angles : cases) {
    SCOPED_TRACE(testing::Message() << angles[0] << " " << angles[1] << " " << angles[2]);
    cv::Mat r;
    GetRotationMatrix(angles[0], angles[1], angles[2], r);
    ASSERT_EQ(r.type(), CV_32FC1);
    ASSERT_EQ(r.size(), cv::Size(3, 3));
    const cv::Matx33d expected = Reference(angles[0], angles[1], angles[2]);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.at<float>(i / 3, i % 3), expected.val[i], 1e-6);
  }
  cv::Mat quarter;
  GetRotationMatrix(0, kQuarterTurn, 0, quarter);
  EXPECT_NEAR(quarter.at<float>(0, 2), 1, 1e-7);
  EXPECT_NEAR(quarter.at<float>(2, 0), -1, 1e-7);
}

TEST(SphereRotateMap, WithoutRotationAddressesThePaddedSource) {
  const int w = 16, h = 4;
  cv::Mat x, y;
  GetSphereRotateMap(0, 0, 0, cv::Size(w, h), x, y);
  ASSERT_EQ(x.type(), CV_32FC1);
  ASSERT_EQ(x.size(), cv::Size(w, h));
  // Row 0 is the pole and has its own check below. Row i sits at polar angle iπ/h, scaled to h − 1
  // steps: row 3 of 4 gives 3 × 3 / 4 = 2.25.
  for (int i = 1; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      EXPECT_NEAR(x.at<float>(i, j), j + 1, 1e-4) << i << "," << j;
      EXPECT_NEAR(y.at<float>(i, j), (h - 1.0) * i / h, 1e-4);
    }
  }
  EXPECT_NEAR(y.at<float>(3, 0), 2.25, 1e-5);
  // At the pole x and y vanish and acos(0) puts every column at a quarter turn.
  for (int j = 0; j < w; ++j) EXPECT_NEAR(x.at<float>(0, j), w / 4.0 + 1, 1e-4);
}

// The tables of a quarter turn against the rotated direction computed in double precision.
TEST(SphereRotateMap, QuarterTurnFollowsTheRotatedDirection) {
  const int w = 64, h = 32;
  cv::Mat x, y;
  GetSphereRotateMap(0, kQuarterTurn, 0, cv::Size(w, h), x, y);
  const cv::Matx33d r = Reference(0, M_PI / 2, 0);
  for (int i = 1; i < h; i += 3) {
    for (int j = 0; j < w; j += 5) {
      const double t = i * M_PI / h, p = j * 2 * M_PI / w;
      const cv::Vec3d v =
          r * cv::Vec3d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
      double phi = std::atan2(v[1], v[0]);
      // atan2 answers between −π and π, but columns count upward from azimuth 0: −π/2 becomes
      // 3π/2, which is column 48 of 64 before the padding is added.
      if (phi < 0) phi += 2 * M_PI;
      // Skipping the poles also keeps v[2] off ±1, where rounding could carry it outside the
      // domain of acos.
      if (std::hypot(v[0], v[1]) < 1e-3) continue;  // The azimuth of a pole is arbitrary.
      // The clamp comes before the padding column: an azimuth worth 63.5 columns gives 63 + 1 =
      // 64.
      const double ex = std::min(w - 1.0, w * phi / (2 * M_PI)) + 1;
      const double ey = std::min(h - 1.0, (h - 1) * std::acos(v[2]) / M_PI);
      // Near azimuth 0 the two ends of the range are the same direction.
      const double dx = std::abs(x.at<float>(i, j) - ex);
      EXPECT_TRUE(dx < 1e-3 || std::abs(dx - w) < 1e-3) << i << "," << j;
      EXPECT_NEAR(y.at<float>(i, j), ey, 1e-3) << i << "," << j;
    }
  }
}

TEST(SphereRotateMap, StaysInsideThePaddedSourceAndIsNeverNaN) {
  const float angles[][3] = {{0, kQuarterTurn, 0},
                             {0, -kQuarterTurn, 0},
                             {kQuarterTurn, 0, 0},
                             {1.0f, 2.0f, 3.0f},
                             {0, 3.1415927f, 0}};
  for (const auto& a : angles) {
    // At height 1 the row has no room to move, so yv must be exactly 0.
    for (const cv::Size size : {cv::Size(200, 100), cv::Size(802, 401), cv::Size(2, 1)}) {
      cv::Mat x, y;
      GetSphereRotateMap(a[0], a[1], a[2], size, x, y);
      for (int i = 0; i < size.height; ++i) {
        for (int j = 0; j < size.width; ++j) {
          const float xv = x.at<float>(i, j), yv = y.at<float>(i, j);
          // A NaN fails both comparisons, so this range check catches it too.
          ASSERT_TRUE(xv >= 1 && xv <= size.width) << xv;
          ASSERT_TRUE(yv >= 0 && yv <= size.height - 1) << yv;
        }
      }
    }
  }
}

TEST(RotateFish2SphereMap, WrapsRoundAndKeepsTheMapType) {
  const int w = 40, h = 20;
  cv::Mat map(h, w, CV_32FC2);
  for (int i = 0; i < h; ++i) {
    // Each entry stores its own column and row, so an output value tells where it was sampled.
    for (int j = 0; j < w; ++j) map.at<cv::Vec2f>(i, j) = {float(j), float(i)};
  }
  cv::Mat x, y;
  GetSphereRotateMap(0, 0, 0, cv::Size(w, h), x, y);
  // Between the last and the first column the sample blends the two across the seam.
  x.at<float>(5, 3) = 0.5f;
  cv::Mat out;
  // The rectangle selects table entries: output (1, 1) reads entry (5, 3), changed above, and
  // expects 0.5 × 39 = 19.5. Output (2, 3) reads the untouched entry (6, 5), which expects column
  // 5 and row 19 × 6 / 20 = 5.7.
  RotateFish2SphereMap(map, x, y, cv::Rect(2, 4, 10, 6), out);
  ASSERT_EQ(out.type(), CV_32FC2);
  ASSERT_EQ(out.size(), cv::Size(10, 6));
  EXPECT_NEAR(out.at<cv::Vec2f>(1, 1)[0], 0.5f * (w - 1) + 0.5f * 0, 1e-3);
  // cv::remap places its samples on a grid of 1/32 pixel.
  EXPECT_NEAR(out.at<cv::Vec2f>(2, 3)[0], 5, 1.0 / 32);
  EXPECT_NEAR(out.at<cv::Vec2f>(2, 3)[1], (h - 1.0f) * 6 / h, 1.0 / 32);
}

}  // namespace
}  // namespace hqc
