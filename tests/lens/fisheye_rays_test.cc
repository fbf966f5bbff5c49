/*
 * Checks how fisheye pixels become viewing rays and how rays become pixels again. The first test
 * runs the quartic solver over the curves of the lens table, because the angle of a ray is found
 * by inverting such a curve, and has numpy confirm the roots. The others call FisheyePixelToRay on
 * one image circle, shared through the constants, and look at round trips, the centre, the rim, a
 * field of view wider than the lens has, and the rotation matrix. Angles are in degrees, measured
 * from the optical axis.
 */
#include "lens/map/fisheye_rays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "geometry/quartic.h"
#include "lens/curve/vision_table.h"
#include "support/process.h"

namespace hqc {
namespace {

constexpr float kCentreX = 1510.5f, kCentreY = 1490.25f, kRadius = 1400;

const cv::Mat kIdentity = cv::Mat::eye(3, 3, CV_32F);

double Degrees(double radians) { return radians * 180 / CV_PI; }

// The angle from the axis of a direction, in degrees.
double AxisAngle(const cv::Vec3f& d) {
  // atan2 stays precise close to the axis, where acos of a float z would lose digits, and it keeps
  // counting past 90 degrees: (1, 0, -1) gives 135.
  return Degrees(std::atan2(std::hypot(double{d[0]}, double{d[1]}), double{d[2]}));
}

// One lens type per distinct row of the table.
std::vector<int> TableTypes() {
  std::vector<int> types;
  std::set<std::vector<double>> seen;
  for (int type = 0; type < 256; ++type) {
    if (GetLensFov(type) <= 0) continue;
    std::vector<double> c;
    GetLensDistortion(c, type);
    // The field of view belongs to the key: types that share a curve but not the view are swept
    // over different ranges, so both stay.
    c.push_back(GetLensFov(type));
    // insert reports true only for a new key, so the lowest type number stands for its row.
    if (seen.insert(c).second) types.push_back(type);
  }
  return types;
}

TEST(LensCurveRoots, TheSolverInvertsEveryCurveOfTheTable) {
  const std::vector<int> types = TableTypes();
  // Pins the number of distinct rows, so a change to the table that adds or merges rows shows up
  // here.
  ASSERT_EQ(types.size(), 66u);
  ASSERT_TRUE(std::count(types.begin(), types.end(), 63));
  constexpr int kAngles = 400;
  std::ostringstream cases;
  // Seventeen significant digits carry a double through text unchanged, so numpy judges the very
  // numbers the solver saw.
  cases.precision(17);
  double worst = 0;
  for (const int type : types) {
    std::vector<double> c;
    GetLensDistortion(c, type);
    const double high = GetLensFov(type) / 2;
    double type_worst = 0;
    // Both ends are included, 401 angles per type, since 0 and half the field of view are also the
    // limits of the solver's range.
    for (int i = 0; i <= kAngles; ++i) {
      const double angle = high * i / kAngles;
      const double target = tvq::stitcher::lensRadiusFromAngle(angle, type);
      // Moving the target into the constant term turns the question of where the curve equals the
      // target into a search for zero, and the angle that produced the target is the root to
      // expect.
      const double root =
          qelrender::SolveQuarticInRange(c[0] - target, c[1], c[2], c[3], c[4], 0, high);
      type_worst = std::max(type_worst, std::abs(root - angle));
      cases << c[0] - target << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << ' ' << c[4] << ' '
            << root << '\n';
    }
    EXPECT_LE(type_worst, 1e-6) << "lens type " << type;
    worst = std::max(worst, type_worst);
  }
  // Every root returned is a real root of the companion matrix, by numpy.
  const std::vector<double> distance = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
rows = np.loadtxt(sys.stdin, ndmin=2)
c, ours = rows[:, :5], rows[:, 5]
companion = np.zeros((len(c), 4, 4))
companion[:, 0, :] = -c[:, 3::-1] / c[:, 4:5]
companion[:, [1, 2, 3], [0, 1, 2]] = 1
roots = np.linalg.eigvals(companion)
real = abs(roots.imag) < 1e-6 * np.maximum(1, abs(roots))
distance = np.where(real, abs(roots.real - ours[:, None]), np.inf).min(1)
print(distance.max())
)",
                                                                                {}, cases.str()));
  // The script prints one number, the largest distance from a root to its nearest real eigenvalue.
  // A row with no real eigenvalue counts as infinity and so fails the limit.
  ASSERT_EQ(distance.size(), 1u);
  EXPECT_LE(distance[0], 1e-6);
  EXPECT_LE(worst, 1e-6);
}

