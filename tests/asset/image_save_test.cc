#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "asset/image/image_asset.h"
#include "photos.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using extra_info::MetadataValue;
using support::ChainedTrailer;
using support::ReadFile;
using support::WriteFile;
using testing::HasSubstr;

constexpr char kDescriptionKey[] = "Exif.Image.ImageDescription";
constexpr char kProjectionKey[] = "Xmp.GPano.ProjectionType";
const std::string kDescription(3000, 'd');
const TrailerRecord kThumbnail = Binary(TrailerRecord::kThumbnail, support::RandomBytes(500));
const std::string kTrailer = ChainedTrailer({Metadata(Camera("Corra")), kThumbnail});

// A file that is replaced gets a new one.
ino_t Inode(const std::string& path) {
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0);
  return status.st_ino;
}

std::string DescribedPanorama() {
  return Photo{{{kDescriptionTag, ExifValue::Ascii(kDescription)}}, {}, kEquirectangular}.Jpeg();
}

template <typename... Arguments>
std::shared_ptr<ImageAsset> Parsed(const Arguments&... arguments) {
  auto asset = std::make_shared<ImageAsset>(arguments...);
  EXPECT_TRUE(asset->Parse(kParseAll));
  return asset;
}

class ImageSave : public testing::Test {
 protected:
  std::shared_ptr<ImageAsset> Open() { return Parsed(path_, kNoNetworkId); }

  // The file has one trailer, with the thumbnail and this text in its metadata.
  void ExpectTrailerWith(const std::string& text) {
    const std::string file = ReadFile(path_);
    const auto trailer = support::ReadTrailer(file).value();
    EXPECT_EQ(trailer.records.size(), 2);
    EXPECT_EQ(file.find(kThumbnail.payload), file.rfind(kThumbnail.payload));
    EXPECT_EQ(trailer.Payload(kThumbnail.type), kThumbnail.payload);
    EXPECT_THAT(trailer.Payload(TrailerRecord::kMetadata).value(), HasSubstr(text));
  }

  const support::TempDir dir_;
  std::string path_ = dir_ / "photo.jpg";
};

enum class Loading { kNever, kBeforeParse, kAfterParse };

class ImageRewrite : public ImageSave,
                     public testing::WithParamInterface<std::tuple<std::string, Loading>> {};

TEST_P(ImageRewrite, KeepsPixelsAndTrailerAsTheMetadataGrowsAndShrinks) {
  const auto [codec, loading] = GetParam();
  path_ = dir_ / ("photo." + codec);
  const auto pixels = support::FrameHashes(WriteFile(path_, EncodedPicture(codec)));
  support::AppendFile(path_, kTrailer);
  ImageAsset asset(path_, kNoNetworkId);
  ASSERT_TRUE(loading != Loading::kBeforeParse || asset.LoadImageData());
  ASSERT_TRUE(asset.Parse(kParseAll));
  ASSERT_TRUE(loading != Loading::kAfterParse || asset.LoadImageData());

  const auto save = [&](const std::string& serial, bool is_described) {
    SCOPED_TRACE(serial);
    asset.SetExtraMetadata("serial_number", MetadataValue(serial));
    ASSERT_TRUE(asset.Save());
    ExpectTrailerWith(serial);
    EXPECT_EQ(support::FrameHashes(path_, "-frames:v 1"), pixels);
    EXPECT_EQ(asset.GetImageData(), ToVector(loading == Loading::kNever ? "" : ReadFile(path_)));
    EXPECT_EQ(ToString(asset.GetThumbnailData()), kThumbnail.payload);
    const auto reopened = Open();
    EXPECT_EQ(reopened->GetExifValueString(kDescriptionKey), is_described ? kDescription : "");
    EXPECT_EQ(reopened->HasExtraMetadata(kProjectionKey, kParseXmp), is_described);
  };
  save("trailer alone", false);
  ASSERT_TRUE(asset.CopyMetaDataFrom(Parsed(ToVector(DescribedPanorama()))));
  save("grown", true);
  asset.RemoveExtraMetadata(kDescriptionKey, kParseAll);
  asset.RemoveExtraMetadata(kProjectionKey, kParseAll);
  save("shrunk", false);
}

INSTANTIATE_TEST_SUITE_P(
    , ImageRewrite,
    testing::Combine(testing::Values("mjpeg", "tiff"),
                     testing::Values(Loading::kNever, Loading::kBeforeParse, Loading::kAfterParse)),
    [](const auto& info) { return std::get<0>(info.param) + std::to_string(info.index); });

