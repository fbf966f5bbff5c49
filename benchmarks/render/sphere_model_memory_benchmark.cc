// A sphere model on an equirectangular stream fed 10,000 fresh texture frames, each drawn once:
// resident memory and the engine's live resources must come back to where they stood after the
// first 100 frames. Reported as the growth from frame 100, and over the second half, to the last
// frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "engine/gfx/resource/resource_container.h"
#include "render/model/base_camera_controller.h"
#include "render/model/frame_texture_data.h"
#include "render/model/media_texture.h"
#include "render/model/sphere_render_model.h"
#include "render/model/texture_frame.h"

namespace {

using namespace qelrender;

constexpr int kFrames = 10000;
// Has to stay below kFrames: the baselines are read inside the frame loop, and if that index were
// never reached they would stay 0 and the whole footprint would count as growth.
constexpr int kSettleFrames = 100;
constexpr int kWidth = 512, kHeight = 256;

// The second number in statm is the resident set in pages, so 256 pages of 4096 bytes give
// 1,048,576. Returns -1 when the file cannot be opened or read.
int64_t ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
  std::fclose(file);
  return read == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// Sums the used slots of every resource pool; the loop relies on the type codes running from 0 up
// to NumResourceTypes without gaps.
int64_t LiveResources(qelengine::Gfx& gfx) {
  int64_t count = 0;
  for (int type = 0; type < qelengine::GfxResourceType::NumResourceTypes; ++type) {
    count += gfx.QueryPoolInfo(static_cast<qelengine::GfxResourceType::Code>(type)).NumUsedSlots;
  }
  return count;
}

// A decoder's frame: a new GL texture holding the picture, wrapped as the producer wraps it.
std::shared_ptr<FrameTextureData> FreshFrame(qelengine::Gfx* gfx,
                                             const std::vector<uint8_t>& rgba) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.data());
  // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, so without this
  // the texture would be incomplete and could not be sampled properly.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);
  std::vector<std::unique_ptr<STex>> planes;
  planes.push_back(std::make_unique<STex>(name, 0, STex::kOwnedGlTexture));
  auto frame = std::make_shared<TextureFrame>(std::move(planes), kWidth, kHeight,
                                              ColorFormat::RGBA8, 0, 0, false, false);
  TextureData entry;
  entry.mediaTexture =
      std::make_shared<MediaTexture>(gfx, kWidth, kHeight, frame, qelengine::Id::InvalidId());
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

void SphereModelFrames(benchmark::State& state) {
  qelengine::AppContext context;
  context.core()->Setup();
  qelengine::Gfx* gfx = context.gfx();
  gfx->Setup(qelengine::GfxSetup::Offscreen());
  if (!gfx->IsValid()) {
    state.SkipWithError("no OpenGL context");
    // The gfx setup did not take, so only the core is discarded on this path.
    context.core()->Discard();
    return;
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
  // A repeating byte pattern: i = 3 gives 21 / 5 = 4, and i = 183 gives 256, which the cast wraps
  // to 0.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 / 5);
  {
    // The model lives in this inner scope so that it is destroyed before the gfx and the core are
    // discarded below.
    auto model =
        std::make_shared<SphereRenderModel>(RenderModelType::MakeSphereEquirectangular(0, 0, 0),
                                            std::make_shared<BaseCameraController>(), true);
    model->Init(&context);
    const qelengine::Id target = gfx->CreateTexture(qelengine::TextureSetup::RenderTarget2D(
        320, 240, qelengine::PixelFormat::RGBA8, qelengine::PixelFormat::DEPTH));
    RenderTarget pass{gfx->CreateRenderPass(qelengine::PassSetup::From(target, target)),
                      qelengine::PassClearValues::Clear()};
    model->SetRenderTarget(&pass);

    int64_t settledRss = 0, settledResources = 0, halfwayRss = 0;
    for (auto _ : state) {
      for (int i = 0; i < kFrames; ++i) {
        // Read before frame 100 is made, so frames 0 to 99 are the warm-up and the growth covers
        // the remaining 9,900.
        if (i == kSettleFrames) {
          settledRss = ResidentBytes();
          settledResources = LiveResources(*gfx);
        }
        if (i == kFrames / 2) halfwayRss = ResidentBytes();
        // The loop keeps no reference to the frame, so whatever outlives this statement is held by
        // the model or the engine.
        model->UpdateMediaTexture({FreshFrame(gfx, rgba)}, tvq::ClipTime(0, i * 33.3));
        model->Draw(glm::vec4(0, 0, 320, 240));
        gfx->GarbageCollect();
      }
      gfx->Finish();
    }
    state.counters["rss_growth_kib"] = static_cast<double>(ResidentBytes() - settledRss) / 1024.0;
    // The second half alone: the GL driver's worker threads may still grow their heaps early on.
    state.counters["rss_growth_second_half_kib"] =
        static_cast<double>(ResidentBytes() - halfwayRss) / 1024.0;
    // Counted while the model, target and pass are still alive, as they were at the baseline, so
    // they cancel out.
    state.counters["live_resource_growth"] =
        static_cast<double>(LiveResources(*gfx) - settledResources);
    state.counters["frames"] = kFrames;
  }
  gfx->Discard();
  context.core()->Discard();
}
// One iteration is already the full 10,000 frames; a further one would overwrite the baselines
// with readings from an already used model.
BENCHMARK(SphereModelFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
