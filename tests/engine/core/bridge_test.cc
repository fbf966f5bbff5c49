#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "engine/core/app_context.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/core/qt/platform_setup.h"
#include "support/engine_death.h"

extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace qelengine::_priv {
namespace {

class TestApp : public glQtBridge::RenderApp {
 public:
  AppContext* appContext() override { return &context; }
  bool initialize() override { return ++initializations >= 2; }
  int renderFrame() override { return 7; }

  AppContext context;
  int initializations = 0;
};

// The host's view: a context of its own on the GUI thread.
class HostView {
 public:
  HostView() {
    surface.create();
    EXPECT_TRUE(context.create());
    EXPECT_TRUE(context.makeCurrent(&surface));
    gl = context.versionFunctions<QOpenGLFunctions_3_3_Core>();
    EXPECT_TRUE(gl && gl->initializeOpenGLFunctions());
  }

  // The texture's pixels as RGBA bytes, read in the host's own context.
  std::vector<uint8_t> Read(const glQtBridge::FrontFrame& frame) {
    std::vector<uint8_t> pixels(static_cast<size_t>(frame.width) * frame.height * 4);
    gl->glBindTexture(GL_TEXTURE_2D, frame.texture);
    gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }

  QOffscreenSurface surface;
  QOpenGLContext context;
  QOpenGLFunctions_3_3_Core* gl = nullptr;
};

class CountingListener : public glQtBridge::FrameListener {
 public:
  void onFrameSwapped() override { ++swaps; }
  std::atomic<int> swaps{0};
};

// Frame n is cleared to one colour that encodes n.
uint32_t ColourOf(int frame) { return 0xFF550000u | static_cast<uint32_t>(frame); }

class BridgeFrames : public testing::TestWithParam<int> {};

TEST_P(BridgeFrames, TheHostSeesWholeFramesInOrderAcrossResizes) {
  constexpr int kFrames = 200;
  TestApp app;
  glQtBridge bridge;
  PlatformData* const data = bridge.setApp(&app);
  EXPECT_EQ(data, app.context.platformData());
  EXPECT_EQ(app.context.platformData()->bridge, &bridge);
  EXPECT_FALSE(bridge.isGLInited());
  HostView host;
  bridge.notifyGLInited(&host.context, 64, 48, 1.0);
  EXPECT_TRUE(bridge.isGLInited());
  CountingListener listener;
  bridge.addFrameListener(&listener);
  bridge.addFrameListener(&listener);

  glQtBridge::FrontFrame frame{};
  EXPECT_FALSE(bridge.lockFrontFramebuffer(frame));

  std::atomic<bool> rendering{true};
  std::atomic<bool> created{false};
  std::thread engine([&] {
    // The GL driver's state for this thread outlives it.
    if (__lsan_disable) __lsan_disable();
    glQtBridge::DisplayParam param;
    param.depthBits = 24;
    param.stencilBits = 8;
    param.samples = GetParam();
    created = bridge.createDisplay(param);
    if (!created) {
      rendering = false;
      return;
    }
    bridge.makeCurrent();
    auto* gl = QOpenGLContext::currentContext()->versionFunctions<QOpenGLFunctions_3_3_Core>();
    gl->initializeOpenGLFunctions();
    int32_t width = 64, height = 48;
    for (int i = 1; i <= kFrames; ++i) {
      if (i % 37 == 0) {
        width += 16;
        height += 8;
        bridge.resizeDisplay(width, height);
      }
      bridge.bindFramebuffer(GL_FRAMEBUFFER);
      gl->glViewport(0, 0, width, height);
      const uint32_t colour = ColourOf(i);
      gl->glClearColor((colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                       ((colour >> 16) & 0xFF) / 255.0f, 1.0f);
      gl->glClear(GL_COLOR_BUFFER_BIT);
      bridge.swapBuffers();
    }
    bridge.discardDisplay();
    QOpenGLContext::currentContext()->doneCurrent();
    if (__lsan_enable) __lsan_enable();
    rendering = false;
  });

  int last = 0;
  int seen = 0;
  while (rendering) {
    if (!bridge.lockFrontFramebuffer(frame)) continue;
    const std::vector<uint8_t> pixels = host.Read(frame);
    bridge.unlockFrontFramebuffer();
    ASSERT_FALSE(pixels.empty());
    uint32_t first;
    std::memcpy(&first, pixels.data(), 4);
    for (size_t p = 0; p < pixels.size(); p += 4)
      ASSERT_EQ(std::memcmp(pixels.data() + p, &first, 4), 0) << "pixel " << p / 4;
    const int number = static_cast<int>(first & 0xFFFF);
    ASSERT_EQ(first, ColourOf(number));
    ASSERT_GE(number, last);
    ASSERT_LE(number, kFrames);
    last = number;
    ++seen;
  }
  engine.join();
  ASSERT_TRUE(created);
  EXPECT_GT(seen, 0);
  EXPECT_EQ(listener.swaps, kFrames);
  bridge.removeFrameListener(&listener);
  bridge.removeFrameListener(&listener);
  EXPECT_EQ(bridge.renderFrame(), 7);
  EXPECT_EQ(bridge.renderFrame(), 7);
  EXPECT_EQ(app.initializations, 2);
  bridge.renderFrame();
  EXPECT_EQ(app.initializations, 2) << "initialisation stops once it succeeded";
  bridge.discard();
  EXPECT_TRUE(bridge.isGLInited());
}

INSTANTIATE_TEST_SUITE_P(Samples, BridgeFrames, testing::Values(0, 4));

// A view may paint before its app is set and after the discard; that rendered nothing, where it
// called the missing app.
TEST(Bridge, FramesWithoutAnAppRenderNothing) {
  glQtBridge bridge;
  testing::internal::CaptureStdout();
  EXPECT_EQ(bridge.renderFrame(), -1);
  TestApp app;
  bridge.setApp(&app);
  EXPECT_EQ(bridge.renderFrame(), 7);
  bridge.discard();
  EXPECT_EQ(bridge.renderFrame(), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("glQtBridge: renderFrame without a render app\n"), std::string::npos);
}

// A view of no width (a collapsed or minimised one), one wider than GL stores, and more samples
// than GL takes, each left the framebuffers incomplete, which stopped the process. The pair keeps
// within GL's limits, and the front frame gives the size it has.
TEST(Bridge, FramebuffersKeepWithinGlLimits) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  GLint maxSide = 0;
  host.gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  bridge.notifyGLInited(&host.context, 0, 4, 1.0);
  glQtBridge::DisplayParam param;
  param.samples = 1000;
  param.depthBits = 24;
  param.stencilBits = 8;
  ASSERT_TRUE(bridge.createDisplay(param));
  const struct {
    int32_t width, height, frameWidth, frameHeight;
  } sizes[] = {{0, 4, 1, 4}, {-5, 0, 1, 1}, {1 << 20, 3, maxSide, 3}, {6, 5, 6, 5}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    bridge.resizeDisplay(size.width, size.height);
    bridge.swapBuffers();
    glQtBridge::FrontFrame frame{};
    ASSERT_TRUE(bridge.lockFrontFramebuffer(frame));
    EXPECT_EQ(frame.width, size.frameWidth);
    EXPECT_EQ(frame.height, size.frameHeight);
    bridge.unlockFrontFramebuffer();
  }
  bridge.discardDisplay();
  bridge.discard();
}

// A listener that takes itself off at its first frame, and one that adds another, run without the
// swap waiting on its own lock for ever; a watchdog ends the child where that wait began.
TEST(Bridge, ListenersMayAddAndRemoveListenersFromTheirCall) {
  support::ExpectInChild([] {
    alarm(20);
    TestApp app;
    glQtBridge bridge;
    bridge.setApp(&app);
    HostView host;
    bridge.notifyGLInited(&host.context, 2, 2, 1.0);
    if (!bridge.createDisplay(glQtBridge::DisplayParam())) return false;
    struct OneShot : glQtBridge::FrameListener {
      void onFrameSwapped() override {
        ++calls;
        bridge->removeFrameListener(this);
      }
      glQtBridge* bridge = nullptr;
      int calls = 0;
    } once;
    once.bridge = &bridge;
    CountingListener later, added;
    struct Adder : glQtBridge::FrameListener {
      void onFrameSwapped() override { bridge->addFrameListener(added); }
      glQtBridge* bridge = nullptr;
      glQtBridge::FrameListener* added = nullptr;
    } adder;
    adder.bridge = &bridge;
    adder.added = &added;
    bridge.addFrameListener(&once);
    bridge.addFrameListener(&later);
    bridge.addFrameListener(&adder);
    bridge.swapBuffers();
    bridge.swapBuffers();
    bridge.discardDisplay();
    bridge.discard();
    // The added listener joins the walk it was added in.
    return once.calls == 1 && later.swaps == 2 && added.swaps == 2;
  });
}

// A second display replaces the pair: the host has no frame to lock until the engine swaps, where
// it was lent a framebuffer that no frame had reached, and the first pair's GL objects stayed.
TEST(Bridge, ASecondDisplayReplacesThePair) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  bridge.notifyGLInited(&host.context, 4, 2, 1.0);
  ASSERT_TRUE(bridge.createDisplay(glQtBridge::DisplayParam()));
  bridge.swapBuffers();
  glQtBridge::FrontFrame frame{};
  ASSERT_TRUE(bridge.lockFrontFramebuffer(frame));
  bridge.unlockFrontFramebuffer();

  glQtBridge::DisplayParam deeper;
  deeper.depthBits = 24;
  ASSERT_TRUE(bridge.createDisplay(deeper));
  // A lock taken by mistake is given back, or the swap would wait for it.
  if (bridge.lockFrontFramebuffer(frame)) {
    ADD_FAILURE() << "a frame before the new pair's first swap";
    bridge.unlockFrontFramebuffer();
  }
  bridge.swapBuffers();
  ASSERT_TRUE(bridge.lockFrontFramebuffer(frame));
  EXPECT_EQ(frame.width, 4);
  EXPECT_EQ(frame.height, 2);
  bridge.unlockFrontFramebuffer();
  bridge.discardDisplay();
  bridge.discard();
}

// A view that reports no context is ignored, before the host's context and after it, where the
// second asked for the share group through null and the first made a context sharing nothing.
TEST(Bridge, AViewWithoutAContextIsIgnored) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  bridge.notifyGLInited(nullptr, 4, 4, 1.0);
  EXPECT_FALSE(bridge.isGLInited());
  EXPECT_EQ(bridge.context(), nullptr);
  bridge.notifyGLInited(&host.context, 3, 2, 1.0);
  bridge.notifyGLInited(nullptr, 9, 9, 2.0);
  int32_t width = 0, height = 0;
  double ratio = 0;
  bridge.getSize(width, height, ratio);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(ratio, 1.0);
  ASSERT_TRUE(bridge.createDisplay(glQtBridge::DisplayParam()));
  bridge.discardDisplay();
  bridge.discard();
}

