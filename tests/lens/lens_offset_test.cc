/*
 * Checks the reading and writing of offset texts and of the binary record. A text goes through
 * Lenses into records and Formatted turns records back into text, so a layout can be compared with
 * itself after the round trip. A failed parse must leave the records as they were, and a failed
 * write its output string. Several tests compare strings instead of numbers, because the digits
 * themselves have to be kept.
 */
#include "lens/offset/lens_offset.h"

#include "geometry/byte_archive.h"
#include "helpers.h"
#include "lens/offset/lens_offset_edit.h"
#include "lens/offset/offset_text.h"

namespace lens_test {
namespace {

using testing::ElementsAre;

std::string Formatted(const tvq::LensOffsets& lenses) {
  std::string text;
  EXPECT_EQ(tvq::FormatOffsetString(lenses, text), 0);
  return text;
}

TEST(SplitString, TheTwoDifferInAnEmptyLastPiece) {
  std::vector<std::string> pieces;
  // Any character of the second argument separates, and the empty piece after the last comma is
  // kept.
  hqc::SplitString("a__b,", "_,", pieces);
  EXPECT_THAT(pieces, ElementsAre("a", "", "b", ""));
  // This splitter appends to pieces, which still holds the first four, and drops an empty last
  // piece: _c_ adds an empty piece and c, and an empty text adds nothing.
  tvq::SplitString("_c_", "_", pieces);
  tvq::SplitString("", "_", pieces);
  EXPECT_THAT(pieces, ElementsAre("a", "", "b", "", "", "c"));
}

TEST(LensOffset, BadTextsGetTheirCodeAndLeaveTheRecords) {
  const std::pair<std::string, int> cases[] = {
      {"", -1},
      {"_", 1},
      {"0_1_2", 1},
      {"0_65536", -1},
      {WithField(kSingleOffsetV1, -1, "-1"), -1},
      {WithField(kSingleOffsetV1, 0, "2"), 3},
      {WithField(kSingleOffsetV1, 0, "-1"), -1},
      {WithField(kRingOffsetLong, 0, "5"), -1},
      {WithField(kPairOffsetV3, 0, "1"), -1},
      {"2000000000_7", -1},
      // Sixteen times this count wraps round to 16 in 32 bits.
      {WithField(kSingleOffsetV2, 0, "268435457"), -1},
  };
  for (const auto& [text, code] : cases) {
    // The records start out filled, so a parse that fails half way after overwriting something
    // shows in the text written from them.
    tvq::LensOffsets lenses = Lenses(kSingleOffsetV3);
    EXPECT_EQ(tvq::ParseOffsetString(text, lenses), code) << text;
    EXPECT_EQ(Formatted(lenses), kSingleOffsetV3);
  }
}

TEST(LensOffset, AcceptsWhatTheVisionReaderRejects) {
  std::string nine = "9_";
  // Nine fields per lens, followed by one camera type for them all. 4e3 has to be read as the
  // whole number 4000.
  for (int i = 0; i < 9; ++i) nine += "1_2_3_4_5_6_4e3_8_300_";
  const tvq::LensOffsets lenses = Lenses(nine + "1000_");
  ASSERT_EQ(lenses.size(), 9);
  EXPECT_EQ(std::tuple(lenses[8].width, lenses[8].lensType, lenses[8].cameraType),
            std::tuple(4000, 300, 1000));
}

TEST(LensOffset, EachLensOfAPairGetsItsOwnHalf) {
  for (const char* text : {kPairOffsetV1, kPairOffsetV2, kPairOffsetV3}) {
    const tvq::LensOffset lens = Lenses(text).at(1);
    EXPECT_EQ(std::tuple(lens.width, lens.height, lens.lensType, lens.cameraType),
              std::tuple(3040, 3040, 41, 12));
    // An x still counted across two halves side by side would be near 4560.
    EXPECT_THAT(lens.center, IsNear(Vector2d(1520, 1520), 7));
  }
  tvq::LensOffsets lenses = Lenses(WithField(kPairOffsetV1, -1, "1321"));
  EXPECT_EQ(std::pair(lenses[0].mirrorFlag, lenses[1].mirrorFlag), std::pair(1, 0));
  // The records are reused with mirrorFlag set in the first, so this shows that parsing clears it.
  tvq::ParseOffsetString(kPairOffsetV1, lenses);
  EXPECT_EQ(lenses[0].mirrorFlag, 0);
}

TEST(LensOffset, EveryLayoutSurvivesWriting) {
  for (const std::string& text : kAllOffsets) {
    SCOPED_TRACE(text);
    const tvq::LensOffsets before = Lenses(text);
    const std::string written = Formatted(before);
    const tvq::LensOffsets after = Lenses(written);
    // The written text may use an older layout than the one read, so the last field and the parsed
    // values are compared, not the whole texts.
    EXPECT_EQ(Numbers(written).back(), Numbers(text).back());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_THAT(tvq::OffsetToCameraParams(after[i]),
                  IsNear(tvq::OffsetToCameraParams(before[i]), 0.002));
      EXPECT_THAT(after[i].rotation, IsNear(before[i].rotation, 1e-9));
      EXPECT_EQ(after[i].translation, before[i].translation);
    }
  }
}

// Offsets are compared as text, so an unchanged one must keep it: a rounding error just below zero
// is no reason to write -0.000.
TEST(LensOffset, AZeroKeepsItsTextThroughReadingAndTurning) {
  EXPECT_EQ(Formatted(Lenses(kRingOffsetLong)), kRingOffsetLong);

  constexpr char kUpright[] = "1_1520.000_1520.000_1520.000_0.000_0.000_0.000_3040_3040_3113";
  for (const char* text : {kUpright, kSingleOffsetV1, kSingleOffsetV2}) {
    SCOPED_TRACE(text);
    std::string turned = text;
    // Input and output are the same string, so the function must cope with that. Four quarter
    // turns add up to none, and the text has to return digit for digit.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(tvq::RotateOffsetString(turned, turned, 90, false), 0);
    EXPECT_EQ(turned, text);
  }

  // The vision library's writer, at each number of decimals.
  hqc::CameraOffset offset = Offset(
      WithField(WithField(WithField(kSingleOffsetV3, 6, "-0.0004"), 9, "-4e-7"), 16, "-4e-9"));
  std::string text;
  ASSERT_TRUE(offset.GetOffset(text));
  // Each tiny negative value must print as a plain zero. Field 9 is not replaced here because its
  // original text is already the expected one.
  EXPECT_EQ(text, WithField(WithField(kSingleOffsetV3, 6, "0.000"), 16, "0.00000000"));
}

TEST(LensOffset, WritesTheOldestVersionThatFits) {
  tvq::LensOffsets lenses = Lenses(kSingleOffsetV1);
  EXPECT_EQ(Formatted(lenses), kSingleOffsetV1);
  std::string text;
  tvq::FormatOffsetV2(lenses, text);
  // A text in the second layout returns to the first when nothing needs the longer form: the
  // choice follows the values, not the layout that was read.
  EXPECT_EQ(Formatted(Lenses(text)), kSingleOffsetV1);
  // Moves one distortion value by 1e-6, enough that the first layout can no longer carry the lens.
  lenses[0].distortion[2] += 1e-6;
  EXPECT_THAT(Formatted(lenses), testing::EndsWith("_4000_3000_58_131840"));
  EXPECT_EQ(Formatted(Lenses(WithField(kSingleOffsetV2, 10, "0.5"))), kSingleOffsetV2);

  text = "untouched";
  lenses[0].modelType = tvq::kPinholeModel;
  EXPECT_EQ(tvq::FormatOffsetString(lenses, text), -1);
  EXPECT_EQ(tvq::FormatOffsetString({}, text), -1);
  EXPECT_EQ(text, "untouched");
}

TEST(LensOffset, ArchiveEqualsAHandPackedRecord) {
  // The leading < means little-endian without padding, so the record is 256 bytes with no
  // alignment gaps. The five doubles are preceded by their count, and the matrix by 3 and 3.
  const std::string packed = RunPython(R"(
import struct, sys
sys.stdout.buffer.write(struct.pack(
    "<qqdd q5d dd ii qqii d i qq9d 3d i", 2, 1, 2011, 1491, 5, .25, -.125, -.5, .000125, -.00025,
    4500, 4502, 58, 3, 2, 1, 4000, 3000, 1.5, 1, 3, 3, *range(1, 10), 10, 11, 12, 3)))");
  tvq::LensOffset lens = Lenses(kSingleOffsetV3)[0];
  lens.mirrorFlag = 1;
  // Not a rotation, but nine different values: the bytes hold them as 1 to 9, row by row, where a
  // transposed order would start 1, 4, 7.
  lens.rotation << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  lens.translation = {10, 11, 12};
  const auto bytes_of = [](const tvq::LensOffset& record) {
    tvq::ByteArchiveWriter writer;
    const std::vector<char>& bytes = WriteLensOffset(writer, record).bytes();
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(bytes_of(lens), packed);

  tvq::ByteArchiveReader reader({packed.begin(), packed.end()});
  tvq::LensOffset read;
  ReadLensOffset(reader, read);
  // Writing the record that was read and comparing bytes covers the archived fields without
  // listing them.
  EXPECT_EQ(bytes_of(read), packed);
}

}  // namespace
}  // namespace lens_test
