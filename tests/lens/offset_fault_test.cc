/*
 * Checks the sentences that explain why an offset text, or a picture size used with it, is
 * refused. A table of broken texts fixes the wording, and TakenByTheRules restates the rules
 * independently so that thousands of randomly edited texts can be judged by both. OffsetTextFault
 * and CameraOffset::CheckOffsetString must agree on each text. The last two tests cover the
 * further demands of the blenders and the smallest image circle.
 */
#include "lens/offset/offset_fault.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>

#include "helpers.h"

namespace lens_test {
namespace {

using hqc::CameraOffset;

// The tails shared by the messages for malformed fields. They start with the comma because the
// field's name and its text come before them.
constexpr char kWhole[] = ", but it must be a whole number from -2147483648 to 2147483647";
constexpr char kFinite[] = ", but it must be a finite decimal number of at most 3.4e38 either way";

TEST(OffsetFault, NamesTheFieldAndTheRuleItBreaks) {
  // Lens 1's block starts at field 7 in the pair of version 1, at 17 in version 2 and at 20 in
  // version 3; the rings' lens 1 at field 10 (short) and 13 (long).
  const struct {
    // WithField counts fields from 0, the lens count, and -1 is the last one, the version code.
    std::string text;
    // A malformed field is quoted as it was written, such as 1e999. A field that parses but gives
    // no size is printed from its number, so a radius of \"0\" appears as 0.000.
    std::string reason;
  } cases[] = {
      {"", "it is empty"},
      {"x",
       "it holds 'x', but an offset is only numbers (digits, '.', '-' and 'e') between "
       "underscores"},
      {WithField(kPairOffsetV1, 2, "1520\xb5"),
       "it holds the byte 0xB5, but an offset is only "
       "numbers (digits, '.', '-' and 'e') between "
       "underscores"},
      {"2_", std::string("its last field, the version code, is empty") + kWhole},
      {WithField(kPairOffsetV1, 0, "9"),
       "its first field, the lens count, is 9, but it must be a whole number from 1 to 8"},
      {WithField(kPairOffsetV1, 0, "2.0"),
       "its first field, the lens count, is 2.0, but it must be a whole number from 1 to 8"},
      {WithField(kPairOffsetV1, 0, ""),
       "its first field, the lens count, is empty, but it must be a whole number from 1 to 8"},
      {WithField(kPairOffsetV1, -1, "99999"),
       "its last field, the version code, is 99999, which names none of the versions 1, 2 and 3"},
      {WithField(kPairOffsetV1, -1, "3113.5"),
       std::string("its last field, the version code, is 3113.5") + kWhole},
      {"2_1480_1520_1520_0.000_0.000_180.000_1480_4560_1520_0_0_6080_3040_3113",
       "it has 15 fields, which no layout of 2 lenses in this version has"},
      {"1_3113", "it has 2 fields, which no layout of 1 lens in this version has"},
      {WithField(kPairOffsetV1, 1, ""), std::string("lens 0's radius R is empty") + kFinite},
      {WithField(kPairOffsetV1, 8, "-"), std::string("lens 1's centre cx is -") + kFinite},
      {WithField(kPairOffsetV1, 4, "e"), std::string("lens 0's angle aZ is e") + kFinite},
      {WithField(kPairOffsetV1, 11, "1e999"), std::string("lens 1's angle aY is 1e999") + kFinite},
      {WithField(kPairOffsetV1, 7, "1480.0.0"),
       std::string("lens 1's radius R is 1480.0.0") + kFinite},
      {WithField(kPairOffsetV1, 5, "1e39"), std::string("lens 0's angle aY is 1e39") + kFinite},
      {WithField(kPairOffsetV1, 13, "6080.5"),
       std::string("the picture's width w is 6080.5") + kWhole},
      {WithField(kPairOffsetV1, 14, "2147483648"),
       std::string("the picture's height h is 2147483648") + kWhole},
      {WithField(kPairOffsetV2, 11, "e"), std::string("lens 0's coefficient k1 is e") + kFinite},
      {WithField(kPairOffsetV2, 32, "41.0"), std::string("lens 1's lens type is 41.0") + kWhole},
      {WithField(kPairOffsetV3, 1, "-"),
       std::string("lens 0's mirror parameter xi is -") + kFinite},
      {WithField(kPairOffsetV3, 35, ""), std::string("lens 1's distortion d4 is empty") + kFinite},
      {WithField(kRingOffsetShort, 17, "3000.5"),
       std::string("lens 1's picture's height h is 3000.5") + kWhole},
      {WithField(kRingOffsetLong, 24, "1e999"),
       std::string("lens 1's translation t2 is 1e999") + kFinite},
      // Numbers that give an image circle or a picture no size.
      {WithField(kPairOffsetV1, 1, "0"),
       "lens 0's radius R is 0.000, but the radius of an image circle must be above 0"},
      {WithField(kPairOffsetV1, 7, "-1479.385"),
       "lens 1's radius R is -1479.385, but the radius of an image circle must be above 0"},
      {WithField(kPairOffsetV1, 13, "0"),
       "the picture's size w x h is 0 x 3040, but a width and a height must be above 0"},
      {WithField(kRingOffsetShort, 17, "-1"),
       "lens 1's picture's size w x h is 4000 x -1, but a width and a height must be above 0"},
      {WithField(kPairOffsetV3, 21, "0"),
       "lens 1's focal lengths fx and fy are 0.000 and 2325.487, but both must be above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A text that is wrongly accepted gives \"taken\", so the failure shows up as a plain
    // difference of strings.
    EXPECT_EQ(hqc::OffsetTextFault(c.text).value_or("taken"), c.reason);
    EXPECT_EQ(CameraOffset::CheckOffsetString(c.text), -1);
  }
  for (const std::string& text : kAllOffsets) {
    EXPECT_EQ(hqc::OffsetTextFault(text), std::nullopt) << text;
  }
}

// The offset check as it stands, written out from the text's rules: the characters, at most one
// point in a field and none in the lens count, one to eight lenses, a version and a field count of
// one of the layouts, every field whole a number of its kind, and pictures and image circles of
// some size.
bool TakenByTheRules(const std::string& text) {
  if (text.find_first_not_of("0123456789_.-e") != std::string::npos) return false;
  // Starts with one empty field, so \"\" has one field and \"2_\" has two, the last of them empty,
  // which the number checks below then refuse.
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (c == '_') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  const auto points = [](const std::string& f) { return std::count(f.begin(), f.end(), '.'); };
  if (points(fields.front()) > 0) return false;
  for (const std::string& field : fields) {
    // Looks at every field before any is read as a number, so two points are refused wherever they
    // stand.
    if (points(field) > 1) return false;
  }
  const auto whole = [](const std::string& field, long long& value) {
    if (field.empty() || field.find_first_not_of("-0123456789") != std::string::npos) return false;
    // A minus may stand only at the front and not alone: this drops \"1-1\", \"--1\" and \"-\".
    if (field.find('-', 1) != std::string::npos || field == "-") return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good field.
    errno = 0;
    value = std::strtoll(field.c_str(), nullptr, 10);
    // The value is read as a long long, so 2147483648 arrives intact and is refused here by its
    // range.
    return errno == 0 && value >= INT_MIN && value <= INT_MAX;
  };
  const auto finite = [](const std::string& field, double& value) {
    if (field.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(field.c_str(), &end);
    // The whole field has to be used up, which drops \"1e\" and \"e5\". errno catches 1e999, too
    // large for a double, and the cast catches 1e39, which a double holds but a float does not.
    return end == field.c_str() + field.size() && errno == 0 &&
           std::isfinite(static_cast<float>(value));
  };
  long long n = 0, code = 0;
  if (!whole(fields.front(), n) || n < 1 || n > 8 || !whole(fields.back(), code)) return false;
  // The version sits above the low 16 bits of the code: 134144 >> 16 = 2 and 197376 >> 16 = 3. The
  // first version has 0 there, as in 3113, and 99999 gives 1, which matches no layout below.
  const long long total = fields.size(), version = code >> 16;
  // Per lens: the fields of the block that hold integers, and where w, h, R, fx and fy stand.
  int block = 0, w = -1, h = -1, radius = 0, fx = -1, fy = -1;
  std::vector<int> integers;
  // One or two lenses of the first version share a picture, so after the count and the blocks come
  // w, h and the code: 1 + 6 * n + 3 fields, 16 for a pair. The other layouts keep w and h in each
  // block and close with the code alone.
  if (version == 0 && n <= 2 && total == 6 * n + 4) {
    block = 6;
  } else if (version == 0 && n >= 3 && total == 12 * n + 2) {
    block = 12, w = 6, h = 7, integers = {6, 7, 8};
  } else if (version == 0 && n >= 3 && total == 9 * n + 2) {
    block = 9, w = 6, h = 7, integers = {6, 7, 8};
  } else if (version == 2 && total == 16 * n + 2) {
    block = 16, w = 13, h = 14, integers = {13, 14, 15};
  } else if (version == 3 && total == 19 * n + 2) {
    // This block has focal lengths where the others start with a radius, so the radius test is
    // switched off with -1 and the one for fx and fy switched on.
    block = 19, w = 16, h = 17, radius = -1, fx = 1, fy = 2, integers = {16, 17, 18};
  } else {
    return false;
  }
  for (int lens = 0; lens < n; ++lens) {
    std::vector<double> values(block);
    for (int i = 0; i < block; ++i) {
      // The 1 skips the lens count: in a pair of the first version, lens 1's second value is field
      // 1 + 6 + 1 = 8.
      const std::string& field = fields[1 + lens * block + i];
      long long integer = 0;
      if (std::ranges::count(integers, i) > 0) {
        if (!whole(field, integer)) return false;
        values[i] = static_cast<double>(integer);
      } else if (!finite(field, values[i])) {
        return false;
      }
    }
    long long width = 0, height = 0;
    if (w < 0) {  // the shared picture of the closing fields
      if (!whole(fields[total - 3], width) || !whole(fields[total - 2], height)) return false;
    } else {
      width = static_cast<long long>(values[w]), height = static_cast<long long>(values[h]);
    }
    if (width <= 0 || height <= 0) return false;
    // The radius only has to be above 0 here; how small a circle may become in a given picture is
    // a separate matter, tested at the end.
    if (radius >= 0 && !(values[radius] > 0)) return false;
    if (fx >= 0 && !(values[fx] > 0 && values[fy] > 0)) return false;
  }
  return true;
}

TEST(OffsetFault, RefusesExactlyWhatTheOffsetCheckRefused) {
  // Besides malformed numbers, 131072 and 196608 are 2 << 16 and 3 << 16, which name versions 2
  // and 3 when they land in the last field, and \"1_1\" adds a field and so shifts the count.
  const char* const kValues[] = {"",    "-",   "e",      "1e999",      "1480.0.0",   "2.0",
                                 "0",   "-1",  "1e39",   "1e-30",      "08",         ".5",
                                 "5.",  "-0",  "1e5",    "2147483647", "2147483648", "-.5",
                                 "3",   "9",   "131072", "196608",     "3113.5",     "1.5e+3",
                                 "12.", "1_1", "--1",    "1-1",        "e5",         "6080"};
  // A fixed seed, and an engine whose sequence the C++ standard lays down, so a failing text comes
  // back on the next run.
  std::mt19937 random(7);
  int taken = 0, refused = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string text = kAllOffsets[i % kAllOffsets.size()];
    // The first round takes the valid offsets as they are; only later rounds edit them.
    if (i >= std::ssize(kAllOffsets)) {
      for (int edits = 1 + random() % 2; edits > 0; --edits) {
        // Counted anew for each edit, because \"1_1\" may have added a field in the one before.
        const int field = random() % Split(text, '_').size();
        text = WithField(text, field, kValues[random() % std::size(kValues)]);
      }
      // About one text in twenty is cut at a random place, down to nothing at all.
      if (random() % 20 == 0) text.resize(random() % text.size());
    }
    SCOPED_TRACE(text);
    const bool expected = TakenByTheRules(text);
    ASSERT_EQ(!hqc::OffsetTextFault(text).has_value(), expected);
    ASSERT_EQ(CameraOffset::CheckOffsetString(text) == 0, expected);
    ++(expected ? taken : refused);
  }
  // Both sides of the rule are reached often.
  EXPECT_GT(taken, 1000);
  // If nearly all texts fell on one side, agreement would prove little.
  EXPECT_GT(refused, 1000);
}

TEST(OffsetFault, BlendersTakeTwoLensesOfKnownTypes) {
  const struct {
    std::string text;
    // The prefix tells the two stages apart: \"is refused\" for a text that breaks the offset's
    // own rules, \"does not fit\" for a valid one with the wrong number of lenses or an unknown
    // type.
    const char* reason;
  } cases[] = {
      {"", "the offset is refused: it is empty"},
      {WithField(kPairOffsetV1, 1, "0"),
       "the offset is refused: lens 0's radius R is 0.000, but the radius of an image circle must "
       "be above 0"},
      {kSingleOffsetV1,
       "the offset does not fit: it describes 1 lens, and the blenders stitch two"},
      {kRingOffsetLong,
       "the offset does not fit: it describes 3 lenses, and the blenders stitch two"},
      // The low byte of the closing code is the type of both lenses; 127 has no row in the tables.
      {WithField(kPairOffsetV1, -1, "3199"),
       "the offset does not fit: lens 0 is of lens type 127, which the lens tables do not know"},
      {WithField(kPairOffsetV2, 32, "0"),
       "the offset does not fit: lens 1 is of lens type 0, which the lens tables do not know"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hqc::BlenderOffsetFault(c.text).value_or("taken"), c.reason);
  }
  for (const char* text : {kPairOffsetV1, kPairOffsetV2, kPairOffsetV3}) {
    EXPECT_EQ(hqc::BlenderOffsetFault(text), std::nullopt) << text;
  }
}

TEST(OffsetFault, ImageCirclesMustKeepAPixel) {
  // 1480 pixels of 6080 x 3040 in a picture of 4 x 2: by the height, 1480 * 2 / 3040 pixels.
  const std::vector<float> pair = {1480, 1480};
  EXPECT_EQ(hqc::ImageCircleFault(pair, 6080, 3040, 4, 2).value_or("taken"),
            "the picture is 4 x 2, in which lens 0's image circle has a radius of 0.974 pixels, "
            "but an image circle must keep a radius of at least a pixel");
  // In 6 x 3 the same circle keeps 1480 * 3 / 3040 = 1.46 pixels.
  EXPECT_EQ(hqc::ImageCircleFault(pair, 6080, 3040, 6, 3), std::nullopt);
  EXPECT_NE(hqc::ImageCircleFault(pair, 6080, 3040, 0, 0), std::nullopt);
  // A radius of exactly a pixel is enough; `lens` looks at that lens alone.
  const std::vector<float> radii = {2, 1};
  // Lens 0 shrinks from 2 to 2 * 2 / 4 = 1 pixel and passes, although lens 1 in the same list
  // would not.
  EXPECT_EQ(hqc::ImageCircleFault(radii, 4, 4, 2, 2, 0), std::nullopt);
  EXPECT_EQ(hqc::ImageCircleFault(radii, 4, 4, 2, 2, 1).value_or("taken"),
            "the picture is 2 x 2, in which lens 1's image circle has a radius of 0.500 pixels, "
            "but an image circle must keep a radius of at least a pixel");
  // The smaller of the two ratios scales the circle.
  const std::vector<float> one = {1};
  // The ratios are 8 / 4 = 2 and 4 / 4 = 1, so the radius stays 1. With a height of 3 the smaller
  // ratio is 0.75, which is too little.
  EXPECT_EQ(hqc::ImageCircleFault(one, 4, 4, 8, 4), std::nullopt);
  EXPECT_NE(hqc::ImageCircleFault(one, 4, 4, 8, 3), std::nullopt);
  // A calibration without a picture, and a lens that has no radius, measure nothing.
  EXPECT_EQ(hqc::ImageCircleFault(pair, 0, 3040, 6, 3).value_or("taken"),
            "the offset's picture is 0.000 x 3040.000, but a width and a height must be above 0");
  // `<= 0` alone would let NaN and infinity through, so each is tried as width and as height.
  for (const double calibrated : {-6080.0, double{NAN}, double{INFINITY}}) {
    EXPECT_NE(hqc::ImageCircleFault(pair, calibrated, 3040, 6, 3), std::nullopt) << calibrated;
    EXPECT_NE(hqc::ImageCircleFault(pair, 6080, calibrated, 6, 3), std::nullopt) << calibrated;
  }
  EXPECT_EQ(hqc::ImageCircleFault(pair, 6080, 3040, 6, 3, 2).value_or("taken"),
            "the offset has no image circle for lens 2");
  // A negative index that is passed explicitly is refused too; it does not mean all lenses.
  EXPECT_NE(hqc::ImageCircleFault(pair, 6080, 3040, 6, 3, -2), std::nullopt);
  EXPECT_NE(hqc::ImageCircleFault({}, 6080, 3040, 6, 3, 0), std::nullopt);
  // With no lens named, an empty list leaves nothing to measure and so has no fault, whereas
  // asking for lens 0 of it is one.
  EXPECT_EQ(hqc::ImageCircleFault({}, 6080, 3040, 6, 3), std::nullopt);
  EXPECT_EQ(hqc::ImageCircleFault(pair, 6080, 3040, 6, 3, 1), std::nullopt);
}

}  // namespace
}  // namespace lens_test