// Before a display and after its discard the engine side has no pair: binding, resizing and
// swapping do nothing and the host has no frame to lock, where each called GL through no function
// table.
TEST(Bridge, WithoutADisplayTheEngineSideDoesNothing) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  bridge.notifyGLInited(&host.context, 4, 4, 1.0);
  const auto withoutDisplay = [&bridge] {
    bridge.bindFramebuffer(GL_FRAMEBUFFER);
    bridge.resizeDisplay(8, 8);
    bridge.swapBuffers();
    glQtBridge::FrontFrame frame{};
    if (bridge.lockFrontFramebuffer(frame)) {
      ADD_FAILURE() << "a frame without a display";
      bridge.unlockFrontFramebuffer();
    }
  };
  withoutDisplay();
  ASSERT_TRUE(bridge.createDisplay(glQtBridge::DisplayParam()));
  bridge.discardDisplay();
  withoutDisplay();
  bridge.discard();
}

// A bridge discarded and given an app again still knows the host's context, but has none of its
// own: a display refuses, where it stopped the process.
TEST(Bridge, ADisplayAfterDiscardIsRefused) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  bridge.notifyGLInited(&host.context, 8, 8, 1.0);
  bridge.discard();
  bridge.setApp(&app);
  EXPECT_TRUE(bridge.isGLInited());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bridge.createDisplay(glQtBridge::DisplayParam()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "createDisplay without a context of the bridge\n"),
            std::string::npos);
  bridge.discard();
}

