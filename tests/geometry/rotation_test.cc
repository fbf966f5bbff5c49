/*
 * Checks rotation conversions, averages, clamps, look-at frames and view-plane angles against
 * independent answers. OpenCV, Eigen and, through a Python process, scipy supply the references
 * for general rotations; closed forms and exact values cover the limits, such as zero turns,
 * opposite directions and undefined input. Random inputs come from generators with fixed seeds, so
 * a failure repeats. A quaternion and its negative are the same rotation: tests that use
 * angularDistance accept either, while those that compare coefficients also pin the sign.
 */
#include "geometry/rotation.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <random>
#include <sstream>

#include "geometry/angles.h"
#include "geometry/look_at.h"
#include "geometry/view_plane.h"
#include "support/process.h"

namespace tvq {
namespace {

using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

const Vector3d kX = Vector3d::UnitX();
const Vector3d kY = Vector3d::UnitY();
const Vector3d kZ = Vector3d::UnitZ();
// Each is shorter than pi, the longest about 3.03, so the trip through a quaternion gives the same
// vector back. A longer one would return as the shorter turn the other way. The first two cover no
// turn and a very small one.
const Vector3d kRotationVectors[] = {
    {0, 0, 0}, {1e-4, 0, -2e-4}, {0.3, -0.2, 0.9}, {-2, 1, 0.5}, {0.1, 3, -0.4}};

// The angle is in radians and the axis must have unit length, or the result is not a unit
// quaternion.
Quaterniond Turn(double angle, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis));
}

// For matrices this is the root of the summed squares of all elements. On quaternion coefficients
// it tells q from -q, which angularDistance does not.
template <typename A, typename B>
double Distance(const A& a, const B& b) {
  return (a - b).norm();
}

TEST(Rotation, VectorConversionsAgreeWithOpenCv) {
  for (const Vector3d& v : kRotationVectors) {
    cv::Matx33d rodrigues;
    cv::Rodrigues(cv::Vec3d(v.data()), rodrigues);
    // OpenCV stores the matrix by rows and Eigen reads the nine values by columns, so the
    // transpose puts them back in place.
    const Matrix3d expected = Matrix3d(rodrigues.val).transpose();
    const Quaterniond q = RotationVectorsToQuaternions({v}).at(0);
    EXPECT_LT(Distance(RotationVectorToMatrix(v), expected), 1e-14);
    EXPECT_LT(Distance(q.toRotationMatrix(), expected), 1e-14);
    EXPECT_LT(Distance(QuaternionToRotationVector(q), v), 1e-12);
    EXPECT_LT(Distance(SkewSymmetricMatrix(v) * kY, v.cross(kY)), 1e-15);
  }
  // Three quarters of a turn about z is a quarter turn backwards, the shorter way.
  EXPECT_LT(Distance(QuaternionToRotationVector(Turn(1.5 * kPi, kZ)), -kPi / 2 * kZ), 1e-14);
  EXPECT_TRUE(RotationVectorToMatrix({NAN, 0, 0}).isIdentity());
}