TEST(FisheyeRays, PixelToRayAndBackReturnsThePixel) {
  for (const int type : {41, 63, 4, 89}) {
    SCOPED_TRACE(type);
    const auto fov = static_cast<float>(GetLensFov(type));
    double worst = 0;
    int inside = 0;
    for (float y = kCentreY - kRadius; y < kCentreY + kRadius; y += 37.3f) {
      for (float x = kCentreX - kRadius; x < kCentreX + kRadius; x += 41.7f) {
        if (std::hypot(x - kCentreX, y - kCentreY) >= kRadius) continue;
        ++inside;
        const cv::Vec3f ray =
            FisheyePixelToRay({x, y}, kCentreX, kCentreY, kRadius, kIdentity, fov, type);
        EXPECT_NEAR(cv::norm(ray), 1, 1e-5);
        const cv::Vec2f back =
            RayToFisheyePixel(ray, kCentreX, kCentreY, kRadius, kIdentity, fov, type);
        worst = std::max(worst, cv::norm(back - cv::Vec2f(x, y)));
      }
    }
    // Guards against a sweep that tests next to nothing: the circle's area divided by the 37.3 by
    // 41.7 grid cell gives about 3960 pixels.
    EXPECT_GT(inside, 3000);
    EXPECT_LE(worst, 0.1);
  }
}

TEST(FisheyeRays, TheCentreSeesWhereTheCurveIsZero) {
  for (const int type : {41, 1, 13}) {
    SCOPED_TRACE(type);
    const cv::Vec3f ray = FisheyePixelToRay({kCentreX, kCentreY}, kCentreX, kCentreY, kRadius,
                                            kIdentity, static_cast<float>(GetLensFov(type)), type);
    // Radius 0 means the ray lies where the curve is 0, which need not be the axis, so the angle
    // goes back through the curve instead of being compared with 0.
    EXPECT_NEAR(tvq::stitcher::lensRadiusFromAngle(AxisAngle(ray), type), 0, 1e-6);
    EXPECT_EQ(ray[1], 0) << "phi = atan2(0, 0) = 0";
    EXPECT_GE(ray[0], -1e-9) << "the root may lie just below 0";
  }
  const cv::Vec3f shifted = FisheyePixelToRay({kCentreX, kCentreY}, kCentreX, kCentreY, kRadius,
                                              kIdentity, static_cast<float>(GetLensFov(1)), 1);
  EXPECT_GT(AxisAngle(shifted), 0.01) << "type 1 is zero off the axis";
}

// A matrix that is no 3x3 rotation of floats, an empty one among them, is not read.
TEST(FisheyeRays, ARotationThatIsNoneTurnsNothing) {
  const cv::Vec2f pixel(kCentreX + 300, kCentreY - 200);
  const float fov = static_cast<float>(GetLensFov(41));
  const cv::Vec3f plain = FisheyePixelToRay(pixel, kCentreX, kCentreY, kRadius, kIdentity, fov, 41);
  // The matrices are in turn empty, of the wrong size, of doubles and of three channels. The
  // threes would change the ray if they were read.
  for (const cv::Mat& none :
       {cv::Mat(), cv::Mat(2, 2, CV_32FC1, cv::Scalar(3)), cv::Mat(3, 3, CV_64FC1, cv::Scalar(3)),
        cv::Mat(3, 3, CV_32FC3, cv::Scalar::all(3))}) {
    EXPECT_EQ(FisheyePixelToRay(pixel, kCentreX, kCentreY, kRadius, none, fov, 41), plain);
  }
}

