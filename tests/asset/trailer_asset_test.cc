/*
 * Exercises the parsing of trailers, the metadata blocks that follow the media in a file, and the
 * queries answered from them. Tests assemble records into chained, indexed or version 2 trailers,
 * parse them from a file or from bytes, and compare the getters and AssetInfo with what went in.
 * Parsing comes first: before it, and again after Close, the facts checked here have their
 * defaults. Damaged input is covered too, from a short gyro record that must leave the rest usable
 * to flipped bits throughout a trailer.
 */
#include <gmock/gmock.h>

#include <filesystem>
#include <stdexcept>

#include "asset/asset_info.h"
#include "fixtures.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using extra_info::MetadataValue;
using support::ChainedTrailer;

TEST(TrailerAsset, AnswersOnlyBetweenParseAndClose) {
  const support::TempDir dir;
  const std::string trailer = ChainedTrailer({
      Binary(TrailerRecord::kThumbnail, "picture"),
      Metadata(Camera("Corra")
                   .Bytes(kOffsetField, OffsetOfLens(70, 4))
                   .Message(kDimensionField, WireMessage().Varint(1, 3840).Varint(2, 1920))
                   .Message(kGyroConfigField, WireMessage().Varint(2, 1000))),
  });
  ExtraInfoAsset asset(support::WriteFile(dir / "a.tvqv", "media" + trailer), kNoNetworkId);
  // Asks afresh on each call, so one comparison covers the whole state at that moment.
  const auto facts = [&] {
    return std::tuple(asset.GetCameraName(), asset.GetLensType(), asset.GetLensVersion(),
                      asset.GetOffset(), asset.GetWidth(), asset.GetHeight(), asset.GetAccRange(),
                      asset.GetGyroRange(), asset.GetExtraInfoOffset(),
                      asset.GetFrameOffset(extra_info::FrameTypeMetadata),
                      ToString(asset.GetThumbnailData()), ToString(asset.ReadExtraInfo()));
  };
  using Facts = decltype(facts());
  const Facts unknown{nullptr, -1, -1, "", 0, 0, 8, 2000, 0, 0, "", ""};
  // The trailer starts after the 5 bytes of "media". The metadata starts at 18: those 5, the 7 of
  // "picture" and 6 more between the records. The gyro range comes from the configuration, while
  // the acceleration range is not recorded and stays at 8.
  const Facts known{&kCameraCorra, 70, 4,  OffsetOfLens(70, 4), 3840,   1920, 8,
                    1000,          5,  18, "picture",           trailer};

  // The second round begins on a closed asset, which shows that Close forgets the facts and that
  // Parse can be repeated. The lens count is the exception: it still answers after Close.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(facts(), unknown);
    EXPECT_EQ(asset.GetExtraMetadata("offset").Size(), 0u);
    AssetInfo info;
    EXPECT_FALSE(asset.GetAssetInfo(info));
    ASSERT_TRUE(asset.Parse(0));
    EXPECT_EQ(facts(), known);
    EXPECT_THROW(asset.GetExtraMetadata("missing"), std::out_of_range);
    asset.Close();
    EXPECT_EQ(asset.GetLensCount(), 2u);
  }

  ASSERT_TRUE(asset.Parse(0));
  // Eight bytes leave the media and three bytes of the picture. The asset still knows where its
  // records were, but reading them now has to give empty buffers.
  std::filesystem::resize_file(dir / "a.tvqv", 8);
  EXPECT_TRUE(asset.ReadExtraInfo().IsEmpty());
  EXPECT_TRUE(asset.GetThumbnailData().IsEmpty());
}