// The tags of a TIFF also say where its pixels are.
TEST_F(ImageSave, MetadataOfAnotherTiffLeavesThePixelsAlone) {
  path_ = dir_ / "photo.tiff";
  const auto pixels = support::FrameHashes(WriteFile(path_, EncodedPicture("tiff")));
  for (const std::string& donor :
       {EncodedPicture("tiff -s 32x200 -pix_fmt gray"),
        Photo{{{kWidthTag, ExifValue::Long(7)}, {kStripOffsetsTag, ExifValue::Long(9)}}}.Jpeg()}) {
    const auto asset = Open();
    ASSERT_TRUE(asset->CopyMetaDataFrom(Parsed(ToVector(donor))));
    ASSERT_TRUE(asset->Save());
    EXPECT_EQ(support::FrameHashes(path_), pixels);
    EXPECT_EQ(asset->GetWidth(), 64);
  }
}

TEST_F(ImageSave, KeepsAnUnparsedTrailerTheLinkAndThePermissions) {
  constexpr auto kPermissions = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(WriteFile(path_, DescribedPanorama() + kTrailer), kPermissions);
  fs::create_symlink(path_, dir_ / "link");
  ImageAsset asset(dir_ / "link", kNoNetworkId);
  ASSERT_TRUE(asset.Parse(kParseExif));
  asset.RemoveExtraMetadata(kDescriptionKey, kParseExif);
  ASSERT_TRUE(asset.Save());
  EXPECT_THAT(ReadFile(path_),
              testing::AllOf(testing::EndsWith(kTrailer), testing::Not(HasSubstr(kDescription))));
  EXPECT_EQ(fs::status(path_).permissions(), kPermissions);
}

TEST_F(ImageSave, NewTrailerFollowsTheImageInMemoryAndInAFile) {
  const std::string photo = DescribedPanorama();
  const auto in_memory = Parsed(ToVector(photo));
  for (const auto& asset : {in_memory, Parsed(WriteFile(path_, photo), kNoNetworkId)}) {
    ASSERT_TRUE(asset->CreateExtraInfo(3));
    asset->SetExtraMetadata("serial_number", MetadataValue("#1"));
    extra_info::FrameInfo record{.type = extra_info::FrameTypeThumbnail};
    ASSERT_EQ(asset->WriteFrame(record, ToVector(kThumbnail.payload).data(), 500), 0);
    ASSERT_TRUE(asset->Save());
  }
  ExpectTrailerWith("#1");
  EXPECT_EQ(support::ReadTrailer(ReadFile(path_))->start, photo.size());
  EXPECT_EQ(in_memory->GetImageData(), ToVector(ReadFile(path_)));
}

TEST_F(ImageSave, FullDiskLeavesTheFileAndTheChangeIsKeptForAnotherTry) {
  const std::string photo = DescribedPanorama();
  const auto asset = Parsed(WriteFile(path_, photo), kNoNetworkId);
  asset->RemoveExtraMetadata(kProjectionKey, kParseXmp);

  rlimit usual;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &usual), 0);
  const rlimit tight = {1000, usual.rlim_max};
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &tight);
  const bool saved = asset->Save();
  setrlimit(RLIMIT_FSIZE, &usual);
  std::signal(SIGXFSZ, handler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(path_), photo);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);
  EXPECT_TRUE(asset->Save());
  EXPECT_FALSE(Open()->IsPanoramaFormat());
}

// Once the metadata has changed, the photo is written whole, trailer and all, or not at all.
TEST_F(ImageSave, AFailedSaveLeavesEveryByteAndKeepsBothChangesForAnotherTry) {
  constexpr size_t kDiskBytes = 1 << 20;
  constexpr uid_t kNobody = 65534;
  const std::string content = DescribedPanorama() + kTrailer;
  for (const bool full_disk : {false, true}) {
    SCOPED_TRACE(full_disk ? "a full disk" : "a folder that takes no new file");
    const support::TempDir dir;
    const std::string report = support::InChildProcess([&] {
      const support::LogCapture log;
      support::MountSmallDisk(dir.path(), kDiskBytes);
      const std::string path = WriteFile(dir / "photo.jpg", content);
      chmod(path.c_str(), 0666);
      ImageAsset asset(path, kNoNetworkId);
      if (!asset.Parse(kParseAll)) return "the photo does not parse"s;
      asset.SetExtraMetadata("serial_number", MetadataValue("#3"));
      asset.RemoveExtraMetadata(kDescriptionKey, kParseExif);
      if (full_disk) {
        support::FillDisk(dir.path());
      } else if (chmod(dir.path().c_str(), 0555) != 0 || seteuid(kNobody) != 0) {
        return "taking another user"s;
      }
      const auto names = support::ListNames(dir.path());
      std::string findings;
      if (asset.Save()) findings += "saved\n";
      if (ReadFile(path) != content) findings += "the photo changed\n";
      if (support::ListNames(dir.path()) != names) findings += "the folder changed\n";

      const bool room_made = full_disk ? fs::remove(dir / "filler")
                                       : seteuid(0) == 0 && chmod(dir.path().c_str(), 0755) == 0;
      const std::string reason = full_disk ? "the new photo cannot be written (No space left"
                                           : "its folder takes no new file (Permission denied)";
      if (!log.Contains("write data to image fail, " + reason)) findings += "no reason\n";
      if (!room_made || !asset.Save()) findings += "the second try failed\n";
      ImageAsset saved(path, kNoNetworkId);
      if (!saved.Parse(kParseAll)) return findings + "the saved photo does not parse";
      if (!saved.GetExifValueString(kDescriptionKey).empty()) findings += "still described\n";
      if (saved.GetExtraMetadata("serial_number").GetString() != "#3") findings += "no serial\n";
      return findings;
    });
    EXPECT_EQ(report, "");
  }
}

