// What every chain of sources must do, whatever it is made of.

#include <chrono>
#include <future>
#include <optional>
#include <random>

#include "helpers.h"
#include "media/iosource/http2/http2_transfer_service.h"
#include "support/http2_front.h"
#include "support/wait.h"

namespace tvq {
namespace {

using support::HttpFaults;

enum Layer {
  kCurl = 1,
  kHttp2 = 2,
  kTls = 4,
  kBuffer = 8,
  kDispose = 16,
  kFileCache = 32,
  kFormatCache = 64,
};

struct Chain {
  const char* name;
  int layers;
};

constexpr Chain kChains[] = {
    {"FFmpeg", 0},
    {"Curl", kCurl},
    {"CurlTls", kCurl | kTls},
    {"Http2Clear", kHttp2},
    {"Http2Tls", kHttp2 | kTls},
    {"BufferedFFmpeg", kBuffer},
    {"BufferedCurl", kBuffer | kCurl},
    {"DisposableCurl", kDispose | kCurl},
    {"DisposableBufferedFFmpeg", kDispose | kBuffer},
    {"FileCachedFFmpeg", kFileCache},
    {"FileCachedBufferedCurl", kFileCache | kBuffer | kCurl},
    {"FormatCachedHttp2", kFormatCache | kHttp2 | kTls},
    {"DisposableFormatCachedBufferedCurl", kDispose | kFormatCache | kBuffer | kCurl},
};

class ChainTest : public testing::TestWithParam<Chain> {
 protected:
  void SetUp() override {
    if (Has(kTls | kHttp2)) certificate_.emplace();
    if (Has(kTls) && !Has(kHttp2)) {
      server_.emplace(*certificate_);
    } else {
      server_.emplace();
    }
    if (Has(kHttp2)) front_.emplace(*server_, *certificate_);
  }

  static bool Has(int layers) { return (GetParam().layers & layers) != 0; }
  // The HTTP/2 service sets itself no time-out, and FFmpeg's is too long to wait for.
  static bool TimesOutQuickly() { return Has(kCurl); }

  // Serves the file under a name that no cache knows, and returns the path.
  std::string ServeAnew() {
    const std::string path = "/file" + std::to_string(++served_);
    server_->Serve(path, file_);
    return path;
  }

  IOSourcePtr Open(const std::string& path, bool read_partial = true, int timeout_ms = 30'000) {
    IOSourceParam param(server_->Url(path), read_partial);
    if (Has(kHttp2)) param.uri = Has(kTls) ? front_->TlsUrl(path) : front_->ClearUrl(path);
    param.timeout_ms = timeout_ms;
    param.max_reconnect_delay_ms = -1;
    param.use_curl = Has(kCurl);
    param.enable_http2 = Has(kHttp2);
    param.http2_service = service_;
    param.enable_dispose = Has(kDispose);
    param.enable_format_parse_cache = Has(kFormatCache);
    if (Has(kBuffer)) param.EnableBuffering(100'000, 30'000);
    if (Has(kFileCache)) param.EnableFileCache({dir_.path(), kCacheCategoryDefault});
    const auto cache = std::make_shared<FormatMemcache>(param.uri, "");
    return IOSourceFactory::CreateWithCache(param, std::make_shared<ProbingCache>(cache));
  }