TEST(TrailerAsset, FindsTheCameraByNameThenByLens) {
  const std::string kestle = OffsetOfLens(33);
  const std::pair<TrailerRecord, const CameraModelName*> cases[] = {
      {Metadata(Camera("Quillet").Bytes(kOffsetField, kestle)), &kCameraQuillet},
      {Metadata(Camera("MOTT 2")), &kCameraMott},
      {Metadata(Camera("Tamsel")), nullptr},
      {Metadata(Camera("Tamsel").Bytes(kOffsetField, kestle)), &kCameraKestle},
      {Metadata(WireMessage().Bytes(kOffsetField, kestle)), &kCameraQuill},
      {Json(R"({"info": {"offset": ")" + kestle + R"("}})"), &kCameraKestle},
      {Json(R"({"info": {"offset": "2_1_2_3"}})"), nullptr},
      // Malformed records: the members in front of the fault still count.
      {Json(R"({"info": {"offset": ")" + kestle + R"(", "serialNumber": 5}})"), &kCameraKestle},
      {Json(R"({"info": {"cameraType": "Telvanor Quillet", "gps": {"latitude": 1}}})"),
       &kCameraQuillet},
      {Json("[1]"), nullptr},
  };
  // A known name wins over the lens, so Quillet stays Quillet with a Kestle offset, and case and
  // trailing text do not matter. An unknown name falls back to the lens. With no name at all, the
  // same offset gives Quill from a binary message but Kestle from JSON.
  for (const auto& [record, camera] : cases) {
    EXPECT_EQ(ParsedRecords({record})->GetCameraName(), camera) << record.payload;
  }
}

TEST(TrailerAsset, WrapsABareMessage) {
  const WireMessage message = Camera("Brin");
  ExtraInfoAsset asset(ToVector(message.str()), /*is_trailer=*/false);
  ASSERT_TRUE(asset.Parse(0));
  EXPECT_EQ(asset.GetCameraName(), &kCameraBrin);
  // The message comes back wrapped in a complete trailer, equal to one built around it directly.
  EXPECT_EQ(ToString(asset.ReadExtraInfo()), ChainedTrailer({Metadata(message)}));

  ExtraInfoAsset empty(std::vector<uint8_t>(), /*is_trailer=*/false);
  ASSERT_TRUE(empty.Parse(0));
  EXPECT_EQ(empty.GetExtraInfoSize(), 78);
  // The same bytes declared to be a trailer are refused, since nothing wraps them.
  EXPECT_FALSE(ExtraInfoAsset(ToVector(message.str()), /*is_trailer=*/true).Parse(0));
}

TEST(TrailerAsset, TakesStartTimeAndFirstSampleFromTheGyroRecord) {
  // Only the first stamp may count: it is 7000 and the others are 9000. Raw stamps are in
  // microseconds, so the expected start is 7 ms, whereas the 700 of the larger items is already in
  // milliseconds.
  std::vector<int64_t> raw_stamps(kGyroHeadSize / 20, 9000);
  raw_stamps[0] = 7000;
  const std::string raw = Items(raw_stamps, 20);
  const std::string full = Items(std::vector<int64_t>(11, 700), 56);
  // Version 2 wraps the samples in a message that carries its own start. It is 650 here, unlike
  // the samples' 700, so the test can tell which of the two was used.
  const std::string wrapped =
      WireMessage().Message(1, WireMessage().Varint(1, 650).Bytes(7, full)).str();
  const auto with_gyro = [](const WireMessage& message, const std::string& samples) {
    return ChainedTrailer({Binary(TrailerRecord::kGyro, samples), Metadata(message)});
  };
  // Only the first picture of a burst, index 0, takes start and sample from the gyro record. A
  // later one, index 2, is expected to have neither.
  const auto burst = [](int index) {
    return Camera("Corra").Message(kFileGroupField,
                                   WireMessage().Varint(1, kPhotoBurst).Varint(2, index));
  };
  const struct {
    const char* name;
    std::string trailer;
    double start_ms;
    std::string sample;
  } cases[] = {
      {"raw record", with_gyro(Camera("Corra").Varint(kRawGyroField, 1), raw), 7,
       raw.substr(0, 20)},
      {"own start", with_gyro(Camera("Corra").Varint(kFirstFrameField, 9), full), 9,
       full.substr(0, 56)},
      {"own sample", with_gyro(Camera("Corra").Bytes(kGyroField, "own"), full), 700, "own"},
      {"version 2", support::Version2Trailer("{}", wrapped), 650, full.substr(0, 56)},
      {"Quillet", with_gyro(Camera("Quillet"), full), 0, ""},
      {"first of a burst", with_gyro(burst(0), full), 700, full.substr(0, 56)},
      {"later in a burst", with_gyro(burst(2), full), 0, ""},
  };
  // Start and sample are filled in separately: metadata that has its own start of 9 still gets the
  // sample from the record, and metadata with its own sample still gets the start of 700.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asset = ParsedTrailer(c.trailer);
    EXPECT_EQ(asset->GetFirstFrameTimeOffsetMs(), c.start_ms);
    EXPECT_EQ(asset->GetMetadataString("gyro", ""), c.sample);
  }
  EXPECT_EQ(ToString(ParsedTrailer(support::Version2Trailer("{}", wrapped))->GetGyroData()), full);
}

