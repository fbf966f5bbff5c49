/*
 * Makes small media files at run time with FFmpeg, gives some of them camera metadata, and checks
 * what VideoAsset reports for them against ffprobe or known values. A test typically builds a file
 * in its own temporary directory, parses it through Open, and reads the result from InfoOf or from
 * the getters. The metadata can sit in a trailer behind the media, in a subtitle packet, in the
 * description tag or in a playlist's segments, and much of the checking is about which source
 * answers when several could. The outcome of a container parse stays with the asset until Close,
 * so the steps of tests that change a file or parse again depend on their order.
 */
#include "asset/video/video_asset.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "asset/asset_info.h"
#include "asset/video/mjpeg_frame_count.h"
#include "fixtures.h"
#include "media/ffmpeg/network_options.h"
#include "metadata/offset_serializer.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/recording.h"

namespace qelrender {
namespace {

using support::MakeRecording;
using support::ReadFile;
using support::WriteFile;
using testing::ElementsAre;

class Video : public testing::Test {
 protected:
  // A failed parse is recorded as a test failure, but the asset is still returned, so the pointer
  // is never null and the calling test runs on.
  static std::unique_ptr<VideoAsset> Open(const std::string& path, unsigned flags = kParseAll) {
    auto asset = std::make_unique<VideoAsset>(path, kNoNetworkId);
    EXPECT_TRUE(asset->Parse(flags));
    return asset;
  }

  // The asset must have been parsed successfully before this; GetAssetInfo returns false for one
  // whose Parse failed, and the caller then gets a default AssetInfo along with the recorded
  // failure.
  static AssetInfo InfoOf(const Asset& asset) {
    AssetInfo info;
    EXPECT_TRUE(asset.GetAssetInfo(info));
    return info;
  }

  // `name` is a new file of these media and a trailer of this metadata.
  std::string Footage(const std::string& name, const std::string& media,
                      const WireMessage& metadata) {
    // The trailer starts right behind the last media byte, so its offset equals the size of the
    // media file. The test of the trailer range relies on that.
    return WriteFile(dir_ / name, ReadFile(media) + support::ChainedTrailer({Metadata(metadata)}));
  }

  // A recording whose first subtitle packet has `payload` behind its length.
  std::string WithSubtitle(const std::string& payload) {
    // The filler is exactly as long as the payload, so swapping one for the other later moves no
    // byte of the MP4: the sample sizes, the chunk offsets and the text length stored in front of
    // the packet all stay right.
    const std::string filler(payload.size(), 'Q');
    WriteFile(dir_ / "a.srt", "1\n00:00:00,000 --> 00:00:00,500\n" + filler + "\n");
    // Both streams go into a fresh MP4: the picture is copied and the SRT text becomes mov_text,
    // which stores the filler uncompressed, so that the search below can find it.
    support::RunFfmpeg("-i " + MakeRecording(dir_ / "plain.mp4") + " -i " + dir_ / "a.srt" +
                       " -c:v copy -c:s mov_text " + dir_ / "subtitled.mp4");
    std::string file = ReadFile(dir_ / "subtitled.mp4");
    return WriteFile(dir_ / "subtitled.mp4",
                     file.replace(file.find(filler), filler.size(), payload));
  }

