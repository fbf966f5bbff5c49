/*
 * Reads cube playlists in their JSON (.ctpl) and binary (.ctbin) forms, and checks the playlists,
 * the errors and the text written back. One JSON document is the base: tests change it with merge
 * patches or pack the same content into a binary message, then read the file through the fixture,
 * which leaves the outcome in playlist_. Failures to load or save carry the code -57012401, bad
 * content -57012402. Other tests resolve urls, replace the tiled settings and damage files at
 * random.
 */
#include "media/playlist/cube/cube_playlist.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "helpers.h"
#include "media/playlist/cube/cpl_deserializer.h"
#include "media/playlist/cube/cpl_serializer.h"
#include "support/files.h"
#include "support/process.h"
#include "support/trailer.h"

namespace tvq {
namespace {

using nlohmann::json;
using support::WireMessage;
using testing::ElementsAre;

// Its slice grids are those that the pyramid must have, so it is also what the writer must give.
constexpr char kDocument[] = R"({
  "majorVersion": 2, "minorVersion": 0,
  "serverUrls": {"tileVideoUrls": ["t/0.mp4", "/abs/1.mp4", "http://h/2.mp4"],
                 "backgroundVideoUrls": ["b.mp4"], "audioUrl": "a.m4a"},
  "playConfig": {
    "baseVideoConfig": {"panoWidth": 7680, "cubeWidthExtend": 3, "enableEac": true,
                        "hasAudio": true, "durationMs": 1500.5,
                        "framerate": {"num": 30000, "den": 1001}},
    "tiledVideoConfig": {"sliceWidth": 256, "sliceOverlap": 1, "pyramidLayers": [
      {"resizeRate": "1.000000", "sliceGridCol": 27, "sliceGridRow": 18, "bitrate": 5000000000},
      {"resizeRate": "0.700000", "sliceGridCol": 19, "sliceGridRow": 13, "bitrate": 20}]},
    "backgroundVideoConfig": {"layers": [
      {"projectionType": 3, "width": 1536, "height": 1024, "bitrate": 30}]}}})";

// The document after a JSON merge patch, in which null removes a member.
std::string Patched(const std::string& patch) {
  // Objects are merged member by member, but an array in the patch replaces the whole array, so a
  // patch for one layer has to give the full list.
  json document = json::parse(kDocument);
  document.merge_patch(json::parse(patch));
  return document.dump();
}

// The -n keeps name and time out of the gzip header, so equal text gives equal bytes. The
// comparison with protoc's output depends on that.
std::string Gzip(const std::string& text) { return support::CommandOutput({"gzip", "-n"}, text); }

// The defaults are the values of kDocument, and the parameters are those that the tests of bad
// binaries vary. Fields are added by ascending number, as protoc writes them.
WireMessage BaseMessage(int pano_width = 7680, double duration_ms = 1500.5, int rate_den = 1001) {
  return WireMessage()
      .Varint(1, 1)
      .Varint(2, 3)
      .Varint(3, 1)
      .Varint(4, pano_width)
      .Double(5, duration_ms)
      .Message(6, WireMessage().Varint(1, 30000).Varint(2, rate_den));
}

// Its slice grids are wrong, which must not matter.
WireMessage TiledMessage(const char* second_rate = "0.7") {
  WireMessage tiled;
  tiled.Varint(1, 1).Varint(2, 256);
  // The bitrate does not fit in 32 bits, so a narrower read would show in the text written back.
  tiled.Message(3, WireMessage().Bytes(1, "1").Varint(2, 5).Varint(3, 6).Varint(4, 5000000000));
  return tiled.Message(3, WireMessage().Bytes(1, second_rate).Varint(4, 20));
}

// Builds a 16-byte header: four letters, the version 2 and 0 as big-endian 16-bit numbers, the
// big-endian length of the content alone, and four filler bytes that the reader lets pass. A
// content of 300 bytes has the length 00 00 01 2c.
std::string WithHeader(const std::string& content) {
  std::string length = support::LittleEndian(content.size(), 4);
  std::ranges::reverse(length);
  // The explicit 8 is needed because the literal holds zero bytes, the first of which would end it
  // after the four letters.
  return std::string("ctbn\0\2\0\0", 8) + length + "any!" + content;
}

std::string Binary(const std::string& gzipped_urls, const WireMessage& play_config) {
  return WithHeader(WireMessage().Bytes(1, gzipped_urls).Message(2, play_config).str());
}

