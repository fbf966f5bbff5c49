/*
 * Checks what Save does to the trailer that follows the media bytes of a file. Changes to metadata
 * stay in memory until Save, which must update the metadata record and leave the media and the
 * other records alone. Most tests write kMedia and a built trailer to path_, open an asset on it,
 * change a key, save, and then inspect the file itself. Where a change cannot be stored, Save must
 * return false and the file must keep its bytes. Other tests cover the creation of trailers and
 * playlists that lead to another file.
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "asset/image/image_asset.h"
#include "asset/video/video_asset.h"
#include "media/playlist/edit/zar_json.h"
#include "photos.h"
#include "support/process.h"
#include "support/recording.h"

namespace qelrender {
namespace {

using extra_info::MetadataValue;
using support::ReadFile;
using support::WriteFile;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

// Random bytes are enough here because Open parses the trailer alone; Stored then checks that they
// are still the start of the file.
const std::string kMedia = support::RandomBytes(3000);
const TrailerRecord kThumbnail = Binary(TrailerRecord::kThumbnail, support::RandomBytes(500, 2));

// Decoding without a schema also prints fields that have no name in the code, such as 900 below,
// and prints them in wire order, so a lost or moved field shows in the comparison.
std::string Decode(const std::string& message) {
  return support::CommandOutput({PROTOC, "--decode_raw"}, message);
}

class Save : public testing::Test {
 protected:
  void Write(const std::string& trailer) { support::WriteFile(path_, kMedia + trailer); }

  // Each call builds a new asset from the file, so a getter called on Open() after a save tells
  // what was really written, not what an earlier asset remembers.
  std::unique_ptr<VideoAsset> Open() {
    auto asset = std::make_unique<VideoAsset>(path_, kNoNetworkId);
    EXPECT_TRUE(asset->Parse(kParseTrailer));
    return asset;
  }

  // Reads the file with the test support's own trailer reader rather than through an asset, so a
  // mistake shared by the asset's writing and reading cannot hide itself.
  support::Trailer Stored() {
    const std::string file = ReadFile(path_);
    EXPECT_TRUE(file.starts_with(kMedia));
    return support::ReadTrailer(file).value();
  }

  // Must stay declared before path_, whose initialiser uses it.
  const support::TempDir dir_;
  const std::string path_ = dir_ / "a.tvqv";
};

TEST_F(Save, ChangesOnlyTheKeysThatWereTouched) {
  // Appends the same two fields to any start, so the stored message and the expected one differ
  // only in the keys that the test touches.
  const auto message = [](WireMessage start) {
    return start.Bytes(kGyroCalibrationField, "calibration").Bytes(900, "of a newer camera");
  };
  const std::vector records = {Metadata(message(Camera("Corra").Bytes(kFirmwareField, "v1"))),
                               kThumbnail};
  for (const std::string& trailer :
       {support::ChainedTrailer(records), support::IndexedTrailer(records, 5)}) {
    Write(trailer);
    const auto asset = Open();
    asset->SetExtraMetadata("serial_number", MetadataValue("#1"));
    asset->RemoveExtraMetadata("fw_version", kParseTrailer);
    // A pending change is already visible when the metadata frame is read, while the file still
    // holds the old bytes.
    EXPECT_THAT(
        ToString(asset->GetExtraInfoAsset()->ReadFrameBuffer(extra_info::FrameTypeMetadata)),
        HasSubstr("#1"));
    EXPECT_EQ(ReadFile(path_), kMedia + trailer);

    ASSERT_TRUE(asset->Save());
    // The expected message has the new serial number and no firmware field; the calibration and
    // the unknown field 900 must follow unchanged.
    EXPECT_EQ(
        Decode(Stored().Payload(TrailerRecord::kMetadata).value()),
        Decode(
            message(WireMessage().Bytes(kSerialField, "#1").Bytes(kCameraField, "Telvanor Corra"))
                .str()));
    EXPECT_EQ(Stored().Payload(TrailerRecord::kThumbnail), kThumbnail.payload);
    // The file has changed beneath the open asset, which must still find the thumbnail without
    // being parsed again.
    EXPECT_EQ(ToString(asset->GetThumbnailData()), kThumbnail.payload);
  }
}

// Every write of an indexed trailer adds a record, and a file may be read-only.
TEST_F(Save, WithNothingToSaveWritesNothing) {
  const std::vector records = {Metadata(Camera("Corra").Bytes(kFirmwareField, "v1")), kThumbnail};
  const std::string trailers[] = {support::ChainedTrailer(records),
                                  support::IndexedTrailer(records, 5)};
  for (const std::string& trailer : trailers) {
    Write(trailer);
    const auto asset = Open();
    ASSERT_TRUE(asset->Save());
    // Setting a key to the value it already has is no change: "v1" over "v1" must leave the file
    // byte for byte the same.
    asset->SetExtraMetadata("fw_version", MetadataValue("v1"));
    ASSERT_TRUE(asset->Save());
    // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of a failure message; the
    // printed index is 0 for the chained layout and 1 for the indexed one.
    EXPECT_TRUE(ReadFile(path_) == kMedia + trailer) << &trailer - &trailers[0];
  }
}

TEST_F(Save, KeepsUnknownJsonMembersAndTheGyroBlock) {
  const std::string gyro =
      WireMessage().Message(1, WireMessage().Bytes(7, Pack(5l, 0., 0., 1., 0., 0., 0.))).str();
  Write(support::Version2Trailer(R"({"info":{"ip":"old"},"mine":[1,2]})", gyro));
  const auto asset = Open();
  // The key goes into the "info" object, whereas "mine" sits beside that object at the root, so
  // Save has to edit the document rather than write a new one from the keys it knows.
  asset->SetExtraMetadata("ip", MetadataValue("new"));
  ASSERT_TRUE(asset->Save());
  EXPECT_THAT(Stored().Payload(TrailerRecord::kMetadata).value(),
              testing::AllOf(HasSubstr(R"("ip":"new")"), HasSubstr(R"("mine":[1,2])")));
  EXPECT_EQ(Stored().Payload(TrailerRecord::kGyro), gyro);
}

TEST_F(Save, RefusesWhatWouldLoseData) {
  // The key that is set need not be the one at fault. In the row with a member of the wrong kind,
  // the stored "ip" is a number but the change is to "filter", and the save must still fail.
  const struct {
    const char* name;
    TrailerRecord record;
    const char* key;
    const char* value;
  } cases[] = {
      {"broken protobuf",
       {TrailerRecord::kMetadata, TrailerRecord::kProtobuf, "\x0a\x7f"},
       "ip",
       "x"},
      {"not JSON", Json("{"), "ip", "x"},
      {"member of the wrong kind", Json(R"({"info": {"ip": 5}})"), "filter", "x"},
      {"root without names", Json("[1]"), "ip", "x"},
      {"value not UTF-8", Json("{}"), "ip", "\xff"},
      {"key that JSON lacks", Json("{}"), "frame_rate", "x"},
      {"key that protobuf lacks", Metadata(Camera("Corra")), "mine", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string trailer = support::ChainedTrailer({c.record, kThumbnail});
    Write(trailer);
    // Open expects Parse to succeed even on the broken records, so the refusal comes from Save and
    // not from an earlier step.
    const auto asset = Open();
    asset->SetExtraMetadata(c.key, MetadataValue(c.value));
    EXPECT_FALSE(asset->Save());
    EXPECT_EQ(ReadFile(path_), kMedia + trailer);
  }
}

TEST_F(Save, AValueThatIsNotUtf8IsNeitherServedNorSaved) {
  for (const TrailerRecord& record : {Metadata(Camera("Corra")), Json("{}")}) {
    const std::string trailer = support::ChainedTrailer({record, kThumbnail});
    Write(trailer);
    const auto asset = Open();
    // Checked for both protobuf and JSON metadata: the pending value blocks reading the whole
    // record as well as saving it.
    asset->SetExtraMetadata("serial_number", MetadataValue("\xff\xfe"));
    EXPECT_EQ(ToString(asset->GetExtraInfoAsset()->ReadFrameBuffer(extra_info::FrameTypeMetadata)),
              "")
        << "a record that reads back without its keys";
    EXPECT_FALSE(asset->Save());
    EXPECT_EQ(ReadFile(path_), kMedia + trailer);
  }
}

TEST_F(Save, FailsWhenTheFileIsGone) {
  Write(support::ChainedTrailer({Metadata(Camera("Corra"))}));
  const auto asset = Open();
  // The asset has already parsed the trailer, so Save could work from memory; it must fail instead
  // of creating a file that holds a trailer without its media.
  std::filesystem::remove(path_);
  EXPECT_FALSE(asset->Save());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(VideoAsset(path_, kNoNetworkId).CreateExtraInfo(3));
}

TEST_F(Save, TwoAssetsOnOneFileKeepEachOthersChanges) {
  Write(support::ChainedTrailer({Metadata(Camera("Corra")), kThumbnail}));
  // Both assets parse before either saves, so the second one holds outdated metadata. Its save
  // must start from what the file holds by then, or "first" would be lost.
  const auto first = Open();
  const auto second = Open();
  first->SetExtraMetadata("fw_version", MetadataValue("first"));
  second->SetExtraMetadata("ip", MetadataValue("second"));
  ASSERT_TRUE(first->Save());
  ASSERT_TRUE(second->Save());
  // The order of records in the trailer is left open, but each must occur exactly once. Field 6 is
  // where "ip" is stored.
  EXPECT_THAT(Stored().records,
              UnorderedElementsAreArray(
                  {kThumbnail,
                   Metadata(Camera("Corra").Bytes(kFirmwareField, "first").Bytes(6, "second"))}));
}

TEST_F(Save, FillsANewTrailer) {
  for (const int version : {2, 3}) {
    // Resets the file in each round; the trailer made for version 2 would otherwise make
    // CreateExtraInfo fail for version 3.
    Write("");
    VideoAsset asset(path_, kNoNetworkId);
    extra_info::FrameInfo record{extra_info::FrameTypeThumbnail};
    const auto payload = ToVector(kThumbnail.payload);
    // Without a trailer there is nowhere to put a frame, so the write reports -1; success is 0.
    EXPECT_EQ(asset.WriteFrame(record, payload.data(), payload.size()), -1);

    ASSERT_TRUE(asset.CreateExtraInfo(version));
    // A new version 3 trailer already names a camera, while a version 2 trailer names none.
    EXPECT_EQ(asset.GetCameraName(), version == 3 ? &kCameraQuill : nullptr);
    asset.SetExtraMetadata("offset", MetadataValue(OffsetOfLens(41)));
    // Version 2 takes no thumbnail frame, which is why the thumbnail reads back empty for it
    // below.
    EXPECT_EQ(asset.WriteFrame(record, payload.data(), payload.size()) == 0, version == 3);
    ASSERT_TRUE(asset.Save());

    EXPECT_EQ(Stored().version, version);
    EXPECT_EQ(Stored().start, kMedia.size());
    EXPECT_EQ(Open()->GetOffset(), OffsetOfLens(41));
    EXPECT_EQ(Open()->GetThumbnailData().IsEmpty(), version == 2);
  }
}

// Footage and photos without a trailer, and a trailer asset that found none: a change with nowhere
// to go fails the save until Close forgets it.
TEST_F(Save, RefusesAChangeThatNoTrailerHolds) {
  const std::string video = support::MakeRecording(dir_ / "plain.mp4", {.frames = 5});
  const std::string old_footage = support::MakeRecording(
      dir_ / "old.mp4", {.frames = 5, .extra = "-metadata description=" + OffsetOfLens(13)});
  const std::string photo = WriteFile(dir_ / "plain.jpg", Photo{}.Jpeg());
  const std::string noted_photo =
      WriteFile(dir_ / "noted.jpg",
                Photo{{{kMakerNoteTag, ExifValue::Undefined(OffsetOfLens(19) + " ")}}}.Jpeg());
  // The first and last rows share one file, which works only because no row may alter it.
  const struct {
    const char* name;
    std::shared_ptr<Asset> asset;
    bool parses;
    bool removes_offset;
  } cases[] = {
      {"video", std::make_shared<VideoAsset>(video, kNoNetworkId), true, false},
      {"offset of old footage", std::make_shared<VideoAsset>(old_footage, kNoNetworkId), true,
       true},
      {"photo", std::make_shared<ImageAsset>(photo, kNoNetworkId), true, false},
      {"offset in EXIF", std::make_shared<ImageAsset>(noted_photo, kNoNetworkId), true, true},
      {"no trailer found", std::make_shared<ExtraInfoAsset>(video, kNoNetworkId), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = ReadFile(c.asset->GetUrl());
    // A missing trailer fails the parse of a trailer asset only; videos and photos still parse.
    // Save succeeds for all of them as long as nothing was changed.
    EXPECT_EQ(c.asset->Parse(kParseAll), c.parses);
    EXPECT_TRUE(c.asset->Save());
    if (c.removes_offset) {
      // The offset is reported as trailer metadata although it came from the footage description
      // or EXIF, so removing it is a change that Save has no place for.
      ASSERT_TRUE(c.asset->HasExtraMetadata("offset", kParseTrailer));
      c.asset->RemoveExtraMetadata("offset", kParseTrailer);
    } else {
      c.asset->SetExtraMetadata("serial_number", MetadataValue("#1"));
    }
    EXPECT_FALSE(c.asset->Save());
    EXPECT_EQ(ReadFile(c.asset->GetUrl()), before);
    c.asset->Close();
    EXPECT_TRUE(c.asset->Save());
    EXPECT_EQ(ReadFile(c.asset->GetUrl()), before);
  }
}

TEST_F(Save, CreatesATrailerOnlyWhereThereIsNone) {
  const std::string trailer = support::ChainedTrailer(
      {Metadata(Camera("Corra").Bytes(kOffsetField, OffsetOfLens(41))), kThumbnail});
  Write(trailer);
  const std::string photo = WriteFile(dir_ / "photo.jpg", Photo{}.Jpeg() + trailer);
  for (const int version : {2, 3}) {
    SCOPED_TRACE(version);
    // These assets have not been parsed, so CreateExtraInfo has to look for an existing trailer
    // itself.
    EXPECT_FALSE(VideoAsset(path_, kNoNetworkId).CreateExtraInfo(version));
    EXPECT_FALSE(ExtraInfoAsset(path_, kNoNetworkId).CreateExtraInfo(version));
    EXPECT_FALSE(ImageAsset(photo, kNoNetworkId).CreateExtraInfo(version));
    ImageAsset in_memory(ToVector(ReadFile(photo)));
    EXPECT_FALSE(in_memory.CreateExtraInfo(version));
    ASSERT_TRUE(in_memory.Parse(kParseAll));
    EXPECT_EQ(in_memory.GetOffset(), OffsetOfLens(41));
    const auto parsed = Open();
    EXPECT_FALSE(parsed->CreateExtraInfo(version));
    EXPECT_FALSE(parsed->GetExtraInfoAsset()->CreateExtraInfo(version));
    // The refused call must also leave the data that was already parsed in place.
    EXPECT_EQ(parsed->GetOffset(), OffsetOfLens(41));
  }
  EXPECT_EQ(ReadFile(path_), kMedia + trailer);
  EXPECT_EQ(ReadFile(photo), Photo{}.Jpeg() + trailer);
  EXPECT_EQ(ToString(Open()->GetThumbnailData()), kThumbnail.payload);

  Write("");
  // The file has no trailer now, so the version alone causes the refusal; 2 and 3 are accepted in
  // FillsANewTrailer.
  for (const int version : {0, 1, 4, -1}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(VideoAsset(path_, kNoNetworkId).CreateExtraInfo(version));
  }
  EXPECT_EQ(ReadFile(path_), kMedia);
}

// The road of a playlist whose JSON cannot be read leads to the JSON file itself, which must take
// no trailer.
TEST_F(Save, WritesNothingWhereAPlaylistCouldNotBeRead) {
  Write(support::ChainedTrailer({Metadata(Camera("Corra")), kThumbnail}));
  const auto playlist = [&](const std::string& name, double duration_ms, bool valid) {
    const std::string path = dir_ / name;
    EXPECT_EQ(tvq::ZarJsonSerializer::SerializeToFile({{path_, duration_ms, valid}}, path), 0);
    return path;
  };
  const auto payload = ToVector(kThumbnail.payload);
  // Three ways to be unreadable: a segment with duration 0, a segment marked as not valid, and a
  // recording whose name ends in .json.
  for (const std::string& path :
       {playlist("unmeasured.json", 0, true), playlist("unused.json", 1000, false),
        WriteFile(dir_ / "misnamed.json", ReadFile(path_))}) {
    SCOPED_TRACE(path);
    const std::string before = ReadFile(path);
    ExtraInfoAsset trailer(path, kNoNetworkId);
    EXPECT_TRUE(trailer.IsPlaylist());
    EXPECT_EQ(trailer.GetEmPlayList(), nullptr);
    EXPECT_FALSE(trailer.CreateExtraInfo(3));

    VideoAsset video(path, kNoNetworkId);
    const bool is_media = video.Parse(kParseTrailer);
    // The misnamed file parses because its bytes do end in a trailer, yet the writes below must be
    // refused for it too.
    EXPECT_EQ(is_media, path.ends_with("misnamed.json"));
    EXPECT_FALSE(video.CreateExtraInfo(2));
    video.SetExtraMetadata("serial_number", MetadataValue("#1"));
    EXPECT_FALSE(video.Save());
    extra_info::FrameInfo record{extra_info::FrameTypeThumbnail};
    EXPECT_EQ(video.WriteFrame(record, payload.data(), payload.size()), -1);
    EXPECT_EQ(ReadFile(path), before);
  }

  // One that can be read leads to its first segment, which takes the change.
  VideoAsset video(playlist("readable.json", 1000, true), kNoNetworkId);
  ASSERT_TRUE(video.Parse(kParseTrailer));
  video.SetExtraMetadata("serial_number", MetadataValue("#1"));
  ASSERT_TRUE(video.Save());
  // Open reads path_, the segment, which shows that the change went there and not into the JSON
  // file.
  EXPECT_EQ(Open()->GetExtraMetadata("serial_number").GetString(), "#1");
}

}  // namespace
}  // namespace qelrender