// Unit quaternions of rotations by next to nothing and by next to a whole turn, as the step
// between two close orientations or a path come back to where it started gives, and of any angle,
// each as q and as -q: the rotation vector is the one that Eigen's angle and axis give, within
// rounding of its length, also where the scalar part has rounded to 1 or -1 while the vector part
// still holds the turn. (A quotient by sin(acos(w)) answered zero for turns up to 3e-8 rad.)
TEST(Rotation, RotationVectorsOfTurnsNearNoneAndNearAWholeTurn) {
  std::mt19937 random(13);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; ++i) {
    SCOPED_TRACE(i);
    const Vector3d axis = Vector3d(unit(random), unit(random), unit(random)).array() * 2 - 1;
    // Exponents spread evenly from -14 to -3, so tiny turns of each magnitude are drawn as often
    // as larger ones.
    const double small = std::pow(10.0, -14 + 11 * unit(random));
    const double angle = i % 3 == 0 ? small : i % 3 == 1 ? 2 * kPi - small : 2 * kPi * unit(random);
    Quaterniond q = Turn(angle, axis.normalized()).normalized();
    // The angle kind repeats every 3 rounds and the sign every 2, so each kind meets both signs.
    if (i % 2 == 1) q.coeffs() = -q.coeffs();
    const Eigen::AngleAxisd expected(q);
    // Eigen takes the angle from the size of the scalar part and flips the axis when that part is
    // negative, so the expected vector is never longer than pi.
    const Vector3d v = expected.angle() * expected.axis();
    // The bound scales with the length of the vector: a turn of 1e-14 must still be right in its
    // own leading digits, which an absolute bound would not show.
    ASSERT_LT(Distance(QuaternionToRotationVector(q), v), 1e-15 * v.norm())
        << q.coeffs().transpose();
  }
  EXPECT_EQ(QuaternionToRotationVector(Quaterniond::Identity()), Vector3d::Zero());
  EXPECT_EQ(QuaternionToRotationVector(Quaterniond(-1, 0, 0, 0)), Vector3d::Zero());
  EXPECT_EQ(QuaternionToRotationVector(Quaterniond(NAN, 0.1, 0, 0)), Vector3d::Zero());
  EXPECT_EQ(QuaternionToRotationVector(Quaterniond(0.5, INFINITY, 0, 0)), Vector3d::Zero());
}

TEST(Rotation, JacobianMatchesFiniteDifferences) {
  for (const Vector3d& v : kRotationVectors) {
    Eigen::Matrix<double, 4, 3> jacobian;
    RotationVectorToQuaternionWithJacobian(v, jacobian);
    for (int j = 0; j < 3; ++j) {
      const Vector3d step = 1e-6 * Vector3d::Unit(j);
      // A central difference: the step of 1e-6 leaves an error of about its square, plus rounding
      // near 1e-10, both under the 1e-9 allowed.
      const Eigen::Vector4d d = (RotationVectorToQuaternion(v + step).coeffs() -
                                 RotationVectorToQuaternion(v - step).coeffs()) /
                                2e-6;
      // Eigen keeps coefficients as x, y, z, w, while the rows of the jacobian run w, x, y, z.
      EXPECT_LT(Distance(jacobian.col(j), Eigen::Vector4d(d.w(), d.x(), d.y(), d.z())), 1e-9);
    }
  }
}

TEST(Rotation, EulerAnglesRebuildTheRotation) {
  const Quaterniond base = Turn(0.4, kY);
  for (const Vector3d& v : kRotationVectors) {
    const Quaterniond q = RotationVectorToQuaternion(v);
    const Vector3d zxz = RotationMatrixToEuler(q.toRotationMatrix(), true, true, true);
    EXPECT_GE(zxz.minCoeff(), 0);
    EXPECT_LT(q.angularDistance(Turn(zxz[0], kZ) * Turn(zxz[1], kX) * Turn(zxz[2], kZ)), 1e-9);
    // The same base must go into both directions for the round trip to close.
    EXPECT_LT(q.angularDistance(EulerDegreesToQuaternion(QuaternionToEulerDegrees(q, base), base)),
              1e-12);
  }
  // The angles come back as the turn about z, the turn about y less 90 degrees, and the turn about
  // x: 110 - 90 = 20 in the middle.
  const Quaterniond lens = Turn(ToRadians(110), kY) * Turn(ToRadians(10), kZ) * Turn(kPi / 6, kX);
  EXPECT_LT(Distance(QuaternionToEulerDegrees(lens), Vector3d(10, 20, 30)), 1e-12);
}