TEST(Bridge, UnlockingWithoutALockOnlyWarns) {
  glQtBridge bridge;
  testing::internal::CaptureStdout();
  bridge.unlockFrontFramebuffer();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "front framebuffer not locked, no need unlock!\n");
}

TEST(Bridge, AViewOfTheSameShareGroupReusesTheContextAndAnotherAborts) {
  TestApp app;
  glQtBridge bridge;
  bridge.setApp(&app);
  HostView host;
  bridge.notifyGLInited(&host.context, 10, 10, 1.0);
  QOpenGLContext* own = bridge.context();
  QOpenGLContext sibling;
  sibling.setShareContext(&host.context);
  ASSERT_TRUE(sibling.create());
  bridge.notifyGLInited(&sibling, 20, 30, 2.0);
  EXPECT_EQ(bridge.context(), own);
  int32_t width = 0, height = 0;
  double ratio = 0;
  bridge.getSize(width, height, ratio);
  EXPECT_EQ(width, 20);
  EXPECT_EQ(height, 30);
  EXPECT_EQ(ratio, 2.0);

  support::ExpectEngineDeath(
      [&] {
        QOpenGLContext stranger;
        stranger.create();
        bridge.notifyGLInited(&stranger, 1, 1, 1.0);
      },
      "can't set renderer app to a view which its parent is not the same window!");
  support::ExpectEngineDeath([] { glQtBridge().notifyGLInited(nullptr, 1, 1, 1.0); },
                             "app_ != nullptr");
  support::ExpectEngineDeath([] { glQtBridge().makeCurrent(); },
                             "context_ != nullptr && surface_ != nullptr");
}