std::string BinaryDocument() {
  const auto layer = WireMessage().Varint(1, 3).Varint(2, 1536).Varint(3, 1024).Varint(4, 30);
  WireMessage play_config;
  play_config.Message(1, BaseMessage()).Message(2, TiledMessage());
  play_config.Message(3, WireMessage().Message(1, layer));
  // Only the urls travel as JSON, gzipped into a bytes field; the play config uses protobuf
  // fields.
  return Binary(Gzip(json::parse(kDocument)["serverUrls"].dump()), play_config);
}

// Every byte as an octal escape, which the protobuf text format reads in a bytes field.
std::string OctalEscaped(const std::string& bytes) {
  std::string text;
  // The byte must be unsigned, or values from 0x80 up would be shifted as negative numbers. Using
  // three digits each time keeps a digit that follows out of the escape: 0x1f gives 037.
  for (const unsigned char byte : bytes) {
    text += {'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
             static_cast<char>('0' + (byte & 7))};
  }
  return text;
}

// The binary document again, but in the schema's own names and encoded by protoc.
std::string ProtocDocument() {
  const std::string urls = Gzip(json::parse(kDocument)["serverUrls"].dump());
  // The fields need not stand in the order of their numbers here, since protoc sorts them when it
  // encodes.
  const std::string text = "serverUrls: \"" + OctalEscaped(urls) + R"(" playConfig {
    baseVideoConfig { enableEac: true cubeWidthExtend: 3 hasAudio: true panoWidth: 7680
                      durationMs: 1500.5 framerate { num: 30000 den: 1001 } }
    tileVideoConfig { sliceOverlap: 1 sliceWidth: 256
                      pyramidLayers { resizeRate: "1" sliceGridCol: 5 sliceGridRow: 6 bitrate: 5000000000 }
                      pyramidLayers { resizeRate: "0.7" bitrate: 20 } }
    backgroundVideoConfig { layers { projectionType: 3 width: 1536 height: 1024 bitrate: 30 } }
  })";
  return WithHeader(support::CommandOutput(
      {PROTOC, "-I" SCHEMA_DIR, "--encode=hqm.CubePlaylist", "CubePlaylist.proto"}, text));
}

class CubePlaylistTest : public testing::Test {
 protected:
  ErrorPtr Read(const std::string& name, const std::string& bytes) {
    // Cleared so that a playlist from an earlier read cannot pass for the result of this one. The
    // extension in the name selects the form.
    playlist_.reset();
    return CplDeserializer(support::WriteFile(dir_ / name, bytes), kNoNetworkId)
        .Deserialize(&playlist_);
  }

  support::TempDir dir_;
  std::shared_ptr<CubePlaylist> playlist_;
};

TEST_F(CubePlaylistTest, BothFormsGiveTheSamePlaylist) {
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>("a.ctpl", kDocument),
                                    {"a.ctbin", BinaryDocument()},
                                    {"b.ctbin", ProtocDocument()}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Read(name, bytes), nullptr);
    EXPECT_TRUE(playlist_->HasTileVideo() && playlist_->HasBackgroundVideo());
    // The background of 1536 by 1024 holds three faces across and two down, so each is 512 wide.
    EXPECT_EQ(playlist_->GetBackgroundCubeInfo().cubeWidthReal, 512);
    // The file gives no frame rate for a layer; this one is taken over from the base settings.
    EXPECT_EQ(playlist_->GetTiledConfig().pyramidLayers.at(1).framerate.den, 1001);
    // The rates 1 and 0.7 of the messages come back with six decimals, and their wrong or absent
    // grids as computed ones.
    EXPECT_EQ(CplSerializer::SerializeInternal(playlist_, false), json::parse(kDocument).dump());
  }
  // The hand-made message has the schema's numbers and protoc's order.
  EXPECT_EQ(BinaryDocument(), ProtocDocument());
  ASSERT_EQ(CplSerializer::SerializeToFile(playlist_, dir_ / "out.ctpl"), 0);
  EXPECT_EQ(support::ReadFile(dir_ / "out.ctpl"), json::parse(kDocument).dump(1));
  EXPECT_EQ(CplSerializer::SerializeToFile(playlist_, dir_ / "no/out.ctpl"), -57012401);
}

