/*
 * Checks the functions that rewrite an offset text after its picture or its lenses have changed.
 * The tests edit a text, parse the result and compare it with the original; for crops and
 * rotations they follow one ray to its pixel before and after, which tests centre, radius and
 * angles together. Some of the functions return a bool, others a code that is 0 on success. The
 * last test runs failing calls on one output string to show what they leave in it.
 */
#include "lens/offset/lens_offset_edit.h"

#include "helpers.h"

namespace lens_test {
namespace {

const Matrix3d kHalfTurnZ = TurnMatrix(180, Vector3d::UnitZ());

TEST(OffsetEdit, CropMovesARayWithItsPixel) {
  std::string out;
  ASSERT_TRUE(tvq::CropOffsetString(kSingleOffsetV3, out, {2000, 1000, 1600, 1200, 3, -5}));
  const Vector2d old_pixel = PixelOf(Lenses(kSingleOffsetV3)[0], Ray(40));
  // The 4000 by 3000 picture shrinks by 2 across and by 3 down. Centring 1600 in 2000 cuts 200
  // from the left, while 1200 in 1000 adds 100 on top; the shift of 3 and -5 comes last.
  EXPECT_THAT(PixelOf(Lenses(out)[0], Ray(40)),
              IsNear(Vector2d(old_pixel.x() / 2 - 200 + 3, old_pixel.y() / 3 + 100 - 5), 0.002));

  ASSERT_TRUE(tvq::CropOffsetStringPerLens(kRingOffsetLong, out, tvq::GetCropPreset(6)));
  EXPECT_EQ(Lenses(out)[0].center, Vector2d(2000 - 400 + 4, 1500 - 300));
  EXPECT_EQ(Lenses(out)[1].center, Vector2d(2001.5 - 400 - 4, 1499 - 300));
  EXPECT_EQ(tvq::GetCropPreset(13).shiftY, std::vector<double>(8, -4));
  EXPECT_EQ(tvq::GetCropPreset(17).cropHeight, 3956);
}

TEST(OffsetEdit, RotationMovesARayWithItsPixel) {
  const tvq::LensOffset before = Lenses(kSingleOffsetV2)[0];
  const Vector2d p = PixelOf(before, Ray(40));
  // For the 4000 by 3000 picture, the pixel (100, 200) goes to (2800, 100) at 90, (3900, 2800) at
  // 180 and (200, 3900) at -90.
  const std::pair<int, Vector2d> cases[] = {{0, p},
                                            {90, {3000 - p.y(), p.x()}},
                                            {180, {4000 - p.x(), 3000 - p.y()}},
                                            {-90, {p.y(), 4000 - p.x()}}};
  for (const auto& [angle, expected] : cases) {
    std::string out;
    ASSERT_EQ(tvq::RotateOffsetString(kSingleOffsetV2, out, angle, angle == 90), 0);
    const tvq::LensOffset after = Lenses(out)[0];
    // The old lens's rotation is undone and the new one applied, which carries the ray from the
    // old lens's frame to the new one's.
    EXPECT_THAT(PixelOf(after, after.rotation * before.rotation.transpose() * Ray(40)),
                IsNear(expected, 0.05));
    EXPECT_EQ(after.cameraType, angle == 90 ? 5 : 3);
  }
}

TEST(OffsetEdit, SensorModeAppliesToOneLensType) {
  std::string out;
  ASSERT_EQ(tvq::ConvertSensorModeOffset("1_1920_2028_1520_0_0_0_4056_3040_35", out), 0);
  // The centre stays in the middle, 2028 of 4056 becoming 2656 of 5312, but the radius grows from
  // 1920 to 2656, more than the width's factor of about 1.31.
  EXPECT_THAT(Numbers(out), testing::ElementsAre(1, 2656, 2656, 1771, 0, 0, 0, 5312, 3542, 35));
  EXPECT_EQ(tvq::ConvertSensorModeOffset(kSingleOffsetV1, out), 2);
  EXPECT_EQ(tvq::ConvertSensorModeOffset(kPairOffsetV1, out), 1);
  EXPECT_EQ(out, kPairOffsetV1);
}

TEST(OffsetEdit, RearrangingKeepsTheLensesRelativeRotation) {
  const tvq::LensOffsets pair = Lenses(kPairOffsetV2);
  // The half turn sits between the two rotations, so the result is the identity when a's rotation
  // equals b's times a half turn about z.
  const auto between = [](const tvq::LensOffset& a, const tvq::LensOffset& b) {
    return Matrix3d(a.rotation * kHalfTurnZ * b.rotation.transpose());
  };
  std::string out;
  ASSERT_EQ(tvq::SwapDualLensOffset(kPairOffsetV2, out), 0);
  const tvq::LensOffsets swapped = Lenses(out);
  // The second lens comes first and its half is turned upside down: a centre at (1523, 1518) would
  // move to (1517, 1522).
  EXPECT_THAT(swapped[0].center, IsNear(Vector2d(Vector2d(3040, 3040) - pair[1].center), 0.002));
  EXPECT_THAT(swapped[0].rotation, IsNear(pair[0].rotation, 0.01));
  EXPECT_THAT(between(swapped[1], swapped[0]), IsNear(between(pair[0], pair[1]), 1e-4));

  const Quaterniond q = Turn(50, {1, 2, 3});
  ASSERT_TRUE(tvq::SetOffsetRotation(kPairOffsetV2, out, q));
  EXPECT_THAT(Lenses(out)[0].rotation, IsNear(q.toRotationMatrix(), 1e-4));
  // Turning the first lens must take the second along: the rotation from one to the other stays as
  // it was.
  EXPECT_THAT(Matrix3d(Lenses(out)[1].rotation * q.conjugate()),
              IsNear(Matrix3d(pair[1].rotation * pair[0].rotation.transpose()), 1e-4));

  ASSERT_EQ(tvq::ExtractLensOffset(kPairOffsetV2, out, 0, true), 0);
  EXPECT_THAT(between(Lenses(out).at(0), pair[0]), IsNear(Matrix3d::Identity(), 1e-4));
  ASSERT_EQ(tvq::ExtractLensOffset(kPairOffsetV2, out, 1, true), 0);
  EXPECT_THAT(Lenses(out)[0].rotation, IsNear(pair[1].rotation, 1e-4));
  EXPECT_EQ(Lenses(out)[0].cameraType, 1);

  // An index may be repeated. The two copies of lens 2 come out a half turn about z apart.
  ASSERT_TRUE(tvq::ReorderLensOffset(kRingOffsetLong, out, {2, 2}));
  EXPECT_EQ(Lenses(out).at(1).center, Vector2d(2003, 1498));
  EXPECT_THAT(between(Lenses(out)[0], Lenses(out)[1]), IsNear(Matrix3d::Identity(), 1e-4));
}

TEST(OffsetEdit, FailuresLeaveTheOutput) {
  const std::string bad = WithField(kSingleOffsetV1, 0, "2");
  std::string out = "untouched";
  EXPECT_FALSE(tvq::CropOffsetString(bad, out, {1, 1, 1, 1}));
  EXPECT_FALSE(tvq::CropOffsetString(WithField(kSingleOffsetV1, 7, "0"), out, {1, 1, 1, 1}));
  // One of the shift lists has a single entry for two lenses.
  EXPECT_FALSE(tvq::CropOffsetStringPerLens(kPairOffsetV1, out, {1, 1, 1, 1, {0, 0}, {0}}));
  // A picture scaled or cut to no area would give a circle of radius 0, or below.
  for (const tvq::LensCrop& crop : {tvq::LensCrop{0, 1500, 1600, 1200},
                                    {2000, -1000, 1600, 1200},
                                    {2000, 1000, 0, 1200},
                                    {2000, 1000, 1600, -1}}) {
    EXPECT_FALSE(tvq::CropOffsetString(kSingleOffsetV3, out, crop));
    EXPECT_FALSE(tvq::CropOffsetStringPerLens(
        kPairOffsetV1, out,
        {crop.scaledWidth, crop.scaledHeight, crop.cropWidth, crop.cropHeight, {0, 0}, {0, 0}}));
  }
  EXPECT_FALSE(tvq::SetOffsetRotation(bad, out, Quaterniond::Identity()));
  EXPECT_FALSE(tvq::ReorderLensOffset(kPairOffsetV1, out, {0, 2}));
  EXPECT_FALSE(tvq::ReorderLensOffset(kPairOffsetV1, out, {}));
  EXPECT_EQ(tvq::RotateOffsetString(kPairOffsetV1, out, 90, false), 1);
  EXPECT_EQ(tvq::ConvertSensorModeOffset(bad, out), 2);
  EXPECT_EQ(tvq::SwapDualLensOffset(bad, out), -1);
  EXPECT_EQ(tvq::ExtractLensOffset(kPairOffsetV1, out, 2, false), -1);
  // The failing calls above share one output, so a single comparison covers them.
  EXPECT_EQ(out, "untouched");

  EXPECT_EQ(tvq::RotateOffsetString(kSingleOffsetV1, out, 45, false), 2);
  // Unlike those failures, an angle of 45 copies the input to the output although the code is not
  // 0.
  EXPECT_EQ(out, kSingleOffsetV1);
}

}  // namespace
}  // namespace lens_test