// scipy rebuilds the rotation from each of our angle forms, and averages as we do.
TEST(Rotation, EulerFormsAndAverageAgreeWithScipy) {
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  std::vector<Quaterniond> quaternions;
  std::ostringstream input;
  // Seventeen significant digits carry a double through text unchanged; the default of six would
  // swamp the 1e-12 bounds.
  input.precision(17);
  for (int i = 0; i < 40; ++i) {
    const Quaterniond q =
        Quaterniond(Eigen::Vector4d(normal(random), normal(random), normal(random), normal(random)))
            .normalized();
    quaternions.push_back(q);
    // The remainders act as flags, so the rounds run through all four settings of the first two.
    const Vector3d zxz = RotationMatrixToEuler(q.toRotationMatrix(), i % 2, i % 3, false);
    const Vector3d lens = QuaternionToEulerDegrees(q);
    // A third of the angles is a different rotation from q, so this conversion is checked by
    // itself and not as the inverse of the one above.
    const Quaterniond built = EulerDegreesToQuaternion(lens / 3);
    Eigen::Matrix<double, 14, 1> row;
    // Fourteen numbers per line, 4 + 3 + 3 + 4, in the order in which the script slices its
    // columns. Eigen's x, y, z, w is also the order that scipy reads.
    row << q.coeffs(), zxz, lens, built.coeffs();
    input << row.transpose() << '\n';
  }
  const Quaterniond mean = AverageQuaternions(quaternions);
  // Capital letters make scipy turn about the moving axes, matching products written left to
  // right. The script prints three largest errors and then the four parts of the mean.
  const std::vector<double> errors = support::ParseNumbers(support::RunPython(R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
rows = np.loadtxt(sys.stdin, ndmin=2)
q, zxz, lens, built = rows[:, :4], rows[:, 4:7], rows[:, 7:10], rows[:, 10:]
truth = Rotation.from_quat(q).as_matrix()
zxz_error = abs(Rotation.from_euler("ZXZ", zxz).as_matrix() - truth).max()
yzx = lens[:, [1, 0, 2]] + [90, 0, 0]
lens_error = abs(Rotation.from_euler("YZX", yzx, degrees=True).as_matrix() - truth).max()
expected = Rotation.from_euler("YZX", (lens / 3)[:, [1, 0, 2]] + [90, 0, 0], degrees=True)
built_error = abs(expected.as_matrix() - Rotation.from_quat(built).as_matrix()).max()
mean = Rotation.from_quat(q).mean().as_quat()
print(zxz_error, lens_error, built_error, *mean))",
                                                                              {}, input.str()));
  ASSERT_EQ(errors.size(), 7u);
  EXPECT_LT(errors[0], 1e-12);
  EXPECT_LT(errors[1], 1e-12);
  EXPECT_LT(errors[2], 1e-12);
  // The constructor takes the scalar part first, and scipy gives it last.
  const Quaterniond scipy_mean(errors[6], errors[3], errors[4], errors[5]);
  EXPECT_LT(mean.angularDistance(scipy_mean), 1e-12);
}

TEST(Rotation, AveragesIgnoreSignsAndHonourWeights) {
  const Quaterniond a = Turn(0.2, kX);
  // Stored with the opposite sign, so a plain sum of coefficients would nearly cancel instead of
  // giving the turn by 0.6.
  const Quaterniond b(-Turn(1.0, kX).coeffs());
  EXPECT_LT(AverageQuaternions({a, b}).angularDistance(Turn(0.6, kX)), 1e-12);
  EXPECT_LT(AverageQuaternionsInDeque({a, b}).angularDistance(Turn(0.6, kX)), 1e-12);
  // For turns about one axis, the dominant vector of the weighted outer products lies at the angle
  // whose sine and cosine are these sums. That is about 0.808, not the 0.8 of a weighted mean of
  // the angles.
  const double weighted =
      std::atan2(std::sin(0.2) + 3 * std::sin(1), std::cos(0.2) + 3 * std::cos(1));
  EXPECT_LT(AverageQuaternionsWeighted({a, b}, {1, 3}).angularDistance(Turn(weighted, kX)), 1e-12);
  EXPECT_EQ(AverageQuaternions({}), Quaterniond::Identity());
}