TEST_F(CubePlaylistTest, ASaveOnAFullDiskKeepsThePlaylistThatStood) {
  ASSERT_EQ(Read("a.ctpl", kDocument), nullptr);
  const auto save = [this](const std::string& path, int round) {
    ServerUrls urls = playlist_->GetServerUrls();
    // Round 1 grows the list from 3 urls to 300, so its file is over 8,000 characters longer than
    // that of the other rounds.
    if (round == 1) urls.tileVideoUrls.resize(300, "https://example.com/tile.mp4");
    return CplSerializer::SerializeToFile(
        std::make_shared<CubePlaylist>(playlist_->GetPlayConfig(), urls), path);
  };
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(save, 0, -57012401), "");
}

TEST_F(CubePlaylistTest, RefusesBadJson) {
  const auto tiled = [](const std::string& layer) {
    return Patched(R"({"playConfig": {"tiledVideoConfig": {"pyramidLayers": [)" + layer + "]}}}");
  };
  const auto base = [](const std::string& patch) {
    return Patched(R"({"playConfig": {"baseVideoConfig": )" + patch + "}}");
  };
  // The message shows which check refused the text. The major version 4294967298 is 2^32 + 2: cut
  // to 32 bits it would be 2, the right version, so the range has to be checked before the number
  // is narrowed. The bitrate 9223372036854775808 is one more than INT64_MAX.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"{", "cubeplaylist parse failed "},
      {Patched(R"({"serverUrls": null})"), "invalid json"},
      {Patched(R"({"minorVersion": 1})"), "cpl version not match"},
      {Patched(R"({"majorVersion": "2"})"), "type must be number, but is string"},
      {Patched(R"({"majorVersion": 4294967298})"), "integer out of range"},
      {Patched(R"({"playConfig": null})"), "missing serverUrls or playConfig"},
      {Patched(R"({"serverUrls": [1]})"), "cannot use key() for non-object iterators"},
      {Patched(R"({"playConfig": {"baseVideoConfig": null}})"), "invalid playConfig"},
      {Patched(R"({"playConfig": {"tiledVideoConfig": null, "backgroundVideoConfig": null}})"),
       "invalid playConfig"},
      {Patched(R"({"playConfig": {"baseVideoConfig": {"framerate": {"den": null}}}})"), "'den'"},
      {tiled(R"({"resizeRate": 0.5})"), "type must be string, but is number"},
      {tiled(R"({"resizeRate": "abc"})"), "invalid stof argument"},
      {tiled(R"({"resizeRate": "1e99"})"), "stof argument out of range"},
      {tiled(R"({"bitrate": true})"), "type must be number, but is boolean"},
      {tiled(R"({"bitrate": 9223372036854775808})"), "integer out of range"},
      {base(R"({"panoWidth": -5})"), "no tile or background video"},
      {base(R"({"framerate": {"num": 30, "den": 0}})"), "invalid baseVideoConfig"},
      {base(R"({"framerate": {"num": -30, "den": 1}})"), "invalid baseVideoConfig"},
      {base(R"({"framerate": {"num": 0, "den": 1}})"), "invalid baseVideoConfig"},
      {base(R"({"durationMs": -1e308})"), "invalid baseVideoConfig"},
      {Patched(R"({"serverUrls": {"tileVideoUrls": null, "backgroundVideoUrls": null}})"),
       "no tile or background video"},
      {Patched(R"({"serverUrls": {"tileVideoUrls": "http://a"}})"),
       "type must be array, but is string"},
      {Patched(R"({"serverUrls": {"backgroundVideoUrls": {"k": "http://a"}}})"),
       "type must be array, but is object"},
      {Patched(R"({"playConfig": {"backgroundVideoConfig": {"layers": {"k": {"width": 5}}}}})"),
       "type must be array, but is object"},
      {Patched(R"({"playConfig": {"tiledVideoConfig": {"pyramidLayers": {"k": {"bitrate": 5}}}}})"),
       "type must be array, but is object"},
      {Patched(R"({"playConfig": {"baseVideoConfig": []}})"),
       "cannot use key() for non-object iterators"},
      {Patched(R"({"serverUrls": []})"), "cannot use key() for non-object iterators"},
      {tiled("[]"), "cannot use key() for non-object iterators"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Read("a.ctpl", c.text), IsError(-57012402, c.error)) << c.text;
    EXPECT_EQ(playlist_, nullptr);
  }

  // A frame rate and a duration that the file leaves out are unknown, not wrong.
  ASSERT_EQ(Read("a.ctpl", base(R"({"framerate": null, "durationMs": null})")), nullptr);
  // A denominator of 0 marks the rate as unknown, yet a 0 that stands in the file is refused, as
  // the cases above show.
  EXPECT_EQ(playlist_->GetPlayConfig().baseVideoConfig.framerate.den, 0);
  EXPECT_TRUE(playlist_->IsValid());

  // The ends of a field's range are read exactly, though no double holds the upper one.
  ASSERT_EQ(Read("a.ctpl", tiled(R"({"resizeRate": "1", "bitrate": 9223372036854775807})")),
            nullptr);
  EXPECT_EQ(playlist_->GetPlayConfig().tiledVideoConfig.pyramidLayers.at(0).bitrate, INT64_MAX);
  ASSERT_EQ(Read("a.ctpl", tiled(R"({"resizeRate": "1", "bitrate": -9223372036854775808})")),
            nullptr);
  EXPECT_EQ(playlist_->GetPlayConfig().tiledVideoConfig.pyramidLayers.at(0).bitrate, INT64_MIN);
}

TEST_F(CubePlaylistTest, RefusesBadBinaries) {
  const std::string good = BinaryDocument();
  // This is valid gzip around a JSON null. The urls field is present but names no video, so
  // reading gets past the check for missing parts and reaches the later ones.
  const std::string no_urls = Gzip("null");
  const auto tiled = [](const char* rate, const WireMessage& base = BaseMessage()) {
    return WireMessage().Message(1, base).Message(2, TiledMessage(rate));
  };
  const std::string tile_urls = Gzip(R"({"tileVideoUrls": ["t.mp4"]})");
  // The offsets 3 and 7 hit the last of the four letters and the low byte of the minor version. In
  // the content 12 7f, the first byte is the tag of field 2 with a length before its data, and the
  // second promises 127 bytes where none follow. The bare braces in the urls field are refused
  // because they are not gzipped.
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"ct", "size not match, invalid ctbin"},
      {std::string(good).replace(3, 1, "x"), "invalid ctbin"},
      {std::string(good).replace(7, 1, "\1"), "version not match, invalid ctbin"},
      {good.substr(0, good.size() - 1), "size not match, invalid ctbin"},
      {WithHeader("\x12\x7f"), "proto parse failed"},
      {WithHeader(""), "missing serverUrls or playConfig"},
      {Binary("", tiled("1")), "missing serverUrls or playConfig"},
      {Binary("{}", tiled("1")), "cubeplaylist parse failed "},
      {Binary(no_urls, tiled("")), "invalid stof argument"},
      {Binary(no_urls, WireMessage().Message(1, BaseMessage())), "invalid playConfig"},
      {Binary(no_urls, tiled("1")), "no tile or background video"},
      {Binary(tile_urls, tiled("1", BaseMessage(-5))), "no tile or background video"},
      {Binary(tile_urls, tiled("1", BaseMessage(7680, -1e308))), "invalid baseVideoConfig"},
      {Binary(tile_urls, tiled("1", BaseMessage(7680, NAN))), "invalid baseVideoConfig"},
      {Binary(tile_urls, tiled("1", BaseMessage(7680, 1500.5, 0))), "invalid baseVideoConfig"},
      {Binary(Gzip(R"({"tileVideoUrls": "t.mp4"})"), tiled("1")),
       "type must be array, but is string"},
      {Binary(Gzip("[]"), tiled("1")), "cannot use key() for non-object iterators"},
  };
  for (const auto& c : cases) EXPECT_THAT(Read("a.ctbin", c.bytes), IsError(-57012402, c.error));
  // The same parts with good values are accepted, so the refusals above come from the values that
  // were changed.
  EXPECT_EQ(Read("a.ctbin", Binary(tile_urls, tiled("1"))), nullptr);
}

