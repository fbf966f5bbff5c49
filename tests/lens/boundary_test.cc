/*
 * Checks whether a turned view still lies within what a lens has recorded, and how far a view may
 * turn or widen before it leaves that picture. The tests set a lens first and a view second, then
 * compare answers with closed forms, which is possible because the test lens maps angles to pixels
 * linearly. Searches and clamps are held to the true limit within one search step. Others cover
 * refused input, cameras that turn while the picture is read line by line, frames with two lenses,
 * and the archive format.
 */
#include <cstring>
#include <limits>
#include <random>

#include "geometry/byte_archive.h"
#include "geometry/rotation.h"
#include "helpers.h"
#include "lens/boundary/perspective_boundry.h"
#include "lens/boundary/reference_clamps.h"
#include "lens/boundary/stereoscopic_boundry.h"

namespace lens_test {
namespace {

using Boundary = std::shared_ptr<tvq::ProjectBoundry>;
using tvq::ToDegrees;

// An equidistant lens of 190 degrees, at 10 pixels to the degree, well inside its square picture.
// It looks along -x of the body, so body and view axes correspond as below.
constexpr char kEquidistant[] = "1_950_999.5_999.5_0_0_0_2000_2000_0";
// The same lens in a picture that cuts it off 58 degrees above and below the axis.
constexpr char kCutOff[] = "1_950_999.5_599.5_0_0_0_2000_1200_0";
// Turns about these axes pitch, yaw and roll the view in that order, since the view looks along
// its z axis.
const Vector3d kViewX = Vector3d::UnitZ();
const Vector3d kViewY = Vector3d::UnitY();
const Vector3d kViewZ = -Vector3d::UnitX();

const Quaterniond kIdentity = Quaterniond::Identity();

// Views of 1601 x 901, whose corners lie this much further out than the middles of their sides.
const double kCornerRatio = std::hypot(800, 450) / 800;

// The lens has to be set before the view, because a boundary without a lens refuses a view. A size
// of 1601 x 901 puts the middle at pixel (800, 450), so at 90 degrees the focal length is 800
// pixels.
Boundary Pinhole(const std::string& offset, double degrees) {
  Boundary boundary = tvq::CreateProjectBoundry(tvq::kPerspectiveBoundry);
  EXPECT_TRUE(boundary->SetLensOffset(offset, true));
  EXPECT_TRUE(boundary->SetDestinationCamera(Vector3d(ToRadians(degrees), 1601, 901)));
  return boundary;
}

// The leading 1 is the projection's xi. The width of 1601.7 is cut to 1601, which the tests of the
// resolution rely on.
Boundary Stereographic(const std::string& offset, double degrees) {
  Boundary boundary = tvq::CreateProjectBoundry(tvq::kStereoscopicBoundry);
  EXPECT_TRUE(boundary->SetLensOffset(offset, true));
  EXPECT_TRUE(boundary->SetDestinationCamera(Eigen::Vector4d(1, ToRadians(degrees), 1601.7, 901)));
  return boundary;
}

// The turn about the view's y axis that puts the side of a 90-degree view on the lens's rim.
constexpr double kMaxYaw = 95 - 45;

// The angle lies between 0 and 180 degrees and carries no direction. A quaternion and its negative
// give the same one.
double DegreesOf(const Quaterniond& q) { return ToDegrees(Eigen::AngleAxisd(q).angle()); }

tvq::OrientationFunction Constant(const Quaterniond& q) {
  return [q](double) { return q; };
}

std::vector<char> Archived(const Boundary& boundary) {
  tvq::ByteArchiveWriter writer;
  boundary->Serialize(writer);
  return writer.bytes();
}

// Fields are counted from zero, and -1 means the last, so field 2 is the x of the lens centre and
// fields 4 to 6 are its angles. A refused offset still sets a mode, which the table pins as well.
TEST(Boundary, OffsetDecidesTheMode) {
  const struct {
    std::string offset;
    bool result;
    int mode, rotation_type;
  } cases[] = {
      {kEquidistant, true, 1, 1},
      {WithField(kEquidistant, 4, "90"), true, 1, 4},
      {WithField(kEquidistant, 6, "90"), true, 1, 0},
      {WithField(kEquidistant, 2, "1501"), false, 4, 1},
      {"2_9_10_10_0_-90_0_9_30_10_180_-90_0_40_20_0", true, 1, 1},
      {"2_9_10_10_0_0_0_9_30_10_0_0_0_40_20_0", true, 2, 1},
      {"2_9_10_19_0_0_180_9_30_19_0_0_0_40_20_0", true, 4, 3},
      {kRingOffsetShort, false, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const Boundary boundary = tvq::CreateProjectBoundry(0);
    EXPECT_EQ(boundary->SetLensOffset(c.offset, true), c.result);
    EXPECT_EQ(boundary->mode, c.mode);
    EXPECT_EQ(boundary->GetLensRotationType(), c.rotation_type);
    EXPECT_EQ(tvq::ProjectBoundry::ComputeLensRotationType(c.offset), c.rotation_type);
    // Mode 4 alone does not bring a second model: the lens moved to column 1501 gets that mode but
    // is refused.
    EXPECT_EQ(boundary->secondModel != nullptr, c.result && c.mode == 4);
  }
}

TEST(Boundary, MeasuresItsSource) {
  const Boundary boundary = Pinhole(kCutOff, 90);
  // The angles follow from the picture's size, 2000 / 10 and 1200 / 10, so the horizontal one is
  // larger than the 190 degrees of the lens.
  EXPECT_NEAR(boundary->sourceHorizontalAngle, 200, 1e-3);
  EXPECT_NEAR(boundary->sourceVerticalAngle, 120, 1e-3);
  // The strict test keeps 20 pixels away from the picture's edge, while the lenient one admits
  // points less than 5 pixels beyond it.
  EXPECT_TRUE(boundary->IsInsideSource({1000, 20}));
  EXPECT_FALSE(boundary->IsInsideSource({1000, 19.9}));
  EXPECT_TRUE(boundary->IsInsideSourceLenient({1000, -4.9}));
  EXPECT_FALSE(boundary->IsInsideSourceLenient({1000, -5}));
  // Here the circle decides. The first point is 954.5 pixels from the centre, less than 5 past the
  // radius of 950, and the second is 950.5 away, which is too far for the strict test.
  EXPECT_TRUE(boundary->IsInsideSourceLenient({45, 599.5}));
  EXPECT_FALSE(boundary->IsInsideSource({49, 599.5}));

  boundary->SetCameraFace(0);
  EXPECT_FALSE(boundary->SetLensOffset("1_2_3", true));
  EXPECT_EQ(boundary->GetSourceResolution(), Vector2d(2000, 1200));
  boundary->SetLensOffset(kPairOffsetV1, false);
  // For the pair, 0.93 of the 1480 pixel radius counts as valid. Its first lens given alone keeps
  // the whole radius.
  EXPECT_NEAR(boundary->validRadius, 0.93 * 1480, 1e-9);
  boundary->SetLensOffset(Lenses(kPairOffsetV1)[0]);
  EXPECT_NEAR(boundary->validRadius, 1480, 1e-9);
  EXPECT_TRUE(boundary->faceOrientation.isApprox(boundary->referenceOrientation *
                                                 Turn(180, Vector3d::UnitZ())));
}

TEST(Boundary, WithoutALensEverythingIsOut) {
  for (const int type : {0, 1}) {
    const Boundary boundary = tvq::CreateProjectBoundry(type);
    EXPECT_FALSE(boundary->SetDestinationCamera(Eigen::Vector4d(1, 1, 100, 100)));
    EXPECT_TRUE(boundary->IsOutOfBoundry(kIdentity));
    EXPECT_TRUE(
        boundary->CheckIfOutofBoundry(0, 0.01, true, Constant(kIdentity), Constant(kIdentity)));
    EXPECT_EQ(boundary->GetBorderMargin(kIdentity), Vector2d::Zero());
  }
  // With no lens to test against, the clamp still shortens the turn, here from 40 degrees to 20.
  EXPECT_NEAR(DegreesOf(tvq::CreateProjectBoundry(0)->ClampRotation(Turn(40, kViewX))), 20, 1e-9);
  EXPECT_EQ(tvq::CreateProjectBoundry(2), nullptr);
}

// A pinhole sees less than a half turn, and a view of no angle or size is none: such a view is
// refused and the one before stays.
TEST(Boundary, APinholeViewItCannotHaveIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  const Boundary boundary = Pinhole(kEquidistant, 90);
  // The margin depends on both the lens and the view, so finding it exactly equal after the
  // refusals shows that no refused call changed part of the state.
  const Vector2d margin = boundary->GetBorderMargin(kIdentity);
  for (const double fov : {0.0, -1.0, kPi, 3.2, 1e300, nan, kInfinity}) {
    SCOPED_TRACE(fov);
    EXPECT_FALSE(boundary->SetDestinationFov(fov));
    EXPECT_FALSE(boundary->SetDestinationCamera(Vector3d(fov, 1601, 901)));
  }
  for (const double side : {0.0, -5.0, nan, kInfinity}) {
    SCOPED_TRACE(side);
    EXPECT_FALSE(boundary->SetDestinationCamera(Vector3d(ToRadians(90), side, 901)));
    EXPECT_FALSE(boundary->SetDestinationCamera(Vector3d(ToRadians(90), 1601, side)));
  }
  EXPECT_EQ(boundary->GetDestinationResolution(), Vector2d(1601, 901));
  // Element 1 is the angle across the width and element 0 the one across the height.
  EXPECT_NEAR(boundary->GetDestinationFov()[1], 90, 1e-9);
  EXPECT_EQ(boundary->GetBorderMargin(kIdentity), margin);
  EXPECT_TRUE(boundary->SetDestinationFov(kPi - 0.01));
  EXPECT_TRUE(boundary->SetDestinationCamera(Vector3d(1e-3, 1, 1)));
}

// A view of the sphere sees less than a whole turn, and a view of no angle or size, or from no
// distance, is none: before, each was taken with true.
TEST(Boundary, AStereographicViewItCannotHaveIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double kInfinity = std::numeric_limits<double>::infinity();
  const Boundary boundary = Stereographic(kEquidistant, 90);
  const Vector2d margin = boundary->GetBorderMargin(kIdentity);
  for (const double fov : {0.0, -1.0, 2 * kPi, 7.0, nan, kInfinity}) {
    SCOPED_TRACE(fov);
    EXPECT_FALSE(boundary->SetDestinationFov(fov));
    EXPECT_FALSE(boundary->SetDestinationCamera(Eigen::Vector4d(1, fov, 1601, 901)));
  }
  // The size of 0.5 belongs here because sizes are cut to whole pixels, which would leave none.
  for (const double side : {0.0, 0.5, -5.0, nan, kInfinity}) {
    SCOPED_TRACE(side);
    EXPECT_FALSE(boundary->SetDestinationCamera(Eigen::Vector4d(1, ToRadians(90), side, 901)));
    EXPECT_FALSE(boundary->SetDestinationCamera(Eigen::Vector4d(1, ToRadians(90), 1601, side)));
  }
  for (const double xi : {nan, kInfinity, -kInfinity}) {
    SCOPED_TRACE(xi);
    EXPECT_FALSE(boundary->SetDestinationCamera(Eigen::Vector4d(xi, ToRadians(90), 1601, 901)));
  }
  EXPECT_EQ(boundary->GetDestinationResolution(), Vector2d(1601, 901));
  EXPECT_NEAR(boundary->GetDestinationFov()[1], 90, 1e-9);
  EXPECT_EQ(boundary->GetProjectionXi(), 1);
  EXPECT_EQ(boundary->GetBorderMargin(kIdentity), margin);
  // The edges of what is taken.
  EXPECT_TRUE(boundary->SetDestinationFov(ToRadians(120)));
  EXPECT_TRUE(boundary->SetDestinationCamera(Eigen::Vector4d(0, 1e-3, 1, 1)));
}

TEST(Boundary, MapsBetweenViewAndSource) {
  for (const Boundary& boundary : {Pinhole(kEquidistant, 90), Stereographic(kEquidistant, 90)}) {
    EXPECT_EQ(boundary->GetDestinationResolution(), Vector2d(1601, 901));
    EXPECT_NEAR(boundary->GetDestinationFov()[1], 90, 1e-9);
    EXPECT_EQ(boundary->GetMaxDestinationFov(), boundary->GetProjectionXi() == 1 ? 355 : 175);
    Vector2d source, back;
    // The middle of the right edge is 45 degrees off the axis in both projections. With the yaw of
    // 10 that makes 55 degrees, or 550 pixels at 10 to the degree.
    ASSERT_TRUE(boundary->DestinationToSource({1600, 450}, source, Turn(10, kViewY)));
    EXPECT_THAT(source, IsNear(Vector2d(999.5 + 550, 999.5), 1e-6));
    ASSERT_TRUE(boundary->DestinationToSource({100, 200}, source, Turn(20, {1, 2, 3})));
    ASSERT_TRUE(boundary->SourceToDestination(source, back, Turn(20, {1, 2, 3})));
    EXPECT_THAT(back, IsNear(Vector2d(100, 200), 1e-6));

    // The second angle widens the view on both sides across and the first one up and down. Across,
    // 90 + 2 * 10.01 = 110.02 degrees need 1100.2 pixels, rounded up to 1101.
    const Vector2d extent = boundary->GetRequiredSourceExtent(ToRadians(5), ToRadians(10.01));
    EXPECT_EQ(extent, Vector2d(1101, std::ceil(10 * boundary->GetDestinationFov()[0] + 100)));

    // The body's x axis runs along the lens axis, so this rolls the picture by a quarter. The
    // point that lay 450 pixels to the right now lies 450 above the centre.
    boundary->adjustOrientation = Turn(90, Vector3d::UnitX());
    boundary->DestinationToSource({1600, 450}, source, kIdentity);
    EXPECT_THAT(source, IsNear(Vector2d(999.5, 999.5 - 450), 1e-6));
    EXPECT_NEAR(boundary->GetAdjustAngle(), kPi / 2, 1e-12);
  }
}

TEST(Boundary, WidestViewMatchesTheClosedForm) {
  // The searches return the last value that tested inside, so a result may fall short of the true
  // limit by one step but must not exceed it.
  const auto expect_just_below = [](double radians, double degrees, double step) {
    EXPECT_THAT(degrees - ToDegrees(radians), testing::AllOf(testing::Ge(0), testing::Le(step)));
  };
  // A pinhole view of the cut-off picture ends where its top edge is 57.95 degrees up.
  const Boundary pinhole = Pinhole(kCutOff, 90);
  // The 57.95 degrees are the 599.5 pixels above the centre less the border of 20, at 10 pixels to
  // the degree. Half the height reaches that angle when the width spans about 141 degrees, and all
  // three upper ends of the search lie above that.
  const double widest = 2 * ToDegrees(std::atan(std::tan(ToRadians(57.95)) * 800 / 450));
  for (const double hi : {150, 160, 170}) {
    expect_just_below(pinhole->FindMaxFov(kIdentity, 0, ToRadians(hi)), widest, hi / 512);
    // The search leaves its answer set as the boundary's view, so the view tests inside without
    // being set again.
    EXPECT_FALSE(pinhole->IsOutOfBoundry(kIdentity));
  }
  // When even the lower end is out the search returns it unchanged, so a caller cannot take the
  // result as proof of a view that fits. When the upper end is inside, that end is returned
  // exactly.
  EXPECT_EQ(pinhole->FindMaxFov(kIdentity, 2.9, 3), 2.9);
  EXPECT_EQ(pinhole->FindMaxFov(kIdentity, 1, 2), 2);
  // Rolled by a quarter, the width runs up the picture, so it is the side that meets the cut at
  // 57.95 degrees.
  expect_just_below(pinhole->GetMaxFovAtRotation(kPi / 2), 2 * 57.95, 175.0 / 512);

  // A stereographic view ends where its corners reach the rim, or the cut when it may roll.
  const auto with_corners_at = [](double degrees) {
    // In this projection the distance from the middle grows with the tangent of half the angle.
    // Dividing by the corner ratio goes from the corner to the side, and doubling twice turns the
    // half angle of half a view into the whole view.
    return 4 * ToDegrees(std::atan(std::tan(ToRadians(degrees / 2)) / kCornerRatio));
  };
  expect_just_below(Stereographic(kEquidistant, 90)->FindMaxFov(kIdentity, 0, ToRadians(256)),
                    with_corners_at(95), 1);
  // At 120 degrees the corners lie outside the cut. The widest view that may roll spans about 103
  // degrees, and the search leaves it set, which is why both answers change afterwards.
  const Boundary rolling = Stereographic(kCutOff, 120);
  EXPECT_FALSE(rolling->Is360GravityCalibAvailable() || rolling->IsDiagonalInsideSource());
  expect_just_below(rolling->GetMaxAvailableFovOf360GravityCalib(), with_corners_at(57.95), 0.8);
  EXPECT_TRUE(rolling->Is360GravityCalibAvailable() && rolling->IsDiagonalInsideSource() &&
              rolling->CanTurnQuarterAboutLensAxis());
}

TEST(Boundary, LargestTurnMatchesTheClosedForm) {
  const Boundary boundary = Pinhole(kEquidistant, 90);
  EXPECT_FALSE(boundary->IsOutOfBoundry(Turn(kMaxYaw - 0.01, kViewY)));
  EXPECT_TRUE(boundary->IsOutOfBoundry(Turn(kMaxYaw + 0.01, kViewY)));
  // The accepted range reaches from a quarter of a degree below the limit up to the limit itself,
  // so a result past the rim fails.
  EXPECT_NEAR(ToDegrees(boundary->GetMaxRotateAngle(kViewY, 0, ToRadians(63))), kMaxYaw - 0.125,
              0.125);
  // These are the ends of the search again: 0.5 radians are inside and returned exactly, while 1.5
  // are already out and come back as the lower end.
  EXPECT_EQ(boundary->GetMaxRotateAngle(kViewY, 0, 0.5), 0.5);
  EXPECT_EQ(boundary->GetMaxRotateAngle(kViewY, 1.5, 2), 1.5);
  EXPECT_NEAR(ToDegrees(boundary->FindMarginAngle(Turn(10, kViewY), kViewY)), kMaxYaw - 10, 0.01);

  // Rolled by a half turn this view is inside again, but not on the way.
  const Boundary wide = Pinhole(kCutOff, 130);
  // Both ends of this range are inside, so a search that tested just the ends would answer with a
  // half turn. It has to stop at the first angle that fails.
  const double roll = wide->GetMaxRotateAngle(kViewZ, 0, kPi);
  EXPECT_LT(roll, kPi / 4);
  EXPECT_FALSE(wide->IsOutOfBoundry(Turn(ToDegrees(roll), kViewZ)));
  EXPECT_TRUE(wide->IsOutOfBoundry(Turn(ToDegrees(roll) + 0.7, kViewZ)));
}

TEST(Boundary, AViewLookingBackwardsIsOut) {
  // Changing the last field gives the lens another distortion type. One of the boundaries is read
  // back from an archive, so a restored lens has to pass the same checks.
  const std::string type_19 = WithField(kEquidistant, -1, "19");
  const Boundary restored = tvq::CreateProjectBoundry(0);
  tvq::ByteArchiveReader reader(Archived(Stereographic(type_19, 10)));
  ASSERT_TRUE(restored->Deserialize(reader));

  for (const Boundary& boundary : {Pinhole(type_19, 10), Pinhole(kPairOffsetV3, 10), restored}) {
    // The view is 10 degrees wide, so from 105 on even its nearest side is at 100 degrees, past
    // the rim at 95.
    for (int degrees = 105; degrees <= 180; ++degrees) {
      const Quaterniond q = Turn(degrees, kViewY);
      EXPECT_TRUE(boundary->IsOutOfBoundry(q)) << degrees;
      EXPECT_TRUE(boundary->CheckIfOutofBoundry(0, 0, true, Constant(q), Constant(kIdentity)));
      EXPECT_LT(boundary->GetBorderMargin(q).maxCoeff(), 0);
      const Quaterniond clamped = boundary->ClampRotation(q);
      // The clamped view may overshoot by the tolerance. The lower limit on its angle keeps a
      // clamp from passing by turning much further back than needed.
      EXPECT_GE(boundary->GetBorderMargin(clamped).minCoeff(), -boundary->tolerance);
      EXPECT_GT(DegreesOf(clamped), 80);
    }
  }
}

TEST(Boundary, ClampsPullAViewBackAlongItsTurn) {
  const Boundary boundary = Pinhole(kEquidistant, 90);
  const Quaterniond inside = Turn(30, kViewY);
  // Negated coefficients describe the same turn of 80 degrees, so a clamp that interpolates
  // without minding the sign would go the long way round.
  const Quaterniond out(-Turn(80, kViewY).coeffs());
  // The functions that take a reference must work on the turn relative to it. An arbitrary start
  // shows this, and its conjugate takes it out of the result again.
  const Quaterniond from = Turn(25, {1, 2, 3});
  const auto expect_yaw = [](const Quaterniond& q, double degrees, double tolerance) {
    EXPECT_LT(DegreesOf(q * Turn(-degrees, kViewY)), tolerance) << DegreesOf(q);
  };
  EXPECT_EQ(boundary->ClampRotation(inside), inside);
  expect_yaw(boundary->ClampRotation(out), kMaxYaw, 0.02);
  // Here the clamp stops earlier, where the narrowest margin is still 100 pixels instead of zero.
  EXPECT_NEAR(boundary->GetBorderMargin(boundary->ClampRotationWithMargin(out, 100)).minCoeff(),
              100, 0.2);

  // The view is already yawed by 30 degrees, so 20 more bring it to the rim at 50.
  expect_yaw(from.conjugate() * boundary->LimitRotation(from, inside, from * out, 0, 1),
             kMaxYaw - 30, 0.23);
  // This stops at 45 degrees, before the rim at 50, and to within rounding, so the rim is not what
  // limits it.
  expect_yaw(from.conjugate() * tvq::ClampBetweenReferences(from, kIdentity, from * out, boundary),
             45, 1e-6);
  // The two bounds take precedence over the lens. With 0.1 and 1.2 radians the rim at 50 degrees
  // decides. A lower bound of 60 degrees lets the turn go that far although the view is then out,
  // and an upper bound of 20 cuts a turn of 30 that would have been inside.
  for (const auto clamp :
       {tvq::ClampToReferenceWithThresholds, tvq::ClampToReferenceInsideBoundry}) {
    EXPECT_EQ(clamp(from * inside, from, boundary, 0.1, 1.2), from * inside);
    expect_yaw(from.conjugate() * clamp(from * out, from, boundary, 0.1, 1.2), kMaxYaw, 0.25);
    expect_yaw(from.conjugate() * clamp(from * out, from, boundary, kPi / 3, 1.2), 60, 1e-6);
    expect_yaw(from.conjugate() * clamp(from * inside, from, boundary, 0.1, kPi / 9), 20, 1e-6);
  }

  // The turn stops at the last angle found inside, never at one that tested out.
  const Quaterniond aligned = boundary->AlignDirection(kIdentity, out, kViewZ, kViewZ);
  expect_yaw(aligned, kMaxYaw, 0.32);
  EXPECT_FALSE(boundary->IsOutOfBoundry(aligned));
  for (const double degrees : {60.0, 70.0, 88.0}) {
    EXPECT_FALSE(boundary->IsOutOfBoundry(
        boundary->AlignDirection(kIdentity, Turn(-degrees, kViewY), kViewZ, kViewZ)))
        << degrees;
  }
  EXPECT_EQ(boundary->AlignDirection(kIdentity, inside, kViewZ, kViewZ), inside);
  // The excess over a quarter turn leads further out, so the search runs over the whole turn.
  expect_yaw(boundary->LimitSnappedRotation(kIdentity, Turn(75, kViewY)), 75 * 5 / 8.0, 1e-6);
}

// The inside clamp keeps a turn within the smaller of its bounds without asking the boundary, and
// otherwise tests the view, then searches, as the threshold clamp does. Held against that order of
// tests over drawn turns about drawn axes, near and past the lens's edge, bounds that are zero,
// negative, crossed or no number, views that cut the lens off, and no boundary at all.
TEST(Boundary, TheInsideClampIsTheThresholdClampOnceTheViewIsOut) {
  // This is the order of tests that the inside clamp must reproduce, written with the threshold
  // clamp doing the search.
  const auto tested_first = [](const Quaterniond& q, const Quaterniond& reference,
                               const Boundary& boundary, double lower, double upper) {
    const Quaterniond arc = tvq::ShortestArc(reference, q);
    // The scalar part is the cosine of half the angle, so a larger one means a smaller turn. For
    // 30 degrees it is 0.97, above cos(0.6) = 0.83, and the turn is within an upper bound of 1.2.
    // A bound that is no number makes the comparison false and leads to the threshold clamp.
    if (boundary && arc.w() > std::cos(upper / 2) && !boundary->IsOutOfBoundry(arc)) return q;
    return tvq::ClampToReferenceWithThresholds(q, reference, boundary, lower, upper);
  };
  const Boundary boundaries[] = {Pinhole(kEquidistant, 90), Pinhole(kCutOff, 100),
                                 Stereographic(kEquidistant, 120), nullptr};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The fixed seed makes a failing draw number reproducible.
  std::mt19937 random(2027);
  const auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  int kept = 0, clamped = 0;
  for (int draw = 0; draw < 3000; ++draw) {
    SCOPED_TRACE(draw);
    const Vector3d axis(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
    const Quaterniond reference = Turn(uniform(-180, 180), {1, uniform(-1, 1), uniform(-1, 1)});
    // Turns of no more than rounding, within a degree, and up to past the lens's rim.
    const double scales[] = {1e-7, 1, 120};
    Quaterniond q = reference * Turn(uniform(-1, 1) * scales[draw % 3], axis);
    // The sign is flipped on some draws because both signs stand for the same orientation, and a
    // kept input has to come back with its own sign.
    if (draw % 5 == 0) q.coeffs() = -q.coeffs();
    const double bounds[] = {0, 0, uniform(0, 1.5), uniform(0, 1.5), -0.2, nan};
    const double lower = bounds[random() % std::size(bounds)];
    // The upper bound is mostly an ordinary one, since the odd values would otherwise decide
    // nearly all draws before the lens is asked.
    const double upper = draw % 17 == 0 ? bounds[random() % std::size(bounds)] : uniform(0, 1.5);
    const Boundary& boundary = boundaries[random() % std::size(boundaries)];
    const Quaterniond expected = tested_first(q, reference, boundary, lower, upper);
    const Quaterniond clamp =
        tvq::ClampToReferenceInsideBoundry(q, reference, boundary, lower, upper);
    // Bytes are compared because == would treat 0 and -0 as equal and a result that is no number
    // as unequal to itself.
    ASSERT_EQ(std::memcmp(clamp.coeffs().data(), expected.coeffs().data(), sizeof(double) * 4), 0)
        << lower << " " << upper;
    (clamp.coeffs() == q.coeffs() ? kept : clamped) += 1;
  }
  // Both outcomes must be common, or the equality above would say little about one of the
  // branches.
  EXPECT_GT(kept, 500);
  EXPECT_GT(clamped, 500);
}

TEST(Boundary, DriftAndSpanLimitTheWarp) {
  // The view spans 900 source pixels, and its middle row drifts 10 for each degree of pitch.
  const Boundary boundary = Pinhole(kEquidistant, 90);
  const auto still = Constant(kIdentity);
  const auto pitched = Constant(Turn(20, kViewX));
  EXPECT_FALSE(boundary->IsOutOfBoundryWithSpan(kIdentity, {901, 901}));
  EXPECT_TRUE(boundary->IsOutOfBoundryWithSpan(kIdentity, {899, 901}));
  // The drift limit is 50 pixels. The still view does not drift, while the view pitched by 20
  // degrees drifts about 200.
  EXPECT_FALSE(boundary->IsOutOfBoundryWithDrift(kIdentity, 50, 1.7));
  EXPECT_TRUE(boundary->IsOutOfBoundryWithDrift(pitched(0), 50, 1.7));
  // The width fits here and the height does not: the view is about 59 degrees high and needs some
  // 587 rows of the 500 allowed.
  EXPECT_TRUE(boundary->IsOutOfBoundryWithDriftAndSpan(kIdentity, {901, 500}, 50, 1.7));
  EXPECT_FALSE(
      boundary->CheckIfOutofBoundryWithDriftAndSpan({901, 901}, 50, 1.7, 0, 0, true, still, still));
  EXPECT_TRUE(boundary->CheckIfOutofBoundryWithDrift(50, 1.7, 0, 0, true, still, pitched));
  EXPECT_TRUE(boundary->CheckIfOutofBoundryWithSpan({890, 901}, 0, 0, true, still, still));
}

TEST(Boundary, EachLineIsSeenAtItsOwnTime) {
  const Boundary boundary = Pinhole(kEquidistant, 90);
  // Around t = 1 the camera yaws by a degree every millisecond.
  const tvq::OrientationFunction camera = [](double t) { return Turn(1000 * (t - 1), kViewY); };
  std::vector<Vector2d> pixels;
  boundary->SampleBorderPoints(3, pixels, 1, 0.02, false, camera, Constant(kIdentity));
  // Three points on each of four sides are stored, with shared corners repeated, which is why
  // points 0 and 3 are equal. Point 7 is the middle of the third side stored, the right one.
  ASSERT_EQ(pixels.size(), 12);
  // The middle of the right edge lies 449.5 of 2000 columns past the middle.
  EXPECT_THAT(pixels[7], IsNear(Vector2d(999.5 + 450 + 44.95, 999.5), 1e-6));
  EXPECT_EQ(pixels[0], pixels[3]);
  EXPECT_THAT(boundary->MapBorderPointsAt(1, 0.02, false, camera, Constant(kIdentity))[3],
              IsNear(pixels[7], 0.5));
  // With a single point per side there is no gap to divide the side by, so a step of 1 / (count -
  // 1) would not be finite.
  boundary->SampleBorderPoints(1, pixels, 1, 0.02, false, camera, Constant(kIdentity));
  EXPECT_TRUE(pixels.size() == 4 && pixels[0].allFinite());

  // The right edge is 3 degrees short of the rim. Read at once it stays inside, but a readout of
  // 0.02 seconds sees it several milliseconds late, and at a degree per millisecond that carries
  // it over.
  const Quaterniond view = Turn(kMaxYaw - 3, kViewY);
  EXPECT_FALSE(boundary->CheckIfOutofBoundry(1, 0, false, camera, Constant(view)));
  EXPECT_TRUE(boundary->CheckIfOutofBoundry(1, 0.02, false, camera, Constant(view)));
  EXPECT_LT(boundary->GetBorderMarginAt(view, view, 1, 0.02, false, camera).x(), -30);

  // Being 0.3 degrees too far means 3 pixels past the rim, which the first check tolerates and the
  // strict one does not.
  const Quaterniond barely_out = Turn(kMaxYaw + 0.3, kViewY);
  EXPECT_FALSE(boundary->CheckIfOutofBoundryFromPair(kIdentity, barely_out, 1, 0, true, camera));
  EXPECT_TRUE(boundary->CheckIfOutofBoundryStrict(kIdentity, barely_out, 1, 0, true, camera));
  // An empty orientation function is called like any other, so the caller gets the standard
  // library's exception and not a result.
  EXPECT_THROW(boundary->CheckIfOutofBoundry(1, 0, true, camera, {}), std::bad_function_call);
}

// Read at once, the dense check is the still one of the camera's view.
TEST(Boundary, DenseCheckSeesBetweenTheEightPoints) {
  // The top edge bulges in the source, and a slight roll moves its peak off the middle.
  const Boundary boundary = Pinhole(kCutOff, 139);
  int only_dense = 0, inside = 0;
  for (double degrees = 0; degrees < 20; degrees += 0.1) {
    const auto camera = Constant(Turn(degrees, kViewZ));
    const Quaterniond view = Turn(degrees / 4, kViewY);
    const bool strict = boundary->CheckIfOutofBoundryStrict(camera(0), view, 0, 0, true, camera);
    const bool dense = boundary->CheckIfOutofBoundryDense(camera(0), view, 0, 0, true, camera);
    EXPECT_EQ(boundary->IsOutOfBoundryDense(camera(0) * view), dense) << degrees;
    // A view that fails at the eight points must fail the dense check too. The reverse may differ,
    // and the counters make sure that the range of rolls has such cases as well as views that pass
    // both.
    EXPECT_TRUE(dense || !strict);
    only_dense += dense && !strict;
    inside += !dense;
  }
  EXPECT_GT(only_dense, 0);
  EXPECT_GT(inside, 0);
}

TEST(Boundary, SourceBorderMapsIntoTheView) {
  std::vector<double> radii;
  std::vector<Vector2d> points;
  Stereographic(kCutOff, 90)
      ->MapSourceBorderToDestination(Constant(kIdentity), Constant(kIdentity), 8, 0, radii, points);
  ASSERT_EQ(points.size(), 8);
  // Point 6 of 8 is three quarters of the way round, straight above the centre, where the top edge
  // is 599.5 pixels away.
  EXPECT_NEAR(radii[6], 599.5, 1e-3);
  // The scale follows from 800 pixels standing for 45 degrees, so 59.95 degrees come to about 1114
  // pixels. That gives y near -664, above the view: border points outside the view are kept.
  EXPECT_NEAR(points[6].y(), 450 - 800 * std::tan(ToRadians(59.95 / 2)) / std::tan(kPi / 8), 0.01);
}

TEST(Boundary, EitherLensOfASplitFrameMayCoverAPoint) {
  // Each picture holds the half of its circle that faces the same pole.
  const Boundary boundary = Pinhole("2_950_1000_1050_0_0_90_950_3000_1050_0_0_90_4000_1100_0", 60);
  ASSERT_EQ(boundary->mode, tvq::kBoundrySplitFrame);
  // A negative margin does not mean out in this mode, because the points that one picture misses
  // may be in the other. Turned to the opposite pole, the view finds neither picture.
  EXPECT_LT(boundary->GetBorderMargin(kIdentity).minCoeff(), 0);
  EXPECT_FALSE(boundary->IsOutOfBoundry(kIdentity));
  EXPECT_TRUE(boundary->IsOutOfBoundry(Turn(180, Vector3d::UnitX())));
  // Changing to a single lens has to drop the second model, or points would still be tested
  // against the old one.
  boundary->SetLensOffset(kEquidistant, false);
  EXPECT_EQ(boundary->secondModel, nullptr);
}

TEST(Boundary, ThresholdIsHalfTheRoomAroundTheView) {
  const Boundary oblong = Stereographic(kCutOff, 90);
  // The height is the tighter direction: 120 degrees of picture less about 52 of view leave 34 on
  // either side.
  EXPECT_NEAR(ToDegrees(oblong->minimalRotateThreshold), (120 - oblong->GetDestinationFov()[0]) / 2,
              1e-3);
  EXPECT_EQ(oblong->GetRotateThreshold(), kPi / 4);
  // In an upright view the 90 degrees apply to the longer side, now the height, which leaves (120
  // - 90) / 2 = 15.
  oblong->SetDestinationCamera(Eigen::Vector4d(1, kPi / 2, 901, 1601));
  EXPECT_NEAR(ToDegrees(oblong->minimalRotateThreshold), 15, 1e-3);

  // Where the circle limits the view its diagonal counts, about 134 degrees here. Out of 190 *
  // 0.985 = 187.15 degrees that leaves 26.5 on either side, and 0.95 of it is the threshold.
  const Boundary square = Stereographic(kEquidistant, 120);
  const double diagonal = 4 * ToDegrees(std::atan(std::tan(ToRadians(30)) * kCornerRatio));
  EXPECT_NEAR(ToDegrees(square->GetMinimalRotateThreshold()), 0.95 * (190 * 0.985 - diagonal) / 2,
              1e-6);

  const Boundary pinhole = Pinhole(kEquidistant, 90);
  // The cast is valid because Pinhole asks the factory for this very class. The threshold here is
  // 96.9 degrees less the 48.9 from the middle of the view to its corner.
  ASSERT_TRUE(static_cast<tvq::PerspectiveProjectBoundry&>(*pinhole).UpdateThresholds());
  EXPECT_NEAR(ToDegrees(pinhole->minimalRotateThreshold),
              190 * 0.51 - ToDegrees(std::atan(kCornerRatio)), 1e-6);

  square->mode = tvq::kBoundryUnmatchedRig;
  square->minimalRotateThreshold = 1;
  // Both calls run because the first returns false. Although neither succeeds, each scales the
  // stored threshold by 0.95, so repeating the call changes the result.
  EXPECT_FALSE(square->SetDestinationFov(1) || square->SetDestinationFov(1));
  EXPECT_DOUBLE_EQ(square->minimalRotateThreshold, 0.95 * 0.95);
}

TEST(Boundary, ArchiveEqualsAHandPackedOne) {
  // The bytes are built without the C++ writer, so an error made alike in writing and reading
  // cannot hide. Texts carry a 32-bit length, and vectors carry their rows and columns as 64-bit
  // integers before the values. Most numbers are simply counted up, so a swapped pair of fields
  // shows as a wrong number.
  const std::string packed = RunPython(R"(
import struct, sys
text = lambda s: struct.pack("<i", len(s)) + s
doubles = lambda *v: struct.pack(f"<{len(v)}d", *v)
vector = lambda x, y: struct.pack("<qqdd", 2, 1, x, y)
integer = lambda v: struct.pack("<i", v)
sys.stdout.buffer.write(
    text(b"StereoscopicProjectBoundry") + text(b"ProjectBoundry") +
    text(b"PolynomialDistortProjection") + doubles(1, 0, 0, 0) + vector(50, 40) + vector(100, 80) +
    doubles(3, 2, 2, .5, .5, 1) + integer(7) + doubles(*range(1, 21)) + integer(4) + doubles(21) +
    integer(3) + doubles(22, 23, 24, 25) + integer(0) + vector(26, 27) + doubles(28, 29) +
    vector(30, 31) + vector(32, 33) +
    text(b"StereographicProjection") + doubles(34, 35, 36, 37, 38) + vector(39, 40)))");
  const std::vector<char> bytes(packed.begin(), packed.end());
  const auto b = std::make_shared<tvq::StereoscopicProjectBoundry>();
  tvq::ByteArchiveReader reader(bytes);
  ASSERT_TRUE(b->Deserialize(reader));
  EXPECT_EQ(Archived(b), bytes);
  // Quaternions are stored as x, y, z, w, which is why the first x values are 1, 5 and 9 and the w
  // of the fourth is 16.
  EXPECT_THAT((std::vector{b->lensOrientation.x(), b->snappedLensOrientation.x(),
                           b->adjustOrientation.x(), b->referenceOrientation.w(), b->sourceFov,
                           b->sourceHorizontalAngle, b->validRadius, b->tolerance,
                           b->faceOrientation.x(), b->identityMargin.x(), b->minimalRotateThreshold,
                           b->sourceCenter.x(), b->intrinsics.invFx, b->intrinsics.xi}),
              testing::ElementsAre(1, 5, 9, 16, 17, 18, 20, 21, 22, 26, 28, 30, 35, 38));
  EXPECT_EQ(std::tuple(b->modelSlot, b->mode, b->lensRotationType, b->cameraFace),
            std::tuple(7, 4, 3, 0));

  // The copy points to the same model and takes over the tolerance and intrinsics, but its source
  // centre is 0 and not the 30 of the original.
  const tvq::StereoscopicProjectBoundry copy(b);
  EXPECT_EQ(std::tuple(copy.model, copy.tolerance, copy.intrinsics.fy, copy.sourceCenter.x()),
            std::tuple(b->model, 21, 36, 0));

  // The class name at the start decides: another class's archive gives false, while one that ends
  // a byte early throws. Callers have to handle both.
  reader = tvq::ByteArchiveReader(bytes);
  EXPECT_FALSE(tvq::CreateProjectBoundry(tvq::kPerspectiveBoundry)->Deserialize(reader));
  reader = tvq::ByteArchiveReader({bytes.begin(), bytes.end() - 1});
  EXPECT_THROW(b->Deserialize(reader), std::runtime_error);

  // A boundary without a lens can be archived but not restored to a usable one. Its bytes are
  // still read to the end, so whatever follows in the same archive stays in step.
  reader = tvq::ByteArchiveReader(Archived(tvq::CreateProjectBoundry(0)));
  EXPECT_FALSE(b->Deserialize(reader));
  EXPECT_EQ(reader.remaining(), 0);
}

}  // namespace
}  // namespace lens_test