TEST(Rotation, AnAverageWithoutWeightIsTheIdentity) {
  // A zero sum has no dominant vector; its decomposition would give a half turn about x.
  const Quaterniond a = Turn(0.2, kX);
  EXPECT_EQ(AverageQuaternionsWeighted({a, a}, {0, 0}), Quaterniond::Identity());
  EXPECT_EQ(AverageQuaternionsWeighted({a}, {}), Quaterniond::Identity());
  EXPECT_EQ(DominantQuaternion(Eigen::Matrix4d::Zero()), Quaterniond::Identity());
}

// Over generated arcs, from a hair to half a turn and either sign of their end, of 2 to 20,000
// steps: the closed form is the sum of every step that Eigen's own slerp makes.
TEST(Rotation, SlerpOuterProductsAreTheSumOfEveryStep) {
  std::mt19937 random(29);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  const auto draw = [&] {
    return Quaterniond(
               Eigen::Vector4d(normal(random), normal(random), normal(random), normal(random)))
        .normalized();
  };
  for (int arc = 0; arc < 60; ++arc) {
    const Quaterniond a = draw();
    const Vector3d axis = Vector3d(normal(random), normal(random), normal(random)).normalized();
    // Spread evenly in the logarithm from 1e-7 to pi; the step count below likewise runs from 2 to
    // 20,000.
    const double angle = 1e-7 * std::pow(kPi / 1e-7, unit(random));
    Quaterniond b = a * Turn(angle, axis);
    if (arc % 2 == 1) b.coeffs() = -b.coeffs();
    const auto steps = static_cast<int64_t>(std::round(2 * std::pow(1e4, unit(random))));
    SCOPED_TRACE(testing::Message() << "an arc of " << angle << " in " << steps << " steps");
    Eigen::Matrix4d every = Eigen::Matrix4d::Zero();
    // Both ends are left out, so n steps add n - 1 products and a single step adds none.
    for (int64_t k = 1; k < steps; ++k) {
      const Eigen::Vector4d q = a.slerp(double(k) / double(steps), b).coeffs();
      // The product is the same for q and -q, so the sign of a sample does not matter.
      every += q * q.transpose();
    }
    EXPECT_LT((SlerpOuterProducts(a, b, steps) - every).cwiseAbs().maxCoeff(), 1e-11 * steps);
  }
  EXPECT_EQ(SlerpOuterProducts(Turn(0.2, kX), Turn(0.9, kY), 1), Eigen::Matrix4d::Zero());
  EXPECT_EQ(SlerpOuterProducts(Turn(0.2, kX), Turn(0.9, kY), -3), Eigen::Matrix4d::Zero());
}

TEST(Rotation, SlerpVector3FollowsTheGreatCircle) {
  EXPECT_LT(Distance(SlerpVector3(kX, kY, 1.0 / 3), Turn(kPi / 6, kZ) * kX), 1e-15);
  const Vector3d close = Turn(std::acos(0.9996), kZ) * kX;
  // This close, with a cosine of 0.9996, the result must be the plain linear blend to the bit. It
  // is not brought back to unit length: here it is about 0.9999 long.
  EXPECT_EQ(SlerpVector3(kX, close, 0.5), Vector3d(0.5 * kX + 0.5 * close));
  // Opposite vectors share no single great circle, so only finite values are asked for.
  EXPECT_TRUE(SlerpVector3(kX, -kX, 0.25).allFinite());
}

