/*
 * Checks how CppJsonSerializer turns JSON into metadata entries and back, either as a new document
 * or written over a stored one. Reading fails in two ways: text that does not parse gives false
 * and a log line, while a value of the wrong kind may throw after other entries were stored.
 * Writing answers with false and leaves the output string alone. The last two tests run damaged
 * copies of kFullDocument through both directions.
 */
#include "metadata/serializer/json_serializer.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

#include "helpers.h"
#include "metadata/gyro/gyro_sample.h"
#include "support/log_capture.h"

namespace extra_info {
namespace {

using namespace std::string_literals;
using ::testing::DoubleNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// Compared byte for byte with the output, so keys stand in the sorted order of nlohmann's objects,
// without spaces. A new key has to go to its sorted place.
const std::string kFullDocument =
    R"({"extraData":{"befilter":"b","euler":{"pitch":1.0,"roll":3.0,"yaw":2.0},)"
    R"("eulerEnabled":true,"filter":"f","gyroEnabled":false,"rmPurple":true},"fileType":"t",)"
    R"("info":{"cameraType":"c","creationTime":-1,"exportTime":5,"firmwareVersion":"v",)"
    R"("gps":{"altitude":6.5,"latitude":4.5,"longitude":5.5},)"
    R"("gyro":{"ax":180.0,"ay":-90.0,"az":0.0,"gx":9.80665,"gy":0.0,"gz":-19.6133},)"
    R"("ip":"i","offset":"o","orientation":{"w":4.0,"x":1.0,"y":2.0,"z":3.0},)"
    R"("serialNumber":"s"},"version":1})";

MetadataMap Read(const std::string& text) {
  MetadataMap values;
  EXPECT_TRUE(CppJsonSerializer().Deserialize(text, &values));
  return values;
}

TEST(JsonSerializer, ReadsAndWritesTheWholeVocabulary) {
  const double pi = std::numbers::pi;
  // Entries are packed in their own order, not that of the text: euler is pitch, yaw, roll and
  // orientation is x, y, z, w. In the text gx, gy and gz are accelerations in metres per second
  // squared and ax, ay and az rates in degrees; the entry holds a time of 0, then 9.80665 as 1 and
  // 180 as pi.
  const PlainMap expected = {
      {"befilter", "b"},
      {"euler", Pack(1.0, 2.0, 3.0)},
      {"euler_enable", Pack(true)},
      {"filter", "f"},
      {"gyro_calibrate_mode", Pack(false)},
      {"rm_purple", Pack(true)},
      {"file_type", "t"},
      {"camera_type", "c"},
      {"creation_time", Pack(int64_t{-1})},
      {"export_time", Pack(int64_t{5})},
      {"fw_version", "v"},
      {"gps", Pack(4.5, 5.5, 6.5)},
      {"gyro", Pack(int64_t{0}, 1.0, 0.0, -2.0, pi, -pi / 2, 0.0)},
      {"ip", "i"},
      {"offset", "o"},
      {"orientation", Pack(1.0, 2.0, 3.0, 4.0)},
      {"serial_number", "s"},
  };
  // Reading stops at the first zero byte, so the junk behind it does no harm. The s suffix keeps
  // that zero in the string.
  EXPECT_EQ(Plain(Read(kFullDocument + "\0junk"s)), expected);

  MetadataMap values = Values(expected);
  // This entry has no key in the JSON: it is left out and the call still succeeds.
  values["frame_rate"] = MetadataValue(30);
  std::string text;
  ASSERT_TRUE(CppJsonSerializer().Serialize(&text, values));
  EXPECT_EQ(text, kFullDocument);
}

// A sample read and saved reads back as the same doubles, though the file keeps other units: 39.8
// degrees a second turned to radians and back is 39.800000000000004.
TEST(JsonSerializer, RepeatedSavesDoNotRescaleTheMotionSample) {
  for (const char* document : {
           R"({"info":{"gyro":{"gx":0.31,"gy":-9.7,"gz":1.9,"ax":12.3,"ay":-0.7,"az":301}}})",
           R"({"info":{"gyro":{"gx":0.010000000000000003,"gy":0.020000000000000004,)"
           R"("gz":-0.029999999999999995,"ax":0.1,"ay":39.8,"az":0.2}}})",
       }) {
    SCOPED_TRACE(document);
    MetadataMap values = Read(document);
    // Later rounds are compared with this first reading, not with the round before, so that tiny
    // steps cannot add up unnoticed. The comparison is exact.
    const auto first = values.at("gyro").Get<GyroSample>();
    for (int save = 0; save < 10; ++save) {
      std::string text;
      ASSERT_TRUE(CppJsonSerializer().Serialize(&text, values));
      values = Read(text);
      const auto again = values.at("gyro").Get<GyroSample>();
      EXPECT_EQ(again.acc, first.acc);
      EXPECT_EQ(again.gyro, first.gyro);
    }
  }
}

TEST(JsonSerializer, SkipsEmptyAndForeignMembers) {
  for (
      const char* text : {
          "null",
          R"({"info":{},"extraData":[],"fileType":null,"version":7})",
          R"({"info":"text","extraData":[{"filter":"f"}],"ip":"i"})",
          R"({"info":{"serialNumber":null,"creationTime":1.5,"exportTime":"5","gps":{},"gyro":3}})",
          R"({"info":{"creationTime":"abc","exportTime":true}})",
          R"({"extraData":{"euler":[1],"rmPurple":{}}})",
      }) {
    // Nulls, empty containers, values in another place and the wrong kinds listed here are passed
    // over without an error: 1.5 is no integer time, and "ip" counts only inside "info".
    EXPECT_EQ(Plain(Read(text)), PlainMap()) << text;
  }
  // An empty string is a value, unlike a null, and gets its entry.
  EXPECT_EQ(Plain(Read(R"({"info":{"ip":""}})")), (PlainMap{{"ip", ""}}));
}

TEST(JsonSerializer, WrongKindThrowsAfterStoringTheEarlierMembers) {
  const struct {
    const char* text;
    const char* error;
    PlainMap stored;
  } cases[] = {
      {R"({"info":{"ip":"i","gps":{"latitude":1,"longitude":2},"cameraType":"c"}})",
       "type must be number, but is null",
       {{"camera_type", "c"}}},
      {R"({"fileType":"t","extraData":{"euler":{}}})", "type must be number, but is null", {}},
      {R"({"extraData":{"rmPurple":1}})", "type must be boolean, but is number", {}},
      {R"({"fileType":2})", "type must be string, but is number", {}},
      {"[1]", "cannot use key() for non-object iterators", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MetadataMap values;
    EXPECT_THAT([&] { (void)CppJsonSerializer().Deserialize(c.text, &values); },
                testing::ThrowsMessage<std::exception>(HasSubstr(c.error)));
    // What is stored follows the serializer's order of reading, not the text's. In the first case
    // cameraType is read before gps fails for want of an altitude, but ip is not, though it stands
    // first; in the second, euler fails before fileType is read.
    EXPECT_EQ(Plain(values), c.stored);
  }

  const support::LogCapture log;
  MetadataMap values;
  EXPECT_FALSE(CppJsonSerializer().Deserialize("", &values));
  EXPECT_TRUE(log.Contains("v2 parse json error"));
}

TEST(JsonSerializer, WritingOverARecordKeepsWhatHasNoKey) {
  const std::string stored =
      R"({"app":[1,{"a":null}],"info":{"creationTime":1.5,)"
      R"("gps":{"altitude":3,"latitude":1,"longitude":2,"speed":9},"ip":"i","lens":"wide",)"
      R"("orientation":{"w":4,"x":1,"y":2,"z":3}},"version":7})";
  MetadataMap values = Read(stored);
  // An entry that was read and is now gone takes its key out of the text. The creationTime of 1.5
  // gave no entry on reading, so its absence from the map must not remove it.
  values.erase("ip");
  values["gps"] = MetadataValue(Pack(1.5, 2.5, 3.5));
  values["filter"] = MetadataValue("f");
  std::string text;
  ASSERT_TRUE(CppJsonSerializer().SerializeOver(stored, values, &text));
  // Only changed numbers are rewritten: gps gets its new values and keeps "speed", while the
  // orientation stays 4, not 4.0. The stored version 7 stays as well.
  EXPECT_EQ(text,
            R"({"app":[1,{"a":null}],"extraData":{"filter":"f"},"info":{"creationTime":1.5,)"
            R"("gps":{"altitude":3.5,"latitude":1.5,"longitude":2.5,"speed":9},"lens":"wide",)"
            R"("orientation":{"w":4,"x":1,"y":2,"z":3}},"version":7})");

  // An empty stored text stands for no record and gives a new document with version 1.
  ASSERT_TRUE(CppJsonSerializer().SerializeOver("", Values({{"ip", "i"}}), &text));
  EXPECT_EQ(text, R"({"info":{"ip":"i"},"version":1})");
}

TEST(JsonSerializer, RefusesToWriteOverOrProduceAnUnreadableRecord) {
  // Code that calls itself once for each of these 200,000 levels could run out of stack.
  const std::string deep = R"({"a":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const std::pair<std::string, PlainMap> cases[] = {
      {"{", {}},
      {R"({"fileType":2})", {}},
      {deep, {}},
  };
  // Shared by all the calls below and checked once at the end, so a single write by any refused
  // call shows.
  std::string text = "untouched";
  for (const auto& [stored, values] : cases) {
    EXPECT_FALSE(CppJsonSerializer().SerializeOver(stored, Values(values), &text))
        << stored.substr(0, 20);
  }
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // The first text is not UTF-8, as 0x28 cannot follow 0xC3. JSON has no form for NaN or infinity;
  // nlohmann writes them as null, and a null inside gps makes reading throw.
  const PlainMap unwritable[] = {
      {{"ip", "\xC3\x28"}},
      {{"gps", Pack(1.0, std::nan(""), 3.0)}},
      {{"euler", Pack(0.0, 0.0, -kInfinity)}},
      {{"gyro", Pack(int64_t{0}, 1.0, 2.0, 3.0, 4.0, 5.0, kInfinity)}},
  };
  for (const PlainMap& values : unwritable) {
    SCOPED_TRACE(values.begin()->first);
    EXPECT_FALSE(CppJsonSerializer().Serialize(&text, Values(values)));
    EXPECT_FALSE(CppJsonSerializer().SerializeOver("{}", Values(values), &text));
    EXPECT_FALSE(CppJsonSerializer().SerializeOver(kFullDocument, Values(values), &text));
  }
  EXPECT_EQ(text, "untouched");
}

TEST(JsonSerializer, DamagedTextGivesEntriesOrTheLibrarysError) {
  const support::LogCapture quiet;
  for (const std::string& damaged : Damaged(kFullDocument)) {
    MetadataMap values;
    // Only the library's own exceptions are accepted; any other type leaves the test and fails it.
    try {
      if (!CppJsonSerializer().Deserialize(damaged, &values)) {
        ASSERT_TRUE(values.empty());
      }
    } catch (const nlohmann::json::exception&) {
    }
    std::string text;
    // The map may hold entries stored before an exception. Serialize may refuse them, but if it
    // writes, none may get lost.
    if (CppJsonSerializer().Serialize(&text, values)) {
      ASSERT_EQ(Plain(Read(text)).size(), values.size());
    }
  }
}

TEST(JsonSerializer, WhateverIsWrittenOverADamagedRecordReadsBack) {
  const MetadataMap values = Read(kFullDocument);
  int written = 0;
  for (const std::string& damaged : Damaged(kFullDocument)) {
    std::string text;
    // A refusal is a valid answer to damage. What counts is that a text once written gives back
    // every value.
    if (!CppJsonSerializer().SerializeOver(damaged, values, &text)) continue;
    ASSERT_EQ(Plain(Read(text)), Plain(values)) << damaged;
    ++written;
  }
  // Without this the test would pass if every variant were refused.
  EXPECT_GT(written, 0);
}

}  // namespace
}  // namespace extra_info
