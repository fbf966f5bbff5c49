// The dynamic-stitch plane (3840 x 1920 from a 3840 x 1920 dual-fisheye frame, maps of 200 x 100
// with gain, fusion and fisheye validity) beside the CPU way to the same kind of picture: two
// cv::remap of the lenses at full size and one cv::addWeighted. llvmpipe draws with
// LP_NUM_THREADS threads, and OpenCV is given as many.
//
// Memory: resident growth and live GPU resources over 10,000 frames through the plane on maps
// that come with each frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "support/compare.h"
#include "support/memory.h"

namespace {

using support::ResidentKb;

using qelengine::Id;
using qelengine::PixelFormat;
using qelrender::ColorFormat;
using qelrender::FrameTextureData;
using qelrender::ImageCPUData;

// Two 200-degree lenses side by side in 6080 x 3040.
constexpr char kOffset[] =
    "2_1478.387_1522.368_1516.801_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_6080_3040_41_1479.385_4556.943_1513.860_-0.266_0.026_"
    "-0.357_0.000407_-0.001505_-0.020999_1.00000000_-0.14733031_0.26668262_-0.11107022_6080_3040_"
    "41_134144";
constexpr int kWidth = 3840, kHeight = 1920;
constexpr int kMapW = 200, kMapH = 100;
// Size of one lens in the fisheye map, which holds two side by side: 1600 x 800.
constexpr int kLensW = 800, kLensH = 800;

// Falls back to the hardware's thread count when LP_NUM_THREADS is unset, not a number, zero or
// negative; atoi gives 0 for text.
int Threads() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  const int n = lp != nullptr ? std::atoi(lp) : 0;
  return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

// Lens coordinates of an equirectangular map: each lens sees its hemisphere as an equidistant
// fisheye in its half of the frame.
cv::Mat LensMap(int w, int h, int lens, double frameW, double frameH) {
  cv::Mat map(h, w, CV_32FC2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Angles are taken at pixel centres. Theta runs once around over the width and phi from pole
      // to pole over the height.
      const double theta = 2 * CV_PI * (x + 0.5) / w, phi = CV_PI * (y + 0.5) / h;
      double dx = -std::sin(phi) * std::sin(theta), dy = std::cos(phi),
             dz = std::sin(phi) * std::cos(theta);
      // Lens 0 looks along -z, which is the middle column, where theta is pi. Negating x and z
      // turns the direction by half a circle about y, so lens 1 faces the left and right edges of
      // the map.
      if (lens == 1) dx = -dx, dz = -dz;
      // Angle off the lens axis. The clamp keeps a rounding error just beyond 1 from making acos
      // return NaN.
      const double angle = std::acos(std::clamp(-dz, -1.0, 1.0));
      // The divisor is half of the 200-degree view in radians, so r is 0.5 at 100 degrees, the rim
      // of the image circle, and 0.45 at 90 degrees. Directions further out get a larger r and
      // land outside the circle.
      const double r = angle / (CV_PI * 200 / 360) * 0.5;
      const double a = std::atan2(dy, dx);
      // Each lens has half the frame's width, hence the halved r and centres at 0.25 and 0.75. For
      // lens 1 at 90 degrees with a = 0, u is 0.75 + 0.225 = 0.975 of the width.
      const double u = (0.25 + 0.5 * lens + 0.5 * r * std::cos(a)) * frameW;
      const double v = (0.5 + r * std::sin(a)) * frameH;
      map.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(u), static_cast<float>(v));
    }
  }
  return map;
}

// The byte count comes from the vector and not from `w` and `h`, so the caller has to supply width
// x height x components values.
std::shared_ptr<ImageCPUData> Floats(int w, int h, ColorFormat format, int usage,
                                     const std::vector<float>& values) {
  return std::make_shared<ImageCPUData>(w, h, format, usage, values.data(),
                                        static_cast<int32_t>(values.size() * sizeof(float)));
}

struct Maps {
  std::vector<std::shared_ptr<ImageCPUData>> all;
};