TEST(SurfacePool, LendsFiveMultisampledAndTenPlainSurfacesEarliestFirst) {
  support::ExpectInChild([] {
    std::vector<QOffscreenSurface*> multisampled, plain;
    for (int i = 0; i < 5; ++i) multisampled.push_back(OffscreenSurfacePoolAlloc(true));
    for (int i = 0; i < 10; ++i) plain.push_back(OffscreenSurfacePoolAlloc(false));
    bool ok =
        OffscreenSurfacePoolAlloc(true) == nullptr && OffscreenSurfacePoolAlloc(false) == nullptr;
    for (auto* surface : multisampled) ok = ok && surface && surface->isValid();
    for (auto* surface : plain) ok = ok && surface && surface->isValid();
    // A second setup adds nothing.
    PlatformSetupStage1(nullptr);
    OffscreenSurfacePoolSetup();
    ok = ok && OffscreenSurfacePoolAlloc(false) == nullptr;
    OffscreenSurfacePoolRelease(nullptr);
    OffscreenSurfacePoolRelease(plain[7]);
    OffscreenSurfacePoolRelease(plain[2]);
    ok = ok && OffscreenSurfacePoolAlloc(false) == plain[2];
    ok = ok && OffscreenSurfacePoolAlloc(false) == plain[7];
    OffscreenSurfacePoolRelease(multisampled[4]);
    ok = ok && OffscreenSurfacePoolAlloc(true) == multisampled[4];
    return ok;
  });
}

TEST(SurfacePool, MisuseIsFatal) {
  using support::ExpectEngineDeath;
  ExpectEngineDeath(
      [] {
        QOffscreenSurface* surface = OffscreenSurfacePoolAlloc(false);
        OffscreenSurfacePoolRelease(surface);
        OffscreenSurfacePoolRelease(surface);
      },
      "item.isUsing");
  ExpectEngineDeath(
      [] {
        QOffscreenSurface stranger;
        OffscreenSurfacePoolRelease(&stranger);
      },
      "Surface not alloc by pool: ");
  ExpectEngineDeath(
      [] {
        PlatformDiscard();
        OffscreenSurfacePoolSetup();
        OffscreenSurfacePoolAlloc(false);
      },
      "Platform resource not initialized, need call PlatformSetup in main\n");
}

}  // namespace
}  // namespace qelengine::_priv
