/*
 * Disposes input sources in the middle of their use and checks that the next read goes on where
 * the last one stopped. The server can be made to fail the request that restores a source. It can
 * also stay silent, which holds a read while other threads dispose the source and interrupt it.
 */
#include <future>

#include "helpers.h"
#include "support/wait.h"

namespace tvq {
namespace {

class RebuildSourceTest : public testing::Test {
 protected:
  IOSourcePtr Open(bool use_curl) {
    IOSourceParam param(server_.Serve("/file", file_), true);
    param.enable_dispose = true;
    param.use_curl = use_curl;
    // This is far longer than a test should run, so that Interrupt and not the timeout ends the
    // read from the silent server.
    param.timeout_ms = 1'000'000;
    return IOSourceFactory::Create(param);
  }

  const std::string file_ = support::RandomBytes(500'000);
  support::HttpServer server_;
};

TEST_F(RebuildSourceTest, AFailedSeekLeavesThePosition) {
  const IOSourcePtr source = Open(/*use_curl=*/false);
  ASSERT_TRUE(DeliversAt(*source, file_, 1000, 100));
  EXPECT_LT(source->Seek(-5, SEEK_SET), 0);
  source->Dispose();
  EXPECT_TRUE(Delivers(*source, file_, 1100, 100));
}

TEST_F(RebuildSourceTest, AFailedRestoreIsTriedAgain) {
  const IOSourcePtr source = Open(/*use_curl=*/false);
  ASSERT_TRUE(DeliversAt(*source, file_, 400'000, 100));
  source->Dispose();
  // This is asked before the 503 is set up, so a request made here could not use it up.
  ASSERT_TRUE(source->IsSeekable());
  server_.SetFaults({.status = 503, .times = 1});
  EXPECT_EQ(ReadOnce(*source), AVERROR_HTTP_SERVER_ERROR);
  EXPECT_TRUE(Delivers(*source, file_, 400'100, 100));
}

TEST_F(RebuildSourceTest, InterruptReachesAChainThatDisposeWaitsFor) {
  server_.SetFaults({.silent = true});
  const IOSourcePtr source = Open(/*use_curl=*/true);
  auto read = std::async(std::launch::async, [&] { return ReadOnce(*source); });
  // Disposing starts once the request has arrived, when the read is already using the chain.
  EXPECT_TRUE(support::WaitFor([&] { return !server_.requests().empty(); }));
  // Of two, the one that finds the chain already taken returns at once.
  std::atomic<int> disposed = 0;
  const auto dispose = [&] { source->Dispose(), ++disposed; };
  const std::jthread first(dispose), second(dispose);
  EXPECT_TRUE(support::WaitFor([&] { return disposed > 0; }));

  const support::LogCapture log;
  source->Interrupt();
  EXPECT_EQ(read.get(), AVERROR_EXIT);
  EXPECT_TRUE(log.Contains("Interrupt source in disposing"));
  EXPECT_EQ(source->GetSize(), 0);
}

}  // namespace
}  // namespace tvq
