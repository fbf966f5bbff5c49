#include "media/iosource/net/curl_source.h"

#include <future>

#include "helpers.h"
#include "media/iosource/net/cloud_referer.h"
#include "support/wait.h"

namespace tvq {
namespace {

using testing::ElementsAre;

TEST(ByteQueue, MovesNoByteForANegativeCount) {
  ByteQueue queue;
  queue.Append("abcdef");
  std::string taken(2, '\0');
  EXPECT_EQ(queue.Take(Writable(taken), -1), 0);
  queue.Drop(-1);
  EXPECT_EQ(queue.size(), 6);
  queue.Drop(1);
  EXPECT_EQ(queue.Take(Writable(taken), 2), 2);
  EXPECT_EQ(taken, "bc");
}

class CurlSourceTest : public testing::Test {
 protected:
  const std::string file_ = support::RandomBytes(100'000);
  support::HttpServer server_;
  IOSourceParam param_{server_.Serve("/file", file_), true};
};

TEST_F(CurlSourceTest, IntroducesItselfAndReportsProgress) {
  IOSourceInfo progress;
  param_.info_callback = [&](const IOSourceInfo& info) { progress = info; };
  SetCloudReferer("https://cloud.example/");
  CurlSource source(param_);
  EXPECT_THAT(server_.requests(), testing::IsEmpty());
  EXPECT_EQ(source.GetSize(), 100'000);
  EXPECT_TRUE(Delivers(source, file_, 0));

  EXPECT_THAT(RequestedRanges(server_), ElementsAre("bytes=0-"));
  EXPECT_EQ(server_.requests().at(0).Header("user-agent"), "telvanor/cli");
  EXPECT_EQ(server_.requests().at(0).Header("referer"), "https://cloud.example/");
  EXPECT_EQ(progress.source_id, source.id());
  EXPECT_EQ(progress.uri, param_.uri);
  EXPECT_GT(progress.received_bytes, 100'000);
}

TEST_F(CurlSourceTest, TakesTheSizeFromTheEndOfARedirect) {
  param_.uri = server_.Redirect("/detour", param_.uri);
  CurlSource source(param_);
  EXPECT_EQ(source.GetSize(), 100'000);
  EXPECT_TRUE(DeliversAt(source, file_, 99'000));
  EXPECT_TRUE(DeliversAt(source, file_, 5));
}

TEST_F(CurlSourceTest, EachFailureHasItsCodeAndSticks) {
  const support::Certificate untrusted;
  support::HttpServer impostor(untrusted);
  const struct {
    std::string url;
    support::HttpFaults faults;
    int error;
  } cases[] = {
      {server_.Url("/missing"), {}, -57040404},
      {server_.Redirect("/loop", "/loop"), {}, -57041047},
      {impostor.Serve("/file", file_), {}, -57041060},
      {param_.uri, {.status = 304}, -57040304},
      {param_.uri, {.range_shift = 1}, -57041033},
      {param_.uri, {.range_limit = 500}, -57041018},
      {param_.uri, {.cut_after = 500}, -57041018},
      {param_.uri, {.stall_after = 500}, -57041028},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    server_.SetFaults(c.faults);
    IOSourceParam param(c.url, true);
    param.timeout_ms = c.faults.stall_after > 0 ? 100 : 30'000;
    CurlSource source(param);
    EXPECT_EQ(ReadUpTo(source).error, c.error);
    EXPECT_EQ(source.Seek(0, SEEK_SET), c.error);
    EXPECT_EQ(source.GetLastError(), c.error);
  }
  EXPECT_EQ(CurlSource({server_.Url("/missing"), true}).Seek(10, SEEK_SET), -57040404);
}

TEST_F(CurlSourceTest, ReconnectsFromTheReadersPosition) {
  server_.SetFaults({.cut_after = 30'000, .times = 2});
  param_.reconnect = true;
  CurlSource source(param_);
  EXPECT_TRUE(Delivers(source, file_, 0));
  EXPECT_THAT(RequestedRanges(server_), ElementsAre("bytes=0-", "bytes=30000-", "bytes=60000-"));
}

TEST_F(CurlSourceTest, GivesUpAfterThreeTries) {
  server_.SetFaults({.cut_after = 0});
  param_.reconnect = true;
  const support::LogCapture log;
  CurlSource source(param_);
  EXPECT_EQ(ReadOnce(source), -57041018);
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_TRUE(log.Contains("it will sleep 0 microseconds"));
  EXPECT_TRUE(log.Contains("it will sleep 1000000 microseconds"));
}

TEST_F(CurlSourceTest, InterruptEndsEndlessReconnects) {
  server_.SetFaults({.cut_after = 0});
  param_.reconnect = true;
  param_.max_reconnect_delay_ms = INT32_MAX;
  const support::LogCapture log;
  CurlSource source(param_);
  auto result = std::async(std::launch::async, [&] { return ReadOnce(source); });
  EXPECT_TRUE(support::WaitFor([&] { return log.Contains("it will sleep 1000000 "); }));
  source.Interrupt();
  EXPECT_EQ(result.get(), AVERROR_EXIT);
  EXPECT_EQ(source.Seek(0, SEEK_SET), AVERROR_EXIT);
}

TEST_F(CurlSourceTest, OutsideTheFileIsItsEnd) {
  CurlSource source(param_);
  EXPECT_EQ(source.Seek(100'500, SEEK_SET), 100'500);
  EXPECT_EQ(ReadOnce(source), AVERROR_EOF);
  EXPECT_EQ(source.Seek(0, SEEK_CUR), 100'500);
  EXPECT_EQ(ReadOnce(source), AVERROR_EOF);
  EXPECT_EQ(source.Seek(-600, SEEK_CUR), 99'900);
  EXPECT_TRUE(Delivers(source, file_, 99'900));
  EXPECT_EQ(source.Seek(0, 3), AVERROR(EINVAL));
  EXPECT_EQ(ReadOnce(source), AVERROR(EINVAL));
}

TEST_F(CurlSourceTest, ReadsAFileWithoutALengthAndAnEmptyOne) {
  server_.SetFaults({.ignore_range = true, .omit_length = true});
  CurlSource source(param_);
  EXPECT_EQ(source.GetSize(), -1);
  EXPECT_TRUE(DeliversAt(source, file_, 60'000));
  EXPECT_TRUE(DeliversAt(source, file_, 10));

  server_.SetFaults({});
  CurlSource empty({server_.Serve("/empty", ""), true});
  EXPECT_EQ(empty.GetSize(), 0);
  EXPECT_EQ(ReadUpTo(empty).error, AVERROR_EOF);
}

}  // namespace
}  // namespace tvq