// A new file of a member of the photo's group would be its writer's: the save is refused, and the
// warning says why.
TEST_F(ImageSave, AnotherUsersPhotoThatAMemberOfItsGroupSavesIsRefusedWithItsReason) {
  constexpr uid_t kOwner = 64000, kMember = 64001;
  constexpr gid_t kGroup = 64000;
  const std::string content = DescribedPanorama() + kTrailer;
  const std::string report = support::InChildProcess([&] {
    const support::LogCapture log;
    const std::string path = WriteFile(path_, content);
    if (chmod(dir_.path().c_str(), 0777) != 0 || chown(path.c_str(), kOwner, kGroup) != 0 ||
        chmod(path.c_str(), 0664) != 0) {
      return "cannot give the photo away"s;
    }
    ImageAsset asset(path, kNoNetworkId);
    if (!asset.Parse(kParseAll)) return "the photo does not parse"s;
    asset.RemoveExtraMetadata(kDescriptionKey, kParseExif);
    if (setegid(kGroup) != 0 || seteuid(kMember) != 0) return "taking another user"s;
    std::string findings;
    if (asset.Save()) findings += "saved\n";
    if (seteuid(0) != 0) return findings + "cannot be root again";
    if (ReadFile(path) != content) findings += "the photo changed\n";
    const std::string warning =
        " W image_asset_save.cc:.*:  write data to image fail, a new file of this user cannot "
        "keep the photo's owner or group \\(Operation not permitted\\)";
    if (!std::regex_search(log.text(), std::regex(warning))) findings += "no reason warned\n";
    return findings;
  });
  EXPECT_EQ(report, "");
}

TEST_F(ImageSave, RefusesWhatItCannotDoWhole) {
  const std::string content = DescribedPanorama() + kTrailer;
  const auto closed = Parsed(WriteFile(path_, content), kNoNetworkId);
  closed->RemoveExtraMetadata(kDescriptionKey, kParseExif);
  closed->Close();
  EXPECT_FALSE(closed->CopyMetaDataFrom(Open()));
  EXPECT_FALSE(Open()->CopyMetaDataFrom(closed));
  // Close has forgotten the change: there is nothing to save, and after a new Parse the photo
  // is not rewritten.
  const ino_t inode = Inode(path_);
  EXPECT_TRUE(closed->Save());
  EXPECT_TRUE(ReadFile(path_) == content);
  ASSERT_TRUE(closed->Parse(kParseAll));
  EXPECT_TRUE(closed->Save());
  EXPECT_EQ(Inode(path_), inode);
  EXPECT_TRUE(ReadFile(path_).starts_with(DescribedPanorama()));
  WriteFile(path_, content);

  const auto unstorable = Open();
  unstorable->SetExtraMetadata("no such field", MetadataValue(1));
  EXPECT_FALSE(unstorable->Save());
  EXPECT_EQ(ReadFile(path_), content);

  support::HttpServer server;
  const auto remote = Parsed(server.Serve(path_, DescribedPanorama()), kNoNetworkId);
  EXPECT_TRUE(remote->Save());
  remote->RemoveExtraMetadata(kDescriptionKey, kParseExif);
  EXPECT_FALSE(remote->Save());
  EXPECT_EQ(ReadFile(path_), content);

  ImageAsset outdated(path_, kNoNetworkId);
  ASSERT_TRUE(outdated.LoadImageData() && outdated.Parse(kParseAll));
  const auto other = Open();
  other->SetExtraMetadata("serial_number", MetadataValue("#2"));
  ASSERT_TRUE(other->Save());
  EXPECT_FALSE(outdated.Save());
  ExpectTrailerWith("#2");
}

}  // namespace
}  // namespace qelrender