// A gyro record that cannot be read or decoded gives no start time and no sample, but the trailer
// still stands whole, and its other records still give the camera.
TEST(TrailerAsset, ADamagedGyroRecordCostsOnlyItself) {
  const support::TempDir dir;
  const auto records = [](const WireMessage& metadata, const std::string& gyro) {
    return std::vector<TrailerRecord>{Binary(TrailerRecord::kThumbnail, "picture"),
                                      Binary(TrailerRecord::kGyro, gyro), Metadata(metadata)};
  };
  const std::string json = R"({"info": {"cameraType": "Telvanor Marrow"}})";
  const struct {
    std::string name;
    std::string trailer;
    const char* complaint;
  } cases[] = {
      {"short, chained", ChainedTrailer(records(Camera("Marrow"), support::RandomBytes(4))),
       "parse extra gyro fail, read frame: gyro fail"},
      {"short, indexed",
       support::IndexedTrailer(records(Camera("Marrow"), support::RandomBytes(400)), 2),
       "parse extra gyro fail, read frame: gyro fail"},
      {"short by a byte",
       ChainedTrailer(records(Camera("Marrow"), support::RandomBytes(kGyroHeadSize - 1))),
       "parse extra gyro fail, read frame: gyro fail"},
      {"undecodable, version 2", support::Version2Trailer(json, "\xff\xff"),
       "GyroDataParse parse fail"},
  };
  // The first three records are shorter than the head that parsing reads, in the third case by a
  // single byte. In the last, both 0xff bytes announce a further byte, so the message ends inside
  // its first number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const support::LogCapture log;
    const std::string path = support::WriteFile(dir / "a.tvqv", "media" + c.trailer);
    ExtraInfoAsset asset(path, kNoNetworkId);
    // Parsing succeeds although the complaint is logged.
    ASSERT_TRUE(asset.Parse(kParseTrailer));
    EXPECT_TRUE(log.Contains(c.complaint));
    EXPECT_EQ(asset.GetCameraName(), &kCameraMarrow);
    EXPECT_EQ(asset.GetExtraInfoOffset(), 5);
    EXPECT_EQ(asset.GetExtraInfoSize(), std::ssize(c.trailer));
    EXPECT_EQ(ToString(asset.ReadExtraInfo()), c.trailer);
    EXPECT_EQ(asset.GetFirstFrameTimeOffsetMs(), 0);
    EXPECT_FALSE(asset.HasExtraMetadata("gyro", kParseTrailer));
    // The version 2 trailer was built without a picture.
    if (c.trailer.find("picture") != std::string::npos) {
      EXPECT_EQ(ToString(asset.GetThumbnailData()), "picture");
    }
  }

  // A record as long as the head it reads is whole, and one that the metadata makes needless is
  // not read at all.
  for (const size_t size : {size_t{4}, kGyroHeadSize - 1}) {
    const auto gyro = std::string(kGyroHeadSize, '\0') + support::RandomBytes(size);
    EXPECT_EQ(ParsedRecords(records(Camera("Corra"), gyro))->GetMetadataString("gyro", "").size(),
              56u);
    const support::LogCapture log;
    EXPECT_TRUE(
        ParsedRecords(records(WithStartAndSample(Camera("Corra")), support::RandomBytes(size)))
            ->HasExtraMetadata("gyro", kParseTrailer));
    EXPECT_FALSE(log.Contains("gyro fail"));
  }
}

