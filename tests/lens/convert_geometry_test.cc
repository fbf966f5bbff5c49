/*
 * Checks the calibration text conversions by comparing whole texts, by comparing their numbers, or
 * by following rays to pixels. Most cases start from a few shared sample texts, convert them, and
 * then either match the written result or parse it back into lenses and project a ray through old
 * and new. Many conversions run in place, with one string as both input and output, so they must
 * also cope with that aliasing. Inputs that a conversion does not accept get equal attention,
 * because some functions copy them to the output and others leave the output untouched. The last
 * tests check tables of angles, seam patches and lens setups built for whole rigs.
 */
#include <climits>

#include "helpers.h"
#include "lens/convert/calibration.h"
#include "lens/convert/convert_offset.h"
#include "lens/convert/crop.h"
#include "lens/convert/default_offset.h"
#include "lens/convert/frame_layout.h"
#include "lens/convert/rebase.h"
#include "lens/convert/rig_tables.h"
#include "lens/convert/rotate.h"
#include "lens/convert/split_merge.h"

namespace lens_test {
namespace {

namespace convert = tvq::OffsetConvert;
using testing::DoubleNear;
using testing::EndsWith;
using testing::Pointwise;

const char* const kPairs[] = {kPairOffsetV1, kPairOffsetV2, kPairOffsetV3};
const Matrix3d kHalfTurnY = TurnMatrix(180, Vector3d::UnitY());
const Matrix3d kHalfTurnZ = TurnMatrix(180, Vector3d::UnitZ());

// Runs a conversion in place.
template <typename Function, typename... Arguments>
std::string Apply(Function function, std::string text, Arguments... arguments) {
  // Input and output are the same string here, so a function that cleared its output before it
  // finished reading its input would fail in the tests that come through this helper. The caller's
  // own text is unaffected, since text is a by-value copy.
  function(text, text, arguments...);
  return text;
}

std::string Kind(const std::string& text, int kind) {
  return Apply(convert::ConvertOffset, text, kind);
}

void ExpectSameNumbers(const std::string& actual, const std::string& expected) {
  // Pointwise also fails when the two lists differ in length, so a lost or added field is caught.
  // The tolerance leaves room for values written with three decimals, which an exact match after
  // two conversions would not.
  EXPECT_THAT(Numbers(actual), Pointwise(DoubleNear(0.002), Numbers(expected))) << actual;
}

TEST(ConvertOffset, GivesTheWorkedTexts) {
  // Each lens takes six fields: radius, centre x, centre y and three angles. The tail is picture
  // width, height and type. Both lenses share one picture, so the second centre is counted from
  // the picture's corner, not from its own half.
  const auto pair = [](const std::string& first, const std::string& second, const char* tail) {
    return "2_" + first + "_0.000_0.000_180.000_" + second + "_0.000_0.000_0.000_" + tail;
  };
  // Kind 9 shows the arithmetic. A lens area of 3040 is cropped to 3008, which moves centre 1520
  // to 1504, and halving gives 752. Radius 1480 becomes 740, and the second centre is 1504 + 752 =
  // 2256. Kind 26 stacks instead: the second lens keeps x 1520 and gets y 3040 + 1520 = 4560.
  const std::pair<int, std::string> cases[] = {
      {0, pair("934.737_960.000_80.500", "934.737_2880.000_80.500", "3840_960_3113")},
      {41, pair("934.737_960.000_0.000", "934.737_2880.000_0.000", "3840_960_3113")},
      {4, pair("1503.680_1520.000_1520.000", "1503.680_4560.000_1520.000", "6080_3040_3089")},
      {34, pair("1395.098_1520.000_1520.000", "1395.098_4560.000_1520.000", "6080_3040_3126")},
      {9, pair("740.000_752.000_752.000", "740.000_2256.000_752.000", "3008_1504_3113")},
      {19, pair("1480.000_1440.000_1440.000", "1480.000_4320.000_1440.000", "5760_2880_3113")},
      {26, pair("1480.000_1520.000_1520.000", "1480.000_1520.000_4560.000", "3040_6080_3113")},
  };
  for (const auto& [kind, expected] : cases) {
    std::string out;
    // Each kind runs once into a separate string and once in place, and both must give the same
    // text.
    convert::ConvertOffset(kPairOffsetV1, out, kind);
    EXPECT_EQ(out, expected) << kind;
    EXPECT_EQ(Kind(kPairOffsetV1, kind), expected) << kind;
  }
}

TEST(ConvertOffset, CopiesWhatAKindDoesNotApplyTo) {
  // Replaces the field before the last. In the later versions this holds the type, but in the
  // first version it is the picture height, so the last row below is a picture of height zero.
  const auto of_unknown_type = [](const char* text) { return WithField(text, -2, "200"); };
  const std::pair<std::string, int> cases[] = {
      {kPairOffsetV1, -1},
      {kPairOffsetV1, 52},
      {kPairOffsetV1, 42},
      {kPairOffsetV2, 0},
      {kPairOffsetV2, 4},
      {kPairOffsetV2, 49},
      {kPairOffsetV3, 28},
      {kSingleOffsetV3, 2},
      {kSingleOffsetV3, 29},
      {kSingleOffsetV1, 9},
      {"rubbish", 29},
      {of_unknown_type(kPairOffsetV2), 29},
      {of_unknown_type(kPairOffsetV3), 29},
      {of_unknown_type(kPairOffsetV3), 44},
      {WithField(kPairOffsetV1, -2, "0"), 0},
  };
  for (const auto& [text, kind] : cases) {
    // The stale content proves that the output is really overwritten with the input, not merely
    // left alone.
    std::string out = "stale";
    convert::ConvertOffset(text, out, kind);
    EXPECT_EQ(out, text) << kind;
  }
  // Kind 9 does not copy unreadable text as kind 29 does above; it writes an empty calibration.
  EXPECT_EQ(Kind("rubbish", 9), "0_0");
}

TEST(ConvertOffset, InverseKindsRestoreTheGeometry) {
  // Kind 1 brings back the layout but not the scale. Height returns from 960 to 1920 and centre y
  // from 80.5 to 960, while the radius stays at the reduced 934.737.
  ExpectSameNumbers(Kind(Kind(kPairOffsetV1, 0), 1),
                    "2_934.737_960_960_0_0_180_934.737_2880_960_0_0_0_3840_1920_3113");
  for (const char* text : kPairs) {
    for (const int kind : {2, 11, 13, 15, 19, 21, 26, 35, 39}) {
      // Without this check, a kind that did nothing would pass the round trip below.
      EXPECT_NE(Numbers(Kind(text, kind)), Numbers(text));
      // For the kinds listed, the inverse is the next number, so 2 is undone by 3 and 39 by 40.
      ExpectSameNumbers(Kind(Kind(text, kind), kind + 1), text);
    }
  }
}

TEST(FrameLayout, AllThreeFormsAgree) {
  const std::string stacked = Kind(kPairOffsetV2, 2);
  EXPECT_EQ(Apply(hqc::SideBySideToTopBottomOffset, kPairOffsetV2), stacked);
  EXPECT_EQ(Apply(convert::ConvertDualLensLayout, kPairOffsetV2, convert::kStacked), stacked);
  // Asking for the layout a text already has must change nothing; stacking twice would otherwise
  // move the second lens again.
  EXPECT_EQ(Apply(convert::ConvertDualLensLayout, stacked, convert::kStacked), stacked);
  ExpectSameNumbers(Apply(hqc::TopBottomToSideBySideOffset, stacked), kPairOffsetV2);
  ExpectSameNumbers(Apply(convert::ConvertDualLensLayout, stacked, convert::kSideBySide),
                    kPairOffsetV2);

  const std::string full = "2_1400_1440_1440_0_0_0_1400_4320_1441_0_0_0_5760_2880_1";
  const std::string halved = Apply(hqc::HalveOffsetHeight, full);
  // The height is cropped, not scaled: both radii stay 1400 and both y centres drop by the same
  // 1319.5, from 1440 to 120.5 and from 1441 to 121.5. Doubling adds that shift back.
  ExpectSameNumbers(halved, "2_1400_1440_120.5_0_0_0_1400_4320_121.5_0_0_0_5760_1440_1");
  ExpectSameNumbers(Apply(hqc::DoubleOffsetHeight, halved), full);

  // These two leave the output alone on input they refuse, unlike ConvertOffset, which copies it.
  // A caller must not expect a result in the output then.
  std::string out = "untouched";
  hqc::HalveOffsetHeight(kSingleOffsetV1, out);
  hqc::SideBySideToTopBottomOffset("rubbish", out);
  EXPECT_EQ(out, "untouched");
}

TEST(CropOffset, ARayFollowsItsPixel) {
  for (const char* text : kPairs) {
    const std::string cropped =
        Apply(convert::CropOffset, text, 1520, 1520, 1400, 1200, 700, 600, 4, -6);
    for (const int lens : {0, 1}) {
      const Vector2d old_pixel = PixelOf(Lenses(text)[lens], Ray(70));
      // Follows the arguments above. The 3040-pixel lens is scaled to 1520, hence the first
      // division. The centred window cuts (1520 - 1400) / 2 = 60 from the left and (1520 - 1200) /
      // 2 = 160 from the top, adjusted by the shifts 4 and -6. The window of 1400 is then written
      // at 700, hence the last division.
      const Vector2d expected = (old_pixel / 2 - Vector2d(60 - 4, 160 + 6)) / 2;
      EXPECT_THAT(PixelOf(Lenses(cropped)[lens], Ray(70)), IsNear(expected, 0.02)) << text;
    }
    // Stacking and cropping commute.
    ExpectSameNumbers(Kind(Kind(text, 2), 9), Kind(Kind(text, 9), 2));
    // A window of 1504 by 1500 does not have the shape of a 1504 by 1504 destination, so nothing
    // is converted. The next line does the same with an empty window.
    EXPECT_EQ(Apply(convert::CropOffset, text, 1520, 1520, 1504, 1500, 1504, 1504, 0, 0), text);
    EXPECT_EQ(Apply(convert::CropOffset, text, 1520, 1520, 0, 0, 1504, 1504, 0, 0), text);
  }
  // A size that is not positive has every aspect, and would scale the lenses to nothing.
  const struct {
    // Source, window and destination are used for both width and height, so a comparison of shapes
    // alone would accept each row. INT_MIN covers the extreme where arithmetic on a size could
    // overflow.
    int source, window, destination;
  } sizes[] = {{0, 1400, 700}, {-1, 1400, 700}, {INT_MIN, 1400, 700},
               {1520, 0, 0},   {1520, 1400, 0}, {1520, -2, -1}};
  for (const auto& s : sizes) {
    for (const std::string& text : kAllOffsets) {
      SCOPED_TRACE(testing::Message() << s.source << " " << s.window << " " << s.destination);
      EXPECT_EQ(Apply(convert::CropOffset, text, s.source, s.source, s.window, s.window,
                      s.destination, s.destination, 0, 0),
                text);
    }
  }
}

TEST(CropOffset, SensorModesShiftEachLens) {
  const std::string cropped = Apply(convert::ConvertSensorModeOffset, kRingOffsetLong, 8);
  // The factor of one half comes from writing a 3840 by 2880 window at 1920 by 1440, as the
  // explicit call below spells out. The centres of the two lenses differ because each has its own
  // shift.
  EXPECT_THAT(Lenses(cropped)[0].center, IsNear(Vector2d(1924, 1440) * 0.5, 0.002));
  EXPECT_THAT(Lenses(cropped)[1].center, IsNear(Vector2d(1917.5, 1439) * 0.5, 0.002));
  EXPECT_EQ(Apply(convert::CropOffsetWithLensShifts, kRingOffsetLong, 4000, 3000, 3840, 2880, 1920,
                  1440, std::vector<float>{4, -4, 4, 9}, std::vector<float>()),
            cropped);
  // The modes come in pairs here, with the odd number undoing the even one before it.
  for (const int kind : {0, 2, 4, 6, 8}) {
    const std::string there = Apply(convert::ConvertSensorModeOffset, kRingOffsetLong, kind);
    ExpectSameNumbers(Apply(convert::ConvertSensorModeOffset, there, kind + 1), kRingOffsetLong);
  }
  // Height falls by 984, from 3956 to 2972. A centred crop would take 492 off centre y and give
  // 1486; this mode moves it 4 further, to 1482.
  ExpectSameNumbers(Apply(convert::ConvertSensorModeOffset, "1_9_2640_1978_0_0_0_5280_3956_1", 13),
                    "1_9_2640_1482_0_0_0_5280_2972_1");
  EXPECT_EQ(Apply(convert::ConvertSensorModeOffset, kPairOffsetV1, 17), kPairOffsetV1);
}

// Where a pixel goes when its picture is turned counter-clockwise.
Vector2d TurnedPixel(const tvq::LensOffset& lens, Vector2d pixel, int degrees) {
  Vector2d size(lens.width, lens.height);
  // Adding 360 keeps the count positive: -90 gives 3 quarter turns, and 0 gives 4, which lead back
  // to the start. Width and height must swap after each turn, because the next one needs the width
  // of the picture already turned.
  for (int turns = (degrees + 360) / 90; turns > 0; --turns) {
    pixel = Vector2d(pixel.y(), size.x() - pixel.x());
    size.reverseInPlace();
  }
  return pixel;
}

void ExpectTurned(const tvq::LensOffset& before, const tvq::LensOffset& after, int degrees) {
  // Takes a ray from the old lens frame to the body frame, so that the new rotation can bring the
  // same physical ray into the new lens. The check holds only if centre and rotation were changed
  // together.
  const Vector3d body_ray = before.rotation.transpose() * Ray(50);
  EXPECT_THAT(PixelOf(after, after.rotation * body_ray),
              IsNear(TurnedPixel(before, PixelOf(before, Ray(50)), degrees), 0.05))
      << degrees;
}

TEST(RotateOffset, ARayFollowsItsPixel) {
  for (const int degrees : {0, 90, 180, -90}) {
    // The factor makes the angle slightly inexact, 90.36 instead of 90, and the single-lens
    // function must still treat it as a quarter turn. The pair function is stricter: below, 89.9
    // leaves the text as it was.
    const auto single = Lenses(
        Apply(convert::RotateSingleLensOffset, kSingleOffsetV2, degrees * 1.004f, true, true));
    ExpectTurned(Lenses(kSingleOffsetV2)[0], single[0], degrees);
    EXPECT_EQ(single[0].width, degrees % 180 ? 3000 : 4000);
    EXPECT_EQ(single[0].cameraType, 5);

    const auto pair = Lenses(Apply(convert::RotateDualLensOffset, kPairOffsetV2, degrees, false));
    ExpectTurned(Lenses(kPairOffsetV2)[0], pair[0], degrees);
    // The second lens turns the opposite way to the first for the same angle.
    ExpectTurned(Lenses(kPairOffsetV2)[1], pair[1], -degrees);
  }
  ExpectSameNumbers(Apply(convert::RotateSingleLensOffset, kSingleOffsetV1, 180, false, false),
                    "1_2400_1989.5_1509.75_0.5_-0.25_90_4000_3000_826");
  EXPECT_EQ(Apply(convert::RotateDualLensOffset, kPairOffsetV1, 89.9f, false), kPairOffsetV1);
  EXPECT_EQ(Apply(convert::RotateSingleLensOffset, kPairOffsetV1, 90, true, true), kPairOffsetV1);
}

TEST(RotateOffset, ExchangeMovesCirclesButSelfieMovesWholeLenses) {
  for (const char* text : {kPairOffsetV2, kPairOffsetV3}) {
    const auto before = Lenses(text);
    const auto exchanged = Lenses(Apply(convert::RotateDualLensOffset, text, 0, true));
    const auto selfie = Lenses(Apply(convert::ConvertSelfieOffset, text));
    for (const int lens : {0, 1}) {
      const tvq::LensOffset& other = before[1 - lens];
      // Both operations give a lens the other one's rotation, followed on the body side by these
      // two half turns. They differ in the rest: an exchange moves only the centre and keeps each
      // lens's own distortion, while a selfie conversion takes over the other lens's whole
      // projection.
      const Matrix3d turned = other.rotation * kHalfTurnZ * kHalfTurnY;
      EXPECT_THAT(exchanged[lens].center, IsNear(other.center, 0.002));
      EXPECT_THAT(exchanged[lens].rotation, IsNear(turned, 1e-4));
      EXPECT_THAT(exchanged[lens].distortion, IsNear(before[lens].distortion, 1e-6));
      EXPECT_THAT(PixelOf(selfie[lens], Ray(80)), IsNear(PixelOf(other, Ray(80)), 0.01));
      EXPECT_THAT(selfie[lens].rotation, IsNear(turned, 1e-4));
    }
    const Matrix3d second_to_first =
        before[0].rotation * kHalfTurnZ * before[1].rotation.transpose();
    // The old second lens is now first and becomes the origin. The old first lens therefore sits
    // at the reverse of the former translation, expressed in the axes of the new first lens's
    // counterpart through second_to_first.
    EXPECT_EQ(selfie[0].translation, Vector3d::Zero());
    EXPECT_THAT(selfie[1].translation,
                IsNear(Vector3d(-second_to_first * before[1].translation), 1e-6));
  }
  EXPECT_EQ(Apply(convert::ConvertSelfieOffset, kSingleOffsetV1), kSingleOffsetV1);
}

TEST(DefaultOffset, LaterVersionsCompareOnlyTheirDistortion) {
  EXPECT_EQ(convert::GetDefaultOffset(41, 0), kPairOffsetV1);
  EXPECT_EQ(convert::GetDefaultOffset(41, 2), kPairOffsetV2);
  EXPECT_EQ(convert::GetDefaultOffset(41, 3), kPairOffsetV3);
  EXPECT_EQ(convert::GetDefaultOffset(41, 1), "");
  // A result of 1 means default and 0 means changed. In the first version a different radius field
  // is enough for 0, but in the second a changed field 2 still counts as default. Negative results
  // mark texts that were not compared: -2 for this single lens, -1 for empty text.
  const std::pair<std::string, int> cases[] = {
      {kPairOffsetV1, 1},
      {WithField(kPairOffsetV1, 1, "1480.0"), 0},
      {WithField(kPairOffsetV2, 2, "1532"), 1},
      {WithField(kPairOffsetV2, 27, "-0.14738"), 1},
      {WithField(kPairOffsetV2, 27, "-0.14833"), 0},
      {WithField(kPairOffsetV3, 16, "0.001"), 0},
      {kSingleOffsetV3, -2},
      {"", -1},
  };
  for (const auto& [text, result] : cases)
    EXPECT_EQ(convert::IsDefaultOffset(text), result) << text;
}

TEST(SplitMerge, ExtractedLensesMergeBackInEitherOrder) {
  for (const char* text : kPairs) {
    std::string first, second, merged;
    ASSERT_EQ(convert::ExtractLensOffset(text, first, 0), 0);
    ASSERT_EQ(convert::ExtractLensOffset(text, second, 1), 0);
    EXPECT_THAT(Lenses(second)[0].center, IsNear(Lenses(text)[1].center, 0.002));
    ASSERT_EQ(convert::MergeLensOffsets(first, second, merged), 0);
    ExpectSameNumbers(merged, text);
    // The order of the arguments does not decide which lens comes first in the result; swapping
    // them must give the same text.
    ASSERT_EQ(convert::MergeLensOffsets(second, first, merged), 0);
    ExpectSameNumbers(merged, text);

    merged = "untouched";
    // A lens cannot be paired with itself, nor with a text that already holds a pair. On failure
    // the output keeps its old content.
    EXPECT_EQ(convert::MergeLensOffsets(first, first, merged), -1);
    EXPECT_EQ(convert::MergeLensOffsets(first, text, merged), -1);
    EXPECT_EQ(merged, "untouched");
    // An index past the pair's end reports failure yet still copies the input, so the return value
    // must be checked. A single lens accepts even index 5 and is copied with success.
    EXPECT_EQ(convert::ExtractLensOffset(text, merged, 2), -1);
    EXPECT_EQ(merged, text);
    EXPECT_EQ(convert::ExtractLensOffset(first, merged, 5), 0);
    EXPECT_EQ(merged, first);
  }
  std::string merged;
  // Both types leave 70 when divided by 256, as 326 = 256 + 70. The merged type keeps that
  // remainder, since 2886 = 11 * 256 + 70, and the width doubles from 10 to 20.
  convert::MergeLensOffsets("1_4_5_5_0_0_0_10_10_70", "1_4_5_5_0_0_0_10_10_326", merged);
  EXPECT_THAT(merged, EndsWith("_20_10_2886"));
}

// Only a pair has halves: any other calibration is left as it was.
TEST(SplitMerge, SideBySideHalvesLeaveWhatIsNoPair) {
  for (const char* text : {kSingleOffsetV1, kSingleOffsetV3}) {
    SCOPED_TRACE(text);
    convert::Calibration calibration(text);
    std::string written;
    calibration.SplitSideBySide();
    ASSERT_TRUE(calibration.Format(written));
    EXPECT_EQ(written, text);
    calibration.JoinSideBySide();
    ASSERT_TRUE(calibration.Format(written));
    EXPECT_EQ(written, text);
  }
  // Unreadable text yields a calibration without lenses, so both calls must check the number of
  // lenses before they touch one.
  convert::Calibration none("not an offset");
  none.SplitSideBySide();
  none.JoinSideBySide();
  EXPECT_TRUE(none.lenses.empty());
}

TEST(RebaseRotations, KeepsTheRotationBetweenTheLenses) {
  // Camera type 12, with the whole rig tilted and lens 1 a further 2 degrees off.
  const std::string text = "2_9_5_5_0_3_180_9_15_5_0_5_0_20_10_3113";
  const auto between = [](const tvq::LensOffsets& pair) {
    // The rotation from the first lens's frame to the second's. It must survive rebasing, since
    // only the split of the error between the lenses may change.
    return Matrix3d(pair[1].rotation * kHalfTurnZ * pair[0].rotation.transpose());
  };
  const auto deviation = [](const tvq::LensOffsets& pair, int lens) {
    // The nominal rotations come from the default pair. The angle has no sign, so this measures
    // how far a lens is off, not in which direction.
    const Matrix3d nominal = Lenses(kPairOffsetV1)[lens].rotation;
    return tvq::ToDegrees(Eigen::AngleAxisd(pair[lens].rotation * nominal.transpose()).angle());
  };
  // The 2 degrees between the lenses end up wholly on the lens that is not the base, or 1 degree
  // on each when balanced. The common tilt of 3 degrees disappears in each case.
  const std::pair<std::string, Vector2d> cases[] = {
      {Apply(convert::RebaseLensRotations, text, 0), {0, 2}},
      {Apply(convert::RebaseLensRotations, text, 1), {2, 0}},
      {Apply(convert::BalanceLensRotations, text), {1, 1}},
  };
  for (const auto& [rebased, deviations] : cases) {
    const auto pair = Lenses(rebased);
    EXPECT_THAT(between(pair), IsNear(between(Lenses(text)), 1e-4));
    EXPECT_THAT(Vector2d(deviation(pair, 0), deviation(pair, 1)), IsNear(deviations, 0.002));
  }

  // 3113 is 12 * 256 + 41. The two replacements keep 41 but put 6 and 13 in place of 12, and both
  // are refused, as are a single lens and empty text.
  for (const std::string& refused : {WithField(text, -1, "1577"), WithField(text, -1, "3369"),
                                     std::string(kSingleOffsetV1), std::string()}) {
    std::string out = "untouched";
    convert::RebaseLensRotations(refused, out, 0);
    convert::BalanceLensRotations(refused, out);
    EXPECT_EQ(out, "untouched") << refused;
  }
  // Starting with one element in x shows that the lists are replaced, not appended to.
  std::vector<float> x = {1}, y, z;
  convert::GetDefaultLensAngles(x, y, z, 10);
  EXPECT_THAT(z, testing::ElementsAre(0, 45, 90, 135, 180, 225, 270, 315));
  EXPECT_EQ(x, std::vector<float>(8));
}

TEST(RigTables, SeamPatchesLieBetweenTheirLenses) {
  const struct {
    int camera_type, layout, count, index, id, column, lens_a, lens_b;
    double yaw, pitch;
  } cases[] = {
      {6, 0, 30, 6, 5, 1, 1, 2, -90, 35},      {7, 1, 30, 0, 0, 0, 0, 1, -60, 70},
      {6, 2, 30, 12, 10, 2, 2, 3, -120, 0},    {7, 6, 90, 89, 85, 17, 5, 0, -360, -70},
      {9, -1, 12, 11, 11, 0, 5, 0, -330, -45},
  };
  std::vector<convert::SeamPatch> patches;
  for (const auto& c : cases) {
    convert::BuildSeamPatches(patches, c.camera_type, c.layout);
    // Layout -1 selects the diagonal patches. This works only if the call above empties the list,
    // which still holds the previous row's patches.
    if (patches.empty()) convert::BuildDiagonalSeamPatches(patches, c.camera_type);
    ASSERT_EQ(patches.size(), c.count);
    const convert::SeamPatch& patch = patches[c.index];
    EXPECT_EQ(std::tie(patch.id, patch.column, patch.lens_a, patch.lens_b),
              std::tie(c.id, c.column, c.lens_a, c.lens_b));
    // Eigen reads the nine values column by column, so the transpose is needed to recover a matrix
    // stored row by row.
    const Matrix3d rotation = Eigen::Matrix3f(patch.rotation.val).transpose().cast<double>();
    EXPECT_THAT(rotation, IsNear(Matrix3d(TurnMatrix(c.yaw, Vector3d::UnitZ()) *
                                          TurnMatrix(c.pitch, Vector3d::UnitY())),
                                 1e-5));
  }
}

TEST(RigTables, ListEachLens) {
  std::vector<convert::LensAngleEntry> angles;
  convert::GetRingLensAngles(angles, 8);
  EXPECT_EQ(std::pair(angles.at(5).z, angles.at(5).group), std::pair(300.0f, 5));
  convert::GetRigLensAngles(angles, 9);
  EXPECT_EQ(std::pair(angles.at(2).x, angles.at(2).z), std::pair(180.0f, -120.0f));
  // The list was just filled for type 9, so a type without entries must clear it.
  convert::GetRigLensAngles(angles, 8);
  EXPECT_TRUE(angles.empty());

  std::vector<convert::LensSetupEntry> setups;
  convert::BuildLensSetupsModeOne(setups, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {0, 41});
  // Radius 6 comes from the third list and height 10 from the fifth, both at position 1. The field
  // of view of 200 appears in none of the lists.
  EXPECT_EQ(std::tuple(setups.at(1).fov, setups[1].radius, setups[1].height, setups[1].layout),
            std::tuple(200.0f, 6, 10, 1));
  // The third list is one element short, so no setups are built and the earlier ones are cleared.
  convert::BuildLensSetups(setups, {1, 2}, {3, 4}, {5}, {7, 8}, {9, 10}, {0, 41});
  EXPECT_TRUE(setups.empty());
}

}  // namespace
}  // namespace lens_test
