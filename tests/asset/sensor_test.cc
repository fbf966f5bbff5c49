/*
 * Checks how frame rates are adjusted and how exposure, timelapse, gyro, ThreeA and time map
 * records are read. Small builders pack items of a chosen size into memory or file buffers, which
 * a test hands to a record class and then queries. Expected values are worked out by hand, except
 * for the exposure mapping, which is compared with numpy run in a Python process. Many cases sit
 * at the edges: times outside the stamps, ties, duplicates, empty buffers and items of the wrong
 * size.
 */
#include <gmock/gmock.h>

#include <cstring>
#include <random>

#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/frame_rate.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/three_a_raw_data.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "fixtures.h"
#include "media/playlist/time/sample_time.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using testing::ElementsAre;
using testing::Pair;

FixedTimelapseRawData Timelapse(double frame_rate, const std::vector<int64_t>& stamps,
                                const CameraModelName* camera = nullptr,
                                const std::string& firmware = "") {
  return {frame_rate, InMemory(Items(stamps, 8), 8), camera, firmware};
}

// Builds 48 bytes: timestamp (4), filler (12), value word (4), filler (28). The value takes the
// top 13 bits, so 8191 is the largest that fits, and the bits around it are set so that a wrong
// shift or mask shows.
std::string ThreeAItem(uint32_t timestamp, uint32_t value) {
  return Pack(timestamp) + std::string(12, '\xff') + Pack(value << 19 | 0x7ffff) +
         std::string(28, '\xff');
}

FixedTimeMapRawData TimeMap(const std::string& record) {
  return FixedTimeMapRawData({record.data(), static_cast<int32_t>(record.size())});
}

// Within 1e-6 of 15 or of a multiple of 30, on either side: rates worked out from a frame's
// duration land a rounding error below the multiple as often as above it.
TEST(FrameRate, OnlyFifteenAndMultiplesOfThirtyAreNtsc) {
  const double ntsc[] = {15,
                         30,
                         120,
                         60.0000001,
                         1e6 / 16666.666666666668,  // 59.999999999999993
                         1000 / (1000 / 30.0),      // 29.999999999999996
                         29.9999999,
                         30 - 9e-7,
                         15 + 9e-7};
  for (const double rate : ntsc) EXPECT_DOUBLE_EQ(ToNtscFrameRate(rate), rate / 1.001) << rate;
  // 45 is a multiple of 15 but not of 30, and the last three lie 2e-6 away, just outside the
  // tolerance. Such rates must come back unchanged, hence the exact comparison.
  for (const double rate : {25.0, 45.0, 30 - 2e-6, 60 + 2e-6, 15 - 2e-6}) {
    EXPECT_EQ(ToNtscFrameRate(rate), rate) << rate;
  }
}

TEST(Exposure, MapsVideoTimeAsNumpyInterpolates) {
  std::mt19937 random(7);
  std::vector<int64_t> stamps = {5'000'000};
  while (stamps.size() < 60) stamps.push_back(stamps.back() + 33'000 + random() % 700);
  constexpr int kSecondSegment = 20;
  // The second start is 3 ms after record 20. Records are at least 33 ms apart, so 20 is still the
  // nearest and serves as that segment's base, like `base` in the script.
  FixedExposureRawData exposures({5000.0, stamps[kSecondSegment] / 1000.0 + 3},
                                 InMemory(Items(stamps, 16), 16), 1000);
  exposures.SetFrameRate(30);

  // The script converts milliseconds to frames at 30/1.001 per second, snaps those within 0.01 of
  // a whole frame and interpolates. The last time, 2182.7 ms, is frame 65.4, beyond the 60 stamps,
  // where np.interp holds the end value, so clamping is compared too.
  const auto expected =
      support::ParseNumbers(support::RunPython(R"(
import sys, numpy as np
stamps = np.frombuffer(sys.stdin.buffer.read(), '<i8')
for base in 0, int(sys.argv[1]):
    frames = np.arange(300) * 7.3 * 30 / 1001
    frames = np.where(abs(frames - frames.round()) < 0.01, frames.round(), frames)
    print(*np.interp(base + frames, np.arange(len(stamps)), stamps) / 1000)
)",
                                               {std::to_string(kSecondSegment)}, Items(stamps, 8)));
  ASSERT_EQ(expected.size(), 600u);
  for (int i = 0; i < 600; ++i) {
    const tvq::ClipTime time(i / 300, i % 300 * 7.3);
    ASSERT_NEAR(exposures.SystemTimestampMsFromVideoPts(time), expected[i], 1e-6) << i;
  }
}