  // GoogleTest builds a new fixture for each test, so tests can reuse names such as a.mp4 without
  // meeting each other's files.
  const support::TempDir dir_;
};

TEST_F(Video, StreamFactsAreThoseOfFfprobe) {
  // The odd settings make wrong answers visible: 30000/1001 is not a whole rate, and the timestamp
  // offset moves the start away from zero, so that the conversion from seconds to milliseconds is
  // put to the test.
  const std::string path = MakeRecording(
      dir_ / "a.mp4", {.frame_rate = "30000/1001",
                       .audio = "-c:a aac -ac 2",
                       .extra = "-colorspace bt709 -color_range pc -output_ts_offset 0.5"});
  // Takes the first value ffprobe prints for the stream; at(0) throws when there is none, so a
  // missing entry ends the test instead of comparing with nothing.
  const auto probe = [&](const std::string& entry, const std::string& stream) {
    return std::stod(support::Probe(path, "stream=" + entry, stream).at(0));
  };
  const auto asset = Open(path);
  const AssetInfo info = InfoOf(*asset);
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 120);
  EXPECT_EQ(info.videoCodecName, "h264");
  EXPECT_EQ(info.videoFrameRate, 30000.0 / 1001);
  EXPECT_EQ(asset->VideoRealBaseFrameRate(), 30000.0 / 1001);
  EXPECT_NEAR(*info.videoDurationS, probe("duration", "v"), 1e-3);
  EXPECT_NEAR(*info.videoStartTimeMs, probe("start_time", "v") * 1000, 1e-3);
  EXPECT_EQ(info.videoBitrate, probe("bit_rate", "v"));
  // These are FFmpeg's enumeration values: 2 is the full range that "pc" asks for, and 1 in the
  // next line is BT.709.
  EXPECT_EQ(info.videoColorRange, 2);
  EXPECT_EQ(info.videoColorSpace, 1);
  EXPECT_EQ(info.audioCodecName, "aac");
  EXPECT_EQ(info.audioSampleRate, 48000);
  EXPECT_EQ(info.audioChannelCount, 2);
  // One bit per speaker: front left and front right.
  EXPECT_EQ(info.audioChannelLayout, 0b11u);
  EXPECT_EQ(info.audioBitrate, probe("bit_rate", "a"));
  EXPECT_NEAR(*info.audioDurationS, probe("duration", "a"), 1e-3);
  EXPECT_EQ(info.bitrate, std::stod(support::Probe(path, "format=bit_rate").at(0)));
  EXPECT_EQ(info.segmentDurationsMs, std::vector<double>());

  // With no camera metadata some facts fall back to fixed values while the optional ones stay
  // unset. The lens type shows both: GetLensType gives -1, but lensType in the info is empty.
  EXPECT_EQ(info.isCameraOriginal, false);
  EXPECT_EQ(info.isNormalPlane, true);
  EXPECT_EQ(info.gyroRange, 2000);
  EXPECT_FALSE(info.offset || info.cameraName || info.lensType || info.total_frames);
  EXPECT_EQ(asset->GetExtraInfoAsset(), nullptr);
  EXPECT_EQ(asset->GetLensType(), -1);
  EXPECT_FALSE(asset->CopyGyroRawData(true) || asset->IsSelfie() || asset->GetEmPlayList());
}

TEST_F(Video, DescribesTheFirstOfTwoStreamsWithoutAudio) {
  // The maps put the 160 wide picture ahead of the 64 wide one, so the width tells which stream
  // was described.
  support::RunFfmpeg("-i " + MakeRecording(dir_ / "a.mp4") + " -i " +
                     MakeRecording(dir_ / "b.mp4", {.width = 64}) +
                     " -map 0 -map 1 -c copy -metadata:s:v:0 rotate=90 " + dir_ / "both.mp4");
  const auto asset = Open(dir_ / "both.mp4");
  EXPECT_EQ(asset->VideoTrackCount(), 2u);
  EXPECT_EQ(asset->GetWidth(), 160);
  // ffprobe gives the angle counterclockwise and VideoRotate gives it clockwise, so a probed 90
  // has to come back as 270.
  const double counterclockwise =
      std::stod(support::Probe(dir_ / "both.mp4", "stream_side_data=rotation", "v:0").at(0));
  EXPECT_EQ(asset->VideoRotate(), 360 - counterclockwise);
  const AssetInfo info = InfoOf(*asset);
  EXPECT_EQ(info.hasAudio, false);
  EXPECT_EQ(info.audioCodecName, "");
  // The duration is an optional that must hold 0 here; an empty one would not compare equal to 0.
  EXPECT_EQ(info.audioDurationS, 0);
}

TEST_F(Video, LiveMatroskaHasNoDurationButMayBeStereo) {
  // The live option makes the Matroska muxer leave out the duration, and both durations then read
  // 0 although the file has frames.
  const auto asset = Open(MakeRecording(
      dir_ / "a.mkv",
      {.audio = "-c:a aac", .extra = "-live 1 -metadata:s:v stereo_mode=top_bottom"}));
  EXPECT_EQ(asset->VideoDurationS(), 0);
  EXPECT_EQ(asset->AudioDurationS(), 0);
  EXPECT_EQ(InfoOf(*asset).stereo3dTypeName, "top-bottom");
  EXPECT_EQ(InfoOf(*asset).sphereMappingTypeName, std::nullopt);
}

// The script builds a box of 24 header bytes (size, type and 16 byte identifier) and the XML, and
// adds its length to the sizes of moov and trak, since both enclose it. The loop takes trak last
// because the final line uses that box's position and size to insert at its end. Chunk offsets are
// not rewritten, so they stay right only when the media data lies ahead of moov.
TEST_F(Video, EquirectangularIsPanoramaUnlessCameraFootage) {
  // The Spherical Video V1 box, appended to the track.
  const std::string annotated = support::RunPython(R"(
import sys
data = bytearray(sys.stdin.buffer.read())
xml = b'''<GSpherical:Spherical>true</GSpherical:Spherical><GSpherical:Stitched>true</GSpherical:Stitched>
<GSpherical:StitchingSoftware>x</GSpherical:StitchingSoftware>
<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>'''
box = (24 + len(xml)).to_bytes(4, 'big') + b'uuid' + bytes.fromhex('ffcc8263f8554a938814587a02521fdd') + xml
for name in b'moov', b'trak':
    at = data.rindex(name) - 4
    size = int.from_bytes(data[at:at + 4], 'big')
    data[at:at + 4] = (size + len(box)).to_bytes(4, 'big')
sys.stdout.buffer.write(data[:at + size] + box + data[at + size:])
)",
                                                   {}, ReadFile(MakeRecording(dir_ / "a.mp4")));
  const AssetInfo stitched = InfoOf(*Open(WriteFile(dir_ / "a.mp4", annotated)));
  EXPECT_EQ(stitched.sphereMappingTypeName, "equirectangular");
  EXPECT_EQ(stitched.isPanoramaFormat, true);
  EXPECT_EQ(stitched.isNormalPlane, false);
  // The same bytes under the camera's own extension are not a panorama, so the file name takes
  // part in the decision; the capitals show that its case does not matter.
  EXPECT_FALSE(Open(WriteFile(dir_ / "a.TVQV", annotated))->IsPanoramaFormat());
}