TEST(Rotation, ClampsKeepTheAxis) {
  const Quaterniond reference = Turn(1, kX);
  // A quarter turn from the reference, stored with the opposite sign.
  const Quaterniond far(-(reference * Turn(kPi / 2, kZ)).coeffs());
  EXPECT_LT(ClampToReference(far, reference, 0.5).angularDistance(reference * Turn(0.5, kZ)),
            1e-14);
  // The limit of 2 is above the distance of pi / 2, so the input comes back exactly, sign
  // included.
  EXPECT_EQ(ClampToReference(far, reference, 2), far);

  // The size of the angle is clamped and its direction kept: -0.1 grows to -0.2. A turn by 4 is 4
  // - 2 pi = -2.28 the short way, hence -1. Bounds in the wrong order and a turn by 0 both give
  // the identity.
  const struct {
    double angle, lower, upper, expected;
  } cases[] = {{-0.1, 0.2, 1, -0.2}, {0.5, 0.2, 1, 0.5}, {2, 0.2, 1, 1},
               {4, 0.2, 1, -1},      {0.5, 2, 1, 0},     {0, 0.2, 1, 0}};
  for (const auto& c : cases) {
    const Quaterniond q = ClampRotationAngle(Turn(c.angle, kY), c.lower, c.upper);
    EXPECT_LT(Distance(q.coeffs(), Turn(c.expected, kY).coeffs()), 1e-12) << c.angle;
  }
  // A rotation without an axis cannot be turned about it; it stays a unit quaternion.
  EXPECT_LT(WithAngle(Turn(0.3, kZ), 0.5).angularDistance(Turn(0.5, kZ)), 1e-15);
  for (const Quaterniond& none : {Quaterniond::Identity(), Quaterniond(-1, 0, 0, 0)}) {
    EXPECT_EQ(WithAngle(none, 0.5), Quaterniond::Identity());
  }
}

