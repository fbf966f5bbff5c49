#include <gmock/gmock.h>

#include <future>

#include "asset/buffer/item_access.h"
#include "asset/location/extra_info_source.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/video/video_asset.h"
#include "fixtures.h"
#include "media/ffmpeg/network_options.h"
#include "metadata/source/file_source.h"
#include "metadata/source/http_source.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/recording.h"
#include "support/wait.h"

namespace qelrender {
namespace {

using testing::_;
using testing::FieldsAre;

TEST(Url, SplitsUrlsAndPaths) {
  EXPECT_THAT(Url("HTTP://server:8080/a/b.tvqv?x=1&y=2"),
              FieldsAre(_, "http", "server", 8080, "/a/b.tvqv", "x=1&y=2", '/'));
  EXPECT_THAT(Url("http://server:50000"), FieldsAre(_, "http", "server", 32767, "", "", '/'));
  EXPECT_THAT(Url("http://server:/a"), FieldsAre(_, "http", "", 0, "/a", "", '/'));
  EXPECT_THAT(Url(R"(\\host\a)"), FieldsAre(_, "", "", 0, R"(\\host\a)", "", '\\'));

  const struct {
    const char *location, *name, *stem, *extension;
  } cases[] = {
      {R"(D:\clips\VID_1.tvqv)", "VID_1.tvqv", "VID_1", "tvqv"},
      {"d:/a.b.c", "a.b.c", "a.b", "c"},
      {R"(x/a\\b)", R"(a\\b)", R"(a\\b)", ""},
      {"/a.d/b/", "b", "b", ""},
      {"http://", "", "", ""},
  };
  for (const auto& c : cases) {
    const Url url(c.location);
    EXPECT_THAT(
        std::tuple(url.GetFileName(), url.GetFileNameWithoutExtension(), url.GetExtension()),
        FieldsAre(c.name, c.stem, c.extension));
  }
}

TEST(TrailerSource, IsChosenBySchemeAndCacheDirectory) {
  const support::LogCapture log;
  const auto kind = [](const char* location, const char* cache) -> const std::type_info& {
    const auto source = CreateExtraInfoSource(Url(location), cache, /*network_id=*/7);
    const auto& object = *source;
    return typeid(object);
  };
  EXPECT_EQ(kind("ftp://server/x", "cache"), typeid(extra_info::FileSource));
  EXPECT_EQ(kind("http://server/x", ""), typeid(extra_info::HttpSource));
  EXPECT_EQ(kind("http://server/x", "cache"), typeid(ExtraInfoCachedSource));
  EXPECT_EQ(kind("HTTPS://me:secret@server/x", ""), typeid(ExtraInfoCachedSource));
  EXPECT_TRUE(log.Contains("server/x, network id 7"));
  EXPECT_FALSE(log.Contains("secret"));
}

TEST(TrailerSource, CachedReadIsWholeOrFails) {
  support::HttpServer server;
  const support::TempDir cache;
  ExtraInfoCachedSource source(server.Serve("/a", "0123456789"), cache.path(), kNoNetworkId, true);
  int64_t size = 0;
  EXPECT_EQ(source.GetSize(&size), 0);
  EXPECT_EQ(size, 10);
  std::string bytes = "....";
  EXPECT_EQ(source.Read(bytes.data(), 4, 6), 0);
  EXPECT_EQ(bytes, "6789");
  EXPECT_EQ(source.Read(bytes.data(), 4, 7), -1);
  EXPECT_LT(ExtraInfoCachedSource(server.Url("/missing"), "", kNoNetworkId, false).GetSize(&size),
            0);
}

TEST(RemoteVideo, ReadsLikeALocalOneAndCannotBeSaved) {
  const support::TempDir dir;
  const std::string samples =
      Items({1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500}, 56);
  const std::string file =
      support::ReadFile(support::MakeRecording(dir / "a.mp4")) +
      support::ChainedTrailer({Binary(TrailerRecord::kGyro, samples), Metadata(Camera("Corra"))});
  const support::Certificate certificate;
  tvq::SetTrustedCertificateFile(certificate.path());
  support::HttpServer plain;
  support::HttpServer secure(certificate);
  const std::pair<std::string, std::string> cases[] = {
      {"file://" + support::WriteFile(dir / "a.mp4", file), ""},
      {plain.Serve("/a.mp4", file), ""},
      {plain.Url("/a.mp4"), dir / "cache"},
      {secure.Serve("/a.mp4", file), ""},
      {secure.Url("/a.mp4"), dir / "cache"},
  };
  for (const auto& [url, cache] : cases) {
    SCOPED_TRACE(url + " " + cache);
    VideoAsset asset(url, cache, kNoNetworkId);
    ASSERT_TRUE(asset.Parse(kParseAll));
    EXPECT_EQ(asset.GetWidth(), 160);
    ASSERT_EQ(asset.GetCameraName(), &kCameraCorra);
    EXPECT_EQ(Content(*asset.CopyGyroRawData(true)->GetFirstBuffer()), samples);
    EXPECT_EQ(Content(*asset.CopyGyroRawDataInTimestampRange({0.5, 1})->GetFirstBuffer()),
              samples.substr(56, 112));
    EXPECT_EQ(asset.Save(), url.starts_with("file"));
    EXPECT_EQ(asset.GetGyroDataSize(), 560);
  }
  tvq::SetTrustedCertificateFile("");
}

TEST(RemoteVideo, InterruptEndsABlockedParse) {
  support::HttpServer server;
  server.SetFaults({.silent = true});
  const support::LogCapture log;
  VideoAsset asset(server.Serve("/a.mp4", "never sent"), kNoNetworkId);
  auto parsed = std::async(std::launch::async, [&] { return asset.Parse(kParseContainer); });
  ASSERT_TRUE(support::WaitFor([&] { return !server.requests().empty(); }));
  asset.Interrupt();
  EXPECT_FALSE(parsed.get());
  EXPECT_FALSE(log.Contains("timed out"));
  EXPECT_FALSE(log.Contains("current media asset is empty"));
}

TEST(RemoteRecords, InterruptEndsABlockedRead) {
  support::HttpServer server;
  server.SetFaults({.stall_after = 8});
  RawDataFileBuffer buffer(server.Serve("/a", Items({1, 2}, 8)), 0, 16, 8, "");
  auto item = std::async(std::launch::async, [&] { return ItemAt<int64_t>(buffer, 1); });
  ASSERT_TRUE(support::WaitFor([&] { return !server.requests().empty(); }));
  buffer.Interrupt();
  EXPECT_FALSE(item.get());
}

}  // namespace
}  // namespace qelrender