TEST(Exposure, FindsRecordsByTime) {
  const auto buffer = InMemory(Pack(0l, 0.1, 10l, 0.2, 20l, 0.3), 16);
  for (const auto& [stamp, index] : {std::pair{15, 2}, {14, 1}, {100, 2}, {-5, 0}}) {
    EXPECT_EQ(NearestIndexToExposureTimeOffset(stamp, buffer), index) << stamp;
  }
  FixedExposureRawData exposures(0, buffer, /*time_scale=*/10);
  // Times are multiplied by the scale of 10, and the first record at or after the result counts:
  // 0.1 becomes 1 and gives the record at 10. Beyond the end, the last record is used.
  for (const auto& [time, exposure] : {std::pair{-1.0, 0.1}, {0.1, 0.2}, {1, 0.2}, {9, 0.3}}) {
    EXPECT_EQ(exposures.GetExposureAtTime(time), exposure) << time;
  }
  EXPECT_EQ(exposures.GetFrameRate(), 30);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(exposures.SystemTimestampMsFromVideoPts(tvq::ClipTime(0.0)),
               "Must call SetFrameRate");
}

TEST(Timelapse, ConvertsInBothDirections) {
  const std::vector<int64_t> stamps = {0, 2000, 5000, 6000};
  const struct {
    double rate, video, system;
  } forwards[] =
      {
          {30, 29.9, 0},  {30, 30.1, 2000}, {1, 63.5, 5000}, {15, 60, 0},      {15, 60.1, 2000},
          {25, 59, 2000}, {25, 61, 5000},   {25, -500, 0},   {25, 1e30, 6000},
      },
    backwards[] = {
        {30, 1001 / 30.0, 1000}, {30, 0, 999},   {15, 2002 / 30.0, 5400},
        {1, 3000, 9000},         {25, 40, 2100},
    };
  // At 30 a frame lasts 33.37 ms, and the next stamp is taken only from about nine tenths of it:
  // 29.9 ms is frame 0.896 and stays, 30.1 ms is 0.902 and moves on. At 25 the nearest frame is
  // used, so 59 ms (1.475) and 61 ms (1.525) part.
  for (const auto& c : forwards) {
    EXPECT_EQ(Timelapse(c.rate, stamps).SystemTimestampFromVideoPts(c.video), c.system) << c.video;
  }
  // The nearest stamp gives the frame, and a tie goes to the later one: 1000 gives frame 1. At 15,
  // stamp 5400 gives index 2, expected at 2 * 1001 / 30 ms, so this is not the inverse of the
  // forward mapping at that rate.
  for (const auto& c : backwards) {
    EXPECT_DOUBLE_EQ(Timelapse(c.rate, stamps).SystemTimestampToVideoPts(c.system), c.video);
  }
  EXPECT_EQ(Timelapse(30, stamps).GetCaptureIntervalSec(), 3);
  EXPECT_EQ(Timelapse(30, {4}).GetCaptureIntervalSec(), 1);
  EXPECT_EQ(Timelapse(30, {}).SystemTimestampFromVideoPts(77), 77);
  EXPECT_EQ(Timelapse(30, {}).SystemTimestampToVideoPts(77), 77);
}