  void SeekAtRandom(IOSource& source, std::mt19937& random, int64_t& position) {
    const int64_t size = std::ssize(file_);
    const auto near = [&](int reach) {
      return std::clamp<int64_t>(position + random() % (2 * reach) - reach, 0, size);
    };
    const int64_t targets[] = {std::uniform_int_distribution<int64_t>(0, size)(random),
                               near(100),
                               near(5000),
                               near(80'000),
                               position,
                               size,
                               size - 10,
                               0};
    const int64_t target = targets[random() % std::size(targets)];
    const int whence = static_cast<int>(random() % 3);
    const int64_t origins[] = {0, position, size};
    const int force = random() % 4 == 0 ? AVSEEK_FORCE : 0;
    ASSERT_EQ(source.Seek(target - origins[whence], whence | force), target) << "whence " << whence;
    position = target;
  }

  const std::string file_ = support::RandomBytes(2'300'000);
  const support::TempDir dir_;
  std::optional<TrustedCertificate> certificate_;
  std::optional<support::HttpServer> server_;
  std::optional<support::Http2Front> front_;
  const std::shared_ptr<Http2TransferService> service_ = Http2TransferService::Create(kNoNetworkId);
  int served_ = 0;
};

TEST_P(ChainTest, RandomOperationsGiveTheFilesBytes) {
  for (const bool read_partial : {true, false}) {
    const IOSourcePtr source = Open(ServeAnew(), read_partial);
    std::mt19937 random(read_partial ? 1 : 2);
    int64_t position = 0;
    for (int step = 0; step < 200; ++step) {
      SCOPED_TRACE(testing::Message() << "partial " << read_partial << ", step " << step);
      const unsigned choice = random() % 20;
      if (choice < 9) {
        const size_t count = 1 + random() % (choice < 6 ? 3000 : 200'000);
        ASSERT_TRUE(Delivers(*source, file_, position, count));
        position = std::min(position + count, file_.size());
      } else if (choice < 17) {
        ASSERT_NO_FATAL_FAILURE(SeekAtRandom(*source, random, position));
      } else if (choice < 18) {
        ASSERT_EQ(source->Seek(0, AVSEEK_SIZE), std::ssize(file_));
      } else {
        source->Dispose();
        if (choice == 19) {
          ASSERT_TRUE(source->IsSeekable());
        }
      }
    }
    EXPECT_TRUE(DeliversAt(*source, file_, 0));
    EXPECT_EQ(source->GetSize(), std::ssize(file_));
    EXPECT_FALSE(source->IsWritable());
    EXPECT_LT(source->Write(Bytes("x").data(), 1), 0);
  }
}

TEST_P(ChainTest, AFaultGivesRightBytesOrAnErrorButNeverAFalseEnd) {
  const struct {
    const char* name;
    HttpFaults faults;
    bool applies = true;
  } cases[] = {
      {"not found", {.status = 404}},
      {"server error", {.status = 503}},
      {"cut", {.cut_after = 70'000}},
      {"stall", {.stall_after = 70'000}, TimesOutQuickly()},
      {"no reply", {.silent = true}, TimesOutQuickly()},
  };
  for (const auto& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.name);
    server_->SetFaults(c.faults);
    const ReadOutcome outcome = ReadUpTo(*Open(ServeAnew(), true, /*timeout_ms=*/200));
    EXPECT_TRUE(file_.starts_with(outcome.bytes));
    EXPECT_THAT(outcome.error, testing::AllOf(testing::Lt(0), testing::Ne(AVERROR_EOF)));
  }
}

TEST_P(ChainTest, ASeekNeverLandsOnOtherBytes) {
  constexpr int64_t kTarget = 2'000'000;
  const struct {
    const char* name;
    HttpFaults faults;
    bool replace_file;
    bool must_deliver;
  } cases[] = {
      {"range ignored", {.ignore_range = true}, false, Has(kCurl | kHttp2)},
      {"range without a length", {.omit_length = true}, false, true},
      {"another range", {.range_shift = 7}, false, false},
      {"range refused", {.status = 403}, false, false},
      {"another file", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stall keeps the target out of every buffer.
    server_->SetFaults({.stall_after = 200'000});
    const std::string path = ServeAnew();
    const IOSourcePtr source = Open(path);
    ASSERT_TRUE(Delivers(*source, file_, 0, 1000));

    server_->SetFaults(c.faults);
    if (c.replace_file) server_->Serve(path, support::RandomBytes(file_.size() + 1, 2));
    if (c.must_deliver) {
      EXPECT_TRUE(DeliversAt(*source, file_, kTarget));
    } else if (source->Seek(kTarget, SEEK_SET) >= 0) {
      const ReadOutcome outcome = ReadUpTo(*source);
      EXPECT_EQ(outcome.bytes.size(), 0u);
      EXPECT_NE(outcome.error, AVERROR_EOF);
    }
  }
}

TEST_P(ChainTest, InterruptFreesABlockedRead) {
  for (const HttpFaults& faults : {HttpFaults{.silent = true}, HttpFaults{.stall_after = 1000}}) {
    server_->SetFaults(faults);
    server_->ClearRequests();
    const IOSourcePtr source = Open(ServeAnew(), true, /*timeout_ms=*/1'000'000);
    if (!faults.silent) {
      ASSERT_TRUE(Delivers(*source, file_, 0, 1000));
    }
    auto result = std::async(std::launch::async, [&] { return ReadOnce(*source); });
    EXPECT_TRUE(support::WaitFor([&] { return !server_->requests().empty(); }));
    source->Interrupt();
    EXPECT_EQ(result.wait_for(support::kDeadline), std::future_status::ready);
    EXPECT_EQ(result.get(), AVERROR_EXIT);
    EXPECT_EQ(ReadOnce(*source), AVERROR_EXIT);
    EXPECT_EQ(source->GetLastError(), AVERROR_EXIT);
    // Seeks fail with it too; what was known of the file may still be answered.
    EXPECT_EQ(source->Seek(0, SEEK_SET), AVERROR_EXIT);
    EXPECT_EQ(source->Seek(0, AVSEEK_SIZE), AVERROR_EXIT);
  }
}

TEST_P(ChainTest, ASeekBeforeTheStartIsRefusedInPlace) {
  // A curl source seeking for itself still moves there, and its later reads fail.
  if (Has(kCurl) && !Has(kBuffer | kFileCache | kFormatCache)) return;
  const IOSourcePtr source = Open(ServeAnew());
  ASSERT_TRUE(Delivers(*source, file_, 0, 1000));
  for (const auto& [offset, whence] : {std::pair{-5, SEEK_SET}, {-1001, SEEK_CUR}}) {
    SCOPED_TRACE(testing::Message() << offset << " from " << whence);
    EXPECT_LT(source->Seek(offset, whence), 0);
  }
  EXPECT_TRUE(Delivers(*source, file_, 1000, 1000));
}

TEST_P(ChainTest, AReadIntoNoBufferIsRefusedInPlace) {
  const IOSourcePtr source = Open(ServeAnew());
  ASSERT_TRUE(Delivers(*source, file_, 0, 1000));
  EXPECT_EQ(source->Read(nullptr, 10), AVERROR(EINVAL));
  // A curl source keeps the refusal as its error, as it keeps every other.
  if (Has(kCurl) && !Has(kBuffer | kFileCache | kFormatCache)) {
    EXPECT_EQ(source->GetLastError(), AVERROR(EINVAL));
    return;
  }
  std::string buffer(100, '\0');
  // The HTTP/2 service answers a size below 1 with 0.
  const bool http2 = Has(kHttp2) && !Has(kFormatCache);
  EXPECT_EQ(source->Read(Writable(buffer), -1), http2 ? 0 : AVERROR(EINVAL));
  EXPECT_EQ(source->Read(nullptr, 0), 0);
  EXPECT_TRUE(Delivers(*source, file_, 1000, 1000));
}

TEST_P(ChainTest, InterruptIsNotLostWhileTheSourceOpens) {
  server_->SetFaults({.silent = true});
  for (int round = 0; round < 10; ++round) {
    const IOSourcePtr source = Open(ServeAnew(), true, /*timeout_ms=*/1'000'000);
    std::atomic<bool> reading = false;
    auto result = std::async(std::launch::async, [&] {
      reading = true;
      return ReadOnce(*source);
    });
    while (!reading) std::this_thread::yield();
    source->Interrupt();
    EXPECT_EQ(result.get(), AVERROR_EXIT);
  }
}

INSTANTIATE_TEST_SUITE_P(, ChainTest, testing::ValuesIn(kChains),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tvq
