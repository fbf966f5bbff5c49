/*
 * Checks how an orientation is worked into the lens angles of an underscore-separated offset text.
 * The tests read the angles back from the returned text and compare rotations, not digits, since
 * different angles can describe the same rotation. One lens, a pair and a ring of six each follow
 * their own rule, and text, index or orientation that cannot be used must return the input
 * unchanged.
 */
#include "stabilizer/offset_rotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "geometry/angles.h"

namespace tvq {
namespace {

using Eigen::Quaterniond;
using Eigen::Vector3d;

Quaterniond Turn(double degrees, int axis) {
  return Quaterniond(Eigen::AngleAxisd(ToRadians(degrees), Vector3d::Unit(axis)));
}

const Quaterniond kOrientation = Turn(20, 0) * Turn(-35, 1) * Turn(50, 2);
const std::string kPair = "2_1400.123456_1440_1440_1_2_3_1400_4320_1440_-2_1_178_5760_2880_2.7";

Quaterniond LensRotation(const std::string& offset, int lens, int record_size) {
  std::vector<double> fields;
  std::istringstream in(offset);
  for (std::string field; std::getline(in, field, '_');) fields.push_back(std::stod(field));
  // Field 0 is the lens count and three numbers open each record, so the angles of lens 0 start at
  // field 4. They turn about z, y and x in that order, the one about y with 90 degrees added.
  const int at = 4 + lens * record_size;
  return Turn(fields.at(at + 1) + 90, 1) * Turn(fields.at(at), 2) * Turn(fields.at(at + 2), 0);
}

std::string Ring(const std::string& integers) {
  std::string offset = "6";
  for (int lens = 0; lens < 6; ++lens)
    offset += "_900_960_540_1_" + std::to_string(10 * lens) + "_-4" + integers;
  return offset + "_2.7";
}

TEST(OffsetRotation, OneLensTakesTheInverseOrientation) {
  const std::string out =
      RotateOffsetByQuaternion("1_900_960_540_5_6_7_1920_1080_2.7", 9, kOrientation);
  EXPECT_LT(LensRotation(out, 0, 6).angularDistance(kOrientation.conjugate()), 1e-10);
  // A lone lens accepts any index, here 9. Its closing 2.7 is rounded to 3, while a pair cuts the
  // same number to 2.
  EXPECT_THAT(out, testing::MatchesRegex("1_900_960_540_.*_1920_1080_3"));
}

TEST(OffsetRotation, APairKeepsItsRelativeRotation) {
  const Quaterniond half_turn = Turn(180, 2);
  const auto relative = [&](const std::string& offset) {
    return LensRotation(offset, 1, 6) * half_turn * LensRotation(offset, 0, 6).conjugate();
  };
  for (const int index : {0, 1}) {
    const std::string out = RotateOffsetByQuaternion(kPair, index, kOrientation);
    // Lens 0 of a pair carries an extra half turn about z, which the relative rotation above
    // allows for.
    const Quaterniond expected =
        index == 0 ? kOrientation.conjugate() * half_turn : kOrientation.conjugate();
    EXPECT_LT(LensRotation(out, index, 6).angularDistance(expected), 1e-10);
    EXPECT_LT(relative(out).angularDistance(relative(kPair)), 1e-10);
    EXPECT_THAT(out, testing::MatchesRegex("2_1400.12_1440_1440_.*_5760_2880_2"));
  }
}

TEST(OffsetRotation, ARingTurnsAsAWhole) {
  for (const auto& [ring, size] :
       {std::pair(Ring("_1920_1080_3"), 9), std::pair(Ring("_1_2_3_1920_1080_3"), 12)}) {
    const std::string out = RotateOffsetByQuaternion(ring, 2, kOrientation);
    // Every lens is multiplied on the right by this same change, which cancels between any two of
    // them and so keeps the ring rigid. Lens 2 itself ends at the inverse orientation followed by
    // -120 degrees about z.
    const Quaterniond change =
        LensRotation(ring, 2, size).conjugate() * kOrientation.conjugate() * Turn(-120, 2);
    for (int lens = 0; lens < 6; ++lens) {
      EXPECT_LT(
          LensRotation(out, lens, size).angularDistance(LensRotation(ring, lens, size) * change),
          1e-10);
    }
    EXPECT_THAT(out, testing::EndsWith("_1920_1080_3_3"));
  }
  // The first three integers of a long record are written as ints, the last three as doubles.
  EXPECT_THAT(RotateOffsetByQuaternion(Ring("_1_2_-0.4_1920_1080_-0.3"), 0, kOrientation),
              testing::HasSubstr("_1_2_0_1920_1080_-0_"));
}

// Among the reasons for refusal are an unsupported lens count, too few fields, a number such as
// 1e30 that fits no int, and an index outside the lenses of a pair or ring.
TEST(OffsetRotation, EverythingElseComesBackUnchanged) {
  const std::pair<std::string, int> cases[] = {
      {"", 0},
      {"lens", 0},
      {"3_1_2_3_4_5_6", 0},
      {"2_1_2_3_4_5_6_7", 0},
      {"1_1_2_3_4_5_6_1e30_1", 0},
      {kPair, 2},
      {Ring("_1920_1080_3"), 6},
      {Ring("_1920_1080_3"), -1},
      {"1_900_960_540_1_2_3_0_0_0_1_0.1_0.01_0.001_1920_1080_3_131072", 0}};
  for (const auto& [text, index] : cases)
    EXPECT_EQ(RotateOffsetByQuaternion(text, index, kOrientation), text);
  // Nor is an orientation that is not a number written into the text.
  for (const double damage : {NAN, INFINITY}) {
    const Quaterniond damaged(kOrientation.w(), damage, kOrientation.y(), kOrientation.z());
    EXPECT_EQ(RotateOffsetByQuaternion(kPair, 1, damaged), kPair);
    EXPECT_EQ(RotateOffsetByQuaternion("1_900_960_540_1_2_3_7", 0, damaged),
              "1_900_960_540_1_2_3_7");
  }
  EXPECT_EQ(RotateOffsetByQuaternion(kPair, 0, Quaterniond(0, 0, 0, 0)), kPair);
  // An orientation of another length is the same rotation, however large its coefficients.
  for (const double scale : {1e-200, 3.0, 1e300}) {
    // The squares of 1e-200 vanish to zero and those of 1e300 overflow to infinity, so a length
    // taken from plain squares would spoil both orientations.
    const Quaterniond scaled(kOrientation.coeffs() * scale);
    for (const int index : {0, 1}) {
      EXPECT_EQ(RotateOffsetByQuaternion(kPair, index, scaled),
                RotateOffsetByQuaternion(kPair, index, kOrientation))
          << scale;
    }
  }
}

}  // namespace
}  // namespace tvq
