/*
 * Checks what is decided from a location's text: whether it is an inline list, a list file, a cube
 * playlist or plain media, which key identifies it, and whether two locations are the same source.
 * It also checks how a UriConfig hands on its settings, with or without the location they belong
 * to.
 */
#include "media/playlist/location.h"

#include <gmock/gmock.h>

#include "media/playlist/edit/same_source_checker.h"
#include "media/playlist/edit/zar_json.h"
#include "media/playlist/reader/media_asset_track.h"
#include "media/playlist/reader/uri_config.h"

namespace tvq {
namespace {

// Gives two segments as one inline ZarJson location, so no list file is needed.
std::string Inline(const char* first, const char* second) {
  return ZarJsonSerializer::SerializeToMemory({{first, 1, true}, {second, 1, true}}, false);
}

TEST(Location, IsClassifiedByItsText) {
  const struct {
    const char* location;
    ZarJsonProtocolType zar;
    CubePlaylistType cube;
  } cases[] = {
      {"ZarJson:", kNotZarJson, kNotCubePlaylist},
      {"zarjson:{}", kNotZarJson, kNotCubePlaylist},
      {"ZarJson:x.json", kZarJsonInline, kNotCubePlaylist},
      {"C:/a/PLAY.JSON", kZarJsonFile, kNotCubePlaylist},
      {"D:/a/xctpl", kNotZarJson, kCubePlaylistJson},
      {"D:/a/X.CTBIN", kNotZarJson, kCubePlaylistBinary},
      {"HTTPS://h/x.ctbin", kNotZarJson, kCubePlaylistBinary},
      {"http://h/x.ctpl", kNotZarJson, kCubePlaylistJson},
      {"http://h/X.CTPL", kNotZarJson, kNotCubePlaylist},
      {"http://h/x.ctpl?a=1", kNotZarJson, kNotCubePlaylist},
      {"http://h/x.ctpl?minorversion=1", kNotZarJson, kCubePlaylistBinary},
  };
  // The ZarJson prefix needs its exact case and some text after it, and it wins over a .json
  // ending. Case is ignored in the ending of a local path but counts in that of a URL. A query
  // hides a URL's ending, except that minorversion=1 makes it binary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(GetZarJsonProtocolType(c.location), c.zar);
    EXPECT_EQ(GetCubePlaylistType(c.location), c.cube);
  }
  EXPECT_EQ(GetZarJsonUriName("ZarJson:{}", 2, 3), "ZarJsonString-clip[2-3]");
  EXPECT_EQ(GetZarJsonUriName("a.json", 2, 3), "a.json");
}

TEST(AUri, KeyIdentifiesTheMedia) {
  const struct {
    std::string location;
    const char* key;
    bool remote;
  } cases[] = {
      {"D:/v.mp4?x", "D:/v.mp4?x", false},
      {"HTTPS://h:8/v.mp4?a=1", "https://h:8/v.mp4", true},
      {Inline("a.mp4", "http://h/b.mp4"), "ZarJson[size:2;first:a.mp4]", false},
      {Inline("http://h/b.mp4", "a.mp4"), "ZarJson[size:2;first:http://h/b.mp4]", true},
      {"/missing/list.json", "/missing/list.json", false},
  };
  // Only a remote URL loses its query and has its scheme put in lower case. An inline list is
  // known by its size and first segment, which also decides whether it is remote, so lists that
  // differ only later share a key. A list file that cannot be read keeps its path as the key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const AUri uri(c.location, 0);
    EXPECT_EQ(uri.GetKey(), c.key);
    EXPECT_EQ(uri.IsRemote(), c.remote);
  }
  EXPECT_TRUE(AUri("a.ctpl", 0).IsCubePlaylist());
  EXPECT_TRUE(AUri("a.mp4", 0).IsSame(std::make_shared<AUri>("a.mp4", 5)));
  EXPECT_FALSE(AUri("a.mp4", 0).IsSame(std::make_shared<AUri>("A.mp4", 0)));
  // An empty location equals nothing, not even another empty one.
  EXPECT_FALSE(AUri("", 0).IsSame(std::make_shared<AUri>("", 0)));
}

TEST(UriConfig, GroupsTakePartSizesOnlyIfThereIsOneEach) {
  const auto sized = UriConfig::CreateUriGroup({"a", "b"}, true, 640, 320, 25, 9, {10, 20});
  // One size for two locations is used for neither, not even for the first.
  const auto unsized = UriConfig::CreateUriGroup({"a", "b"}, true, 640, 320, 25, 9, {10});
  EXPECT_EQ(sized.at(1)->GetMediaPartSize(), 20);
  EXPECT_EQ(unsized.at(0)->GetMediaPartSize(), 0);
  EXPECT_EQ(unsized.at(1)->GetUri(), "b");
  EXPECT_EQ(unsized.at(1)->height, 320);
}

TEST(UriConfig, CopyingTheConfigLeavesTheLocation) {
  const auto track = std::make_shared<MediaAssetTrack>();
  track->width = 640;
  UriConfig source("a", 10);
  source.SetTrackInfo(track);
  // A null track leaves the width taken from the one before.
  source.SetTrackInfo(nullptr);
  EXPECT_EQ(source.width, 640);
  source.configAttachment = source.locationAttachment = track;
  EXPECT_EQ(source.Clone()->locationAttachment, track);

  UriConfig target("b");
  target.CopyConfigFrom(source);
  // The part size stays 0 instead of becoming 10 because it belongs to the location, as does
  // locationAttachment. Clone, in contrast, carries the location's attachment along.
  EXPECT_EQ(std::tuple(target.GetUri(), target.GetMediaPartSize(), target.width, target.frameRate),
            std::tuple("b", 0, 640, 30));
  EXPECT_EQ(target.configAttachment, track);
  EXPECT_EQ(target.locationAttachment, nullptr);
}

TEST(SameSourceChecker, StaysFalseAfterTheFirstMismatch) {
  const struct {
    std::vector<std::string> locations;
    size_t accepted;
  } cases[] = {
      {{"a.mp4", "a.mp4", "b.mp4", "a.mp4"}, 2},
      {{Inline("x/a.mp4", "b.mp4"), Inline("y/a.mp4", "c.mp4"), Inline("b.mp4", "a.mp4")}, 2},
      {{Inline("a.mp4", "b.mp4"), "a.mp4"}, 1},
      {{"ZarJson:{}", "ZarJson:{}"}, 0},
      {{"", "a.mp4"}, 0},
  };
  for (const auto& c : cases) {
    SameSourceChecker checker;
    for (size_t i = 0; i < c.locations.size(); ++i) {
      // Calls before index `accepted` return true and the rest false: in the first row the fourth
      // call repeats a.mp4 but follows b.mp4. Inline lists are matched by the base name of their
      // first segment, so x/a.mp4 goes with y/a.mp4 although the second files differ. An inline
      // list does not match a plain file, and an empty list or location fails at once.
      EXPECT_EQ(checker.Add(c.locations[i]), i < c.accepted) << c.locations[0] << ", call " << i;
    }
  }
}

}  // namespace
}  // namespace tvq
