#include <gmock/gmock.h>

#include "asset/playlist/playlist_sensors.h"
#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/three_a_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "asset/video/video_asset.h"
#include "base/string_printf.h"
#include "fixtures.h"
#include "media/playlist/edit/zar_json.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace qelrender {
namespace {

using namespace AssetUtil;
using namespace extra_info;
using support::ChainedTrailer;
using testing::ElementsAre;

// Joins the hex records in the arguments, whose items have the size given first.
constexpr char kJoinScript[] = R"(
import sys, numpy as np
size = int(sys.argv[1])
item = np.dtype([('t', '<i8'), ('rest', 'u1', size - 8)])
joined, *later = (np.frombuffer(bytes.fromhex(text), item) for text in sys.argv[2:])
for items in later:
    joined = np.concatenate([joined, items[np.searchsorted(items['t'], joined['t'][-1], 'right'):]])
sys.stdout.buffer.write(joined.tobytes())
)";

std::string JoinWithNumpy(const std::vector<std::string>& records, size_t item_size) {
  std::vector arguments = {std::to_string(item_size)};
  for (const std::string& record : records) {
    std::string& hex = arguments.emplace_back();
    for (const uint8_t byte : record) hex += StringPrintf("%02x", byte);
  }
  return support::RunPython(kJoinScript, arguments);
}

std::string Drain(GyroRawData& gyro, size_t item_size) {
  std::string bytes;
  EXPECT_TRUE(gyro.Consume(2, [&](void* items, uint64_t count, uint64_t, bool&) {
    bytes.append(static_cast<const char*>(items), count * item_size);
  }));
  return bytes;
}

class Playlist : public testing::Test {
 protected:
  // Segments that end in these bytes, as files or on `server`.
  PlaylistPtr Of(const std::vector<std::string>& trailers, support::HttpServer* server = nullptr) {
    std::vector<tvq::EmSegment> segments;
    for (const std::string& trailer : trailers) {
      const std::string name = "segment" + std::to_string(segments.size());
      const std::string content = "media" + trailer;
      segments.emplace_back(
          server ? server->Serve("/" + name, content) : support::WriteFile(dir_ / name, content),
          1000, true);
    }
    return std::make_shared<tvq::EmPlaylist>(segments);
  }

  PlaylistPtr OfRecords(FrameType type, const std::vector<std::string>& payloads,
                        const WireMessage& metadata = Camera("Corra")) {
    std::vector<std::string> trailers;
    for (const std::string& payload : payloads) {
      trailers.push_back(ChainedTrailer({Binary(type, payload), Metadata(metadata)}));
    }
    return Of(trailers);
  }

  static std::unique_ptr<VideoAsset> Open(const PlaylistPtr& playlist, std::string cache_dir = "") {
    auto asset = std::make_unique<VideoAsset>(
        tvq::ZarJsonSerializer::SerializeToMemory(playlist, false), cache_dir, kNoNetworkId);
    EXPECT_TRUE(asset->Parse(kParseTrailer));
    return asset;
  }

  const support::TempDir dir_;
};

