/*
 * Compares the limits recorded by GPULimits with those of a context created here, then checks
 * which setups OffscreenEnv refuses. The last test has a child process without a display, where
 * each limit and feature asked for must come back as zero or unsupported.
 */
#include "render/model/gpu_limits.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include "engine/gfx/gfx.h"
#include "render/model/offscreen_env.h"
#include "support/log_capture.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace qelrender {
namespace {

// Asks OpenGL directly, as an independent value to compare with. The surface takes its format from
// the context, so the context has to be created first. -1 means that no context could be made or
// made current.
int DirectMaxTextureSize() {
  QOpenGLContext context;
  if (!context.create()) return -1;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) return -1;
  GLint size = -1;
  context.functions()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  context.doneCurrent();
  return size;
}

TEST(GpuLimitsTest, ProbesOnceAndAnswersFromTheRecord) {
  // Eight first callers at once: one probe, one answer.
  std::vector<int> sizes(8, -2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own element, so no lock is needed. The initial -2 is no valid
    // answer and would reveal a slot that was never filled.
    callers.emplace_back([&sizes, i] { sizes[i] = GPULimits::QueryGPULimit(0); });
  }
  for (auto& caller : callers) caller.join();
  const int direct = DirectMaxTextureSize();
  ASSERT_GT(direct, 0) << "no OpenGL context";
  for (int size : sizes) EXPECT_EQ(size, direct);
  EXPECT_EQ(GPULimits::QueryGPULimit(GPULimits::kGraphicsAvailable), 1);
  EXPECT_EQ(GPULimits::QueryGPULimit(GPULimits::kReserved), 0);
  EXPECT_EQ(GPULimits::QueryGPULimit(1), -1);
  EXPECT_FALSE(GPULimits::IsFeatureSupport(16));  // no YUV target on desktop GL
  EXPECT_FALSE(GPULimits::IsFeatureSupport(99));
}

// A second Setup, or one without a context, is refused with an error line: the module stays as
// it was, and the process goes on.
TEST(OffscreenEnvTest, SetupTwiceOrWithoutAContextIsRefused) {
  qelengine::OffscreenEnv env;
  env.Setup(env.context(), 1, nullptr, true);
  ASSERT_TRUE(env.gfx()->IsValid()) << "no OpenGL context";
  const qelengine::_priv::gfxModuleState* state = env.gfx()->GetState();
  // Capturing starts after the first setup, so the message can only come from the second. The
  // equal state pointer shows that the module was not rebuilt.
  support::LogCapture log;
  env.Setup(env.context(), 1, nullptr, true);
  EXPECT_EQ(env.gfx()->GetState(), state);
  EXPECT_TRUE(log.Contains("offscreen environment is set up already"));

  qelengine::OffscreenEnv none;
  none.Setup(nullptr, 1, nullptr, true);
  EXPECT_FALSE(none.gfx()->IsValid());
  EXPECT_TRUE(log.Contains("offscreen environment without a context"));
}

// Googletest runs suites whose names end in DeathTest first. The order matters because the probe
// happens once per process: a forked child that inherited a finished record would answer with the
// real limits.
TEST(GpuLimitsDeathTest, WithoutADisplayEverythingIsZero) {
  // The child inherits an environment in which no context can be made.
  const char* display = std::getenv("DISPLAY");
  // The value is copied because unsetenv may invalidate the pointer from getenv.
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Expectations that fail in the child would not count in the parent, so the result travels as
  // the exit code.
  EXPECT_EXIT(
      {
        bool anyFeature = false;
        for (int code = 0; code < 18; ++code) anyFeature |= GPULimits::IsFeatureSupport(code);
        const bool ok = GPULimits::QueryGPULimit(GPULimits::kMaxTextureSize) == 0 &&
                        GPULimits::QueryGPULimit(GPULimits::kGraphicsAvailable) == 0 && !anyFeature;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("QT_QPA_PLATFORM");
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace qelrender