TEST(LookAt, FramesOfALevelView) {
  // The first column points away from the target, the second to the right and the third up, so
  // looking along x with z up is a half turn about z.
  const Matrix3d about_z = Vector3d(-1, -1, 1).asDiagonal();
  EXPECT_EQ(LookAtRotation(2 * kX, kZ), about_z);
  EXPECT_EQ(LookAtRightVector(kX, kZ), -kY);
  // The part of the up vector along the view is removed: (1, 0, 1) leaves z.
  EXPECT_EQ(LookAtUpVector(kX, {1, 0, 1}), kZ);
  // With false, the part of the direction along up is dropped and the view stays level; with true,
  // as below, the tilt is kept.
  EXPECT_EQ(LookAtRotationInPlane({1, 0, 5}, kZ, false), about_z);
  EXPECT_EQ(LookAtRotationInPlaneWithFallbacks({1, 0, 5}, kZ, kY, kY, false, 1e-3), about_z);
  EXPECT_TRUE(LookAtRotationInPlane({1, 0, 5}, kZ, true).isApprox(LookAtRotation({1, 0, 5}, kZ)));
  // This form puts up in the second column, and the next one holds the axes in its rows, so the
  // results cannot be swapped for one another.
  EXPECT_EQ(LookAtRotationNoFallback(kX, kZ), Matrix3d({{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}));
  EXPECT_EQ(LookAtRotationRows(kX, kZ), Matrix3d({{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}));
}

TEST(LookAt, LookingAlongUpFallsBack) {
  // With the view along up, x takes the place of up in the third column.
  EXPECT_TRUE(LookAtRotation(kZ, kZ).isApprox(Matrix3d({{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}})));
  EXPECT_NEAR(LookAtRotationRows(kZ, kZ).determinant(), 1, 1e-12);
  // These two calls differ only in the last vector, and that alone turns the resulting up from y
  // to -y.
  EXPECT_EQ(Vector3d(LookAtRotationWithFallbacks(kZ, kZ, -kY, kX, 1e-3).col(2)), kY);
  EXPECT_EQ(Vector3d(LookAtRotationWithFallbacks(kZ, kZ, -kY, kZ, 1e-3).col(2)), -kY);
}

TEST(LookAt, YawAndPitchFaceTheDirection) {
  const Vector3d direction(1, -2, 2);
  // The frame faces along its negative x axis, and (1, -2, 2) has length 3.
  EXPECT_LT(Distance(RotationFromDirection(direction, true) * -kX, direction / 3), 1e-15);
  Matrix3d frame = Matrix3d::Identity();
  RotateMatrixAboutZ(450, frame);
  EXPECT_LT(Distance(frame * kX, kY), 1e-15);
  // Only the heading is matched: the frame is level, so the height of 2 drops out of the expected
  // direction.
  EXPECT_LT(Distance(AlignYawToDirection(frame, direction) * -kX, Vector3d(1, -2, 0).normalized()),
            1e-15);
}

TEST(LookAt, HalfAxes) {
  for (int axis = 0; axis < kHalfAxisCount; ++axis) {
    // The offset moves the vector off its axis: -y becomes (0.1, -0.9, 0.1), where the largest
    // component by size still decides.
    EXPECT_EQ(DominantHalfAxis(HalfAxisVector(axis) + Vector3d::Constant(0.1)), axis);
  }
  EXPECT_EQ(HalfAxisVector(3), -kY);
  EXPECT_EQ(HalfAxisVector(-1), kZ);
  // Ties go to the lower number. The zero vector and the undefined component below have fixed
  // answers too, so the result is always a usable index.
  EXPECT_EQ(DominantHalfAxis({1, 1, 0}), 0);
  EXPECT_EQ(DominantHalfAxis({0, 1, 1}), 2);
  EXPECT_EQ(DominantHalfAxis({0, 0, 0}), 1);
  EXPECT_EQ(DominantHalfAxis({1, NAN, 5}), 0);
}

TEST(ViewPlane, AnglesMatchClosedForms) {
  // An inscribed angle is half the central one.
  EXPECT_NEAR(SphereAngleToViewAngle(2, 1.4, 2), 0.7, 1e-15);
  EXPECT_NEAR(ViewAngleToSphereAngle(2, 0.7, 2), 1.4, 1e-15);
  // At a distance of 5 the half angle of 0.5 passes the sphere, as 5 sin(0.5) is above 1. The sine
  // is held at 1, which gives twice 0.5 + pi / 2.
  EXPECT_NEAR(ViewAngleToSphereAngle(5, 1, 1), kPi + 1, 1e-15);
  // The expected value is 4 atan(sqrt(3) tan(pi / 4)).
  EXPECT_NEAR(ScaleSphereAngle(kPi, std::sqrt(3), 1), 4 * kPi / 3, 1e-14);
  // The tangent of the half angle, 0.5, doubles to 1, which is 45 degrees to each side.
  EXPECT_NEAR(ViewAngleFromShiftedEye(1, 2 * std::atan(0.5), 2), kPi / 2, 1e-15);
  EXPECT_DOUBLE_EQ(DivideByScaledNorm({3, 4, 0}, 20, 2), 2);
  // A zero vector counts as having length 1e-8, so 4 / (2 * 1e-8) stands in for a division by
  // zero.
  EXPECT_DOUBLE_EQ(DivideByScaledNorm({0, 0, 0}, 4, 2), 2e8);
}

TEST(ViewPlane, PointsAndCorners) {
  const Vector3d ray(std::sin(0.5), 0, std::cos(0.5));
  const Vector2d point = ProjectToViewPlane(ray, 1);
  // From distance 1 the projection is stereographic, hence twice the tangent of half the angle.
  EXPECT_LT(Distance(point, Vector2d(2 * std::tan(0.25), 0)), 1e-15);
  // The sphere point has its depth first, so x and z of the ray change places.
  EXPECT_LT(Distance(PlanePointToSphere(point, 1), Vector3d(ray.z(), 0, ray.x())), 1e-15);

  // Half of 90 degrees puts the corner at tan(45) = 1 from the centre, and 0.6 / 0.8 is the aspect
  // of 0.75.
  const PlaneView view{.diagonal_fov_degrees = 90, .distance = 0, .aspect = 0.75};
  EXPECT_LT(Distance(ViewCorner(view), Vector2d(0.8, 0.6)), 1e-15);
  EXPECT_EQ(AngleOutsideView(view, {5, 0.5}), 1e-5);
  // Height 0.7 is 0.1 past its edge and width 2 is 1.2 past its own, so the angle is measured to
  // the point moved only in height.
  const double to_nearer_edge =
      std::acos(PlanePointToSphere({2, 0.7}, 0).dot(PlanePointToSphere({2, 0.6}, 0)));
  EXPECT_NEAR(AngleOutsideView(view, {2, 0.7}), to_nearer_edge, 1e-12);
}

}  // namespace
}  // namespace tvq