TEST_F(Playlist, AssetJoinsOverlappingSegmentsAsNumpyDoes) {
  const std::vector<int64_t> stamps[] = {
      {10, 20, 30, 40}, {30, 40, 50, 60}, {45, 55}, {55, 61, 70}};
  for (const bool raw : {false, true}) {
    const size_t gyro_size = raw ? 20 : 56;
    const std::pair<FrameType, size_t> kinds[] = {{FrameTypeGyro, gyro_size},
                                                  {FrameTypeGyroSecondary, gyro_size},
                                                  {FrameTypeExposure, 16},
                                                  {FrameTypeExposureSecondary, 16}};
    std::map<FrameType, std::vector<std::string>> payloads;
    std::vector<std::string> trailers;
    for (const auto& times : stamps) {
      std::vector records = {Metadata(Camera("Dorvel")
                                          .Bytes(kOffsetField, OffsetOfLens(19))
                                          .Varint(kRawGyroField, raw)
                                          .Varint(kFrameRateField, 25)
                                          .Varint(kFirstFrameField, times[0] * (raw ? 1000 : 1))
                                          // Their gyro records are too short to give one.
                                          .Bytes(kGyroField, std::string(gyro_size, '\0')))};
      for (const auto& [type, size] : kinds) {
        std::vector<int64_t> shifted = times;
        for (int64_t& time : shifted) time = (time + type) * (raw ? 1000 : 1);
        records.push_back(Binary(type, payloads[type].emplace_back(Items(shifted, size))));
      }
      trailers.push_back(ChainedTrailer(records));
    }
    std::map<FrameType, std::string> joined;
    for (const auto& [type, size] : kinds) joined[type] = JoinWithNumpy(payloads[type], size);
    ASSERT_EQ(joined[FrameTypeExposure].size(), 8 * 16);

    support::HttpServer server;
    for (const auto& asset : {Open(Of(trailers)), Open(Of(trailers, &server)),
                              Open(Of(trailers, &server), dir_ / (raw ? "cache" : "other"))}) {
      EXPECT_EQ(ToString(asset->GetGyroData()), joined[FrameTypeGyro]);
      EXPECT_EQ(ToString(asset->GetSecondaryGyroData()), joined[FrameTypeGyroSecondary]);
      EXPECT_EQ(ToString(asset->GetSecondaryExposureData()), joined[FrameTypeExposureSecondary]);
      EXPECT_EQ(ToString(asset->GetExposureData()), payloads[FrameTypeExposure][0]);
      for (const bool in_file : {false, true}) {
        const auto gyro = asset->CopyGyroRawData(in_file);
        EXPECT_EQ(gyro->IsFileBacked(), in_file);
        EXPECT_EQ(gyro->GetGyroType(), 16);
        EXPECT_THAT(gyro->GetSegmentStartTimes(), ElementsAre(10, 30, 45, 55));
        EXPECT_EQ(Drain(*gyro, gyro_size), joined[FrameTypeGyro]);
        EXPECT_EQ(Drain(*asset->CopySecondaryGyroRawData(in_file), gyro_size),
                  joined[FrameTypeGyroSecondary]);
      }
      const auto exposures = asset->CopyExposureRawDataInTimestampRange({0.01, 0.01});
      EXPECT_EQ(Content(*exposures->GetBuffer()), joined[FrameTypeExposure]);
      // The second frame of the second segment: that starts nearest to the record of 34 ms.
      EXPECT_EQ(exposures->SystemTimestampMsFromVideoPts(tvq::ClipTime(1, 40.0)), 44);
      EXPECT_EQ(Content(*asset->CopySecondaryExposureRawData()->GetBuffer()),
                joined[FrameTypeExposureSecondary]);
    }
  }
}

TEST_F(Playlist, EachRecordHasItsOwnItemsAndOrder) {
  const auto raw_gyro = [](const PlaylistPtr& playlist, const std::string& cache_dir) {
    return ReadGyroBuffer(playlist, /*is_raw=*/true, cache_dir);
  };
  const struct {
    FrameType type;
    Bytes (*read)(const PlaylistPtr&, const std::string&);
    size_t size, key_size;
    bool is_signed;
  } cases[] = {{FrameTypeGyro, raw_gyro, 20, 8, false},
               {FrameTypeExposure, ReadExposureBuffer, 16, 8, true},
               {FrameTypeTimelapseTimestamp, ReadTimelapseBuffer, 8, 8, true},
               {FrameType3A, ReadThreeABuffer, 48, 4, false},
               {FrameTypeGps, ReadGpsBuffer, 53, 8, true},
               {FrameTypeStarNum, ReadStartNumBuffer, 11, 8, true},
               {FrameTypeSpeed, ReadSpeedBuffer, 16, 8, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FrameTypeToString(c.type));
    const std::string first = Items({5, 7}, c.size, c.key_size);
    const std::string second = Items({6, -1, 8, 2}, c.size, c.key_size);
    // Only a leading run goes, and parts of items take no place.
    EXPECT_EQ(ToString(c.read(OfRecords(c.type, {"stub", first + "rest", "stub", second}), "")),
              first + second.substr(c.size * (c.is_signed ? 2 : 1)));
  }
}

TEST_F(Playlist, SecondKeyOrdersItemsOfOneTime) {
  const auto item = [](int64_t time, uint16_t fraction) { return Pack(time, fraction, 'x'); };
  const std::string later = item(4, 900) + item(5, 500) + item(5, 501);
  EXPECT_EQ(ToString(ReadStartNumBuffer(OfRecords(FrameTypeStarNum, {item(5, 500), later}), "")),
            item(5, 500) + item(5, 501));

  const auto fix = [&](uint16_t fraction) { return item(5, fraction) + std::string(42, 'y'); };
  EXPECT_EQ(ToString(Open(OfRecords(FrameTypeGps, {fix(2), fix(2) + fix(3)}))->GetGpsData()),
            fix(2) + fix(3));
}

TEST_F(Playlist, OtherRecordsStandBackToBack) {
  const std::pair<FrameType, decltype(&ReadEditorBuffer)> cases[] = {
      {FrameTypeAnchors, ReadAnchorsBuffer},
      {FrameType3ASimulation, ReadThreeASimulationBuffer},
      {FrameTypeMagnetic, ReadMagneticBuffer},
      {FrameTypeEditor, ReadEditorBuffer}};
  for (const auto& [type, read] : cases) {
    EXPECT_EQ(ToString(read(OfRecords(type, {"one", "one", "two"}), "")), "oneonetwo");
  }
}