TEST_F(Video, ReportedTrailerRangeCanBeMovedToAnotherFile) {
  const std::string media = MakeRecording(dir_ / "media.mp4");
  const std::string source = Footage(
      "a.mp4", media, CameraInMode("Marrow", kVideoSelfie).Bytes(kOffsetField, OffsetOfLens(62)));
  const auto asset = Open(source, kParseAllButExif);
  const ExtraInfoAsset* trailer = asset->GetExtraInfoAsset();
  ASSERT_TRUE(trailer);
  EXPECT_EQ(trailer->GetExtraInfoOffset(), std::ssize(ReadFile(media)));
  // Offset and size together reach exactly to the end of the file, so whoever copies this range
  // gets the whole trailer.
  EXPECT_EQ(trailer->GetExtraInfoOffset() + trailer->GetExtraInfoSize(),
            std::ssize(ReadFile(source)));

  // The proxy has its own media of another width. After the copy, 64 must come from its container,
  // while the camera, the offset and the mode must come from the moved trailer.
  const std::string proxy =
      support::AppendFile(MakeRecording(dir_ / "proxy.mp4", {.width = 64}),
                          ReadFile(source).substr(trailer->GetExtraInfoOffset()));
  const auto copy = Open(proxy);
  EXPECT_EQ(copy->GetCameraName(), &kCameraMarrow);
  EXPECT_EQ(copy->GetOffset(), OffsetOfLens(62));
  EXPECT_TRUE(copy->IsSelfieVideo() && copy->IsCameraOriginal());
  EXPECT_EQ(copy->GetWidth(), 64);
  EXPECT_THAT(support::Probe(proxy, "stream=width"), ElementsAre("64"));
}

