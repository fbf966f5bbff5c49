/*
 * Holds two implementations of the camera offset text, hqc::CameraOffset and the tvq functions, to
 * the same texts and lens tables. A text is checked, parsed into per-lens lists or records and
 * written again from those, so many cases damage one field or one list and then look at what is
 * refused and what stays as it was. Other cases derive geometry from the lists, such as focal
 * lengths, rotations, distortion curves and masks, and compare it with the camera model, SciPy,
 * NumPy or plain arithmetic. The number that closes a text carries more than one value, and
 * several cases turn on how it is packed.
 */
#include "lens/offset/camera_offset.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <map>
#include <opencv2/core.hpp>

#include "helpers.h"
#include "lens/curve/even_distortion.h"
#include "lens/curve/stabilizer_table.h"
#include "lens/curve/vision_table.h"
#include "lens/offset/lens_rotation.h"
#include "lens/offset/offset_fault.h"
#include "lens/offset/offset_text.h"
#include "support/files.h"

namespace lens_test {
namespace {

using hqc::CameraOffset;
using testing::DoubleNear;
using testing::ElementsAre;
using testing::FloatNear;
using testing::HasSubstr;
using testing::Pointwise;

// The text comes from the lists by way of GetOffset, not from the stored copy that text() returns,
// so a field that was parsed wrongly shows up here. The offset is taken by value, which leaves the
// caller's object as it was.
std::string Rewritten(CameraOffset offset) {
  std::string text;
  EXPECT_TRUE(offset.GetOffset(text));
  return text;
}

// Reads nine floats in row order straight from the matrix's memory. The matrix must therefore be a
// continuous 3 x 3 one of type CV_32F; nothing here checks that.
Matrix3d ToEigen(const cv::Mat& m) {
  return Eigen::Matrix<float, 3, 3, Eigen::RowMajor>(m.ptr<float>()).cast<double>();
}

TEST(LensTables, DifferOnlyWhereCalibrationsDo) {
  std::vector<int> differing;
  int known = 0;
  for (int type = 0; type < 256; ++type) {
    const double fov = hqc::GetLensFov(type);
    known += fov > 0;
    // The lists of differing curves and the count of known types are exact, so a new or corrected
    // row in either table has to be entered here as well.
    if (hqc::GetLensCurve(type) != tvq::GetLensDistortion(type)) differing.push_back(type);
    // The hqc table answers 0 for a type it does not know, where the tvq table falls back to 190
    // degrees. Type 56 is the one known type for which the tvq table keeps that fallback.
    EXPECT_EQ(tvq::GetLensFov(type), fov == 0 || type == 56 ? 190 : fov) << type;
  }
  EXPECT_EQ(known, 76);
  EXPECT_THAT(differing,
              ElementsAre(42, 53, 54, 55, 56, 61, 63, 76, 77, 78, 79, 83, 86, 87, 106, 107, 108));
}

TEST(LensTables, StabilizerTableHoldsTheCalibratedRows) {
  // Types that appear in no row are expected to have the fallback of 190 degrees, so a row left
  // out here is a claim too, not a gap.
  const struct {
    std::vector<int> types;
    double fov;
  } fovs[] = {
      {{1, 8}, 220},
      {{2, 9, 13, 14, 16, 17, 26, 32}, 210},
      {{3}, 170},
      {{4}, 236},
      {{6}, 211},
      {{10}, 200.3},
      {{11}, 214},
      {{12, 19, 25, 31, 33, 38, 40, 41, 44, 45, 62, 64, 70, 71, 85}, 200},
      {{15, 28}, 203},
      {{18}, 191},
      {{22}, 208},
      {{23}, 205},
      {{24, 29}, 196},
      {{34, 68}, 151},
      {{35}, 156.6},
      {{37}, 133.774},
      {{50, 58, 74, 75, 80, 81, 82, 89}, 150},
      {{63}, 82},
      {{102}, 158},
      {{103}, 155},
      {{111}, 147.1},
  };
  const struct {
    std::vector<int> types;
    // Five coefficients, for the powers 0 to 4 of the angle in degrees.
    tvq::LensCurve curve;
  } curves[] = {
      {{1, 2}, {-0.0004, 0.0192, -7.897e-06, -1.045e-07, -2.494e-09}},
      {{3}, {0, 0.033707, 0.00010995, -3.4202e-06, 9.3345e-09}},
      {{4}, {0.0007, 0.0183, 8.474e-06, -5.955e-07, 1.014e-09}},
      {{6}, {-0.0008, 0.018, -1.252e-05, -6.696e-08, -1.437e-09}},
      {{8}, {-0.0025, 0.0169, -3.679e-05, 6.7575e-07, -4.1093e-09}},
      {{9}, {0.0026, 0.0171, 1.219e-05, -2.7019e-07, -9.5596e-10}},
      {{10}, {0, 0.0166, -1.1297e-05, 1.3325e-07, -2.015e-09}},
      {{11}, {0, 0.0169, -1.8189e-05, 2.4828e-07, -2.6403e-09}},
      {{12, 25}, {-0.001, 0.0331, -1.6306e-05, 1.3047e-07, -3.2436e-09}},
      {{13, 17, 26}, {-0.0028074, 0.024317, -5.045e-05, 1.1095e-06, -8.8568e-09}},
      {{14}, {-0.00087373, 0.015051, -1.3445e-05, 2.2256e-07, -2.0802e-09}},
      {{15, 28}, {0, 0.018777, 1.3379e-05, -1.7029e-07, -3.38e-09}},
      {{16}, {0, 0.018393, -2.1462e-05, 4.0165e-07, -3.7618e-09}},
      {{18}, {0, 0.031036, -8.0394e-06, -3.3297e-07, -2.9722e-09}},
      {{19, 33}, {0, 0.024134, -7.4557e-05, 2.0846e-06, -1.4576e-08}},
      {{21}, {0, 1, -0.000198467, 4.4154e-06, -1.77966e-08}},
      {{22}, {0, 1, 0.000268828, 1.82414e-05, -1.54088e-07}},
      {{23}, {0, 0.020237, 1.2379e-05, -6.4541e-07, -4.954e-10}},
      {{24}, {0, 0.0256, -7.0571e-05, 2.2326e-06, -1.7215e-08}},
      {{27}, {0, 0.023693, -5.9584e-05, 1.8402e-06, -1.4809e-08}},
      {{29}, {0, 0.024029, -6.86e-05, 2.0052e-06, -1.4266e-08}},
      {{30}, {0, 0.019269, 6.4339e-06, 9.0452e-07, -9.2109e-09}},
      {{31}, {0, 0.10392, 1.8477e-05, 3.6264e-08, -2.2362e-08}},
      {{32}, {0, 1, -0.001663, 4.0685e-05, -3.4541e-07}},
      {{34, 68}, {0, 0.05247669, -2.57248e-05, 8.14169254e-07, -7.908613e-09}},
      {{35}, {0, 0.09279641, -1.4925244e-05, 1.7604798e-06, -2.254106e-09}},
      {{37}, {0, 0.025880234, -0.000100010007, 5.29093e-06, -4.71066e-08}},
      {{38}, {0, 0.024336, -7.55532e-05, 2.13171e-06, -1.5040305e-08}},
      {{39}, {0, 0.0236785, -5.894477e-05, 1.810191e-06, -1.4521993e-08}},
      {{40}, {0, 0.0259398, -7.3377467e-05, 2.2925e-06, -1.7776969e-08}},
      {{41}, {0, 0.02413266, -7.451592e-05, 2.0839511e-06, -1.4573211e-08}},
      {{42}, {0, 0.02441343667, -7.7904498967e-05, 2.184488572e-06, -1.5325733e-08}},
      {{43}, {0, 0.02586, -8.1e-05, 2.41e-06, -1.819e-08}},
      {{44}, {0, 0.02434, -7.555e-05, 2.132e-06, -1.504e-08}},
      {{45}, {0, 0.02956668, -1.437188e-05, 5.78260464e-07, -7.237882e-09}},
      {{50, 81}, {0, 0.03638676938359, -5.4394828366e-05, 1.194065668e-06, -1.8897389e-08}},
      {{51}, {0, 0.024446313655691, -7.9118706055e-05, 2.24180908e-06, -1.5675326e-08}},
      {{52}, {0, 0.02351, -4.995e-05, 1.609e-06, -1.324e-08}},
      {{58, 74}, {-0.004578, 0.05344, -0.0001393, 5.218e-06, -4.475e-08}},
      {{59}, {-0.003288, 0.02443, -7.682e-05, 2.184e-06, -1.536e-08}},
      {{61}, {0, 1, -0.00136733, 3.04998e-05, -2.61682e-07}},
      {{62}, {0, 0.04216, -4.022e-05, 1.604e-06, -1.5e-08}},
      {{63}, {0.001616, 0.08131, 0.0001412, 5.571e-06, 6.811e-08}},
      {{64}, {0, 0.04272, -4.509e-05, 1.774e-06, -1.642e-08}},
      {{70}, {0, 0.02235, -5.382e-05, 2.001e-06, -1.392e-08}},
      {{71}, {0, 0.02249, -5.79e-05, 1.932e-06, -1.295e-08}},
      {{75, 80}, {0, 0.05271, -0.0001055, 4.62e-06, -4.118e-08}},
      {{82}, {0, 0.05343, -0.0001819, 4.973e-06, -3.637e-08}},
      {{85}, {0, 0.02513, -1.602e-05, 3.923e-07, -4.763e-09}},
      {{89}, {0, 0.07682, 0.0001, -7.677e-07, -1.688e-10}},
      {{102}, {0, 0.04901, 0.0001308, -1.795e-06, 8.665e-09}},
      {{103}, {0, 0.07046, -8.085e-05, 9.264e-06, -9.001e-08}},
      {{111}, {0, 0.04953, 0.000107, -1.215e-06, 6.113e-09}},
  };
  std::map<int, double> fov;
  std::map<int, tvq::LensCurve> curve;
  for (const auto& row : fovs) {
    for (const int type : row.types) fov[type] = row.fov;
  }
  for (const auto& row : curves) {
    for (const int type : row.types) curve[type] = row.curve;
  }
  constexpr tvq::LensCurve kEquidistant = {0, 1, 0, 0, 0};
  for (int type = 0; type < 256; ++type) {
    SCOPED_TRACE(type);
    // contains() comes first because operator[] on a map would insert a zero for a missing type
    // and return that in place of the fallback.
    const double expected_fov = fov.contains(type) ? fov[type] : 190;
    const tvq::LensCurve expected_curve = curve.contains(type) ? curve[type] : kEquidistant;
    // None of these additions touches the low byte. The largest is chosen to fit: 0x7fffff00 + 255
    // is exactly the highest int, so the sum does not overflow.
    for (const int high : {0, 256, 0x7fffff00}) {
      EXPECT_EQ(tvq::GetLensFov(type + high), expected_fov);
      EXPECT_EQ(tvq::GetLensDistortion(type + high), expected_curve);
    }
  }
}

TEST(LensTables, LookUpTheLowByte) {
  // The vector starts longer than a curve and full of sevens, so the call must both shorten it to
  // five entries and overwrite them. 280 is 256 + 24, the row of type 24.
  std::vector<double> curve(9, 7);
  hqc::GetLensDistortion(curve, 280);
  EXPECT_THAT(curve, ElementsAre(0, 0.0256, -7.0571e-5, 2.2326e-6, -1.7215e-8));
  EXPECT_EQ(hqc::GetLensFov(257), 220);
  EXPECT_EQ(tvq::GetLensFov(37 + 512), 133.774);
  EXPECT_EQ(hqc::LensRadiusAtAngle(0, 1), -0.0004f);
  // With a negative type the angle comes back unchanged, as from an equidistant lens.
  EXPECT_EQ(hqc::LensRadiusAtAngle(33.5f, -1), 33.5f);
  // Type 1 at 100 degrees: -0.0004 + 1.92 - 0.07897 - 0.1045 - 0.2494 = 1.48673. The hqc function
  // works in single precision, hence the wider tolerance than for the tvq one below.
  EXPECT_NEAR(hqc::LensRadiusAtAngle(100, 1), 1.48673, 1e-6);
  EXPECT_NEAR(tvq::stitcher::lensRadiusFromAngle(100, 1), 1.48673, 1e-12);
}

TEST(CameraOffset, ChecksCharactersCountsAndVersion) {
  const std::string single = kSingleOffsetV1;
  // Nine fields for each lens and one closing number is the shape of the short ring text, so what
  // sets this text apart is its count of nine lenses.
  std::string nine = "9_";
  for (int i = 0; i < 9; ++i) nine += "1_2_3_4_5_6_7_8_9_";
  // The closing number holds the version times 65536. 65536 and 262144 would thus be versions 1
  // and 4, which do not exist, and 199680 = 3 * 65536 + 12 * 256 claims version 3 for a text laid
  // out as version 2. An exponent may not carry a plus sign, though "1.5e03" passes.
  const std::string rejected[] = {
      "",
      single + "_",
      single + "_826",
      WithField(single, 2, "1.5e+03"),
      WithField(single, 2, "1.2.3"),
      WithField(single, 2, "1\xb5"),
      WithField(single, 0, "1.0"),
      WithField(single, 0, "0"),
      WithField(single, 0, "2"),
      WithField(single, -1, "65536"),
      WithField(single, -1, "262144"),
      WithField(single, -1, "-1"),
      WithField(kPairOffsetV2, -1, "199680"),
      nine + "7",
  };
  for (const std::string& text : rejected) {
    EXPECT_EQ(CameraOffset::CheckOffsetString(text), -1) << text;
    // The offset holds a good text beforehand, which shows that a refused one does not clear or
    // half replace what was read earlier.
    CameraOffset offset = Offset(kPairOffsetV2);
    offset.SetOffset(text);
    EXPECT_EQ(Rewritten(offset), kPairOffsetV2);
  }
  EXPECT_EQ(Rewritten(Offset(WithField(single, 2, "1.5e03"))), WithField(single, 2, "1500.000"));
}

TEST(CameraOffset, RefusesFieldsThatAreNotWholeNumbersOrHaveNoArea) {
  // Field 1 is the radius of lens 0 (xi in version 3), 2 its centre's x; in the pair of version 1
  // fields 13 and 14 are the picture's size, in version 2 fields 14 and 15 are lens 0's.
  const struct {
    const char* text;
    int field;
    // Several values are good ones with 2^32 added: 4294967298 would wrap to a count of 2,
    // 4294970409 to the closing number 3113 and 4294967337 to lens type 41. 1e39 fits a double but
    // not a float, and 2147483648 is one more than an int holds.
    const char* value;
  } cases[] = {
      {kPairOffsetV1, 2, ""},
      {kPairOffsetV1, 2, "e"},
      {kPairOffsetV1, 2, "-"},
      {kPairOffsetV1, 2, "."},
      {kPairOffsetV1, 2, "1520-5"},
      {kPairOffsetV1, 2, "15e"},
      {kPairOffsetV1, 2, "1e999"},
      {kPairOffsetV1, 4, "1e39"},
      {kPairOffsetV1, 1, "0"},
      {kPairOffsetV1, 1, "-5"},
      {kPairOffsetV1, 13, "0"},
      {kPairOffsetV1, 13, "-6080"},
      {kPairOffsetV1, 14, "0"},
      {kPairOffsetV1, 13, "2147483648"},
      {kPairOffsetV1, 13, "6080.5"},
      {kPairOffsetV1, 0, "4294967298"},
      {kPairOffsetV1, -1, "4294970409"},
      {kPairOffsetV2, 14, "-1"},
      {kPairOffsetV2, 16, "4294967337"},
      {kPairOffsetV2, 10, "e"},
      {kPairOffsetV3, 2, "0"},
      {kPairOffsetV3, 3, "-2323.284"},
      {kRingOffsetShort, 7, "-1"},
      {kRingOffsetLong, 12, ""},
  };
  for (const auto& c : cases) {
    const std::string text = WithField(c.text, c.field, c.value);
    SCOPED_TRACE(text);
    EXPECT_EQ(CameraOffset::CheckOffsetString(text), -1);
    CameraOffset offset = Offset(kPairOffsetV2);
    offset.SetOffset(text);
    EXPECT_EQ(Rewritten(offset), kPairOffsetV2);
  }
  // A count and fifteen separators make sixteen fields, as many as the version 1 pair has: 1 + 2 *
  // 6 + 3. The number of fields is right, so the empty ones must be the reason for refusal.
  std::string empty_fields = "2";
  for (int i = 0; i < 15; ++i) empty_fields += "_";
  EXPECT_EQ(CameraOffset::CheckOffsetString(empty_fields), -1);
  // What cameras write still reads, integers in real fields and exponents too.
  for (const std::string& text : kAllOffsets) EXPECT_EQ(CameraOffset::CheckOffsetString(text), 0);
  EXPECT_EQ(CameraOffset::CheckOffsetString(WithField(kPairOffsetV1, 4, "-1e-3")), 0);
}

TEST(CameraOffset, EveryLayoutComesBackAsWritten) {
  CameraOffset offset;
  EXPECT_EQ(Rewritten(offset), "0_0");
  // One object reads all the texts in turn, and they differ in layout and number of lenses.
  // Entries left in a list by an earlier text would spoil a later one.
  for (const char* text :
       {kSingleOffsetV3, kRingOffsetLong, kPairOffsetV2, kRingOffsetShort, kSingleOffsetV1}) {
    offset.SetOffset(text);
    EXPECT_EQ(Rewritten(offset), text);
  }
  // This text is written with three decimals in its real fields, while sizes and the closing
  // number stay whole. It does not come back letter for letter, only in value.
  EXPECT_EQ(Rewritten(Offset(kPairOffsetV1)),
            "2_1480.000_1520.000_1520.000_0.000_0.000_180.000_1480.000_4560.000_1520.000_0.000_"
            "0.000_0.000_6080_3040_3113");
}

TEST(CameraOffset, BothReadersIgnoreADecimalComma) {
  const TempDir locales;
  // The locale is compiled into a temporary directory, so the test does not need a German one
  // installed. LOCPATH tells the C library to look there.
  CommandOutput({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales / "de_DE"});
  setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE"), nullptr);
  // Copied into a string because a later setlocale may overwrite what localeconv points to.
  // Checking it for a comma below proves that the foreign locale was really in force.
  const std::string decimal_point = std::localeconv()->decimal_point;
  const std::string vision = Rewritten(Offset(kSingleOffsetV3));
  std::string stabilizer;
  tvq::FormatOffsetString(Lenses(kSingleOffsetV3), stabilizer);
  // The results are gathered first and compared only after the C locale is back, so the
  // comparisons themselves do not run under the comma.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");

  EXPECT_EQ(decimal_point, ",");
  EXPECT_EQ(vision, kSingleOffsetV3);
  EXPECT_EQ(stabilizer, kSingleOffsetV3);
}

TEST(CameraOffset, FieldsLandInTheirLists) {
  const struct {
    const char* text;
    uint32_t version, camera;
    // The last lens of each text is read, since a wrong step from one lens to the next shows most
    // clearly there. Its successor must then be refused.
    int lens, type, width;
    float cx, aX, aZ;
  } cases[] = {
      {kSingleOffsetV1, 0, 3, 0, 58, 4000, 2010.5f, 90, 0.5f},
      {kPairOffsetV1, 0, 12, 1, 41, 6080, 4560, 0, 0},
      {kRingOffsetShort, 0, 7, 2, 12, 4000, 2003, 178, -120},
      {kPairOffsetV2, 2, 12, 1, 41, 6080, 4556.943f, -0.357f, -0.266f},
      {kPairOffsetV3, 3, 12, 1, 41, 6080, 4558.442f, -0.360f, -0.251f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CameraOffset offset = Offset(c.text);
    uint32_t camera = 0;
    int type = 0, width = 0, height = 0;
    float cx = 0, cy = 0, aX = 0, aY = 0, aZ = 0;
    ASSERT_TRUE(offset.GetCameraType(camera) && offset.GetLensType(type, c.lens) &&
                offset.GetImageSize(width, height, c.lens) &&
                offset.GetLensCenter(cx, cy, c.lens) && offset.GetLensRotation(aX, aY, aZ, c.lens));
    EXPECT_EQ(std::tuple(offset.GetVersion(), camera, type, width, cx, aX, aZ),
              std::tuple(c.version, c.camera, c.type, c.width, c.cx, c.aX, c.aZ));
    EXPECT_FALSE(offset.GetLensCenter(cx, cy, c.lens + 1));
    EXPECT_FALSE(offset.GetLensType(type, -1));
  }
}

TEST(CameraOffset, RefusesToWriteListsThatDoNotFit) {
  const std::function<void(CameraOffset&)> damages[] = {
      [](auto& o) { o.SetLensCount(3); },
      [](auto& o) { o.SetLensTypes({}); },
      [](auto& o) {
        o.SetImageSizes({1, 1}, {1});
      },
      [](auto& o) {
        // Every lens of this version needs four coefficients; the second has only two, though the
        // number of lenses is right.
        o.SetDistortions({{1, 0, 0, 0}, {1, 0}});
      },
      [](auto& o) { o.SetVersion(3); },
      // No text holds a value that is not a number, and the check refuses "nan" and "inf".
      [](auto& o) {
        o.SetLensRotations({0, 0}, {0, 0}, {0, std::nanf("")});
      },
      [](auto& o) {
        o.SetLensCircles({1520, 4560}, {1520, 1520}, {INFINITY, 1480});
      },
      [](auto& o) {
        o.SetDistortions({{1, 0, 0, 0}, {1, 0, -INFINITY, 0}});
      },
  };
  for (const auto& damage : damages) {
    CameraOffset offset = Offset(kPairOffsetV2);
    damage(offset);
    std::string text = "untouched";
    // Success is judged before the output is assigned, so a caller's string survives a refusal
    // whole and never holds a part of a text.
    EXPECT_FALSE(offset.GetOffset(text));
    EXPECT_EQ(text, "untouched");
  }
}

TEST(CameraOffset, WritesNoValueThatIsNotFinite) {
  // A NaN or an infinity prints as a word that the check refuses, so no writer may answer with it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One entry for each layout that is built differently, so that each writer meets a NaN or an
  // infinity in a field of its own.
  const std::pair<const char*, std::function<void(CameraOffset&)>> damages[] = {
      {kPairOffsetV1,
       [&](auto& o) {
         o.SetLensCircles({1520, 4560}, {1520, 1520}, {nan, 1480});
       }},
      {kRingOffsetLong,
       [&](auto& o) {
         o.SetLensRotations({0, 0, 0}, {0, -inf, 0}, {0, 0, 0});
       }},
      {kPairOffsetV2,
       [&](auto& o) {
         o.SetDistortions({{1, 0, 0, 0}, {1, 0, inf, 0}});
       }},
      {kPairOffsetV3,
       [&](auto& o) {
         o.SetLensIntrinsics({1, 2}, {1, 2}, {1, 2}, {1, 2}, {nan, 1});
       }},
  };
  for (const auto& [text, damage] : damages) {
    SCOPED_TRACE(text);
    CameraOffset offset = Offset(text);
    damage(offset);
    std::string out = "untouched";
    EXPECT_FALSE(offset.GetOffset(out));
    EXPECT_EQ(out, "untouched");
    CameraOffset target = Offset(kRingOffsetShort);
    // Lens subsets are tried on offsets of the first version only. An empty selection there stands
    // for all lenses, so the damaged one is among them.
    if (offset.GetVersion() == tvq::kLegacyOffset) {
      EXPECT_FALSE(offset.GetLensSubsetOffset(target, {}));
    }
    // The setters change the lists but not the stored text, which is still the one read at the
    // start.
    EXPECT_EQ(offset.text(), text);
    EXPECT_EQ(target.text(), kRingOffsetShort);
  }

  // Records hold doubles: a value beyond single precision prints as digits that the check
  // refuses, so it is refused as well; one just within it is written and read back.
  for (const double value : {std::numeric_limits<double>::quiet_NaN(), 1e39, -3.5e38}) {
    tvq::LensOffsets lenses = Lenses(kPairOffsetV1);
    lenses[1].center.x() = value;
    for (const auto format : {tvq::FormatOffsetV1, tvq::FormatOffsetV2, tvq::FormatOffsetV3}) {
      std::string out = "untouched";
      EXPECT_EQ(format(lenses, out), tvq::kOffsetInvalid) << value;
      EXPECT_EQ(out, "untouched");
    }
  }
  tvq::LensOffsets edge = Lenses(kPairOffsetV3);
  edge[1].center.x() = 3.4e38;
  std::string written;
  ASSERT_EQ(tvq::FormatOffsetV3(edge, written), tvq::kOffsetOk);
  EXPECT_FALSE(hqc::OffsetTextFault(written).has_value()) << written;
  EXPECT_FLOAT_EQ(Lenses(written)[1].center.x(), 3.4e38f);

  // Every real field of a block, as the text's own check names it.
  using tvq::offset_text::Block;
  using tvq::offset_text::Layout;
  for (const Layout layout :
       {Layout::kSharedFrame, Layout::kShort, Layout::kLong, Layout::kPolynomial, Layout::kOmni}) {
    Block block;
    block.width = block.height = 100;
    block.fx = block.fy = block.radius = 50;
    const std::vector<Block> sound(3, block);
    // The undamaged blocks are written first. If that succeeds, a later refusal can only come from
    // the one field that was changed.
    ASSERT_TRUE(tvq::offset_text::Write(layout, sound, 1).has_value());
    // The omnidirectional layout stores xi in the place where the others store the radius, so a
    // bad radius would go unnoticed in it.
    double Block::*const own = layout == Layout::kOmni ? &Block::xi : &Block::radius;
    for (double Block::*field : {own, &Block::cx, &Block::aZ}) {
      std::vector<Block> blocks = sound;
      // The last of three blocks is damaged, so a check that looks only at the first lens does not
      // pass.
      blocks[2].*field = 1e39;
      EXPECT_EQ(tvq::offset_text::Write(layout, blocks, 1), std::nullopt)
          << static_cast<int>(layout);
    }
  }
}

TEST(CameraOffset, WritesOnlyTypesThatTheClosingCodeHolds) {
  const struct {
    const char* offset;
    uint32_t camera;
    int lens_type;       // Of every lens; negative keeps those of the text.
    // In the version 1 pair the end is 256 * camera + lens type: 255 and 255 give 65535, and a
    // camera type of 256 would spill into the version. In version 2 it is 2 * 65536 + 256 *
    // camera, so 12 gives 134144, and the lens type has a field of its own that can hold 300. A
    // short ring text ends in the camera type alone, up to 65535.
    const char* ending;  // Empty when refused.
  } cases[] = {
      {kPairOffsetV1, 255, 255, "_6080_3040_65535"},
      {kPairOffsetV1, 256, -1, ""},
      {kPairOffsetV1, 12, 256, ""},
      {kSingleOffsetV1, 0x80000000, -1, ""},
      {kPairOffsetV2, 255, -1, "_6080_3040_41_196352"},
      {kPairOffsetV2, 300, -1, ""},  // Would read as the third version.
      {kPairOffsetV2, 12, 300, "_6080_3040_300_134144"},
      {kPairOffsetV3, 256, -1, ""},
      {kRingOffsetShort, 65535, -1, "_4000_3000_12_65535"},
      {kRingOffsetShort, 65536, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera) + " " + std::to_string(c.lens_type) + " " + c.offset);
    CameraOffset offset = Offset(c.offset);
    // For 0x80000000, a product with 256 in 32 bits would be 0 and would look like a valid camera
    // type, so the range must be tested before the multiplication.
    offset.SetCameraType(c.camera);
    int lenses = 0;
    offset.GetLensCount(lenses);
    if (c.lens_type >= 0) offset.SetLensTypes(std::vector<int>(lenses, c.lens_type));
    std::string text = "untouched";
    EXPECT_EQ(offset.GetOffset(text), *c.ending != '\0');
    EXPECT_THAT(text, testing::EndsWith(*c.ending ? c.ending : "untouched"));
    CameraOffset target;
    if (offset.GetVersion() == tvq::kLegacyOffset) {
      EXPECT_EQ(offset.GetLensSubsetOffset(target, {}), *c.ending != '\0');
    }
  }

  tvq::LensOffsets lenses = Lenses(kPairOffsetV1);
  // The camera type sits in the lens records here, and a bad one in the first record is enough for
  // the tvq writer to refuse.
  lenses[0].cameraType = 256;
  std::string text = "untouched";
  EXPECT_EQ(tvq::FormatOffsetString(lenses, text), -1);
  EXPECT_EQ(text, "untouched");
}

// Splitting cuts the shared picture into one square tile per lens and moves the centre into it: x
// becomes 4560 - 3040 = 1520.
TEST(CameraOffset, SplitsAndSelectsLenses) {
  EXPECT_EQ(Rewritten(Offset(kPairOffsetV1).SplitByLens().at(1)),
            "1_1480.000_1520.000_1520.000_0.000_0.000_0.000_3040_3040_3113");
  // This picture is 20 wide and 40 high, so the lenses lie one above the other and y moves
  // instead: 32 - 20 = 12.
  EXPECT_EQ(Rewritten(Offset("2_9_10_10_0_0_0_9_11_32_0_0_0_20_40_1").SplitByLens().at(1)),
            "1_9.000_11.000_12.000_0.000_0.000_0.000_20_20_1");

  CameraOffset target;
  Offset(kRingOffsetShort).GetLensSubsetOffset(target, {false, false, true});
  EXPECT_EQ(target.text(), "1_1402.000_2003.000_1498.000_-120.000_1.000_178.000_4000_3000_12_7");
  // A selection whose length does not match the number of lenses selects nothing in particular,
  // and the whole text is handed over. The target keeps that text through the refusals below.
  Offset(kRingOffsetLong).GetLensSubsetOffset(target, {false});
  EXPECT_EQ(target.text(), kRingOffsetLong);

  // No lens at all is no offset: both keep their texts.
  const std::pair<const char*, std::vector<bool>> empty_selections[] = {
      {kRingOffsetShort, {false, false, false}},
      {kRingOffsetLong, {false, false, false}},
      {kPairOffsetV1, {false, false}},
      {"", {}},
  };
  for (const auto& [text, selected] : empty_selections) {
    SCOPED_TRACE(text);
    CameraOffset offset = Offset(text);
    EXPECT_FALSE(offset.GetLensSubsetOffset(target, selected));
    EXPECT_EQ(offset.text(), text);
    EXPECT_EQ(target.text(), kRingOffsetLong);
  }
}

// A lens that is not in the lists has no geometry: the one-lens getters leave their outputs, and
// the list forms end before it, also when the count claims more lenses than the lists hold.
TEST(CameraOffset, DerivesNothingForALensThatIsNotThere) {
  // Two by two bytes of value 9: neither the size nor the content can be mistaken for a computed 3
  // x 3 matrix.
  const cv::Mat kUntouched(2, 2, CV_8UC1, cv::Scalar(9));
  const auto untouched = [&](const cv::Mat& m) {
    return m.size() == kUntouched.size() && cv::countNonZero(m != 9) == 0;
  };
  for (const char* text : {kPairOffsetV1, kPairOffsetV2, kPairOffsetV3}) {
    SCOPED_TRACE(text);
    // The lists hold two lenses whatever the count says. With a count of 1000, index 999 is inside
    // the count but far outside the lists, so a bound taken from the count alone would read past
    // their end.
    for (const int lenses : {2, 3, 1000}) {
      CameraOffset offset = Offset(text);
      offset.SetLensCount(lenses);
      for (const int index : {-1, 2, 999, INT_MIN}) {
        SCOPED_TRACE(index);
        cv::Mat rotation = kUntouched.clone(), relative = kUntouched.clone();
        cv::Mat camera = kUntouched.clone();
        offset.GetRotationMatrix(rotation, index);
        offset.GetRelativeRotationMatrix(relative, index);
        offset.GetCameraMatrix(camera, index);
        EXPECT_TRUE(untouched(rotation) && untouched(relative) && untouched(camera));
        float focal = 7, fx = 7, fy = 7;
        offset.GetFocalLength(focal, index);
        offset.GetFocalLengthPair(fx, fy, index);
        EXPECT_EQ(std::tuple(focal, fx, fy), std::tuple(7, 7, 7));
        std::vector<float> distortion{7}, even{7};
        std::vector<double> polynomial{7};
        offset.GetDistortion(distortion, index);
        offset.GetEvenPolynomial(even, index);
        offset.GetPolynomial(polynomial, index);
        EXPECT_THAT(distortion, ElementsAre(7));
        EXPECT_THAT(even, ElementsAre(7));
        EXPECT_THAT(polynomial, ElementsAre(7));
      }
      std::vector<cv::Mat> matrices;
      offset.GetRotationMatrices(matrices);
      EXPECT_EQ(matrices.size(), 2u);
      offset.GetCameraMatrices(matrices);
      EXPECT_EQ(matrices.size(), 2u);
      std::vector<float> focals, fx, fy;
      offset.GetFocalLengths(focals);
      offset.GetFocalLengthPairs(fx, fy);
      EXPECT_EQ(std::tuple(focals.size(), fx.size(), fy.size()), std::tuple(2u, 2u, 2u));
      std::vector<std::vector<float>> lists;
      offset.GetEvenPolynomials(lists);
      EXPECT_EQ(lists.size(), 2u);
      // The printout follows the same bound, and a third lens would announce itself as "Cam2".
      testing::internal::CaptureStdout();
      offset.PrintCameraParams();
      EXPECT_EQ(testing::internal::GetCapturedStdout().find("Cam2"), std::string::npos);
    }
  }
  // Built with the setters, lenses without types or rotations have no focal length or rotation.
  CameraOffset built;
  built.SetLensCount(2);
  built.SetLensCircles({1520, 4560}, {1520, 1520}, {1520, 1480});
  float focal = 7;
  built.GetFocalLength(focal, 1);
  EXPECT_EQ(focal, 7);
  // The list starts with one matrix in it, so an empty result shows that the call cleared it
  // before finding nothing to add.
  std::vector<cv::Mat> matrices{kUntouched};
  built.GetRotationMatrices(matrices);
  EXPECT_TRUE(matrices.empty());
}

TEST(CameraOffset, ScalesPixelValuesUnlessTheAspectChanges) {
  CameraOffset offset = Offset(kPairOffsetV3);
  // Lens 0 goes from 6080 x 3040 to 3040 x 1520, half in both directions. Lens 1 would be 1500
  // high, which changes its aspect, so its pixel values become 0. xi is no pixel value and stays
  // for both.
  offset.SetScaleFromImageSizes({3040, 3040}, {1520, 1500});
  std::vector<float> cx, cy, fx, fy, xi;
  ASSERT_TRUE(offset.GetLensIntrinsics(cx, cy, fx, fy, xi));
  EXPECT_THAT(cx, ElementsAre(1521.635f / 2, 0));
  EXPECT_THAT(fy, ElementsAre(2323.284f / 2, 0));
  EXPECT_THAT(xi, ElementsAre(1.728586f, 1.728586f));
  cv::Mat k;
  offset.GetCameraMatrix(k, 0);
  EXPECT_THAT(ToEigen(k),
              IsNear(Matrix3d{{1161.6855, 0, 760.8175}, {0, 1161.642, 758.95}, {0, 0, 1}}, 1e-3));
  EXPECT_FALSE(Offset(kPairOffsetV2).GetLensIntrinsics(cx, cy, fx, fy, xi));
}

TEST(CameraOffset, ScalesAnOffsetBuiltWithTheSettersAsOneReadFromText) {
  CameraOffset built;
  built.SetLensCount(2);
  built.SetImageSizes({6080, 6080}, {3040, 3040});
  built.SetLensCircles({1520, 4560}, {1520, 1520}, {1520, 1480});
  // The setters and the reader must leave the same state behind for scaling to work from. Every
  // value is halved, for example 4560 to 2280 and 1480 to 740, and the list getter and the
  // one-lens getter must agree on it.
  for (CameraOffset offset :
       {built, Offset("2_1520_1520_1520_0_0_0_1480_4560_1520_0_0_0_6080_3040_3113")}) {
    offset.SetScaleFromImageSizes({3040, 3040}, {1520, 1520});
    std::vector<float> cx, cy, radius;
    ASSERT_TRUE(offset.GetLensCircles(cx, cy, radius));
    EXPECT_THAT(cx, ElementsAre(760, 2280));
    EXPECT_THAT(cy, ElementsAre(760, 760));
    EXPECT_THAT(radius, ElementsAre(760, 740));
    float x = 0, y = 0, r = 0;
    ASSERT_TRUE(offset.GetLensCircle(x, y, r, 1));
    EXPECT_EQ(std::tuple(x, y, r), std::tuple(2280, 760, 740));
  }
}

TEST(CameraOffset, ScalesNoLensWhosePictureHasNoArea) {
  // Built with the setters, a picture of 0 by 0 pixels "keeps" any aspect, and 0 by 3040 one of 0
  // by 1520; neither has a width to divide by, so the lens gets the zeros of a changed aspect.
  CameraOffset offset;
  offset.SetLensCount(3);
  offset.SetImageSizes({0, 0, 6080}, {0, 3040, 3040});
  offset.SetLensCircles({10, 10, 1520}, {10, 10, 1520}, {5, 5, 1520});
  // The third lens is sound and is halved, which shows that the zeros of the first two do not
  // spread to it.
  offset.SetScaleFromImageSizes({3040, 0, 3040}, {1520, 1520, 1520});
  std::vector<float> cx, cy, radius;
  ASSERT_TRUE(offset.GetLensCircles(cx, cy, radius));
  EXPECT_THAT(cx, ElementsAre(0, 0, 760));
  EXPECT_THAT(radius, ElementsAre(0, 0, 760));
}

TEST(CameraOffset, CircleAndFocalLengthAgreeWithTheCameraModel) {
  for (const char* text : {kPairOffsetV1, kPairOffsetV2, kPairOffsetV3}) {
    SCOPED_TRACE(text);
    const tvq::LensOffset lens = Lenses(text)[0];
    float cx = 0, cy = 0, radius = 0, focal = 0;
    Offset(text).GetLensCircle(cx, cy, radius, 0);
    Offset(text).GetFocalLength(focal, 0);
    // Lens type 41 sees 200 degrees, so rays 100 degrees off the axis land on the rim. Azimuths 45
    // and 225 are opposite each other, and half the distance between them is the radius, wherever
    // the centre lies.
    const Vector2d diameter = PixelOf(lens, Ray(100, 45)) - PixelOf(lens, Ray(100, 225));
    EXPECT_NEAR(radius, diameter.norm() / 2, 0.01);
    // Where the two focal lengths differ, the single value is their geometric mean.
    EXPECT_NEAR(focal, std::sqrt(lens.fx * lens.fy), 0.001);
  }
  float fx = 0, fy = 0;
  Offset(kPairOffsetV2).GetFocalLengthPair(fx, fy, 0);
  // For one lens type the focal length grows in proportion to the radius, so the version 1 value
  // for 1480 pixels is scaled to 1478.387.
  EXPECT_NEAR(fy, Lenses(kPairOffsetV1)[0].fx * 1478.387 / 1480, 0.001);
}

TEST(CameraOffset, RotationsMatchScipy) {
  // Capital letters make SciPy turn about the axes as they move, and 90 degrees are added to the
  // angle about Y. The transposed matrix is printed row by row, which is the column order that
  // Eigen's constructor reads.
  const std::vector<double> expected = ParseNumbers(RunPython(R"(
from scipy.spatial.transform import Rotation
print(*Rotation.from_euler("YZX", [1 + 90, -120, 178], degrees=True).as_matrix().T.flat))"));
  const Matrix3d lens(expected.data());
  EXPECT_THAT(Lenses(kRingOffsetLong)[2].rotation, IsNear(lens, 1e-12));

  CameraOffset offset = Offset(kRingOffsetLong);
  std::vector<cv::Mat> absolute, relative;
  offset.GetRotationMatrices(absolute);
  offset.GetRelativeRotationMatrices(relative);
  EXPECT_THAT(ToEigen(absolute[2]), IsNear(lens, 1e-5));
  // A relative rotation is applied after that of lens 0, so the product must give the lens's own
  // rotation again.
  EXPECT_THAT(ToEigen(relative[2] * absolute[0]), IsNear(lens, 1e-5));

  cv::Matx33f turn = cv::Matx33f::eye();
  // Each call multiplies its turn onto the right of the matrix in place, so the order Y, Z, X
  // matters. 375 degrees must act as 15.
  hqc::Mat3RotateY(130, turn.val);
  hqc::Mat3RotateZ(-40, turn.val);
  hqc::Mat3RotateX(375, turn.val);
  const Matrix3d exact = TurnMatrix(130, Vector3d::UnitY()) * TurnMatrix(-40, Vector3d::UnitZ()) *
                         TurnMatrix(15, Vector3d::UnitX());
  EXPECT_THAT(ToEigen(cv::Mat(turn)), IsNear(exact, 1e-6));
  // The arguments are the angles about X, Y and Z, although the turns are composed in the order Y,
  // Z, X. The result is multiplied onto the right of each lens's rotation.
  offset.RotateOffset(15, 130, -40);
  offset.GetRotationMatrices(absolute);
  EXPECT_THAT(ToEigen(absolute[2]), IsNear(Matrix3d(lens * exact), 1e-5));
}

TEST(CameraOffset, GivesTheDistortionInEachForm) {
  // Version 3 has no such polynomial, so the list passed in must come back as it was.
  std::vector<std::vector<double>> curves = {{7}};
  Offset(kPairOffsetV3).GetPolynomials(curves);
  EXPECT_THAT(curves, ElementsAre(ElementsAre(7)));
  Offset(kSingleOffsetV2).GetPolynomials(curves);
  // The text's coefficients are for radians, these for degrees, with the linear term kept at 1:
  // -0.12 * pi / 180 = -2.094395e-3, and the next ones take the square and the cube of pi / 180.
  EXPECT_THAT(curves.at(0),
              Pointwise(DoubleNear(1e-9), {0.0, 1.0, -2.094395e-3, 8.83390e-5, -7.86853e-7}));

  // NumPy fits the powers 2, 4, 6 and 8 to the part of the curve beyond the leading 1, sampled
  // from 0 to 75 degrees. The stop of 75.01 lets 75 itself be included.
  const std::vector<double> expected = ParseNumbers(RunPython(R"(
import numpy as np
t = np.radians(np.arange(0, 75.01, 0.05))
a = np.linalg.lstsq(t[:, None] ** [2, 4, 6, 8], -.12 * t + .29 * t**2 - .148 * t**3, rcond=None)[0]
print(1, *a))"));
  std::vector<float> even;
  Offset(kSingleOffsetV2).GetEvenPolynomial(even, 0);
  EXPECT_THAT(even, Pointwise(FloatNear(1e-3), expected));
  // This curve is even already, so the fit has to return it: 0.25 for the square and nothing for
  // the higher powers.
  hqc::FitEvenDistortionCoarse({1, 0, 0.25f, 0}, even, 200);
  EXPECT_THAT(even, Pointwise(FloatNear(1e-6), {1.f, 0.25f, 0.f, 0.f, 0.f}));
}

TEST(CameraOffset, MasksCoverTheImageCircles) {
  cv::Mat mask;
  // The returned value is the share of the radius that the mask covers: 0.7 of 100 pixels, hence a
  // disc of radius 70. Covered pixels hold 1, so their sum is the area.
  EXPECT_EQ(Offset("1_100_150_100_0_0_0_300_200_1").GetLensMask(mask), 0.7f);
  EXPECT_EQ(mask.size(), cv::Size(300, 200));
  EXPECT_NEAR(cv::sum(mask)[0], kPi * 70 * 70, 50);

  const CameraOffset pair = Offset("2_50_50_50_0_0_0_40_150_50_0_0_0_200_100_1");
  EXPECT_EQ(pair.GetLensMask(mask), 1);
  EXPECT_NEAR(cv::sum(mask)[0], kPi * (50 * 50 + 40 * 40), 80);
  pair.GetSingleLensMask(mask, 1);
  // Lens 1 has its centre at x 150 and a radius of 40, so its disc starts near 110. The range ends
  // before column 111, the first that must be set in the middle row.
  EXPECT_EQ(cv::countNonZero(mask.colRange(0, 111)), 0);
  EXPECT_EQ(mask.at<uint8_t>(50, 111), 1);
}

TEST(CameraOffset, PrintsItsParameters) {
  testing::internal::CaptureStdout();
  Offset(kSingleOffsetV2).PrintCameraParams();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed, testing::StartsWith("Cam0\nK:\n["));
  // The text is matched to the letter, including the carriage return after "distortion:" and the
  // missing space in "+-0.148", so even a change of spacing fails here.
  EXPECT_THAT(printed,
              HasSubstr("R:\n[1, 0, 0;\n 0, 1, 0;\n 0, 0, 1]\n\ndistortion:\r\nradius = "
                        "theta*(1 + -0.12 * theta + 0.29 * theta^2 +-0.148 * theta^3)\n\n"));
}

}  // namespace
}  // namespace lens_test
