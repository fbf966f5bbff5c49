#include "media/playlist/edit/zar_json.h"

#include <filesystem>

#include "helpers.h"
#include "media/ffmpeg/network_options.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

constexpr char kRelativeDocument[] = R"({"ZarVersion": 1, "testRelativePath": true, "playlist": [
    {"url": "a.mp4", "totalSrcDurationMs": 1000, "other": 1},
    {"url": null, "totalSrcDurationMs": 0.5, "isValid": {}}]})";

std::string WithSegments(const std::string& list) {
  return R"(ZarJson:{"ZarVersion": 1, "playlist": )" + list + "}";
}

std::string WithVersion(const std::string& version) {
  return R"(ZarJson:{"ZarVersion": )" + version +
         R"(, "playlist": [{"url": "a", "totalSrcDurationMs": 1}]})";
}

TEST(ZarJson, RelativeUrlsAreJoinedToTheFolderOfTheDocument) {
  const support::TempDir dir;
  const auto from_file = GetPlaylistFromUrl(support::WriteFile(dir / "a.json", kRelativeDocument));
  ASSERT_NE(from_file, nullptr);
  EXPECT_EQ(from_file->GetSegment(0).url, dir / "a.mp4");
  EXPECT_EQ(from_file->GetSegment(1).url, "");
  EXPECT_TRUE(from_file->GetSegment(1).isValid);
  EXPECT_EQ(from_file->GetTotalDuration(), 1000.5);

  const auto from_text = GetPlaylistFromUrl(std::string("ZarJson:") + kRelativeDocument);
  ASSERT_NE(from_text, nullptr);
  EXPECT_EQ(from_text->GetSegment(0).url, "a.mp4");

  // A reader used again keeps nothing of the file it read before.
  ZarJsonDeserializer reader;
  ASSERT_EQ(reader.Deserialize(dir / "a.json"), nullptr);
  ASSERT_EQ(reader.DeserializeContent(kRelativeDocument), nullptr);
  EXPECT_EQ(reader.GetPlaylist()->GetSegment(0).url, "a.mp4");
}

// Writers have stored all kinds of values as the version; only its absence is refused.
TEST(ZarJson, AnyVersionValueIsAccepted) {
  ZarJsonDeserializer reader;
  for (const char* version :
       {"1", "1.0", "2", "2.5", "-3", R"("1")", R"("not a version")", "true", "null", "{}", "[]"}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(reader.Deserialize(WithVersion(version)), nullptr);
    ASSERT_NE(reader.GetPlaylist(), nullptr);
    EXPECT_EQ(reader.GetPlaylist()->GetSegment(0).url, "a");
  }
  EXPECT_THAT(
      reader.Deserialize(R"(ZarJson:{"playlist": [{"url": "a", "totalSrcDurationMs": 1}]})"),
      IsError(-57012302, "invalid json"));
  EXPECT_EQ(reader.GetPlaylist(), nullptr);
}

TEST(ZarJson, BadContentIsAnErrorAndLeavesNoPlaylist) {
  const struct {
    std::string location;
    const char* error;
  } cases[] = {
      {"a.mp4", "ZarJson protocol type check failed!"},
      {"ZarJson:{", "json parse failed "},
      {"ZarJson:[1]", "invalid json"},
      {R"(ZarJson:{"playlist": [{"url": "a", "totalSrcDurationMs": 1}]})", "invalid json"},
      {WithSegments("[]"), "no segment info found"},
      {WithSegments("[null]"), "invalid segment info, total -1.000000"},
      {WithSegments(R"([{"totalSrcDurationMs": 0}])"), "invalid segment info, total 0.000000"},
      {WithSegments(R"([{"totalSrcDurationMs": true}])"), "type must be number, but is boolean"},
      {WithSegments(R"([{"url": 5}])"), "type must be string, but is number"},
      {WithSegments(R"([{"isValid": 1}])"), "type must be boolean, but is number"},
      {WithSegments(R"(["a.mp4"])"), "cannot use key() for non-object iterators"},
      {WithSegments(R"([], "testRelativePath": "1")"), "type must be number, but is string"},
      {WithSegments(R"([{"url": "a", "totalSrcDurationMs": 1.7e308},
                        {"url": "b", "totalSrcDurationMs": 1.7e308}])"),
       "invalid playlist, its total is infinite"},
      // Finite in milliseconds, but not in ticks.
      {WithSegments(R"([{"url": "a", "totalSrcDurationMs": 1e305}])"),
       "invalid playlist, its total is infinite"},
      {WithSegments(R"([{"totalSrcDurationMs": 1}])"), "no valid segment found"},
      {WithSegments(R"([{"url": "a", "totalSrcDurationMs": 1, "isValid": false}])"),
       "no valid segment found"},
  };
  ZarJsonDeserializer reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    ASSERT_EQ(reader.Deserialize(std::string("ZarJson:") + kRelativeDocument), nullptr);
    EXPECT_THAT(reader.Deserialize(c.location), IsError(-57012302, c.error));
    EXPECT_EQ(reader.GetPlaylist(), nullptr);
  }
}