TEST(TrailerAsset, EachRecordQueryReadsItsOwnType) {
  const std::pair<int, Asset::Bytes (Asset::*)() const> buffers[] = {
      {2, &Asset::GetThumbnailData},
      {3, &Asset::GetGyroData},
      {4, &Asset::GetExposureData},
      {5, &Asset::GetExtThumbnailData},
      {6, &Asset::GetTimelapseTimestampData},
      {7, &Asset::GetGpsData},
      {8, &Asset::GetStarNumData},
      {9, &Asset::GetThreeAData},
      {10, &Asset::GetAnchorsData},
      {11, &Asset::GetThreeASimulationData},
      {12, &Asset::GetSecondaryExposureData},
      {15, &Asset::GetSecondaryGyroData},
      {16, &Asset::GetSpeedData},
      {17, &Asset::GetTboxData},
      {18, &Asset::GetEditorData},
      {20, &Asset::GetForwardDirectionData},
      {21, &Asset::GetUpviewData},
      {22, &Asset::GetShellRecognitionData},
      {128, &Asset::GetTimeMapData},
  };
  const std::pair<int, int (Asset::*)() const> sizes[] = {
      {3, &Asset::GetGyroDataSize},    {4, &Asset::GetExposureDataSize},
      {9, &Asset::GetThreeADataSize},  {11, &Asset::GetThreeASimulationDataSize},
      {18, &Asset::GetEditorDataSize}, {20, &Asset::GetForwardDirectionDataSize},
      {21, &Asset::GetUpviewDataSize}, {22, &Asset::GetShellRecognitionDataSize},
  };
  // The gyro record built below is only 3 bytes long, so the metadata brings its own start and
  // sample to keep parsing from needing the record's head.
  std::vector<TrailerRecord> records = {Metadata(WithStartAndSample(Camera("Corra")))};
  // The type also sets the length, so no two records are alike, and a query that reads a neighbour
  // fails on size as well as content.
  for (const auto& [type, query] : buffers)
    records.push_back(Binary(type, support::RandomBytes(type, type)));
  const auto asset = ParsedTrailer(support::IndexedTrailer(records, /*gap=*/3));
  for (const auto& [type, query] : buffers) {
    EXPECT_EQ(ToString((*asset.*query)()), support::RandomBytes(type, type)) << type;
  }
  for (const auto& [type, query] : sizes) EXPECT_EQ((*asset.*query)(), type);
  EXPECT_TRUE(asset->HasSecondaryGyroData() && asset->HasSecondaryExposureData());
  // The secondary gyro record has 15 bytes, so 10 bytes from position 5 just fit. Asking for 11
  // passes the end and gives nothing, not a shortened copy.
  EXPECT_EQ(asset->CopyGyroData(extra_info::FrameTypeGyroSecondary, 10, 5).Size(), 10);
  EXPECT_TRUE(asset->CopyGyroData(extra_info::FrameTypeGyroSecondary, 11, 5).IsEmpty());
}