TEST_F(CubePlaylistTest, ReportsLocationsThatGiveNoPlaylist) {
  // An empty file counts as a failed load, so it has the code of a missing file and not that of
  // bad content.
  EXPECT_THAT(Read("a.ctpl", ""), IsError(-57012401, "load empty cpl content, which is invalid"));
  EXPECT_THAT(Read("a.txt", kDocument), IsError(-57012402, ""));
  EXPECT_THAT(CubePlaylist::CreateFromJson2(dir_ / "missing.ctpl", &playlist_, ""),
              IsError(-57012401, "No such file or directory"));

  CplDeserializer interrupted(support::WriteFile(dir_ / "a.ctpl", kDocument), kNoNetworkId);
  // Nothing is running yet, so the call gives false, but the interrupt is kept and ends the
  // Deserialize that follows.
  EXPECT_FALSE(interrupted.Interrupt());
  EXPECT_THAT(interrupted.Deserialize(nullptr), IsError(-57012401, "Immediate exit requested"));
}

TEST_F(CubePlaylistTest, EachFormHasItsOwnRuleForTheDefaultBackground) {
  const auto play_config = WireMessage().Message(1, BaseMessage()).Message(2, TiledMessage());
  // Neither form has background settings here, only 0, 1 or 2 background urls. The binary form
  // ends up with valid settings when there is no url, JSON when there is exactly one. With two
  // urls neither does.
  for (const size_t count : {0, 1, 2}) {
    SCOPED_TRACE(count);
    const json urls = {{"tileVideoUrls", {"t.mp4"}},
                       {"backgroundVideoUrls", std::vector<std::string>(count, "b.mp4")}};
    const json patch = {{"serverUrls", urls}, {"playConfig", {{"backgroundVideoConfig", nullptr}}}};
    ASSERT_EQ(Read("a.ctbin", Binary(Gzip(urls.dump()), play_config)), nullptr);
    EXPECT_EQ(playlist_->GetBackgroundConfig().IsValid(), count == 0);
    ASSERT_EQ(Read("a.ctpl", Patched(patch.dump())), nullptr);
    ASSERT_EQ(playlist_->GetBackgroundConfig().IsValid(), count == 1);
    for (const DynsVideoLayer& layer : playlist_->GetBackgroundConfig().layers) {
      EXPECT_EQ(std::tuple(layer.type, layer.width, layer.height, layer.bitrate),
                std::tuple(1, 1440, 720, 1048576));
    }
  }
}

