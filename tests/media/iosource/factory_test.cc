#include <typeindex>

#include "helpers.h"
#include "media/iosource/avio_source.h"
#include "media/iosource/buffered/buffered_io_source.h"
#include "media/iosource/file_cache/cached_source.h"
#include "media/iosource/format_cache/cached_source2.h"
#include "media/iosource/http2/http2_io.h"
#include "media/iosource/net/curl_source.h"
#include "media/iosource/rebuild_source_wrapper.h"

namespace tvq {
namespace {

std::type_index KindOf(const IOSourcePtr& source) {
  const IOSource& object = *source;
  return typeid(object);
}

TEST(IOSourceFactory, EachRuleOutranksThoseBefore) {
  const auto create = [](const IOSourceParam& param) {
    return KindOf(IOSourceFactory::Create(param));
  };
  IOSourceParam param("http://127.0.0.1:1/file", true);
  EXPECT_EQ(create(param), typeid(AVIOSource));
  EXPECT_FALSE(param.NeedsWrapping());
  // A local file whose name begins with the scheme's letters is no URL.
  for (const char* local : {"https_clip.mp4", "HTTPS"}) {
    param = IOSourceParam(local, true);
    EXPECT_EQ(create(param), typeid(AVIOSource)) << local;
    EXPECT_FALSE(param.NeedsWrapping()) << local;
  }
  param = IOSourceParam("HTTPS://127.0.0.1:1/file", true);
  EXPECT_EQ(create(param), typeid(CurlSource));
  EXPECT_TRUE(param.NeedsWrapping());
  EXPECT_EQ(create(param.EnableBuffering(0, 0).EnableBuffering(1024, -1)), typeid(CurlSource));
  EXPECT_EQ(create(param.EnableBuffering(1024, 0)), typeid(BufferedIOSource));
  param.enable_dispose = true;
  EXPECT_EQ(create(param.EnableFileCache({})), typeid(RebuildSourceWrapper));
  EXPECT_EQ(create(param.EnableFileCache({"caches", 2})), typeid(CachedSource));

  auto service = Http2TransferService::Create(kNoNetworkId);
  param.enable_http2 = true;
  param.http2_service = service;
  EXPECT_EQ(create(param), typeid(Http2IO));
  service.reset();
  const support::LogCapture log;
  EXPECT_EQ(create(param), typeid(CachedSource));
  EXPECT_TRUE(log.Contains("!! HTTP2 enabled, but the service is not available"));
}

// The ring keeps the back-read bytes and one more, and needs a byte to fill besides, so a back size
// of the whole buffer less one, or more, is refused by the setter, and by the factory when the
// fields are set directly.
TEST(IOSourceFactory, BufferingThatTheRingCannotHoldIsRefused) {
  const struct {
    int buffer_size;
    int back_size;
  } refused[] = {{65536, 65536}, {65536, 65535}, {32768, 40000}, {1, 1},
                 {1, 0},         {0, 0},         {1024, -1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.buffer_size << ", " << c.back_size);
    IOSourceParam param("http://127.0.0.1:1/file", true);
    const support::LogCapture log;
    EXPECT_FALSE(param.EnableBuffering(c.buffer_size, c.back_size).enable_buffering);
    EXPECT_TRUE(log.Contains("invalid argument, bufferSize:"));
    param.enable_buffering = true;
    param.buffer_size = c.buffer_size;
    param.back_read_size = c.back_size;
    EXPECT_EQ(KindOf(IOSourceFactory::Create(param)), typeid(AVIOSource));
  }
  IOSourceParam param("http://127.0.0.1:1/file", true);
  EXPECT_EQ(KindOf(IOSourceFactory::Create(param.EnableBuffering(65536, 65534))),
            typeid(BufferedIOSource));
}

TEST(IOSourceFactory, TheFormatCacheNeedsBothTheSwitchAndACache) {
  const auto cache = std::make_shared<FormatMemcache>();
  IOSourceParam param("file", true);
  EXPECT_EQ(KindOf(IOSourceFactory::CreateWithCache(param, cache)), typeid(AVIOSource));
  param.enable_format_parse_cache = true;
  EXPECT_EQ(KindOf(IOSourceFactory::CreateWithCache(param, nullptr)), typeid(AVIOSource));
  EXPECT_EQ(KindOf(IOSourceFactory::CreateWithCache(param, cache)), typeid(CachedSource2));
  param.enable_dispose = true;
  EXPECT_EQ(KindOf(IOSourceFactory::CreateWithCache(param, cache)), typeid(RebuildSourceWrapper));
}

TEST(IOSourceParam, DescribesItselfWithoutThePassword) {
  IOSourceParam param("http://me:secret@host/file", true);
  EXPECT_EQ(param.ToString(), "{ uri: http://***@host/file }");
  param.enable_dispose = param.enable_format_parse_cache = true;
  EXPECT_EQ(param.EnableBuffering(8, 2).EnableFileCache({"top", 2}).ToString(),
            "{ uri: http://***@host/file enable buffering, buffer size: 8, back read size: 2 "
            "enable dispose enable filecache, dir: top/extrainfocache category: extrainfocache }");
}

TEST(IOSourceFactory, NoChainLogsAPassword) {
  const support::TempDir dir;
  support::HttpServer server;
  server.Serve("/file", std::string(1000, 'x'));
  server.SetFaults({.cut_after = 500});
  const support::LogCapture log;
  for (int flags = 0; flags < 8; ++flags) {
    IOSourceParam param(server.Url("/file").insert(std::size("http://") - 1, "me:secret@"), true);
    param.use_curl = flags & 1;
    param.enable_dispose = flags & 2;
    if (flags & 4) param.EnableFileCache({dir.path(), flags});
    const IOSourcePtr source = IOSourceFactory::Create(param);
    // A chain that reconnects may read on past the cut; either way it hands out only file bytes.
    const std::string bytes = ReadUpTo(*source).bytes;
    EXPECT_GE(bytes.size(), 500u);
    EXPECT_EQ(bytes, std::string(bytes.size(), 'x'));
    source->Dispose();
  }
  EXPECT_TRUE(log.Contains("http://***@127.0.0.1"));
  EXPECT_FALSE(log.Contains("secret"));
}

}  // namespace
}  // namespace tvq