TEST(ZarJson, WritesWhatItReads) {
  const std::vector<EmSegment> segments = {{"a.mp4", 1000.5, true}, {"", 250, true}};
  EXPECT_EQ(ZarJsonSerializer::SerializeToMemory(segments, false),
            R"(ZarJson:{"ZarVersion":1,"playlist":[)"
            R"({"isValid":true,"totalSrcDurationMs":1000.5,"url":"a.mp4"},)"
            R"({"isValid":false,"totalSrcDurationMs":250.0,"url":""}]})");

  const support::TempDir dir;
  const auto playlist = std::make_shared<EmPlaylist>(segments);
  ASSERT_EQ(ZarJsonSerializer::SerializeToFile(playlist, dir / "a.json"), 0);
  EXPECT_THAT(support::ReadFile(dir / "a.json"), testing::StartsWith("{\n \"ZarVersion\": 1,\n"));
  const auto read = GetPlaylistFromUrl(dir / "a.json");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Dump(), playlist->Dump());
}

TEST(ZarJson, ASaveOnAFullDiskKeepsThePlaylistThatStood) {
  const auto save = [](const std::string& path, int round) {
    const std::vector<EmSegment> segments(round == 0 ? 3 : 300, {"segment.mp4", 1000.5, true});
    return ZarJsonSerializer::SerializeToFile(std::make_shared<EmPlaylist>(segments), path);
  };
  EXPECT_EQ(support::FullDiskKeepsWhatWasSaved(save, 0, -57012301), "");
}

TEST(ZarJson, ReportsWhatItCannotWrite) {
  const support::TempDir dir;
  const std::string path = dir / "a.json";
  EXPECT_EQ(ZarJsonSerializer::SerializeToFile(std::vector<EmSegment>(), path), -57012303);
  EXPECT_EQ(ZarJsonSerializer::SerializeToFile({{"\xff.mp4", 1, true}}, path), -57012301);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ZarJsonSerializer::SerializeToFile({{"a", 1, true}}, dir / "no/a.json"), -57012301);
}

TEST(ZarJson, DownloadsARemoteDocument) {
  support::HttpServer server;
  const auto playlist = GetPlaylistFromUrl(server.Serve("/x/list.json", kRelativeDocument));
  ASSERT_NE(playlist, nullptr);
  EXPECT_EQ(playlist->GetSegment(0).url, server.Url("/x/a.mp4"));
  EXPECT_TRUE(playlist->GetSegment(0).isRemote);
}

TEST(ZarJson, UnreadableLocationsAreErrorsWithoutPasswords) {
  const support::HttpServer server;
  const support::LogCapture log;
  for (const std::string& location :
       {server.Url("/missing.json"), std::string("http://me:secret@127.0.0.1:port/a.json"),
        std::string("http://127.0.0.1:99999999999/a.json"), std::string("http:///a.json"),
        std::string("/missing/a.json")}) {
    EXPECT_THAT(ZarJsonDeserializer().Deserialize(location),
                IsError(-57012301, "open json file failed. "))
        << location;
  }
  EXPECT_FALSE(log.Contains("secret"));
}

TEST(ZarJson, HttpsNeedsATrustedCertificate) {
  const support::Certificate certificate;
  support::HttpServer server(certificate);
  const std::string url = server.Serve("/list.json", kRelativeDocument);
  EXPECT_EQ(GetPlaylistFromUrl(url), nullptr);
  EXPECT_THAT(server.requests(), testing::IsEmpty());

  SetTrustedCertificateFile(certificate.path());
  EXPECT_NE(GetPlaylistFromUrl(url), nullptr);
  SetTrustedCertificateFile("");
}

}  // namespace
}  // namespace tvq