TEST_F(Playlist, OneSegmentWithoutTheRecordSpoilsAll) {
  const auto metadata = Metadata(Camera("Corra").Varint(kFirstFrameField, 7));
  const std::string good = ChainedTrailer(
      {Binary(FrameTypeGyro, Items(std::vector<int64_t>(kGyroHeadSize / 56, 1), 56)), metadata});
  const std::pair<std::string, std::string> cases[] = {
      {"no trailer", "create iotool fail, url:"},
      {ChainedTrailer({Binary(FrameTypeGyro, ""), metadata}), "read frame info fail, url:"}};
  for (const auto& [bad, message] : cases) {
    const auto playlist = Of({good, bad, good});
    const support::LogCapture log;
    EXPECT_FALSE(ReadGyroData(playlist, 0, false, /*use_file_cache=*/false, FrameTypeGyro, ""));
    EXPECT_TRUE(log.Contains(message + dir_ / "segment1"));
    EXPECT_TRUE(log.Contains("type FrameTypeGyro, url:" + dir_ / "segment0"));
    EXPECT_FALSE(ReadGyroData(playlist, 0, false, /*use_file_cache=*/true, FrameTypeGyro, ""));
    EXPECT_TRUE(log.Contains("type FrameTypeGyro, url:" + dir_ / "segment1"));
  }
  EXPECT_THAT(ReadFirstFrameTimestampOffset(Of({good, "none", good}), ""), ElementsAre(7, 0, 7));
  EXPECT_FALSE(Open(OfRecords(FrameTypeExposure, {"stub", "stub"}))->CopyExposureRawData());
  EXPECT_FALSE(ReadThreeAData(nullptr, ""));
  // Stamps, but no metadata to give them a time base.
  EXPECT_FALSE(ReadTimelapseData(
      Of({ChainedTrailer({Binary(FrameTypeTimelapseTimestamp, Items({1}, 8))})}), ""));
}

TEST_F(Playlist, AnotherKindOfRecordIsRefused) {
  const auto gyro =
      OfRecords(FrameTypeGyro, {Items(std::vector<int64_t>(kGyroHeadSize / 56, 1), 56)});
  ASSERT_TRUE(ReadGyroData(gyro, 0, false, false, FrameTypeGyro, ""));
  for (const bool in_file : {false, true}) {
    EXPECT_FALSE(ReadGyroData(gyro, 0, false, in_file, FrameTypeExposure, ""));
  }
  // Of writes the same segment files anew.
  const auto exposures = OfRecords(FrameTypeExposure, {Items({1, 2}, 16)});
  ASSERT_TRUE(ReadExposureData(exposures, FrameTypeExposure, "", 1));
  EXPECT_FALSE(ReadExposureData(exposures, FrameTypeGyro, "", 1));
}

TEST_F(Playlist, VersionTwoSamplesAreUnwrappedBeforeTheJoin) {
  const auto trailer = [](const std::string& samples) {
    return support::Version2Trailer(
        "{}", WireMessage().Message(1, WireMessage().Bytes(7, samples)).str());
  };
  const std::string first = Items({10, 20}, 56);
  const std::string second = Items({20, 30}, 56);
  const auto gyro = Open(Of({trailer(first), trailer(second)}))->CopyGyroRawData(true);
  EXPECT_EQ(Drain(*gyro, 56), first + second.substr(56));
}

TEST_F(Playlist, TimelapseAndThreeATakeTheTimeBaseOfTheFirstSegment) {
  const auto raw = Camera("Corra").Varint(kRawGyroField, 1).Varint(kFirstFrameField, 1234900);
  const auto timelapse = ReadTimelapseData(
      OfRecords(FrameTypeTimelapseTimestamp, {Items({2000, 5000}, 8), Items({5000, 8000}, 8)}, raw),
      "");
  EXPECT_EQ(timelapse->GetFrameRate(), 30);
  EXPECT_EQ(timelapse->GetStartTime(), 2);
  EXPECT_THAT(timelapse->GetTimestamps(), ElementsAre(2, 5, 8));

  const auto three_a = ReadThreeAData(
      OfRecords(FrameType3A, {Items({1200, 1244}, 48, 4), Items({1300}, 48, 4)}, raw), "");
  for (const auto& [time_ms, stamp] : {std::pair(10, 1244u), std::pair(11, 1300u)}) {
    RawThreeAItem record;
    ASSERT_TRUE(three_a->GetRecordAt(time_ms, record));
    EXPECT_EQ(record.timestamp, stamp);
  }
}

}  // namespace
}  // namespace qelrender