TEST_F(Video, TrailerAnswersWhereTheContainerDoesNot) {
  // None of these numbers matches the recording, which is 160 by 120 at 30 frames a second for 1
  // second, so each fact shows its source.
  const auto with_sizes = [](WireMessage message) {
    return message.Message(kDimensionField, WireMessage().Varint(1, 3840).Varint(2, 1920))
        .Varint(kFrameRateField, 24)
        .Varint(kTotalTimeField, 7)
        .Varint(kTotalFramesField, 90);
  };
  const auto facts = [](const VideoAsset& asset) {
    return std::tuple(asset.GetWidth(), asset.GetHeight(), asset.VideoFrameRate(),
                      asset.VideoDurationS());
  };
  const std::string media = MakeRecording(dir_ / "media.mp4");
  const auto asset = Open(Footage("a.mp4", media, with_sizes(Camera("Corra"))), kParseTrailer);
  EXPECT_EQ(facts(*asset), std::tuple(3840, 1920, 24, 7));
  // Parsing a further scope adds to what is there: no Close is needed, and the container's facts
  // now take precedence over the trailer's.
  ASSERT_TRUE(asset->Parse(kParseContainer));
  EXPECT_EQ(facts(*asset), std::tuple(160, 120, 30, 1));
  // Close drops the trailer and with it the camera name, but the width last read from the
  // container is still answered.
  asset->Close();
  EXPECT_EQ(asset->GetCameraName(), nullptr);
  EXPECT_EQ(asset->GetWidth(), 160);

  // For a static timelapse the trailer's frame rate wins over the container's. The duration is its
  // 90 frames divided by 30, which is 3; dividing by the reported 24 would give 3.75.
  EXPECT_EQ(facts(*Open(
                Footage("b.mp4", media, with_sizes(CameraInMode("Corra", kVideoStaticTimelapse))))),
            std::tuple(160, 120, 24, 3));
  // Parse succeeds on the trailer alone when the media is unreadable. Size and duration then come
  // from the trailer, but the frame rate reads 0, unlike the 24 of the trailer-only parse above.
  EXPECT_EQ(
      facts(*Open(Footage("c.mp4", WriteFile(dir_ / "junk", "junk"), with_sizes(Camera("Corra"))))),
      std::tuple(3840, 1920, 0, 7));
}

TEST_F(Video, TellsBulletTimeAndFlatFootageApart) {
  const std::string fast = MakeRecording(dir_ / "fast.mp4", {.frame_rate = "90"});
  const std::string slow = MakeRecording(dir_ / "slow.mp4", {.frame_rate = "89"});
  // The rates 89 and 90 sit on both sides of the limit. Bullet time mode decides at either rate
  // for Corra, whereas Tarn in mode 0 qualifies by rate alone. Dorvel in mode 0 does not, even at
  // 90. Pomu stays flat in bullet time mode, but Twyla does not.
  const struct {
    std::string media;
    WireMessage metadata;
    bool bullet, flat;
  } cases[] = {
      {slow, CameraInMode("Corra", kVideoBulletTime), true, false},
      {fast, CameraInMode("Tarn", 0), true, false},
      {slow, CameraInMode("Tarn", 0), false, false},
      {fast, CameraInMode("Dorvel", 0), false, false},
      {fast, CameraInMode("Twyla", 0), false, true},
      {slow, CameraInMode("Nebb", 0), false, false},
      {fast, CameraInMode("Twyla", kVideoBulletTime), true, false},
      {fast, CameraInMode("Pomu", kVideoBulletTime), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const auto asset = Open(Footage("a.tvqv", c.media, c.metadata));
    EXPECT_EQ(asset->IsBulletTime(), c.bullet);
    EXPECT_EQ(asset->IsNormalPlane(), c.flat);
  }
  const auto modeless = Open(Footage("a.tvqv", fast, Camera("Dorvel")));
  // Dorvel at 90 was refused in the table because its mode was known to be 0. Once the mode is
  // removed, the frame rate decides.
  modeless->RemoveExtraMetadata("sub_media_type", kParseTrailer);
  EXPECT_TRUE(modeless->IsBulletTime());
  EXPECT_FALSE(Open(Footage("exported.mp4", fast, Camera("Tarn")))->IsBulletTime());
}

TEST_F(Video, ScopesSeparateContainerTagsFromCameraMetadata) {
  const auto asset =
      Open(Footage("a.mp4", MakeRecording(dir_ / "media.mp4", {.extra = "-metadata title=Hill"}),
                   Camera("Corra")));
  EXPECT_TRUE(asset->HasExtraMetadata("title", kParseContainer));
  EXPECT_FALSE(asset->HasExtraMetadata("title", kParseTrailer));
  EXPECT_FALSE(asset->HasExtraMetadata("camera_type", kParseContainer));
  EXPECT_EQ(asset->GetExtraMetadata("camera_type").View(), "Telvanor Corra");
  // This reference is taken before the removal and read after it, so removing an entry must not
  // invalidate a value already handed out. The lookup in between finds nothing and gives an empty
  // value.
  const auto& title = asset->GetExtraMetadata("title");
  asset->RemoveExtraMetadata("title", kParseContainer);
  EXPECT_EQ(asset->GetExtraMetadata("title").Size(), 0u);
  EXPECT_EQ(title.View(), "Hill");
}

TEST_F(Video, ContainerIsTriedOnceUntilClose) {
  const support::LogCapture log;
  VideoAsset asset(dir_ / "late.mp4", kNoNetworkId);
  EXPECT_FALSE(asset.Parse(kParseAll));
  EXPECT_TRUE(log.Contains("demuxer parse asset failed: "));
  AssetInfo info;
  EXPECT_FALSE(asset.GetAssetInfo(info));

  // The file exists from here on, yet the next Parse still fails, because the earlier attempt is
  // remembered until Close.
  MakeRecording(dir_ / "late.mp4");
  EXPECT_FALSE(asset.Parse(kParseAll));
  asset.Close();
  EXPECT_TRUE(asset.Parse(kParseAll));
  asset.Interrupt();
  EXPECT_TRUE(log.Contains("current media asset is empty"));
}

// The network source reads locations of the https scheme, and no local file whose name begins with
// its letters.
TEST_F(Video, OnlyTheHttpsSchemeIsReadFromTheNetwork) {
  const std::string bytes =
      ReadFile(Footage("https_clip.mp4", MakeRecording(dir_ / "media.mp4"), Camera("Corra")));
  const support::Certificate certificate;
  // The server presents a certificate made for this test, which has to be trusted before the first
  // connection.
  tvq::SetTrustedCertificateFile(certificate.path());
  support::HttpServer secure(certificate);
  const std::string url = secure.Serve("/a.mp4", bytes);
  const struct {
    // Replacing the five letters of the scheme checks that its case is ignored. The third location
    // is a relative path, since only then does the local name itself begin with those letters.
    std::string location;
    bool network;
  } cases[] = {{url, true}, {"HTTPS" + url.substr(5), true}, {"https_clip.mp4", false}};
  // The working directory belongs to the whole process, so it is put back after the loop for the
  // tests that follow.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // A new capture for each case keeps the curl line of one location from counting for the next.
    const support::LogCapture log;
    EXPECT_EQ(InfoOf(*Open(c.location)).cameraName, "Telvanor Corra");
    EXPECT_EQ(log.Contains("use curl source: "), c.network);
  }
  std::filesystem::current_path(before);
  tvq::SetTrustedCertificateFile("");
}