TEST(Timelapse, RepairsOnlyTheFaultyFirmware) {
  const support::LogCapture log;
  const std::vector<int64_t> stamps = {5, 7, 7, 6, 9};
  // An item stays only if it is later than the last one kept: the second 7 and the 6 do not pass
  // the first 7, while 9 does.
  EXPECT_THAT(Timelapse(30, stamps, &kCameraNebb, "v4.3.63_build1").GetTimestamps(),
              ElementsAre(5, 7, 9));
  EXPECT_TRUE(log.Contains("v4.3.63_build1 has wrong timestamp, delete items: 7, 6, "));
  EXPECT_EQ(Timelapse(30, stamps, &kCameraNebb, "v4.3.64_build1").Count(), 5u);
  EXPECT_EQ(Timelapse(30, stamps, &kCameraPomu, "v4.3.63_build1").Count(), 5u);
}

TEST(Gyro, SegmentsLoseWhatEarlierOnesCover) {
  const support::TempDir dir;
  const std::vector<int64_t> segments[] = {
      {100, 200, 300}, {250, 300, 350, 400}, {380, 400}, {390, 500}};
  // Which segments are held in files, one bit each.
  for (const int in_files : {0b1111, 0b0000, 0b1110, 0b0101}) {
    for (const size_t size : {20, 56}) {
      SCOPED_TRACE(testing::Message() << "files " << in_files << ", items of " << size);
      std::vector<std::shared_ptr<RawDataBufferBase>> buffers;
      for (const auto& stamps : segments) {
        const std::string items = Items(stamps, size);
        // The buffer count before the push is the segment's index, so the lowest bit stands for
        // the first segment: 0b1110 keeps only that one in memory.
        buffers.push_back(in_files >> buffers.size() & 1
                              ? InFile(dir / std::to_string(buffers.size()), items, size)
                              : InMemory(items, size));
      }
      FixGyroData gyro(1, std::vector<double>(4), buffers);
      // Of the second segment 350 and 400 remain, the third is wholly covered, and the fourth
      // keeps 500: 3 + 2 + 0 + 1 = 6.
      EXPECT_EQ(gyro.Count(), 6u);
      std::vector<int64_t> fed;
      EXPECT_TRUE(gyro.Consume(2, [&](void* items, uint64_t count, uint64_t, bool&) {
        for (uint64_t i = 0; i < count; ++i) {
          std::memcpy(&fed.emplace_back(), static_cast<char*>(items) + i * size, sizeof(int64_t));
        }
      }));
      EXPECT_THAT(fed, ElementsAre(100, 200, 300, 350, 400, 500));
      EXPECT_EQ(gyro.Count(), 0u);
    }
  }
}

TEST(Gyro, NumbersChunksAcrossSegmentsAndFeedsOnce) {
  std::vector<std::pair<int, int>> chunks;
  const auto note = [&](void*, uint64_t count, uint64_t index, bool&) {
    chunks.emplace_back(count, index);
  };
  FixGyroData gyro(1, {0, 0},
                   {InMemory(Items({1, 2, 3}, 20), 20), InMemory(Items({4, 5}, 20), 20)});
  EXPECT_TRUE(gyro.Consume(2, note));
  EXPECT_TRUE(gyro.Consume(2, note));
  // A chunk never spans two segments here, so the first segment's third item goes alone, but
  // numbering runs on into the second. The repeated Consume succeeds without feeding anything.
  EXPECT_THAT(chunks, ElementsAre(Pair(2, 0), Pair(1, 1), Pair(2, 2)));

  EXPECT_FALSE(FixGyroData(1, 0, nullptr).Consume(2, note));
  EXPECT_FALSE(FixGyroData(1, std::vector<double>(), {}).Consume(2, note));
  const auto unreadable = std::make_shared<RawDataFileBuffer>("/missing", 0, 40, 20, "");
  EXPECT_FALSE(FixGyroData(1, std::vector{0.0}, {unreadable}).Consume(2, note));
}

