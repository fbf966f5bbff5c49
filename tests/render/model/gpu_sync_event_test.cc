#include "render/model/gpu_sync_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "model/render_model_fixture.h"
#include "render/stitcher/algo_util.h"

namespace qelrender {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The engine on an offscreen context current on this thread.
class GpuSyncEventTest : public ModelEngineTest {
 protected:
  // Keeps the GPU busy for a while: many clears of a large target.
  void QueueGpuWork() {
    if (!busyTarget_.IsValid()) {
      busyTarget_ = gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(4096, 4096));
      busyPass_ = gfx->CreateRenderPass(qelengine::PassSetup::From(busyTarget_));
    }
    for (int i = 0; i < 40; ++i) {
      gfx->BeginPass(busyPass_);
      gfx->EndPass();
    }
  }

  qelengine::Id busyTarget_;
  qelengine::Id busyPass_;
};

TEST_F(GpuSyncEventTest, TokenReleasesOneWait) {
  // A wait that answers at once is allowed a second on a busy machine; the first one's limit is
  // ten times that.
  GPUSyncEvent event(true);
  auto start = Clock::now();
  EXPECT_TRUE(event.Wait(10'000));
  EXPECT_LT(MsSince(start), 1'000);
  start = Clock::now();
  EXPECT_FALSE(event.Wait(100));  // the token is spent and nothing was submitted
  EXPECT_GE(MsSince(start), 95);
  start = Clock::now();
  EXPECT_FALSE(event.Wait(0));
  EXPECT_LT(MsSince(start), 1'000);
  EXPECT_TRUE(event.WaitSubmitedDraw(0));  // nothing pending
}

TEST_F(GpuSyncEventTest, SignalAfterSubmitLeavesTheFenceForTheNextWait) {
  GPUSyncEvent event(false);
  EXPECT_FALSE(event.IsSubmitThread());
  event.SubmitDraw();
  EXPECT_TRUE(event.IsSubmitThread());
  event.Signal();
  EXPECT_TRUE(event.Wait(-1));              // by the token
  EXPECT_TRUE(event.WaitSubmitedDraw(-1));  // by the fence, which then is gone
  EXPECT_FALSE(event.Wait(0));
  event.SubmitDraw();
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
  EXPECT_TRUE(event.WaitSubmitedDraw(0));

  bool otherThread = true;
  std::thread([&] { otherThread = event.IsSubmitThread(); }).join();
  EXPECT_FALSE(otherThread);
}

TEST_F(GpuSyncEventTest, WaitWithoutLimitReturnsWhenAnotherThreadSignals) {
  GPUSyncEvent event(false);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    EXPECT_TRUE(event.Wait(-1));
    returned = true;
  });
  event.Signal();
  waiter.join();
  EXPECT_TRUE(returned);
}

TEST_F(GpuSyncEventTest, ATimedOutWaitKeepsGuardingTheTextures) {
  GPUSyncEvent event(false);
  // Look for a submission that has not passed at once; llvmpipe runs the clears on its threads.
  bool timedOut = false;
  for (int attempt = 0; attempt < 20 && !timedOut; ++attempt) {
    QueueGpuWork();
    qelengine::GpuFence probe;  // passes with the event's fence, being just before it
    probe.Insert();
    event.SubmitDraw();
    timedOut = !event.WaitSubmitedDraw(0);
    if (!timedOut) continue;
    // Still pending: the next wait waits for the GPU instead of answering at once.
    EXPECT_TRUE(event.WaitSubmitedDraw(-1));
    EXPECT_NE(probe.CpuWaitKeep(0), qelengine::SyncWaitState::TimeoutExpired);
    EXPECT_FALSE(event.Wait(0));  // and now it has passed and is gone
  }
  EXPECT_TRUE(timedOut) << "the GPU finished every submission before a zero wait";
}

TEST_F(GpuSyncEventTest, TextureSizeComesFromItsSetup) {
  const qelengine::Id tex = gfx->CreateTexture(qelengine::TextureSetup::Empty2D(
      37, 19, 1, qelengine::PixelFormat::RGBA8, qelengine::Usage::Dynamic));
  EXPECT_EQ(AlgoUtil::QueryWidthHeightFromTexture(tex, *gfx), std::make_pair(37, 19));
  EXPECT_DEATH(AlgoUtil::QueryWidthHeightFromTexture(qelengine::Id::InvalidId(), *gfx),
               "tex.IsValid\\(\\)");
}

}  // namespace
}  // namespace qelrender