Maps MakeMaps() {
  // A frame size of 1 x 1 makes the coordinates fractions of the frame, whereas PlaneStitch passes
  // the pixel size for cv::remap.
  const cv::Mat left = LensMap(kMapW, kMapH, 0, 1, 1), right = LensMap(kMapW, kMapH, 1, 1, 1);
  std::vector<float> uv, alpha, fusion, gain(kMapW * kMapH, 1.02f),
      fisheye(2 * kLensW * kLensH, 1.0f);
  for (int y = 0; y < kMapH; ++y) {
    for (int x = 0; x < kMapW; ++x) {
      const cv::Vec2f l = left.at<cv::Vec2f>(y, x), r = right.at<cv::Vec2f>(y, x);
      // One texel carries both lenses, the left pair first, and the rows follow one another
      // without padding.
      uv.insert(uv.end(), {l[0], l[1], r[0], r[1]});
      const double theta = 2 * CV_PI * (x + 0.5) / kMapW;
      // Is 1 around the middle column, which lens 0 faces, and 0 near the edges. Between them it
      // ramps where the cosine lies within 0.25 of zero: at theta = pi / 2 it is 0.5, at pi the
      // 2.5 is clamped to 1.
      alpha.push_back(static_cast<float>(std::clamp(0.5 - 2 * std::cos(theta), 0.0, 1.0)));
      fusion.insert(fusion.end(), {1.01f, 0.99f, 1.0f, 0.0f});
    }
  }
  Maps maps;
  maps.all = {
      Floats(kMapW, kMapH, ColorFormat::FLOAT4, qelrender::kUVLookupMap, uv),
      Floats(kMapW, kMapH, ColorFormat::FLOAT1, qelrender::kAlphaLookupMap, alpha),
      Floats(kMapW, kMapH, ColorFormat::FLOAT4, qelrender::kLeftFusionMap, fusion),
      Floats(kMapW, kMapH, ColorFormat::FLOAT4, qelrender::kRightFusionMap, fusion),
      Floats(kMapW, kMapH, ColorFormat::FLOAT1, qelrender::kColorAdjustMap, gain),
      Floats(2 * kLensW, kLensH, ColorFormat::FLOAT1, qelrender::kFisheyeAlphaMap, fisheye)};
  return maps;
}

// A plane stitching a frame of `w` x `h` into a target of the same size, drawn by hand.
class PlaneBench {
 public:
  PlaneBench(int w, int h) : w_(w), h_(h) {
    context_.core()->Setup();
    gfx_ = context_.gfx();
    gfx_->Setup(qelengine::GfxSetup::Offscreen());
    // Leaves `ok_` false, so callers have to ask Ok() before drawing a frame.
    if (!gfx_->IsValid()) return;
    cv::Mat frame(h, w, CV_8UC4);
    cv::randu(frame, 0, 255);
    const qelengine::ResourceLabel label = gfx_->PushResourceLabel();
    qelengine::TextureSetup setup =
        qelengine::TextureSetup::FromPixelData(w, h, 1, PixelFormat::RGBA8);
    setup.Sampler.MinFilter = qelengine::TextureFilterMode::Linear;
    setup.Sampler.MagFilter = qelengine::TextureFilterMode::Linear;
    const Id texture =
        gfx_->CreateTexture(setup, frame.data, static_cast<int32_t>(frame.total() * 4));
    gfx_->PopResourceLabel();
    texture_ = std::make_shared<qelrender::MediaTexture>(gfx_, w, h, texture, label);
    qelrender::FisheyeRenderObject::Setup objectSetup;
    objectSetup.offset = kOffset;
    objectSetup.mapWidth = kMapW;
    objectSetup.mapHeight = kMapH;
    objectSetup.outputWidth = kLensW;
    objectSetup.outputHeight = kLensH;
    objectSetup.stitchOptimize = true;
    plane_ =
        std::make_shared<qelrender::DynamicStitchDoubleFisheyeStitchObject>(objectSetup, "plane");
    // The plane's maps arrive as side data of each frame, see Frame(). These switches are set
    // before the scene is initialised.
    plane_->useExternalMap_ = true;
    plane_->SetImageFusionEnable(true);
    plane_->SetColorAdjustEnable(true);
    scene_->AddChild(plane_);
    ok_ = scene_->Init(&context_) == 0;
    const Id target = gfx_->CreateTexture(
        qelengine::TextureSetup::RenderTarget2D(w, h, PixelFormat::RGBA8, PixelFormat::DEPTH));
    // The target was made with a colour and a depth format, so it serves as both attachments.
    pass_ = gfx_->CreateRenderPass(qelengine::PassSetup::From(target, target));
    // The viewport has to match the target, or the plane would not be drawn at the measured size.
    scene_->viewport[2] = w;
    scene_->viewport[3] = h;
  }
  ~PlaneBench() {
    // The holders of GPU objects go first, while the graphics context still exists; left to the
    // implicit member destruction they would outlive Discard. The scene also holds the plane as a
    // child, so the plane can go only once both pointers are reset.
    plane_.reset();
    scene_.reset();
    texture_.reset();
    // The constructor may have returned early without a valid context.
    if (gfx_->IsValid()) gfx_->Discard();
    context_.core()->Discard();
  }
  bool Ok() const { return ok_; }
  qelengine::Gfx* gfx() { return gfx_; }

