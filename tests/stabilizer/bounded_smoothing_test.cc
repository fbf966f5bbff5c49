/*
 * Drives the limiters and smoothers of a camera path and checks how far the result may stay behind
 * the camera. A path here is mostly still but for a jerk in the middle sample, so smoothing leaves
 * that sample behind and the limit can be read off there. Boundary() builds the view on the lens
 * whose room and thresholds set that limit. The calls change `path` in place, so it starts as a
 * copy of the camera. Other tests cover lists that do not fit, stopping early, and levelling
 * before limiting.
 */
#include "stabilizer/path/bounded_smoothing.h"

#include <gtest/gtest.h>

#include <functional>

#include "geometry/angles.h"
#include "lens/boundary/project_boundry.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

constexpr size_t kSize = 41;
// Twenty samples lie on either side of the jerk, so a window that reaches kWindow samples both
// ways does not touch the ends.
constexpr size_t kMiddle = 20;
constexpr int kWindow = 10;

// Axis-angle in degrees, about y unless told otherwise. Turns about one axis add up, which lets
// the tests reckon with plain differences of angles.
Quaterniond Turn(double degrees, const Vector3d& axis = Vector3d::UnitY()) {
  return Quaterniond(Eigen::AngleAxisd(ToRadians(degrees), axis));
}

// A square pinhole view on a centred equidistant lens of 190 degrees.
BoundryPtr Boundary(double view_degrees, double minimal_degrees, double threshold_degrees) {
  BoundryPtr boundary = CreateProjectBoundry(kPerspectiveBoundry);
  boundary->SetLensOffset("1_950_999.5_999.5_0_0_0_2000_2000_0", true);
  boundary->SetDestinationCamera(Vector3d(ToRadians(view_degrees), 1601, 1601));
  // The tests expect a stop at 0.95 of this threshold, so the division lets them name the limit
  // itself: 10 passed in is the 10 degrees of the first case.
  boundary->minimalRotateThreshold = ToRadians(minimal_degrees) / 0.95;
  boundary->rotateThreshold = ToRadians(threshold_degrees);
  return boundary;
}

// The turn about y that puts the side of that view on the rim of the lens.
double RoomFor(double view_degrees) { return 95 - view_degrees / 2; }

