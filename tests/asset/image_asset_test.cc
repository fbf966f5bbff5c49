/*
 * Checks what a photo reports about itself from its Exif data, maker notes, XMP and an appended
 * trailer, and which source wins when several answer. Most tests build a small 64 by 48 JPEG in
 * memory with chosen metadata, parse it and compare the getters or the collected AssetInfo. What a
 * getter returns depends on the flags passed to Parse, so several tests parse the same asset
 * twice. The last ones cover unreadable locations, assets without content and damaged bytes.
 */
#include "asset/image/image_asset.h"

#include <gmock/gmock.h>

#include "asset/asset_info.h"
#include "photos.h"
#include "support/http_server.h"
#include "support/process.h"

namespace qelrender {
namespace {

using support::ChainedTrailer;
using support::WriteFile;

std::unique_ptr<ImageAsset> Parsed(const std::string& bytes, unsigned flags = kParseAll) {
  auto asset = std::make_unique<ImageAsset>(ToVector(bytes));
  EXPECT_TRUE(asset->Parse(flags));
  return asset;
}

AssetInfo InfoOf(const Asset& asset) {
  AssetInfo info;
  EXPECT_TRUE(asset.GetAssetInfo(info));
  return info;
}

ExifDirectory Model(const std::string& text) { return {{kModelTag, ExifValue::Ascii(text)}}; }

ExifDirectory MakerNote(const std::string& bytes) {
  return {{kMakerNoteTag, ExifValue::Undefined(bytes)}};
}

// The calibration is that of OffsetOfLens(2).
std::string QuillMakerNote() {
  // Lengths and angles are stored as integers in thousandths, so a radius of 1480 becomes 1480000
  // and a roll of 180 becomes 180000.
  const auto sensor = [](int center_x, int roll) {
    return Pack(1480000, center_x * 1000, 1520000, 0, 0, roll * 1000, 0l);
  };
  // The six floats are stored as 4, 5, 6, 1, 2, 3, while the gyro test expects 1 to 6 as doubles,
  // so the reader has to swap the two triples and widen them.
  return "xTELVAv1" + Pack(0l, uint16_t{6080}, uint16_t{3040}, 2, 2l) + sensor(1520, 180) +
         sensor(4560, 0) + Pack(4.f, 5.f, 6.f, 1.f, 2.f, 3.f, 0l, 0l) + "serial";
}

TEST(Image, FindsTheOffsetWhereEachCameraPutsIt) {
  // The space ends the offset inside a text note; the "no space" case shows that without it no
  // offset is found.
  const std::string note = OffsetOfLens(19) + " ";
  const struct {
    const char* place;
    Photo photo;
    std::string offset;
    const CameraModelName* camera;
  } cases[] = {
      {"model before note",
       {Model(OffsetOfLens(13)), MakerNote(note)},
       OffsetOfLens(13),
       &kCameraTarn},
      {"model in base64",
       {Model(support::CommandOutput({"base64", "-w0"}, OffsetOfLens(4)))},
       OffsetOfLens(4),
       &kCameraPallo},
      {"binary note", {{}, MakerNote(QuillMakerNote())}, OffsetOfLens(2), &kCameraQuill},
      {"short binary note", {{}, MakerNote("xxTELVAv1")}, "", &kCameraQuill},
      {"marker alone", {{}, MakerNote("xTELVAv1")}, "", nullptr},
      {"text note", {{}, MakerNote(note)}, OffsetOfLens(19), &kCameraDorvel},
      {"main note first", {MakerNote(note), MakerNote("other")}, OffsetOfLens(19), &kCameraDorvel},
      {"named camera", {Model("Telvanor Fenn"), MakerNote(note)}, OffsetOfLens(19), &kCameraFenn},
      {"unknown camera", {Model("Other"), MakerNote(note)}, OffsetOfLens(19), nullptr},
      {"no space", {{}, MakerNote(OffsetOfLens(19))}, "", nullptr},
      {"no offset", {Model("Other"), MakerNote("2_1480 1")}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    const auto asset = Parsed(c.photo.Jpeg());
    EXPECT_EQ(asset->GetOffset(), c.offset);
    EXPECT_EQ(asset->HasExtraMetadata("offset", kParseAll), !c.offset.empty());
    EXPECT_EQ(asset->GetCameraName(), c.camera);
    // A known camera or an offset is enough on its own. "Named camera" has both, "unknown camera"
    // only the offset and "short binary note" only the camera.
    EXPECT_EQ(asset->IsCameraOriginal(), c.camera || !c.offset.empty());
    EXPECT_EQ(asset->IsNormalPlane(), c.offset.empty());
    // An offset decides the projection as well: with one the photo has two lenses here, without
    // one it is a normal flat picture.
    EXPECT_EQ(asset->GetLensCount(), c.offset.empty() ? 0 : 2);
  }
}

TEST(Image, MakerNoteHoldsAGyroSampleOfExactlySixNumbers) {
  const std::string offset = OffsetOfLens(19) + " ";
  // An empty piece is skipped and "3.0g" counts as 3, but "x" ends the list. So "1__
  // 2_3.0g_4_5_6_x_7" has six numbers, while "1_x_3_4_5_6_7" has one. 1e999 is too large for a
  // double and spoils the sample.
  const std::pair<std::string, bool> cases[] = {{QuillMakerNote(), true},
                                                {offset + "1_2_3_4_5_6", true},
                                                {offset + "1__ 2_3.0g_4_5_6_x_7", true},
                                                {offset + "1_2_3", false},
                                                {offset + "1_x_3_4_5_6_7", false},
                                                {offset + "1_2_3_4_5_1e999", false},
                                                {offset + "1_2_3_4_5_6_7", false}};
  for (const auto& [note, has_sample] : cases) {
    const auto asset = Parsed(Photo{.exif = MakerNote(note)}.Jpeg());
    ASSERT_EQ(asset->HasExtraMetadata("gyro", kParseTrailer), has_sample) << note;
    if (!has_sample) continue;
    // The sample is an 8-byte zero time followed by six doubles, whichever kind of note it came
    // from.
    EXPECT_EQ(asset->GetExtraMetadata("gyro").View(), Pack(0l, 1., 2., 3., 4., 5., 6.));
  }
}

TEST(Image, OnlyOrientationsSixAndEightSwapTheSides) {
  // The range includes 0, which is no valid Exif orientation and must behave like an upright
  // picture. Sizes change from 64 by 48 to 48 by 64 only for 6 and 8.
  for (uint16_t orientation = 0; orientation <= 8; ++orientation) {
    const auto asset = Parsed(Photo{{{kOrientationTag, ExifValue::Short(orientation)}}}.Jpeg());
    EXPECT_EQ(std::pair(asset->GetWidth(), asset->GetHeight()),
              orientation == 6 || orientation == 8 ? std::pair(48, 64) : std::pair(64, 48));
  }
  EXPECT_EQ(Parsed(Photo{{{kOrientationTag, {3, 2, ""}}}}.Jpeg())->GetWidth(), 64);
}

TEST(Image, EquirectangularIsPanoramaUnlessCameraFootage) {
  const Photo photo{.panorama = kEquirectangular + std::string(" GPano:PoseRollDegrees='3/4'")};
  const auto asset = Parsed(photo.Jpeg());
  EXPECT_TRUE(asset->IsPanoramaFormat());
  EXPECT_FALSE(asset->IsNormalPlane());
  EXPECT_EQ(asset->GetXmpValueRational("Xmp.GPano.PoseRollDegrees"), std::pair(3, 4));
  // A missing property gives 0/0, which no real fraction can equal.
  EXPECT_EQ(asset->GetXmpValueRational("Xmp.GPano.PosePitchDegrees"), std::pair(0, 0));
  EXPECT_FALSE(asset->HasExtraMetadata("Xmp.GPano.PosePitchDegrees", kParseAll));
  EXPECT_FALSE(asset->HasExtraMetadata("Xmp.GPano.ProjectionType", kParseExif));

  // The projection type alone does not make a panorama.
  EXPECT_FALSE(Parsed(Photo{.panorama = "GPano:ProjectionType='Equirectangular'"}.Jpeg())
                   ->IsPanoramaFormat());
  const support::TempDir dir;
  // The same bytes under a .TVQP name are no longer taken for a panorama; the extension is matched
  // here in capitals.
  ImageAsset original(WriteFile(dir / "a.TVQP", photo.Jpeg()), kNoNetworkId);
  ASSERT_TRUE(original.Parse(kParseAll));
  EXPECT_FALSE(original.IsPanoramaFormat());
}

TEST(Image, WithoutATrailerReportsWhatExifKnows) {
  // Asking for a trailer that is not there does not fail the parse, and the second call adds the
  // Exif facts to the same asset.
  const auto asset = Parsed(Photo{Model(OffsetOfLens(41, 12))}.Jpeg(), kParseTrailer);
  EXPECT_TRUE(asset->Parse(kParseExif));
  EXPECT_EQ(asset->GetLensVersion(), 12);
  const AssetInfo info = InfoOf(*asset);
  EXPECT_EQ(info.isVideo, false);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.accRange, 8);
  EXPECT_EQ(info.lensType, 41);
  EXPECT_EQ(info.cameraName, "Telvanor Vossa");
  // The collected info leaves the lens version unset, although GetLensVersion above answers 12
  // from the Exif offset.
  EXPECT_FALSE(info.lensVersion || info.total_frames || info.hasVideo || info.isSelfieVideo);

  asset->Close();
  // The camera name outlives Close, while the size drops to 0 and the offset is gone.
  EXPECT_EQ(asset->GetCameraName(), &kCameraVossa);
  EXPECT_EQ(InfoOf(*asset).width, 0);
  EXPECT_EQ(asset->GetExtraMetadata("offset").Size(), 0);
}

TEST(Image, TrailerAnswersFirstExceptForTheOffset) {
  // Picture and trailer disagree on purpose: the picture is 64 wide with lens type 13, the trailer
  // says 6080 and 19. Each value below therefore tells which source it came from.
  const std::string content =
      Photo{Model(OffsetOfLens(13))}.Jpeg() +
      ChainedTrailer({Metadata(CameraInMode("Dorvel", kVideoStaticTimelapse)
                                   .Bytes(kOffsetField, OffsetOfLens(19))
                                   .Message(kDimensionField, WireMessage().Varint(1, 6080)))});
  const support::TempDir dir;
  support::HttpServer server;
  const std::string path = WriteFile(dir / "a.jpg", content);
  // A plain path, a file URL and an HTTP address must all give the same answers for the same
  // bytes.
  for (const std::string& location : {path, "file://" + path, server.Serve("/a.jpg", content)}) {
    SCOPED_TRACE(location);
    ImageAsset asset(location, kNoNetworkId);
    // With Exif left out, the trailer is the only source of the width and the offset.
    ASSERT_TRUE(asset.Parse(kParseAllButExif));
    EXPECT_EQ(asset.GetWidth(), 6080);
    EXPECT_EQ(asset.GetOffset(), OffsetOfLens(19));

    ASSERT_TRUE(asset.Parse(kParseAll));
    const AssetInfo info = InfoOf(asset);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.offset, OffsetOfLens(13));
    // Once Exif is parsed, offset and lens type come from different sources: the offset is the
    // picture's, with type 13, but the lens type stays the trailer's 19.
    EXPECT_EQ(info.lensType, 19);
    EXPECT_EQ(info.cameraName, "Telvanor Dorvel");
    // A photo is not reported as a static timelapse, even though its trailer carries that mode.
    EXPECT_EQ(info.isStaticTimelapse, false);
    ASSERT_TRUE(asset.LoadImageData());
    EXPECT_EQ(asset.GetImageData(), ToVector(content));
  }
}

TEST(Image, FailsOnWhatIsNoPhoto) {
  const support::TempDir dir;
  const support::HttpServer server;
  for (const std::string& location : {std::string(), std::string("-"), dir.path(), dir / "\xFF",
                                      WriteFile(dir / "empty", ""), server.Url("/missing")}) {
    ImageAsset asset(location, kNoNetworkId);
    EXPECT_FALSE(asset.Parse(kParseAll)) << location;
    EXPECT_FALSE(asset.LoadImageData()) << location;
    // The repeated call makes sure that a failed load leaves nothing behind that a second one
    // would take for loaded data.
    EXPECT_FALSE(asset.LoadImageData()) << location;
  }
}

TEST(Image, WithoutLocationOrBytesTakesNoTrailer) {
  ImageAsset unnamed("", kNoNetworkId);
  ImageAsset empty(std::vector<uint8_t>{});
  for (ImageAsset* asset : {&unnamed, &empty}) {
    EXPECT_FALSE(asset->CreateExtraInfo(3));
    EXPECT_EQ(asset->GetExtraInfoAsset(), nullptr);
    // Setting a value without a trailer to hold it must do no harm, and Save then reports the
    // failure.
    asset->SetExtraMetadata("serial_number", extra_info::MetadataValue("#1"));
    EXPECT_FALSE(asset->Save());
  }
}

TEST(Image, SurvivesEveryDamagedByteOfItsMetadata) {
  const Photo photo = {
      {{kModelTag, ExifValue::Ascii("Other")}, {kOrientationTag, ExifValue::Short(6)}},
      MakerNote(QuillMakerNote()),
      kEquirectangular};
  const std::string content = photo.Jpeg();
  // The picture without metadata is subtracted from the whole, so the loop covers as many leading
  // bytes as the metadata added and leaves the image data mostly alone.
  const size_t metadata_size = content.size() - EncodedPicture("mjpeg").size();
  for (size_t i = 0; i < metadata_size; ++i) {
    for (const uint8_t damage : {0x00, 0x0B, 0xFF}) {
      auto bytes = ToVector(content);
      bytes[i] = damage;
      ImageAsset asset(std::move(bytes));
      const bool parsed = asset.Parse(kParseAll);
      // A failed parse turns both products into 0, so only a width of 0 passes. After a successful
      // one, 48 is the width with orientation 6 intact and 64 the width when the damage hit the
      // orientation. value() throws on an unset width, so it has to be filled in either way.
      EXPECT_THAT(InfoOf(asset).width.value(), testing::AnyOf(0, parsed * 48, parsed * 64)) << i;
    }
  }
}

}  // namespace
}  // namespace qelrender