TEST(FisheyeRays, OnTheRimTheAngleIsHalfTheFieldOfView) {
  for (const int type : {41, 63}) {
    SCOPED_TRACE(type);
    const float fov = static_cast<float>(GetLensFov(type));
    const cv::Vec3f rim = FisheyePixelToRay({kCentreX, kCentreY + kRadius}, kCentreX, kCentreY,
                                            kRadius, kIdentity, fov, type);
    EXPECT_NEAR(AxisAngle(rim), fov / 2, 1e-4);
    EXPECT_NEAR(rim[0], 0, 1e-6);
    EXPECT_GT(rim[1], 0);
    // Half as far again as the rim gives 1.5 times half the field of view: with the 82 degrees of
    // type 63, 41 at the rim and 61.5 here.
    const cv::Vec3f beyond = FisheyePixelToRay({kCentreX + 1.5f * kRadius, kCentreY}, kCentreX,
                                               kCentreY, kRadius, kIdentity, fov, type);
    EXPECT_NEAR(AxisAngle(beyond), 0.75 * fov, 1e-3) << "linear beyond the rim";
  }
}

TEST(FisheyeRays, AWiderFieldOfViewThanTheLensStillPointsOutward) {
  // The curve cannot reach the outer radii within the lens's own 82 degrees.
  constexpr int kType = 63;
  constexpr float kFov = 120;
  for (float distance = 0; distance < kRadius; distance += 9.5f) {
    SCOPED_TRACE(distance);
    // (-0.6, 0.8) has length 1, so distance is the pixel's true distance from the centre, and the
    // dot product below tells whether the ray leans the same way.
    const cv::Vec2f pixel(kCentreX - 0.6f * distance, kCentreY + 0.8f * distance);
    const cv::Vec3f ray =
        FisheyePixelToRay(pixel, kCentreX, kCentreY, kRadius, kIdentity, kFov, kType);
    ASSERT_TRUE(std::isfinite(ray[0]) && std::isfinite(ray[1]) && std::isfinite(ray[2]));
    ASSERT_LE(AxisAngle(ray), kFov / 2 + 1e-3);
    if (distance > 0) {
      ASSERT_GT(-0.6f * ray[0] + 0.8f * ray[1], 0) << "on the pixel's side";
    }
  }
}

TEST(FisheyeRays, TheRotationTurnsRaysAndIsReadThroughItsRows) {
  cv::Mat larger(5, 7, CV_32F, cv::Scalar(99));
  // A window into a wider matrix: its rows start 7 floats apart, so code that read nine floats in
  // a row would pick up the 99s.
  cv::Mat rotation = larger(cv::Rect(2, 1, 3, 3));
  const cv::Matx33f quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  // The window already has the right size and type, so copyTo writes into it instead of
  // allocating, and the gaps between its rows remain.
  cv::Mat(quarter).copyTo(rotation);
  const cv::Vec2f pixel(kCentreX + 300, kCentreY - 200);
  const cv::Vec3f plain = FisheyePixelToRay(pixel, kCentreX, kCentreY, kRadius, kIdentity, 200, 41);
  const cv::Vec3f turned = FisheyePixelToRay(pixel, kCentreX, kCentreY, kRadius, rotation, 200, 41);
  EXPECT_LE(cv::norm(turned - quarter * plain), 1e-6);
  const cv::Vec2f back = RayToFisheyePixel(plain, kCentreX, kCentreY, kRadius, rotation, 200, 41);
  EXPECT_LE(cv::norm(back - pixel), 0.1) << "the matrix is not applied on the way back";
}

}  // namespace
}  // namespace hqc