// With `wide` the view's side has 95 - 45 = 50 degrees to the rim, between the minimum of 10 and
// the threshold of 80. The other boundaries each move one of these figures past another, so that
// the expected angle shows which one a form obeys.
TEST(BoundedSmoothing, EachFormStopsAtItsOwnLimit) {
  // The camera jerks by 87 degrees for one sample, and smoothing would stay 58 or more behind.
  QuaternionPath camera(kSize, Quaterniond::Identity());
  camera[kMiddle] = Turn(87);
  const BoundryPtr wide = Boundary(90, 10, 80);
  const BoundryPtr wider = Boundary(120, 10, 80);
  // A threshold of 30 is below the room of 50 and has to win.
  const BoundryPtr tight = Boundary(90, 10, 30);
  // A minimum of 55 is above the room of 50. The limiter with thresholds then grants 55, while the
  // smoother stops at 50 unless the mode is kBoundryUnmatchedRig.
  const BoundryPtr generous = Boundary(90, 55, 80);
  const BoundryPtr unmatched = Boundary(90, 55, 80);
  unmatched->mode = kBoundryUnmatchedRig;
  std::vector<int> indices(kSize, 0);
  // Only the jerked sample uses the second boundary of a list.
  indices[kMiddle] = 1;
  // Tighter than any boundary here, so 5 is expected wherever this list is passed. The empty list
  // in the other cases leaves the boundary to decide.
  const std::vector<double> limits(kSize, ToRadians(5));
  const QuaternionPath centred(kSize, Quaterniond::Identity());
  const QuaternionPath turned(kSize, Turn(-20));
  const double room = RoomFor(90);

  QuaternionPath path;
  const struct {
    double degrees;
    std::function<void()> run;
  } cases[] = {
      {10, [&] { LimitQuaternionPath(path, camera, {}, wide, kWindow); }},
      {10, [&] { SmoothQuaternionPath(path, camera, {}, wide, 3); }},
      {5, [&] { SmoothQuaternionPath(path, camera, limits, wide, 3); }},
      {room, [&] { LimitQuaternionPathWithThresholds(path, camera, {}, wide, kWindow); }},
      {55, [&] { LimitQuaternionPathWithThresholds(path, camera, {}, generous, kWindow); }},
      {5, [&] { LimitQuaternionPathWithThresholds(path, camera, limits, wide, kWindow); }},
      {room, [&] { SmoothQuaternionPathWithThresholds(path, camera, {}, generous, 3, false); }},
      {55, [&] { SmoothQuaternionPathWithThresholds(path, camera, {}, unmatched, 3, false); }},
      {30, [&] { SmoothQuaternionPathWithThresholds(path, camera, {}, tight, 3, false); }},
      {RoomFor(120),
       [&] {
         // The jerked sample takes `wider`, whose room is 95 - 60 = 35, and not the 50 of the
         // first boundary.
         LimitQuaternionPathPerSampleBoundry(path, camera, {}, {wide, wider}, indices, kWindow);
       }},
      {30,
       [&] {
         SmoothQuaternionPathPerSampleBoundry(path, camera, {}, {wide, tight}, indices, 3, false);
       }},
      {55,
       [&] {
         // Here 55 is the minimum of the list's first boundary, although the jerked sample's index
         // selects `wider`, with its minimum of 10 and room of 35.
         SmoothQuaternionPathPerSampleBoundry(path, camera, {}, {unmatched, wider}, indices, 3,
                                              false);
       }},
      {45, [&] { LimitQuaternionPathTwoReferences(path, camera, centred, wide, kWindow); }},
      {room - 20, [&] { SmoothQuaternionPathTwoReferences(path, camera, turned, wide, 3, false); }},
      {53, [&] { SmoothQuaternionPathWithLowerLimit(path, camera, {}, wide, ToRadians(53), 3); }},
      {room, [&] { SmoothQuaternionPathInsideBoundry(path, camera, camera, wide, 3); }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // The cases share one path, so each has to start again from the camera.
    path = camera;
    c.run();
    // Searches end on the inside, within one step of their bisection.
    const double behind = ToDegrees(path[kMiddle].angularDistance(camera[kMiddle]));
    EXPECT_LT(behind, c.degrees + 0.01);
    EXPECT_GT(behind, c.degrees - 0.6);
    // An angular distance has no sign: a path at 97 degrees would also be 10 away from 87. This
    // demands 77, on the smoothed side and still a pure turn about y.
    EXPECT_LT(path[kMiddle].angularDistance(Turn(87 - behind)), 1e-9);
  }
}

// Lists without an entry for every sample, and a missing boundary, leave the path as it is.
TEST(BoundedSmoothing, ListsThatDoNotCoverThePathLeaveIt) {
  QuaternionPath camera(kSize, Quaterniond::Identity());
  camera[kMiddle] = Turn(87);
  const QuaternionPath shorter(camera.begin(), camera.end() - 1);
  const BoundryPtr wide = Boundary(90, 10, 80);
  const std::vector<int> indices(kSize, 0);
  std::vector<int> beyond = indices;
  // Two boundaries have the indices 0 and 1, so 2 is the first one out of range.
  beyond[kMiddle] = 2;
  std::vector<int> negative = indices;
  negative[3] = -1;
  const std::vector<int> fewer(kSize - 1, 0);
  QuaternionPath path;
  const std::function<void()> runs[] = {
      [&] { LimitQuaternionPath(path, shorter, {}, wide, kWindow); },
      [&] { SmoothQuaternionPath(path, shorter, {}, wide, 3); },
      [&] { SmoothQuaternionPath(path, camera, {}, nullptr, 3); },
      [&] { LimitQuaternionPathWithThresholds(path, shorter, {}, wide, kWindow); },
      [&] { SmoothQuaternionPathWithThresholds(path, shorter, {}, wide, 3, false); },
      [&] {
        LimitQuaternionPathPerSampleBoundry(path, camera, {}, {wide, wide}, beyond, kWindow);
      },
      [&] { LimitQuaternionPathPerSampleBoundry(path, camera, {}, {wide}, fewer, kWindow); },
      [&] { LimitQuaternionPathPerSampleBoundry(path, camera, {}, {}, indices, kWindow); },
      [&] { SmoothQuaternionPathPerSampleBoundry(path, camera, {}, {wide}, negative, 3, false); },
      [&] { SmoothQuaternionPathPerSampleBoundry(path, camera, {}, {nullptr}, indices, 3, false); },
      [&] { LimitQuaternionPathTwoReferences(path, camera, shorter, wide, kWindow); },
      [&] { SmoothQuaternionPathTwoReferences(path, shorter, camera, wide, 3, false); },
      [&] { LimitLevelledQuaternionPath(path, shorter, {}, wide, 0.5, kWindow); },
      [&] { SmoothQuaternionPathWithLowerLimit(path, shorter, {}, wide, 0.1, 3); },
      [&] { SmoothQuaternionPathInsideBoundry(path, shorter, camera, wide, 3); },
      [&] { SmoothQuaternionPathInsideBoundry(path, camera, shorter, wide, 3); },
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(&run - runs);
    path = camera;
    run();
    // The comparison is exact and covers the whole path, so a run that gave up at the bad entry
    // after moving the neighbours before it would fail.
    EXPECT_EQ(path, camera);
  }
}

TEST(BoundedSmoothing, StopsEarlyOnceThePathHasSettled) {
  QuaternionPath camera(kSize, Quaterniond::Identity());
  camera[kMiddle] = Turn(0.5);
  const auto smoothed = [&](int passes, bool stop_early) {
    QuaternionPath path = camera;
    // A jerk of half a degree stays far inside the limits of this boundary, so smoothing alone
    // moves the path.
    SmoothQuaternionPathWithThresholds(path, camera, {}, Boundary(90, 10, 80), passes, stop_early);
    return path;
  };
  // The first pass turns a sample by a third of a degree, the second by an eighteenth.
  EXPECT_TRUE(smoothed(50, true) == smoothed(2, false));
  // A third pass still moves the middle sample, from 1/6 to 7/54 of a degree. Without this check
  // the one above would also hold if stop_early did nothing.
  EXPECT_FALSE(smoothed(50, false) == smoothed(2, false));
}

TEST(BoundedSmoothing, LevellingComesBeforeTheLimit) {
  const QuaternionPath camera(3, Turn(20, Vector3d::UnitX()));
  QuaternionPath path = camera;
  // The list holds a limit for the first of three samples only. That sample is levelled from 20
  // degrees to 0 and then drawn back to within 5 of the camera, which gives 15. Limiting first
  // would leave it level. The last sample has no entry and stays level, 20 degrees from the
  // camera.
  LimitLevelledQuaternionPath(path, camera, {ToRadians(5)}, Boundary(90, 10, 80), 0.5, kWindow);
  EXPECT_LT(path[0].angularDistance(Turn(15, Vector3d::UnitX())), 1e-9);
  EXPECT_LT(path[2].angularDistance(Quaterniond::Identity()), 1e-9);
}

}  // namespace
}  // namespace tvq