TEST_F(Video, PlaylistReportsItsSegments) {
  const std::string first = Footage("a.mp4", MakeRecording(dir_ / "media.mp4"), Camera("Corra"));
  // This segment has no trailer, so the camera name below can only come from the first one. The
  // expected durations are those written in the list.
  const std::string second = MakeRecording(dir_ / "b.mp4", {.frames = 15});
  const auto asset = Open(WriteFile(dir_ / "list.JSON", R"({"ZarVersion": 1, "playlist": [
      {"url": ")" + first + R"(", "totalSrcDurationMs": 1000, "isValid": true},
      {"url": ")" + second + R"(", "totalSrcDurationMs": 500, "isValid": true}]})"));
  const AssetInfo info = InfoOf(*asset);
  EXPECT_EQ(info.isPlaylist, true);
  EXPECT_EQ(info.cameraName, "Telvanor Corra");
  EXPECT_THAT(info.segmentDurationsMs.value(), ElementsAre(1000, 500));
}

TEST_F(Video, DescriptionTagHoldsTheOffsetPlainOrInBase64) {
  const std::string terse = "2_1480_1520_1520_0_0_180_1480_4560_1520_0_0_0_6080_3040_13";
  // A plain offset comes back unchanged, one in base64 comes back in the longer form of
  // OffsetOfLens, and other text gives no offset. The -w0 option keeps the encoded text on one
  // line.
  const std::pair<std::string, std::string> cases[] = {
      {terse, terse},
      {support::CommandOutput({"base64", "-w0"}, terse), OffsetOfLens(13)},
      {"holiday", ""}};
  for (const auto& [description, offset] : cases) {
    const auto asset =
        Open(MakeRecording(dir_ / "a.mp4", {.extra = "-metadata description=" + description}));
    EXPECT_EQ(asset->GetOffset(), offset);
    const AssetInfo info = InfoOf(*asset);
    // An offset in the tag is enough to count as a camera original. The lens type is the last
    // number of the offset, here 13.
    EXPECT_EQ(info.isCameraOriginal, !offset.empty());
    EXPECT_EQ(info.lensType, offset.empty() ? std::nullopt : std::optional(13));
    EXPECT_EQ(info.lensVersion, std::nullopt);
  }
}

