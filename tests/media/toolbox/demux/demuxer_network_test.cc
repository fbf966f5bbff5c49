#include <gmock/gmock.h>

#include <filesystem>
#include <future>

#include "media/ffmpeg/network_options.h"
#include "media/iosource/format_cache/format_cache_manager.h"
#include "media/iosource/http2/http2_transfer_service.h"
#include "media/toolbox/reading.h"
#include "support/http2_front.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/recording.h"
#include "support/wait.h"

namespace tvq {
namespace {

class DemuxerOverHttp : public testing::Test {
 protected:
  ~DemuxerOverHttp() override {
    SetTrustedCertificateFile("");
    // Waits for the cache's writer, before its folder goes.
    Caches().Remove(url_, "", /*async=*/false);
  }

  FormatCacheManager& Caches() const { return FormatCacheManager::ForDirectory(dir_.path()); }

  IOSourceParam WithFormatCache() const {
    IOSourceParam param;
    param.enable_format_parse_cache = true;
    param.cache_setting = {dir_.path(), kCacheCategoryFormatParse};
    return param;
  }

  // Every payload, and after a seek and a dropped connection those of the second half again.
  static std::string ReadAll(const std::string& url, const IOSourceParam& param) {
    Demuxer demuxer(url);
    demuxer.SetIOSourceParam(param);
    if (demuxer.Open() != 0) return "";
    std::string payloads;
    for (const PacketPtr& packet : ReadPackets(demuxer)) payloads += PayloadOf(packet);
    demuxer.Dispose();
    EXPECT_EQ(demuxer.Seek(-1, AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    for (const PacketPtr& packet : ReadPackets(demuxer)) payloads += PayloadOf(packet);
    return payloads;
  }

  const support::TempDir dir_;
  const std::string path_ = support::MakeRecording(
      dir_ / "a.mp4",
      {.frames = 60, .video = "-c:v libx264 -preset ultrafast -g 10 -qp 1", .audio = "-c:a aac"});
  const std::string bytes_ = support::ReadFile(path_);
  support::HttpServer server_;
  const std::string url_ = server_.Serve("/a.mp4", bytes_);
};

TEST_F(DemuxerOverHttp, EverySourceChainGivesThePacketsOfTheFile) {
  const support::Certificate certificate;
  SetTrustedCertificateFile(certificate.path());
  const support::Http2Front front(server_, certificate);
  const auto service = Http2TransferService::Create(kNoNetworkId);

  const std::pair<const char*, std::function<void(IOSourceParam&)>> chains[] = {
      {"plain", [](IOSourceParam&) {}},
      {"quick probe", [](IOSourceParam& p) { p.quick_probe = p.reconnect = true; }},
      {"buffered", [](IOSourceParam& p) { p.EnableBuffering(1 << 16, 1 << 12); }},
      {"disposable", [](IOSourceParam& p) { p.enable_dispose = true; }},
      {"file cache",
       [&](IOSourceParam& p) {
         p.EnableFileCache({dir_.path(), 0});
       }},
      {"format cache", [&](IOSourceParam& p) { p = WithFormatCache(); }},
      {"format cache, disposable and buffered",
       [&](IOSourceParam& p) {
         p = WithFormatCache().EnableBuffering(1 << 16, 0);
         p.enable_dispose = true;
       }},
      {"HTTP/2",
       [&](IOSourceParam& p) {
         p.enable_http2 = true;
         p.http2_service = service;
       }},
  };
  const std::string expected = ReadAll(path_, {});
  ASSERT_GT(expected.size(), bytes_.size());
  for (const auto& [name, configure] : chains) {
    IOSourceParam param;
    configure(param);
    const std::string clear_url = param.enable_http2 ? front.ClearUrl("/a.mp4") : url_;
    for (const std::string& url : {path_, clear_url, front.TlsUrl("/a.mp4")}) {
      EXPECT_TRUE(ReadAll(url, param) == expected) << name << ", " << url;
    }
  }
}

TEST_F(DemuxerOverHttp, FormatCacheAnswersTheSecondProbeAndHoldsNothingElse) {
  ASSERT_NE(ReadAll(url_, WithFormatCache()), "");
  const auto cache = Caches().Find(url_);
  ASSERT_NE(cache, nullptr);
  EXPECT_LT(cache->SerializeToMemory()->size(), bytes_.size() / 2);

  server_.ClearRequests();
  Demuxer demuxer(url_ + "?signature=2");
  demuxer.SetIOSourceParam(WithFormatCache());
  ASSERT_EQ(demuxer.Open(), 0);
  EXPECT_EQ(demuxer.GetVideoDurationMs(), 2000);
  EXPECT_THAT(server_.requests(), testing::IsEmpty());
}

TEST_F(DemuxerOverHttp, FormatCacheOfAChangedFileIsDropped) {
  ASSERT_NE(ReadAll(url_, WithFormatCache()), "");
  const std::string other = support::MakeRecording(dir_ / "b.mp4", {.frames = 45});
  server_.Serve("/a.mp4", support::ReadFile(other));
  {
    Demuxer misled(url_);
    misled.SetIOSourceParam(WithFormatCache());
    PacketPtr packet;
    int ret = misled.Open();
    while (ret == 0) ret = misled.NextPacket(packet);
    EXPECT_NE(ret, AVERROR_EOF);
  }
  EXPECT_EQ(Caches().Find(url_), nullptr);
  EXPECT_TRUE(ReadAll(url_, WithFormatCache()) == ReadAll(other, {}));
}

TEST_F(DemuxerOverHttp, RedirectToAnUntrustedServerFailsAndLogsNoPassword) {
  const support::Certificate certificate;
  support::HttpServer secure(certificate);
  std::string url = server_.Redirect("/detour", secure.Serve("/a.mp4", bytes_));
  url.insert(url.find("//") + 2, "user:secret@");

  const support::LogCapture log;
  EXPECT_LT(Demuxer(url).Open(), 0);
  EXPECT_THAT(secure.requests(), testing::IsEmpty());
  EXPECT_TRUE(log.Contains("path: http://***@127.0.0.1"));
  EXPECT_FALSE(log.Contains("secret"));

  SetTrustedCertificateFile(certificate.path());
  EXPECT_EQ(Demuxer(url).Open(), 0);
}

// The network source is chosen for the scheme, whatever its letter case, and not for a local file
// whose name begins with its letters.
TEST_F(DemuxerOverHttp, OnlyTheHttpsSchemeGoesToTheNetworkSource) {
  const support::Certificate certificate;
  SetTrustedCertificateFile(certificate.path());
  support::HttpServer secure(certificate);
  const std::string url = secure.Serve("/a.mp4", bytes_);
  std::string shouted = url;
  shouted.replace(0, std::string_view("https").size(), "HTTPS");
  support::WriteFile(dir_ / "https_clip.mp4", bytes_);
  support::WriteFile(dir_ / "HTTPSclip.mp4", bytes_);

  const std::string expected = ReadAll(path_, {});
  const struct {
    std::string location;
    bool network;
  } cases[] = {{url, true}, {shouted, true}, {"https_clip.mp4", false}, {"HTTPSclip.mp4", false}};
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const support::LogCapture log;
    EXPECT_TRUE(ReadAll(c.location, {}) == expected);
    EXPECT_EQ(log.Contains("use curl source: "), c.network);
  }
  std::filesystem::current_path(before);
}

TEST_F(DemuxerOverHttp, InterruptEndsAnOpenThatWaitsForTheServer) {
  server_.SetFaults({.silent = true});
  for (const bool through_a_source : {false, true}) {
    server_.ClearRequests();
    Demuxer demuxer(url_);
    demuxer.EnableDispose(through_a_source);
    auto opened = std::async(std::launch::async, [&] { return demuxer.Open(); });
    EXPECT_TRUE(support::WaitFor([&] { return !server_.requests().empty(); }));
    demuxer.Interrupt();
    EXPECT_EQ(opened.get(), AVERROR_EXIT);
  }
}

}  // namespace
}  // namespace tvq