// Items of another size would be copied past the end of the records that they are read into.
TEST(SensorRecords, ItemsOfAnotherSizeAreNotRead) {
  for (const size_t size : {56, 20, 8}) {
    SCOPED_TRACE(size);
    const std::string items = Items({1000, 2000, 3000}, size);
    FixedThreeARawData three_a(0, InMemory(items, size));
    RawThreeAItem record;
    // None of the sizes is 48, so this expects a refusal on each pass.
    EXPECT_EQ(size == 48, three_a.GetRecordAt(1500, record));
    EXPECT_EQ(three_a.GetValueAt(1500), 0u);
    std::vector<RawThreeAItem> records;
    EXPECT_FALSE(three_a.GetAllRecords(records));
    EXPECT_TRUE(records.empty());

    FixedExposureRawData exposures(0, InMemory(items, size), 1);
    EXPECT_EQ(exposures.GetExposureAtTime(1500), 0);
    std::vector<RawExposureItem> exposure_records;
    EXPECT_FALSE(exposures.GetAllRecords(exposure_records));

    FixedTimelapseRawData timelapse(30, InMemory(items, size), nullptr, "");
    EXPECT_EQ(size == 8, timelapse.GetTimestamps().size() == 3);
    if (size != 8) {
      EXPECT_EQ(timelapse.SystemTimestampFromVideoPts(40), 40);
    }
  }
}

TEST(ThreeA, InterpolatesBetweenRecords) {
  const std::string items =
      ThreeAItem(1000, 10) + ThreeAItem(1100, 30) + ThreeAItem(1200, 10) + ThreeAItem(1200, 8191);
  FixedThreeARawData data(1000, InMemory(items, 48));
  // Times count from the start at 1000, and interpolated values are truncated: 54 gives 10 + 20 *
  // 0.54 = 20.8, so 20. At 200 the first of the two records stamped 1200 wins; past the end the
  // last one does.
  for (const auto& [time, value] :
       {std::pair{-5, 10u}, {25, 15}, {54, 20}, {126, 24}, {200, 10}, {250, 8191}}) {
    EXPECT_EQ(data.GetValueAt(time), value) << time;
  }
  RawThreeAItem record;
  ASSERT_TRUE(data.GetRecordAt(1, record));
  EXPECT_EQ(Pack(record), ThreeAItem(1100, 30));

  FixedThreeARawData empty(0, InMemory("", 48));
  EXPECT_FALSE(empty.GetRecordAt(0, record));
  EXPECT_EQ(empty.GetValueAt(0), 0u);
}

TEST(TimeMap, MapsThroughItsPoints) {
  auto map = TimeMap(Pack(64, 2, 48, 3, 0l) + std::string(64, '#') +
                     Pack(0., 1000., 10., 2000., 20., 2500.));
  ASSERT_TRUE(map.IsValid());
  // Before the first point its value holds, but past the last one the final slope continues: 2500
  // + 20 * 50 = 3500. The map below has no such slope, as both its points are at 10, and gives the
  // last value.
  for (const auto& [from, to] : {std::pair{-1, 1000}, {5, 1500}, {10, 2000}, {40, 3500}}) {
    EXPECT_DOUBLE_EQ(map.MapTime(from), to);
  }
  EXPECT_EQ(TimeMap(Pack(0, 0, 32, 2, 0l, 10., 1., 10., 2.)).MapTime(11), 2);
}

TEST(TimeMap, RejectsInconsistentRecords) {
  const std::string point = Pack(0., 0.);
  // In order: nothing; a head cut short; 60 bytes for 2 entries, where 64 was accepted above; 2^27
  // entries, whose size at 32 bytes each wraps to 0 in 32 bits and so seems to match; two points
  // declared but one present; no points.
  const std::pair<std::string, const char*> cases[] = {
      {"", "raw data is empty"},
      {Pack(0, 0, 16), "raw data is invalid"},
      {Pack(60, 2, 16, 1, 0l) + std::string(60, '#') + point, "raw data is invalid"},
      {Pack(0, 1 << 27, 16, 1, 0l) + point, "raw data is invalid"},
      {Pack(0, 0, 32, 2, 0l) + point, "raw data is invalid"},
      {Pack(0, 0, 0, 0, 0l), "buffer create failed"},
  };
  for (const auto& [record, message] : cases) {
    const support::LogCapture log;
    EXPECT_FALSE(TimeMap(record).IsValid()) << message;
    EXPECT_TRUE(log.Contains(message)) << message;
  }
}

}  // namespace
}  // namespace qelrender