TEST_F(CubePlaylistTest, SectionsThatMakeNoVideoAreRefusedAndNotWritten) {
  // The false passes as minor version 0, the explicit null counts as present urls, and the rate is
  // read as 0.5. The document gets past all those checks and is refused because it gives no video.
  EXPECT_THAT(Read("a.ctpl", R"({"majorVersion": 2, "minorVersion": false, "serverUrls": null,
      "playConfig": {"baseVideoConfig": {}, "backgroundVideoConfig": null,
                     "tiledVideoConfig": {"pyramidLayers": [{"resizeRate": " 0.5x"}]}}})"),
              IsError(-57012402, "no tile or background video"));
  EXPECT_EQ(playlist_, nullptr);

  PlayConfig records;
  records.tiledVideoConfig.pyramidLayers = {{.resizeRate = 0.5}};
  const auto invalid = std::make_shared<CubePlaylist>(records);
  EXPECT_FALSE(invalid->IsValid());
  EXPECT_EQ(invalid->GetBackgroundVideoUrl(), "");
  EXPECT_THROW(invalid->GetBackgroundVideoUrl(0), std::out_of_range);
  // The layer with the rate 0.5 is left out, so playConfig is empty, while the url lists are
  // written even without entries.
  EXPECT_EQ(CplSerializer::SerializeInternal(invalid, false),
            R"({"majorVersion":2,"minorVersion":0,"playConfig":{},"serverUrls":)"
            R"({"audioUrl":"","backgroundVideoUrls":[],"tileVideoUrls":[]}})");

  // The rate is read as far as it is a number.
  const std::string layers = R"({"playConfig": {"tiledVideoConfig": {"pyramidLayers": [
      {"resizeRate": " 1.0x", "sliceGridCol": 27, "sliceGridRow": 18, "bitrate": 5000000000},
      {"resizeRate": "0.700000", "sliceGridCol": 19, "sliceGridRow": 13, "bitrate": 20}]}}})";
  ASSERT_EQ(Read("a.ctpl", Patched(layers)), nullptr);
  EXPECT_THAT(playlist_->GetTiledConfig().resizeRates, ElementsAre(1, 0.7f));
}