// Against the field numbers of the schema, so that a misspelt key shows.
TEST(TrailerAsset, EachTypedQueryReadsItsOwnField) {
  using Number = std::optional<int32_t> AssetInfo::*;
  // Each row ties a field number to the getter and the AssetInfo member that must show it. A null
  // getter means that only the member is checked.
  const std::tuple<int, uint32_t (Asset::*)() const, Number> numbers[] = {
      {45, &Asset::BatteryType, &AssetInfo::battery_type},
      {46, &Asset::CameraPosture, &AssetInfo::cam_posture},
      {47, nullptr, &AssetInfo::fov_type},
      {50, nullptr, &AssetInfo::gyro_filter_type},
      {51, nullptr, &AssetInfo::gyro_type},
      {57, nullptr, &AssetInfo::focusSensor},
      {58, nullptr, &AssetInfo::expectOutputType},
      {61, nullptr, &AssetInfo::audio_mode},
      {63, nullptr, &AssetInfo::raw_capture_type},
      {64, &Asset::GetPtsType, &AssetInfo::pts_type},
      {68, &Asset::GetOffsetStates, &AssetInfo::offset_states},
      {73, &Asset::GetTimeScale, &AssetInfo::time_scale},
      {74, &Asset::GetHdrProcessType, &AssetInfo::hdr_process_type},
      {75, &Asset::GetThumbnailType, &AssetInfo::thumbnail_type},
      {76, &Asset::GetGlowtakeProcessType, &AssetInfo::glowtake_process_type},
      {79, &Asset::GetPanoRecordType, &AssetInfo::pano_record_type},
      {80, &Asset::GetPanoRecordMultiTrackOrder, &AssetInfo::pano_record_multi_track_order},
      {81, &Asset::GetThumbnailStitchType, &AssetInfo::thumbnail_stitch_type},
      {82, &Asset::GetImageStitchType, &AssetInfo::image_stitch_type},
      {83, &Asset::GetSceneType, &AssetInfo::scene_type},
      {85, &Asset::GetReprocessingType, &AssetInfo::reprocessing_type},
      {88, &Asset::GetFileSplitType, &AssetInfo::file_split_type},
      {90, &Asset::GetEditVersion, &AssetInfo::edit_version},
      {93, &Asset::GetTotalTimeMs, &AssetInfo::total_time_ms},
      {104, &Asset::GetGuardDetectedType, &AssetInfo::guard_detected_type},
      {105, &Asset::GetCoolingShellSelectedState, &AssetInfo::cooling_shell_selected_state},
      {106, &Asset::GetCoolingShellAlgoState, &AssetInfo::cooling_shell_algo_state},
  };
  const std::tuple<int, bool (Asset::*)() const, std::optional<bool> AssetInfo::*> flags[] = {
      {41, &Asset::IsSelfie, &AssetInfo::is_selfie},
      {42, &Asset::IsCalmtrackOnline, &AssetInfo::is_calmtrack_online},
      {43, &Asset::IsDewarp, &AssetInfo::is_dewarp},
      {59, &Asset::IsTimelapseIntervalInMillisecond, &AssetInfo::timelapse_interval_in_millisecond},
      {62, &Asset::IsRawGyro, &AssetInfo::is_raw_gyro},
      {84, &Asset::IsCuttingThumbnail, &AssetInfo::Is_Cutting_Thumbnail},
      {87, &Asset::IsHighlightEdited, &AssetInfo::bHighLightEidted},
      {89, &Asset::IsFavorite, &AssetInfo::bFavorite},
      {92, &Asset::IsInsideEditorExport, &AssetInfo::bInsideEditorExport},
      {94, &Asset::IsContinueRecord, &AssetInfo::bContinueRecord},
      {95, &Asset::IsPausedRecord, &AssetInfo::bPausedRecord},
      {96, &Asset::IsTorchMode, &AssetInfo::bTorchmode},
      {32, &Asset::IsDegree180Mode, &AssetInfo::isDegree180Mode},
  };
  // One generic lambda serves both tables, whose getters and members differ in type. A failed
  // ASSERT leaves only the lambda, so the other table is still checked.
  const auto expect_each_alone = [](const auto& table) {
    for (const auto& [field, query, member] : table) {
      // Only the field under test is set beside the camera, so a key that reads some other field
      // finds no 1. An unset optional does not equal 1 and fails as well.
      const auto asset = ParsedRecords({Metadata(Camera("Corra").Varint(field, 1))});
      AssetInfo info;
      ASSERT_TRUE(asset->GetAssetInfo(info));
      EXPECT_EQ(info.*member, 1) << field;
      EXPECT_TRUE(!query || (*asset.*query)() == 1) << field;
    }
  };
  expect_each_alone(numbers);
  expect_each_alone(flags);
}

TEST(TrailerAsset, DescribesRecordValuesEvenWhenShort) {
  const auto asset = ParsedRecords(
      {Metadata(Camera("Corra").Bytes(kSerialField, "S1").Bytes(53, "not an offset"))});
  // Three whole integers and two stray bytes: the partial fourth one must read as 0, like the
  // absent ones after it. The clip parameters below likewise stop after the tenth value, so the
  // image height is 0.
  asset->SetExtraMetadata("window_crop_info", MetadataValue(Pack(5760, 2880, 3840) + "ab"));
  asset->SetExtraMetadata("resolution_size", MetadataValue(Pack(6080, 3040)));
  asset->SetExtraMetadata("auto_clip_para", MetadataValue(Pack(1, 2, 3, 4, 5, 6, 7, 8, 0.5f, 10)));
  // Both values are one byte wide with the number 2, but only pts_type is expected to be read from
  // so short a value; sub_media_type comes out as 0.
  asset->SetExtraMetadata("pts_type", MetadataValue(uint8_t{2}));
  asset->SetExtraMetadata("sub_media_type", MetadataValue(uint8_t{2}));
  AssetInfo info;
  ASSERT_TRUE(asset->GetAssetInfo(info));

  EXPECT_THAT(info.window_crop_info.value(), testing::FieldsAre(5760, 2880, 3840, 0, 0, 0));
  EXPECT_THAT(info.resolution_size.value(), testing::FieldsAre(6080, 3040));
  const AutoClipParameters clip = info.auto_clip_para.value();
  EXPECT_EQ(std::tuple(clip.svcVerPatch, clip.sampleRate, clip.imgW, clip.imgH),
            std::tuple(8, 0.5, 10, 0));
  EXPECT_EQ(info.pts_type, 2);
  // As the capture-mode tests read it.
  EXPECT_EQ(info.sub_media_type, 0);
  EXPECT_FALSE(asset->IsTimelapse());
  EXPECT_EQ(info.cameraName, "Telvanor Corra");
  EXPECT_EQ(info.serial_number, "S1");
  EXPECT_EQ(info.offset, "");
  EXPECT_EQ(info.lensType, -1);
  // AssetInfo passes on the text as recorded, while the getter returns nothing for text that is
  // not an offset.
  EXPECT_EQ(info.offset_v2, "not an offset");
  EXPECT_EQ(asset->GetOffsetV2(), "");
  EXPECT_EQ(info.fw_version, std::nullopt);
  EXPECT_EQ(info.hasVideo, std::nullopt);
}

