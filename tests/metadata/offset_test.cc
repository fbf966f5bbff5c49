/*
 * Checks the text form of lens offsets, numbers joined by underscores, and the two binary legacy
 * records from which the same text is made. A text holds the count of lenses, six numbers for
 * each, two trailing values and, if there is one, a lens type. The tests cover reading, printing,
 * reading back what was printed, and refusal of what could not be read back. kTwoLenses joins the
 * two halves: LegacyHead packs its numbers, and the legacy serializers have to print them as
 * exactly that text.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <random>

#include "helpers.h"
#include "metadata/offset_serializer.h"
#include "metadata/serializer/legacy_serializers.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace extra_info {
namespace {

using namespace std::string_literals;

// The count 2, then 2 * 6 numbers, the trailing 3040 and 1520 and the lens type 2, which makes 6 *
// 2 + 4 = 16 parts.
constexpr char kTwoLenses[] =
    "2_1.000_-0.170_3.500_4.000_5.000_6.000_7.000_8.000_9.000_10.000_11.000_12.001_3040_1520_2";

std::string Printed(const LensOffsetV1& offset, int precision) {
  std::string text;
  return OffsetSerializer::Serialize(text, offset, precision);
}

TEST(OffsetSerializer, ParsesAndPrintsBack) {
  // Spaces, exponents and text behind the lens type are accepted. A dot may separate the two
  // trailing values. A semicolon behind the second one ends the offset, so the 2 after it is not
  // taken as a lens type and none is printed.
  const std::pair<const char*, const char*> cases[] = {
      {"1_1_2_3_4_5_6_3040_1520_2", "1_1.0_2.0_3.0_4.0_5.0_6.0_3040_1520_2"},
      {" 1 _ 1.26_2_3_4_5_-6e1_30_15_7_junk", "1_1.3_2.0_3.0_4.0_5.0_-60.0_30_15_7"},
      {"1_1_2_3_4_5_6_3040.1520", "1_1.0_2.0_3.0_4.0_5.0_6.0_3040_1520"},
      {"1_1_2_3_4_5_6_30_15;2", "1_1.0_2.0_3.0_4.0_5.0_6.0_30_15"},
  };
  for (const auto& [text, printed] : cases) {
    LensOffsetV1 offset;
    offset.lens_type = -1;
    ASSERT_TRUE(OffsetSerializer::Parse(text, offset)) << text;
    EXPECT_EQ(Printed(offset, 1), printed);
  }

  LensOffsetV1 offset;
  ASSERT_TRUE(OffsetSerializer::ParseOffset("MV8xXzJfM180XzVfNl8zMDQwXzE1MjBfMg==", offset));
  EXPECT_EQ(Printed(offset, 0), "1_1_2_3_4_5_6_3040_1520_2");
  // ParseOffset wants base64 and refuses the plain text that Parse takes.
  EXPECT_FALSE(OffsetSerializer::ParseOffset(kTwoLenses, offset));
}

// The video asset stores the printed form of a base64 offset, with three decimals, and every later
// reader parses that.
TEST(OffsetSerializer, ReadsBackWhatItPrints) {
  const auto expect_read_back = [](const LensOffsetV1& offset) {
    const std::string text = Printed(offset, 3);
    SCOPED_TRACE(text);
    LensOffsetV1 read;
    ASSERT_TRUE(OffsetSerializer::CheckOffsetString(text));
    ASSERT_TRUE(OffsetSerializer::Parse(text, read));
    // A negative type has no printed form and comes back as 0, the same as no type.
    EXPECT_EQ(read.lens_type, std::max(offset.lens_type, 0));
    EXPECT_EQ(read.trailing_value_1, offset.trailing_value_1);
    EXPECT_EQ(read.trailing_value_2, offset.trailing_value_2);
    ASSERT_EQ(read.lenses.size(), offset.lenses.size());
    for (size_t i = 0; i < offset.lenses.size(); ++i) {
      for (size_t j = 0; j < 6; ++j) {
        const float number = offset.lenses[i][j];
        // Three decimals cost up to 0.0005, and large numbers add the rounding of a float, which
        // grows with the number: near 1e9 the allowance is about 1000.
        EXPECT_NEAR(read.lenses[i][j], number, 0.0005 + std::abs(number) * 1e-6) << i << " " << j;
      }
    }
    // Printing what was read must give the same text, or an offset would drift with each save.
    EXPECT_EQ(Printed(read, 3), text);
  };

  // In the last text 0.0004 and 1e-30 vanish at three decimals, 3e38 needs 39 digits before the
  // point, and 4294967295 is the largest number of 32 bits.
  for (const char* text : {"1_1_2_3_4_5_6_3040.1520", "1_1_2_3_4_5_6_3040_1520_2", kTwoLenses,
                           " 1 _ 1.26_2_3_4_5_-6e1_30_15_7_junk", "1_1_2_3_4_5_6_30_15;2",
                           "1_0.0004_-0.0004_3e38_-3e38_1e-30_6_-5_4294967295"}) {
    LensOffsetV1 offset;
    ASSERT_TRUE(OffsetSerializer::Parse(text, offset)) << text;
    expect_read_back(offset);
  }

  // The fixed seed repeats the same offsets with the same standard library; the distributions may
  // differ in another one.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-6, 12);
  const int32_t lens_types[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 13, 0x7fffffff};
  for (int i = 0; i < 500; ++i) {
    LensOffsetV1 offset;
    offset.lenses.resize(1 + random() % 3);
    for (auto& lens : offset.lenses) {
      for (float& number : lens) number = mantissa(random) * std::pow(10.f, exponent(random));
    }
    offset.trailing_value_1 = static_cast<uint32_t>(random());
    offset.trailing_value_2 = static_cast<uint32_t>(random());
    // Every other offset takes a type from the list, since random 32-bit numbers would hardly ever
    // hit -1, 0 or 1.
    offset.lens_type =
        i % 2 ? lens_types[random() % std::size(lens_types)] : static_cast<int32_t>(random());
    expect_read_back(offset);
    if (testing::Test::HasFailure()) break;
  }
}

TEST(OffsetSerializer, WritesAZeroWithoutASign) {
  LensOffsetV1 offset;
  // The sign goes only when the printed digits are all zero: -0.0004 gives 0.000, but -0.0005
  // rounds to -0.001 and keeps it. Without decimals that number prints as 0 too.
  ASSERT_TRUE(OffsetSerializer::Parse("1_-0_0.0_-0.0004_-4e-30_-0.0005_6_3040_1520_2", offset));
  const std::string text = Printed(offset, 3);
  EXPECT_EQ(text, "1_0.000_0.000_0.000_0.000_-0.001_6.000_3040_1520_2");
  ASSERT_TRUE(OffsetSerializer::Parse(text, offset));
  EXPECT_EQ(Printed(offset, 3), text);
  EXPECT_EQ(Printed(offset, 0), "1_0_0_0_0_0_6_3040_1520_2");
}

// Parse could not read such a text back, so there is none.
TEST(OffsetSerializer, RefusesAnOffsetItCouldNotReadBack) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const struct {
    const char* damage;
    std::vector<std::array<float, 6>> lenses;
  } cases[] = {
      {"no lens", {}},
      {"not a number", {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, std::nanf("")}}},
      {"infinite", {{kInfinity, 2, 3, 4, 5, 6}}},
      {"minus infinite", {{1, 2, 3, -kInfinity, 5, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    const support::LogCapture log;
    std::string text = "untouched";
    // Both the returned text and the caller's string must be empty, so neither can pass on the old
    // content.
    EXPECT_EQ(OffsetSerializer::Serialize(text, {c.lenses, 2, 3040, 1520}, 3), "");
    EXPECT_EQ(text, "");
    EXPECT_TRUE(log.Contains("offset serialize error"));
  }
}

TEST(OffsetSerializer, RejectsMalformedText) {
  const support::LogCapture log;
  // A lens type may be left out, but one that is given must be above 0. This is why an offset of
  // type 0 has to be printed without it.
  for (const char* text : {"", "0_3040_1520_2", "1;1_2_3_4_5_6_30_15", "1_1_x_3_4_5_6_30_15",
                           "1_1_2_3_4_5_6_30", "1_1_2_3_4_5_6_30;15", "1_1_2_3_4_5_6_30_15_",
                           "1_1_2_3_4_5_6_30_15_0", "1_1_2_3_4_5_6_30_15_-3"}) {
    EXPECT_FALSE(OffsetSerializer::CheckOffsetString(text)) << text;
  }
  EXPECT_TRUE(log.Contains("Check Offset String failed!"));
  EXPECT_TRUE(log.Contains("offset pasre error:lens types is little than 0,maybe parse V3 offset"));
}

TEST(OffsetSerializer, DamagedTextNeverAsksForMoreLensesThanItCouldHold) {
  std::vector<std::string> texts = Damaged(kTwoLenses);
  texts.push_back("357913942_1_2_3_4_5_6");  // Times 12, this count is 8 in 32 bits.
  for (const std::string& text : texts) {
    LensOffsetV1 offset;
    (void)OffsetSerializer::Parse(text, offset);
    // A lens takes six numbers, each at least one digit and a separator, so 12 characters or more.
    // The limit holds for failed parses too, hence the ignored result.
    ASSERT_LE(offset.lenses.size() * 12, text.size()) << text;
  }
}

// The first 96 bytes of both legacy records; with two sensors they hold kTwoLenses.
std::string LegacyHead(uint8_t sensors) {
  // The numbers are stored in thousandths, so -170 is -0.170 and 12001 is 12.001. The parts add up
  // to 16 + 9 + 7 + 24 + 8 + 24 + 8 = 96 bytes, with question marks for bytes that no expected
  // value shows.
  return std::string(16, '?') + Pack(uint16_t{3040}, uint16_t{1520}, 2, sensors) + "???????" +
         Pack(1000, -170, 3500, 4000, 5000, 6000) + "????????" +
         Pack(7000, 8000, 9000, 10000, 11000, 12001) + "????????";
}

TEST(LegacySerializers, ReadTheVideoRecord) {
  const std::string gps = Pack(1.5, 2.5, 3.5);
  // Fills its 32 bytes with no zero at the end, so the reader has to stop at the field's length.
  const std::string serial(32, 'S');
  const std::string rest = gps + std::string(40, '?') + serial;
  QuillV1VideoSerializer serializer;
  MetadataMap values;
  const support::LogCapture log;
  EXPECT_FALSE(serializer.Deserialize(LegacyHead(3) + rest, &values));
  EXPECT_TRUE(log.Contains("mediaOffset.sensor_number is 3, which exceeds sensors' dimension"));
  // The whole record is 96 + 24 + 40 + 32 = 192 bytes, so this one is a single byte short.
  EXPECT_FALSE(serializer.Deserialize((LegacyHead(2) + rest).substr(0, 191), &values));
  EXPECT_TRUE(values.empty());

  ASSERT_TRUE(serializer.Deserialize(LegacyHead(2) + rest, &values));
  EXPECT_EQ(Plain(values),
            (PlainMap{{"offset", kTwoLenses}, {"gps", gps}, {"serial_number", serial}}));
}

TEST(LegacySerializers, ReadThePhotoRecord) {
  const std::string rest = Pack(1.f, 2.f, 3.f, 4.f, 5.f, 6.f) + std::string(16, '?') + "SN\0junk"s;
  QuillV1PhotoSerializer serializer;
  MetadataMap values;
  // Cut at 96 + 24 + 16 = 136 bytes, just where the serial number would begin.
  EXPECT_FALSE(serializer.Deserialize((LegacyHead(2) + rest).substr(0, 136), &values));
  EXPECT_TRUE(values.empty());

  // Unlike the video record, a photo with 3 sensors is still read and gets an empty offset. The
  // six floats change places: the entry holds a time of 0, then 4, 5, 6 and then 1, 2, 3. The
  // serial number ends at its zero byte.
  for (const auto& [sensors, offset] : {std::pair{2, kTwoLenses}, {0, "0_3040_1520_2"}, {3, ""}}) {
    ASSERT_TRUE(serializer.Deserialize(LegacyHead(sensors) + rest, &values));
    EXPECT_EQ(Plain(values), (PlainMap{{"offset", offset},
                                       {"gyro", Pack(int64_t{0}, 4.0, 5.0, 6.0, 1.0, 2.0, 3.0)},
                                       {"serial_number", "SN"}}));
  }
}

TEST(LegacySerializers, DamagedRecordsGiveEntriesOrNothing) {
  const std::string record = LegacyHead(2) + Pack(1.5, 2.5, 3.5) + std::string(40, '?') + "SN";
  QuillV1VideoSerializer video;
  QuillV1PhotoSerializer photo;
  const support::LogCapture quiet;
  // The zeros fill the serial number up to 32 bytes and the record to 192, so that the undamaged
  // length suits the video reader.
  for (const std::string& damaged : Damaged(record + std::string(32 - 2, '\0'))) {
    for (MetadataSerializer* serializer :
         {static_cast<MetadataSerializer*>(&video), static_cast<MetadataSerializer*>(&photo)}) {
      MetadataMap values;
      if (!serializer->Deserialize(damaged, &values)) {
        ASSERT_TRUE(values.empty());
      }
      // An empty offset is what the photo reader gives for too many sensors, and it has no parts
      // to count.
      if (values.contains("offset") && values.at("offset").Size() > 0) {
        const auto numbers = support::Split(values.at("offset").GetString(), '_');
        // The printed count must agree with the numbers behind it: 2 sensors give 16 parts, 0 give
        // 4.
        ASSERT_EQ(numbers.size(), 6 * std::stoul(numbers.at(0)) + 4);
      }
    }
  }
}

}  // namespace
}  // namespace extra_info