TEST_F(CubePlaylistTest, ANewTiledConfigRebuildsThePyramid) {
  ASSERT_EQ(Read("a.ctpl", kDocument), nullptr);
  // At this slice width the grid for the rate 1 is 3 by 2, against 27 by 18 at a width of 256, so
  // a grid kept from the old settings would be noticed.
  playlist_->SetTiledVideoConfig({.sliceWidth = 2224, .pyramidLayers = {{.resizeRate = 1}}});
  const DynsVideoLayer& layer = playlist_->GetTiledConfig().pyramidLayers.at(0);
  EXPECT_EQ(std::tuple(layer.sliceGridCol, layer.sliceGridRow), std::tuple(3, 2));
  // Empty settings take the tiled video away. The background remains and is enough for a valid
  // playlist.
  playlist_->SetTiledVideoConfig({});
  EXPECT_FALSE(playlist_->HasTileVideo());
  EXPECT_TRUE(playlist_->IsValid());
}

TEST_F(CubePlaylistTest, ResolvesVideoUrlsButNotTheAudioUrl) {
  const std::string path = support::WriteFile(dir_ / "a.ctpl", kDocument);
  const auto urls = [](const std::string& location, const std::string& prefix) {
    const auto playlist = CubePlaylist::CreateFromJson(location, prefix);
    return playlist ? playlist->GetServerUrls() : ServerUrls();
  };
  const std::string folder = "file://" + dir_.path();
  const ServerUrls resolved = urls("file://" + path, "");
  // Only the relative url gets the playlist's folder, scheme included; the rooted path and the
  // http url stay as they are.
  EXPECT_THAT(resolved.tileVideoUrls,
              ElementsAre(folder + "/t/0.mp4", "/abs/1.mp4", "http://h/2.mp4"));
  EXPECT_THAT(resolved.backgroundVideoUrls, ElementsAre(folder + "/b.mp4"));
  EXPECT_EQ(resolved.audioUrl, "a.m4a");
  // A prefix such as p/ goes before each video url as it stands, even before absolute ones.
  EXPECT_THAT(urls(path, "p/").tileVideoUrls,
              ElementsAre("p/t/0.mp4", "p//abs/1.mp4", "p/http://h/2.mp4"));

  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back after the check. A bare
  // file name as location has no folder to put before b.mp4.
  std::filesystem::current_path(dir_.path());
  EXPECT_THAT(urls("a.ctpl", "").backgroundVideoUrls, ElementsAre("b.mp4"));
  std::filesystem::current_path(previous);

  // Only a colon that ends a scheme makes a url absolute.
  const std::string colons = support::WriteFile(
      dir_ / "colons.ctpl",
      Patched(R"({"serverUrls": {"tileVideoUrls": ["10:30/3.mp4", "C:/clips/4.mp4",
                                                    "rtmp+x://h/5.mp4", "a b:c.mp4"]}})"));
  // A scheme starts with a letter and goes on with letters, digits, plus, minus or dot. So 10 and
  // "a b" are none, and their urls get the folder, while rtmp+x is one. The C of a drive passes as
  // one too, which keeps that path unchanged.
  EXPECT_THAT(urls(colons, "").tileVideoUrls, ElementsAre(dir_ / "10:30/3.mp4", "C:/clips/4.mp4",
                                                          "rtmp+x://h/5.mp4", dir_ / "a b:c.mp4"));
}

TEST_F(CubePlaylistTest, DamagedFilesGiveAnErrorOrAPlaylistThatCanBeWritten) {
  std::mt19937 random(1);
  for (const auto& [name, good] : {std::pair<std::string, std::string>("a.ctpl", Patched("{}")),
                                   {"a.ctbin", BinaryDocument()}}) {
    for (int i = 0; i < 1000; ++i) {
      std::string bytes = good;
      // Digits often leave JSON well-formed, and so reach the geometry.
      const char damage = i % 2 ? static_cast<char>(random()) : "0123456789-e"[random() % 12];
      // In JSON, 0 to 7 bytes give way to one, so the text can grow, keep its length or shrink.
      // The binary form swaps one byte for one, since another length would fail the size check
      // before the damage is reached.
      bytes.replace(random() % bytes.size(), 1, name == "a.ctpl" ? random() % 8 : 1, damage);
      if (const ErrorPtr error = Read(name, bytes)) {
        ASSERT_EQ(error->code, -57012402);
      } else {
        // Damage may change a value and leave the file readable, so only well-formed output is
        // asked for, not the original text.
        ASSERT_TRUE(json::accept(CplSerializer::SerializeInternal(playlist_, false)));
      }
    }
  }
}

}  // namespace
}  // namespace tvq