TEST(TrailerAsset, ReadsThroughAPlaylistOrTakesItsLocationForMedia) {
  const support::TempDir dir;
  const std::string file =
      ChainedTrailer({Binary(TrailerRecord::kGyro, Items(std::vector<int64_t>(10, 5), 56)),
                      Metadata(Camera("Lumo"))});
  const std::string list = R"(ZarJson:{"ZarVersion": 1, "playlist": [{"url": ")" +
                           support::WriteFile(dir / "a", file) +
                           R"(", "totalSrcDurationMs": 1000, "isValid": true}]})";
  // One capture spans both rounds, so the order matters: the inline list must run first, while the
  // failure message is still absent.
  const support::LogCapture log;
  // The first location is the playlist itself, written inline, with an entry that points to the
  // media. The second is a file named like a playlist that holds a trailer: reading it as JSON
  // fails, and the file itself is then used as the media. It still counts as a playlist but has no
  // list object.
  for (const std::string& location : {list, support::WriteFile(dir / "b.json", file)}) {
    ExtraInfoAsset asset(location, kNoNetworkId);
    ASSERT_TRUE(asset.Parse(0));
    EXPECT_TRUE(asset.IsPlaylist());
    EXPECT_EQ(asset.GetUrl(), location);
    EXPECT_EQ(asset.GetCameraName(), &kCameraLumo);
    EXPECT_EQ(ToString(asset.GetGyroData()), Items(std::vector<int64_t>(10, 5), 56));
    EXPECT_TRUE(asset.CopyGyroRawData(true));
    EXPECT_EQ(asset.GetEmPlayList() != nullptr, location == list);
    EXPECT_EQ(log.Contains("deserialize loop video json fail"), location != list);
  }
}

TEST(TrailerAsset, SurvivesEveryDamagedByte) {
  const std::string trailers[] = {
      ChainedTrailer(
          {Binary(3, Items(std::vector<int64_t>(kGyroHeadSize / 20, 1), 20)),
           Binary(4, Items({1, 2}, 16)), Binary(6, Items({1, 2}, 8)),
           Binary(128, Pack(0, 0, 16, 1, 0l, 0., 0.)),
           Metadata(
               Camera("Nebb").Varint(kRawGyroField, 1).Bytes(kOffsetField, OffsetOfLens(81)))}),
      support::Version2Trailer(
          R"({"info":{"gps":{"latitude":1,"longitude":2,"altitude":3},"ip":"x"}})",
          WireMessage().Message(1, WireMessage().Bytes(7, Items({1}, 56))).str()),
  };
  int parsed = 0;
  for (const std::string& trailer : trailers) {
    for (size_t i = 0; i < trailer.size() * 2; ++i) {
      auto bytes = ToVector(trailer);
      // Each byte is damaged twice, alone: even passes flip its lowest bit and odd ones its
      // highest, so passes 6 and 7 both hit byte 3.
      bytes[i / 2] ^= i % 2 ? 0x80 : 0x01;
      ExtraInfoAsset asset(bytes, /*is_trailer=*/true);
      parsed += asset.Parse(0);
      // These calls follow even a failed parse. Their results are ignored, since the point is that
      // they return without crashing.
      asset.CopyGyroRawDataInTimestampRange({0, 1});
      asset.CopyExposureRawData();
      asset.CopyTimelapseRawData();
      asset.CopyTimeMapRawData();
      asset.Save();
    }
  }
  // Without this the test would also pass if damaged trailers were all refused, and the copies
  // above would never reach parsed records.
  EXPECT_GT(parsed, 500);
}

}  // namespace
}  // namespace qelrender