  // One frame with its maps taken over and drawn; the read of one pixel waits for the draw.
  bool Frame(const Maps& maps) {
    qelrender::TextureData entry;
    entry.mediaTexture = texture_;
    // A new frame object each time, while the texture and the map data are shared and not built
    // again.
    auto frame = std::make_shared<FrameTextureData>(std::vector<qelrender::TextureData>{entry});
    for (const auto& map : maps.all) frame->AddSideData(map);
    // A refusal returns before BeginPass, so no pass is left open.
    if (!plane_->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0))) return false;
    gfx_->BeginPass(pass_);
    scene_->OnBeforeRenderPass(&camera_, glm::vec4(0, 0, w_, h_));
    scene_->OnRender(&camera_);
    scene_->OnAfterRenderPass(&camera_);
    gfx_->EndPass();
    uint8_t pixel[4];
    gfx_->ReadFrame(0, 0, 1, 1, PixelFormat::RGBA8, pixel, pass_);
    gfx_->CommitFrame();
    return true;
  }

  // Sums the free slots negatively, so the value itself means nothing and only the difference of
  // two calls does: from 120 free slots to 117 it goes from -120 to -117, three more in use.
  int LiveResources() const {
    int live = 0;
    for (int t = 0; t < qelengine::GfxResourceType::NumResourceTypes; ++t) {
      live -= gfx_->QueryFreeSlots(static_cast<qelengine::GfxResourceType::Code>(t));
    }
    return live;
  }

 private:
  int w_, h_;
  qelengine::AppContext context_;
  // Obtained from `context_` and not deleted here.
  qelengine::Gfx* gfx_ = nullptr;
  std::shared_ptr<qelengine::Scene> scene_ =
      std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  std::shared_ptr<qelrender::MediaTexture> texture_;
  std::shared_ptr<qelrender::DynamicStitchDoubleFisheyeStitchObject> plane_;
  qelengine::OrthographicCamera camera_{-1, 1, 1, -1, -10, 10};
  Id pass_;
  bool ok_ = false;
};

void PlaneStitch(benchmark::State& state) {
  const int threads = Threads();
  const int previous = cv::getNumThreads();
  cv::setNumThreads(threads);
  PlaneBench bench(kWidth, kHeight);
  if (!bench.Ok()) {
    state.SkipWithError("no OpenGL context or the plane did not initialise");
    return;
  }
  const Maps maps = MakeMaps();
  cv::Mat frame(kHeight, kWidth, CV_8UC4);
  cv::randu(frame, 0, 255);
  // Full-size maps in pixels, built before the timing, so the peer is charged for applying them
  // only.
  const cv::Mat left = LensMap(kWidth, kHeight, 0, kWidth, kHeight);
  const cv::Mat right = LensMap(kWidth, kHeight, 1, kWidth, kHeight);
  cv::Mat a, b, out;
  bool drawn = true;
  // One refused frame makes `drawn` false for good; it is reported after the timing.
  support::Compare(
      state, [&] { drawn &= bench.Frame(maps); },
      [&] {
        // Coordinates outside the frame give black. The outputs keep their size, so cv::remap
        // allocates them in the first round only.
        cv::remap(frame, a, left, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::remap(frame, b, right, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        // Fixed equal weights stand in for the alpha map, so the two sides compare in cost and not
        // pixel by pixel.
        cv::addWeighted(a, 0.5, b, 0.5, 0, out);
      });
  if (!drawn) state.SkipWithError("a frame was refused");
  state.counters["threads"] = threads;
  // The setting holds for the whole process and would otherwise carry over into later benchmarks.
  cv::setNumThreads(previous);
}
BENCHMARK(PlaneStitch)->UseRealTime()->Unit(benchmark::kMillisecond);

// Resident growth (kB) and live GPU resources from frame 100 to frame 10,000.
void PlaneMemoryOverFrames(benchmark::State& state) {
  for (auto _ : state) {
    PlaneBench bench(960, 480);
    if (!bench.Ok()) {
      state.SkipWithError("no OpenGL context or the plane did not initialise");
      return;
    }
    // The maps have the same size as in PlaneStitch, as they do not depend on the smaller frame.
    const Maps maps = MakeMaps();
    long base = 0;
    int baseResources = 0, refused = 0;
    for (int f = 0; f < 10000; ++f) {
      // Refusals are counted and the loop goes on. A refused frame draws nothing, so the growth
      // figures cover all the frames only when this count is 0.
      refused += !bench.Frame(maps);
      // The baseline follows the 101st frame, which leaves what is allocated at the start out of
      // the growth; 9,899 frames come after it.
      if (f == 100) {
        base = ResidentKb();
        baseResources = bench.LiveResources();
      }
    }
    state.counters["growth_kb"] = static_cast<double>(ResidentKb() - base);
    state.counters["resource_growth"] = bench.LiveResources() - baseResources;
    state.counters["refused"] = refused;
  }
}
// One iteration already draws 10,000 frames, and a further one would overwrite the counters.
BENCHMARK(PlaneMemoryOverFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
