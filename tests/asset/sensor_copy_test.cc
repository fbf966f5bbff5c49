/*
 * Checks the copies of sensor records that a parsed trailer hands out, whole or cut to a range
 * given in seconds from the first frame. The SensorCopy fixture writes a recording with known
 * times and runs its tests twice, with timestamps in milliseconds and in microseconds. The
 * expected bounds of a range come from numpy, and the copies must equal those slices of the
 * generated items. The SensorRecords tests use small trailers for secondary, short, mismatched and
 * version 2 records.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/three_a_raw_data.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "fixtures.h"
#include "support/process.h"

namespace qelrender {
namespace {

using extra_info::FrameType;
using extra_info::FrameTypeExposureSecondary;
using extra_info::FrameTypeGyro;
using extra_info::FrameTypeGyroSecondary;
using extra_info::FrameTypeMetadata;

constexpr int64_t kStartMs = 5000;
// Start and duration in seconds. With the first frame at 5000 ms, {-9, 9.25} begins before the
// first item at 4800, {2.5, 100} runs past the last, {100, 1} lies behind all of them, and
// {1.0005, 0.0001} spans 6000.5 to 6000.6 ms, where no whole millisecond falls.
constexpr TimeRange kRanges[] = {{1, 0.5}, {-9, 9.25}, {2.5, 100}, {100, 1}, {1.0005, 0.0001}};

// Every sensor record of a recording has an item at each of the same irregular moments.
class SensorCopy : public testing::TestWithParam<bool> {
 protected:
  SensorCopy() {
    std::mt19937 random(3);
    // Steps are 0, 5 or 10 ms, so some moments repeat and a bound can fall on a run of equal
    // times. The fixed seed gives the same moments in each run.
    for (int64_t ms = kStartMs - 200; ms < kStartMs + 3000; ms += random() % 3 * 5) {
      moments_.push_back(ms);
      stamps_.push_back(ms * (GetParam() ? 1000 : 1));
    }
    const auto message = Camera("Kestle")
                             .Bytes(kOffsetField, OffsetOfLens(33))
                             .Varint(kSelfieField, 1)
                             .Varint(kRawGyroField, GetParam())
                             .Varint(kFirstFrameField, kStartMs * (GetParam() ? 1000 : 1));
    // Record 9 keeps milliseconds in both modes, unlike the others, so its items are built from
    // moments_ instead of stamps_.
    file_ = "media" +
            support::ChainedTrailer({Binary(3, Items(stamps_, gyro_size_)),
                                     Binary(4, Items(stamps_, 16)), Binary(6, Items(stamps_, 8)),
                                     Binary(9, Items(moments_, 48, 4)), Metadata(message)});
    support::WriteFile(path_, file_);
  }

  // The indices of the first item and of the one behind the last, for each of kRanges.
  std::vector<double> NumpyBounds() const {
    std::vector<std::string> times;
    for (const auto& [start, duration] : kRanges) {
      for (const double seconds : {start, start + duration}) {
        const double ms = kStartMs + seconds * 1000;
        times.push_back(std::to_string(ms));
      }
    }
    // searchsorted gives the first index whose time is not below the bound, so an item exactly at
    // the start is included and one exactly at the end is not. The output alternates start and
    // end: range i has its bounds at 2i and 2i + 1.
    return support::ParseNumbers(support::RunPython(R"(
import sys, numpy as np
print(*np.searchsorted(np.frombuffer(sys.stdin.buffer.read(), '<i8'), np.float64(sys.argv[1:])))
)",
                                                    times, Items(moments_, 8)));
  }

  void ExpectItems(const ExtraInfoAsset& asset, TimeRange range, size_t first, size_t end) const {
    const auto slice = [&](const std::string& items, size_t size) {
      return items.substr(first * size, (end - first) * size);
    };
    for (const bool use_file : {false, true}) {
      const auto gyro = asset.CopyGyroRawData(range, use_file, FrameTypeGyro);
      const bool in_file = use_file && !asset.GetUrl().empty();
      // A file-backed copy exists even for an empty range, whereas a copy in memory is null then.
      // An asset without a URL falls back to memory even when a file buffer is asked for.
      ASSERT_EQ(gyro != nullptr, in_file || first < end);
      if (!gyro) continue;
      EXPECT_EQ(gyro->IsFileBacked(), in_file);
      EXPECT_EQ(Content(*gyro->GetFirstBuffer()), slice(Items(stamps_, gyro_size_), gyro_size_));
    }
    const auto exposures = asset.CopyExposureRawDataInTimestampRange(range);
    ASSERT_EQ(exposures != nullptr, first < end);
    EXPECT_EQ(exposures ? Content(*exposures->GetBuffer()) : "", slice(Items(stamps_, 16), 16));
    // Unlike the exposures, timelapse data is returned for an empty range too, with an empty
    // buffer, so the pointer is used unchecked.
    EXPECT_EQ(Content(*asset.CopyTimelapseRawData(range)->GetBuffer()),
              slice(Items(stamps_, 8), 8));
  }

  // Default initialisers run before the constructor body, which already uses this size and path_.
  const size_t gyro_size_ = GetParam() ? 20 : 56;
  const support::TempDir dir_;
  const std::string path_ = dir_ / "a.tvqv";
  std::vector<int64_t> moments_;
  std::vector<int64_t> stamps_;
  std::string file_;
};

TEST_P(SensorCopy, RangesAreTheSlicesThatNumpyFinds) {
  ExtraInfoAsset on_disk(path_, kNoNetworkId);
  ASSERT_TRUE(on_disk.Parse(0));
  const auto in_memory = ParsedTrailer(file_);
  const auto bounds = NumpyBounds();
  for (const ExtraInfoAsset* asset : {&on_disk, in_memory.get()}) {
    // A duration of zero selects the whole recording, not an empty range, and the start of 2 is
    // ignored.
    ExpectItems(*asset, {2, 0}, 0, stamps_.size());
    for (size_t i = 0; i < std::size(kRanges); ++i) {
      SCOPED_TRACE(i);
      const size_t first = bounds.at(2 * i), end = bounds.at(2 * i + 1);
      ExpectItems(*asset, kRanges[i], first, end);

      const auto three_a = asset->CopyThreeARawDataInTimestampRange(kRanges[i]);
      std::vector<RawThreeAItem> records;
      ASSERT_TRUE(dynamic_cast<FixedThreeARawData&>(*three_a).GetAllRecords(records));
      ASSERT_EQ(records.size(), end - first);
      EXPECT_TRUE(records.empty() || records.front().timestamp == moments_[first]);
    }
  }
}

TEST_P(SensorCopy, DataKnowTheTimeBaseOfTheRecording) {
  const auto asset = ParsedTrailer(file_);
  const auto gyro = asset->CopyGyroRawData(false);
  EXPECT_EQ(gyro->GetGyroType(), 19);
  // The start time is in milliseconds in both modes, although the first frame field is stored in
  // microseconds for raw gyro data.
  EXPECT_THAT(gyro->GetSegmentStartTimes(), testing::ElementsAre(kStartMs));
  const auto exposures = asset->CopyExposureRawData();
  EXPECT_EQ(exposures->GetExposureTimeOffsetMs(), kStartMs);
  // The rate used while the metadata has no "frame_rate"; setting the key below affects later
  // copies without a save.
  EXPECT_DOUBLE_EQ(exposures->GetFrameRate(), 30 / 1.001);
  const auto timelapse = asset->CopyTimelapseRawData();
  EXPECT_EQ(timelapse->GetStartTime(), moments_.front());
  EXPECT_EQ(timelapse->GetTimestamps().back(), moments_.back());

  asset->SetExtraMetadata("frame_rate", extra_info::MetadataValue(25));
  EXPECT_EQ(asset->CopyExposureRawData()->GetFrameRate(), 25);
  EXPECT_EQ(asset->CopyTimelapseRawData()->GetFrameRate(), 25);
}

TEST_P(SensorCopy, BadRangesAndFailedSearchesGiveNothing) {
  ExtraInfoAsset asset(path_, kNoNetworkId);
  ASSERT_TRUE(asset.Parse(0));
  const auto expect_nothing = [&](TimeRange range) {
    EXPECT_FALSE(asset.CopyGyroRawData(range, true, FrameTypeGyro));
    EXPECT_FALSE(asset.CopyExposureRawDataInTimestampRange(range));
    EXPECT_FALSE(asset.CopyTimelapseRawDataInTimestampRange(range));
    EXPECT_FALSE(asset.CopyThreeARawDataInTimestampRange(range));
  };
  expect_nothing({2, -1});
  expect_nothing({1, NAN});
  // Cut after the parse, so the asset still believes in records whose bytes are gone. The range
  // itself is valid, and the failed read must give null instead of a partial copy.
  std::filesystem::resize_file(path_, 100);
  expect_nothing({0, 1});
}

INSTANTIATE_TEST_SUITE_P(RawGyro, SensorCopy, testing::Bool());

TEST(SensorRecords, SecondaryOnesAreApartAndShortOnesAreMissing) {
  const auto asset =
      ParsedRecords({Metadata(Camera("Corra")), Binary(4, "short"), Binary(12, Items({1, 2}, 16)),
                     Binary(15, Items({1, 2, 3}, 56)), Binary(128, Pack(0, 0, 16, 1, 0l, 0., 9.))});
  // The primary exposure record is too short and the primary gyro record is absent; neither copy
  // may fall back on the secondary record.
  EXPECT_FALSE(asset->CopyExposureRawData());
  EXPECT_FALSE(asset->CopyGyroRawData(false));
  EXPECT_EQ(asset->CopySecondaryExposureRawData()->Size(), 2u);
  EXPECT_EQ(asset->CopySecondaryGyroRawData(false)->Count(), 3u);
  // The metadata has no first frame time, so the range starts at 2 ms and keeps the items at 2 and
  // 3.
  EXPECT_EQ(asset->CopySecondaryGyroRawDataInTimestampRange({0.002, 1})->Count(), 2u);
  EXPECT_EQ(asset->CopyTimeMapRawData()->MapTime(0), 9);
  EXPECT_FALSE(
      ParsedRecords({Metadata(Camera("Corra")), Binary(128, "short")})->CopyTimeMapRawData());
}

TEST(SensorRecords, AnotherKindOfRecordIsRefused) {
  const auto asset = ParsedRecords(
      {Metadata(Camera("Corra")), Binary(12, Items({1, 2}, 16)), Binary(15, Items({1, 2, 3}, 56))});
  ASSERT_TRUE(asset->CopyGyroRawData({}, false, FrameTypeGyroSecondary));
  ASSERT_TRUE(asset->CopyExposureRawData({}, FrameTypeExposureSecondary));
  // The exposure record has well-formed items of its own, so the frame type must cause the
  // refusal, with and without a file buffer.
  for (const FrameType type : {FrameTypeExposureSecondary, FrameTypeMetadata}) {
    EXPECT_FALSE(asset->CopyGyroRawData({}, false, type));
    EXPECT_FALSE(asset->CopyGyroRawData({}, true, type));
    EXPECT_TRUE(asset->CopyGyroData(type, 16, 0).IsEmpty());
  }
  EXPECT_FALSE(asset->CopyExposureRawData({}, FrameTypeGyroSecondary));
  EXPECT_FALSE(asset->MakeTimelapseRawData(nullptr));
  // Items of 16 bytes are refused; timelapse items are 8 bytes, as in the next line.
  EXPECT_FALSE(asset->MakeTimelapseRawData(InMemory(Items({1, 2}, 16), 16)));
  EXPECT_EQ(asset->MakeTimelapseRawData(InMemory(Items({1, 2}, 8), 8))->GetStartTime(), 1);
}

TEST(SensorRecords, VersionTwoGivesAllItsGyroSamplesFromMemory) {
  const support::TempDir dir;
  const std::string samples = Items({10, 20, 30}, 56);
  const std::string wrapped = WireMessage().Message(1, WireMessage().Bytes(7, samples)).str();
  ExtraInfoAsset asset(support::WriteFile(dir / "a", support::Version2Trailer("{}", wrapped)),
                       kNoNetworkId);
  ASSERT_TRUE(asset.Parse(0));
  // The range from 15 to 25 ms would hold only the sample at 20, but version 2 ignores both the
  // range and the request for a file buffer and returns all three from memory.
  const auto gyro = asset.CopyGyroRawData({0.015, 0.01}, /*use_file_buffer=*/true, FrameTypeGyro);
  EXPECT_FALSE(gyro->IsFileBacked());
  EXPECT_EQ(Content(*gyro->GetFirstBuffer()), samples);
  EXPECT_FALSE(asset.CopyThreeARawDataInTimestampRange({}));
}

}  // namespace
}  // namespace qelrender