// The base64 form is stored as the metadata layer prints it, which must read back, and must mean
// what the plain form means.
TEST_F(Video, StoresABase64OffsetWithoutLensTypeSoThatItReadsBack) {
  const std::string terse = "2_1480_1520_1520_0_0_180_1480_4560_1520_0_0_0_6080.3040";
  const auto open = [&](const std::string& description) {
    return Open(MakeRecording(dir_ / "a.mp4", {.extra = "-metadata description=" + description}));
  };
  const auto plain = open(terse);
  const auto encoded = open(support::CommandOutput({"base64", "-w0"}, terse));
  ASSERT_TRUE(encoded->HasExtraMetadata("offset", kParseTrailer));
  const std::string stored = encoded->GetExtraMetadata("offset").GetString();
  // The three characters cut off are the closing "_13", the lens type that this offset does not
  // have.
  EXPECT_EQ(stored, OffsetOfLens(13).substr(0, OffsetOfLens(13).size() - 3));
  extra_info::LensOffsetV1 read;
  EXPECT_TRUE(extra_info::OffsetSerializer::Parse(stored, read));
  EXPECT_EQ(encoded->GetOffset(), plain->GetOffset());
  EXPECT_EQ(InfoOf(*encoded).lensType, InfoOf(*plain).lensType);
}

TEST_F(Video, FirstSubtitlePacketHoldsTheOldestMetadata) {
  // Lengths and angles are stored in thousandths: 1480'000 stands for the 1480 of the offset text,
  // and 180'000 for a roll of 180.
  const auto sensor = [](int center_x, int roll) {
    return Pack(1480'000, center_x, 1520'000, 0, 0, roll, 0l);
  };
  const std::string record = std::string(16, '\0') + Pack(uint16_t{6080}, uint16_t{3040}, 2, 2l) +
                             sensor(1520'000, 180'000) + sensor(4560'000, 0) +
                             std::string(64, '\0') + "SERIAL";
  const AssetInfo info = InfoOf(*Open(WithSubtitle(record)));
  EXPECT_EQ(info.offset, OffsetOfLens(2));
  EXPECT_EQ(info.serial_number, "SERIAL");
  // The sensors end at byte 96 of the record, but it is accepted only from 158 bytes on. One byte
  // less leaves the offset empty, although all of its numbers are present.
  EXPECT_EQ(Open(WithSubtitle(record.substr(0, 158)))->GetOffset(), OffsetOfLens(2));
  EXPECT_EQ(Open(WithSubtitle(record.substr(0, 157)))->GetOffset(), "");
  // Bytes of an accepted length but without meaning make the whole Parse fail, whereas the short
  // record above only went unused.
  EXPECT_FALSE(VideoAsset(WithSubtitle(std::string(158, 'x')), kNoNetworkId).Parse(kParseAll));
}

TEST_F(Video, MjpegLastsItsFramesAtThirtyASecond) {
  const std::string path =
      MakeRecording(dir_ / "a.mov", {.frame_rate = "10", .frames = 45, .video = "-c:v mjpeg"});
  const auto asset = Open(path);
  // The file's own rate of 10 would make 45 frames last 4.5 seconds; counted at 30 a second they
  // last 1.5.
  EXPECT_EQ(asset->VideoDurationS(), support::ProbePackets(path).size() / 30.0);
  // Emptying the file shows that the duration is kept and not read anew. Close then discards it,
  // leaving 0.
  WriteFile(path, "");
  EXPECT_EQ(asset->VideoDurationS(), 1.5);
  asset->Close();
  EXPECT_EQ(asset->VideoDurationS(), 0);
  EXPECT_EQ(ParseMjpegFrameCount(Url(dir_ / "missing"), kNoNetworkId), 0);
}

}  // namespace
}  // namespace qelrender
