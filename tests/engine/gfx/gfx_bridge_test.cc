// Bridge mode: the engine renders on its own thread into the bridge's framebuffer pair while a
// host view on this thread reads the finished frames.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/core/log.h"
#include "engine/core/platform_data.h"
#include "engine/core/qt/gl_qt_bridge.h"
#include "engine/gfx/gfx.h"
#include "support/engine_death.h"

// Weak, so the program links without the leak sanitizer; both addresses are then null and are
// tested before each call.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace qelengine {
namespace {

// The engine thread below drives the frames itself, so the bridge's callbacks do nothing but hand
// out the context.
class App : public _priv::glQtBridge::RenderApp {
 public:
  AppContext* appContext() override { return &context; }
  bool initialize() override { return true; }
  int renderFrame() override { return 0; }
  AppContext context;
};

class LineLogger : public Logger {
 public:
  // Formats before taking the lock; a line longer than 511 characters is cut.
  void VPrint(int32_t, const char* format, va_list args) override {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(text);
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    // rfind with position 0 can match only at the start of the line, so this tests the prefix and
    // adds 0 or 1.
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Frame n clears to a colour that encodes n in its red and green bytes.
uint32_t ColourOf(int frame) { return 0xFF000000u | static_cast<uint32_t>(frame & 0xFFFF); }

// Runs the engine thread and the host's reading loop side by side, then judges the totals once the
// engine thread has been joined.
bool RenderThroughTheBridge() {
  constexpr int kFrames = 90;
  constexpr int kResizeEvery = 30;
  Ptr<LineLogger> logger(new LineLogger());
  Log::AddLogger(logger);

  // Declared before the bridge, which is given its address, so it is destroyed after the bridge.
  App app;
  _priv::glQtBridge bridge;
  bridge.setApp(&app);
  QOffscreenSurface hostSurface;
  hostSurface.create();
  QOpenGLContext hostContext;
  // The context has to be current on this thread, which makes the GL calls of the reading loop.
  if (!hostContext.create() || !hostContext.makeCurrent(&hostSurface)) return false;
  auto* gl = hostContext.versionFunctions<QOpenGLFunctions_3_3_Core>();
  if (!gl || !gl->initializeOpenGLFunctions()) return false;
  bridge.notifyGLInited(&hostContext, 64, 48, 1.0);

  std::atomic<bool> rendering{true};
  std::atomic<int> events{0};
  // Plain variables will do: the engine thread writes them and this thread reads them only after
  // the join.
  bool setUp = false, sizesRight = true;
  std::thread engine([&] {
    // Leak tracking is switched off for this thread alone, until the matching enable.
    if (__lsan_disable) __lsan_disable();
    AppContext& context = app.context;
    context.core()->Setup();
    Gfx* gfx = context.gfx();
    gfx->Setup(GfxSetup::Window(64, 48, "bridge"));
    setUp = gfx->IsValid();
    if (setUp) {
      gfx->Subscribe([&](const GfxEvent& event) {
        ++events;
        // Also requires that the window info already holds the new size when the subscribers are
        // called.
        sizesRight &= event.DisplayInfo.FramebufferWidth == gfx->GetWindowInfo().FramebufferWidth;
      });
      int32_t width = 64, height = 48;
      for (int i = 1; i <= kFrames; ++i) {
        // Frames 30, 60 and 90 resize to 80x56, 96x64 and 112x72. The last falls in the final
        // iteration, so that iteration has no later one to pick up its event.
        if (i % kResizeEvery == 0) bridge.notifyResized(width += 16, height += 8, 1.0);
        context.core()->PreRunLoop()->Run();
        // Frame 90 gives 0x5A in red and 0 in green; two successive frames always differ in
        // colour.
        const uint32_t c = ColourOf(i);
        gfx->BeginPass(PassClearValues::Clear(
            glm::vec4((c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, 0.0f, 1.0f)));
        gfx->EndPass();
        gfx->PresentFrame();
        context.core()->PostRunLoop()->Run();
      }
      gfx->Discard();
    }
    context.core()->Discard();
    if (__lsan_enable) __lsan_enable();
    // Set after a failed set-up too, or the reading loop would never end.
    rendering = false;
  });

  bool uniform = true;
  int seen = 0;
  _priv::glQtBridge::FrontFrame frame{};
  while (rendering) {
    // Without a frame to lock, the loop just tries again; unlock is called only after a lock that
    // succeeded.
    if (!bridge.lockFrontFramebuffer(frame)) continue;
    // Sized from the locked frame, because the resizes change its dimensions during the run.
    std::vector<uint8_t> pixels(size_t(frame.width) * frame.height * 4);
    gl->glBindTexture(GL_TEXTURE_2D, frame.texture);
    gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // The pixels are in our own memory by now, so the frame is given back before the slower
    // comparison.
    bridge.unlockFrontFramebuffer();
    // Compares each later pixel with the first: a frame holding parts of two clears would fail,
    // whichever colours they were.
    for (size_t p = 4; p < pixels.size(); p += 4)
      uniform &= std::memcmp(pixels.data() + p, pixels.data(), 4) == 0;
    ++seen;
  }
  engine.join();
  bridge.discard();
  // 90 / 30 = 3, the count expected of both the events and the logged size changes.
  const int resizes = kFrames / kResizeEvery;
  const int sizeLines = logger->Count("size changed, ");
  std::printf("setup %d, events %d, size lines %d, frames seen %d, uniform %d\n", setUp,
              events.load(), sizeLines, seen, uniform);
  // seen > 0 matters because uniform stays true when no frame was read at all.
  return setUp && events == resizes && sizeLines == resizes && sizesRight && uniform && seen > 0 &&
         logger->Count("framebuffer size: 64x48, devicePixelRatio: 1.00") == 1;
}

TEST(GfxBridge, ResizesReachTheSubscribersOnceAndFramesStayWhole) {
  // Loggers stay for the life of a process, so this runs in one of its own.
  support::ExpectInChild(RenderThroughTheBridge);
}

// A window set-up with nothing to show it through brings up no display, and the module stays
// not set up.
TEST(GfxBridge, NoBridgeOrNoHostContextIsNoDisplay) {
  const struct {
    const char* what;
    bool platformData, bridge;
  } cases[] = {
      {"no platform data", false, false},
      {"platform data without a bridge", true, false},
      {"a bridge before the host's context", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    _priv::glQtBridge bridge;
    // The bridge flag wins: in the last case the platformData flag is not looked at.
    // notifyGLInited is never called here, which leaves that bridge without a host context.
    if (c.bridge)
      bridge.setApp(&app);
    else if (c.platformData)
      app.context.SetPlatformData(Ptr<PlatformData>(new PlatformData()));
    app.context.core()->Setup();
    Gfx* gfx = app.context.gfx();
    gfx->Setup(GfxSetup::Window(64, 48, "bridge"));
    EXPECT_FALSE(gfx->IsValid());
    // The core is discarded even though the display never came up, and before the bridge, as in
    // the rendering test.
    app.context.core()->Discard();
    bridge.discard();
  }
}

}  // namespace
}  // namespace qelengine
