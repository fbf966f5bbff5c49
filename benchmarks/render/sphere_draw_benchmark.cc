// The sphere model on an equirectangular stream: a 3840 x 1920 frame drawn into 1920 x 1080
// through a perspective camera and read back whole, beside ffmpeg's flat projection of the same
// picture at the same view (v360=e:flat, bilinear), run in process on a filter graph that is fed
// the frame again and again. The filter is given planar RGB, its own format, so that no
// conversion is counted. llvmpipe draws with LP_NUM_THREADS threads and the graph gets as many.
//
// With argument 0 the frame stays on the GPU, as a frame decoded there arrives; with 1 it is
// uploaded again before every draw, as a frame decoded on the CPU arrives. The pictures are
// compared once, outside the timing: "psnr_db" is ours against the filter's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/gl/gl.h"
#include "render/model/base_camera_controller.h"
#include "render/model/frame_texture_data.h"
#include "render/model/media_texture.h"
#include "render/model/sphere_render_model.h"
#include "render/model/texture_util.h"
#include "render/object/equi_render_object.h"
#include "support/compare.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

using qelengine::PixelFormat;

constexpr int kPictureW = 3840, kPictureH = 1920;
constexpr int kViewW = 1920, kViewH = 1080;
constexpr double kPi = 3.14159265358979;
// Radians. Our yaw turns the view to the left, the filter's to the right; pitch looks up in both.
constexpr double kYaw = 0.7, kPitch = 0.3, kVerticalFov = kPi / 2;

int Threads() {
  const char* lp = std::getenv("LP_NUM_THREADS");
  const int n = lp != nullptr ? std::atoi(lp) : 0;
  return n > 0 ? n : static_cast<int>(std::thread::hardware_concurrency());
}

// RGB rows from the top: smooth colour waves over the sphere, coarse and fine, fading towards the
// poles. Longitude runs -pi..pi left to right, latitude pi/2 at the top.
std::vector<uint8_t> SpherePicture(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const double lat = (0.5 - (y + 0.5) / h) * kPi, c = std::cos(lat);
    for (int x = 0; x < w; ++x) {
      const double lon = ((x + 0.5) / w - 0.5) * 2 * kPi;
      const double values[3] = {
          0.5 + 0.25 * std::sin(3 * lon + 0.5) * c +
              0.12 * std::sin(23 * lon) * std::cos(17 * lat) * c,
          0.5 + 0.25 * std::cos(2 * lon - 2 * lat) * c * c + 0.1 * std::sin(31 * lat + 5 * lon) * c,
          0.5 + 0.2 * std::sin(4 * lat + lon) * c + 0.1 * std::cos(19 * lon + 11 * lat) * c};
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::lround(values[i] * 255));
    }
  }
  return rgb;
}

// The sphere model drawing into a target of its own, driven as a host drives it.
class SphereBench {
 public:
  explicit SphereBench(const std::vector<uint8_t>& rgb) {
    context_.core()->Setup();
    gfx_ = context_.gfx();
    gfx_->Setup(qelengine::GfxSetup::Offscreen());
    if (!gfx_->IsValid()) return;
    // RGBA rows from the bottom, the order of GL textures.
    rgba_.reserve(static_cast<size_t>(kPictureW) * kPictureH * 4);
    for (int y = kPictureH - 1; y >= 0; --y) {
      const uint8_t* row = &rgb[static_cast<size_t>(y) * kPictureW * 3];
      for (int x = 0; x < kPictureW; ++x)
        rgba_.insert(rgba_.end(), {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255});
    }
    const qelengine::ResourceLabel label = gfx_->PushResourceLabel();
    qelrender::ImageResource resource(gfx_);
    const qelengine::Id texture = resource.CreateImageResource(
        kPictureW, kPictureH, PixelFormat::RGBA8, qelengine::TextureFilterMode::Linear,
        qelengine::TextureFilterMode::Linear);
    gfx_->PopResourceLabel();
    texture_ =
        std::make_shared<qelrender::MediaTexture>(gfx_, kPictureW, kPictureH, texture, label);
    if (!Upload()) return;
    // The engine counts updates per frame: this one belongs to a frame of its own.
    gfx_->CommitFrame();

    controller_ = std::make_shared<qelrender::BaseCameraController>();
    model_ = std::make_shared<qelrender::SphereRenderModel>(
        qelrender::RenderModelType::MakeSphereEquirectangular(0, 0, 0), controller_, true);
    if (!model_->Init(&context_)) return;
    if (dynamic_cast<qelrender::EquiSphereRenderObject*>(model_->ActiveObject()) == nullptr) return;
    controller_->SetYaw(static_cast<float>(kYaw));
    controller_->SetPitch(static_cast<float>(kPitch));
    controller_->SetFov(static_cast<float>(kVerticalFov));
    const qelengine::Id target = gfx_->CreateTexture(qelengine::TextureSetup::RenderTarget2D(
        kViewW, kViewH, PixelFormat::RGBA8, PixelFormat::DEPTH));
    target_.pass = gfx_->CreateRenderPass(qelengine::PassSetup::From(target, target));
    target_.clearValues = qelengine::PassClearValues::Clear(glm::vec4(0, 0, 0, 1));
    model_->SetRenderTarget(&target_);
    pixels_.resize(static_cast<size_t>(kViewW) * kViewH * 4);
    ok_ = true;
  }
  ~SphereBench() {
    model_.reset();
    texture_.reset();
    if (gfx_->IsValid()) gfx_->Discard();
    context_.core()->Discard();
  }
  bool Ok() const { return ok_; }
  std::string Renderer() const {
    const GLubyte* name = glGetString(GL_RENDERER);
    return name != nullptr ? reinterpret_cast<const char*>(name) : "unknown renderer";
  }

  bool Upload() {
    qelrender::ImageResource resource(gfx_);
    return resource.UpdateImageResource(texture_->GetTextureId(), rgba_.data(),
                                        static_cast<int>(rgba_.size()));
  }

  // One frame taken over, drawn and read back whole; the read waits for the draw.
  bool Frame(bool upload) {
    if (upload && !Upload()) return false;
    qelrender::TextureData entry;
    entry.mediaTexture = texture_;
    auto frame =
        std::make_shared<qelrender::FrameTextureData>(std::vector<qelrender::TextureData>{entry});
    if (!model_->UpdateMediaTexture({frame}, tvq::ClipTime(0, 33.3 * frames_++))) return false;
    model_->Draw(glm::vec4(0, 0, kViewW, kViewH));
    gfx_->ReadFrame(0, 0, kViewW, kViewH, PixelFormat::RGBA8, pixels_.data(), target_.pass);
    gfx_->CommitFrame();
    return true;
  }

  // The last frame read back: RGBA rows from the bottom.
  const std::vector<uint8_t>& Pixels() const { return pixels_; }

 private:
  qelengine::AppContext context_;
  qelengine::Gfx* gfx_ = nullptr;
  std::vector<uint8_t> rgba_;
  std::shared_ptr<qelrender::MediaTexture> texture_;
  std::shared_ptr<qelrender::BaseCameraController> controller_;
  std::shared_ptr<qelrender::SphereRenderModel> model_;
  qelrender::RenderTarget target_;
  std::vector<uint8_t> pixels_;
  int frames_ = 0;
  bool ok_ = false;
};

struct GraphDeleter {
  void operator()(AVFilterGraph* graph) const { avfilter_graph_free(&graph); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// ffmpeg's flat projection of the same view, on planar RGB in and out, with `threads` slice
// threads.
class FlatProjection {
 public:
  FlatProjection(const std::vector<uint8_t>& rgb, int threads)
      : graph_(avfilter_graph_alloc()), input_(av_frame_alloc()), output_(av_frame_alloc()) {
    // Read when the first filter is made, which starts the graph's threads.
    graph_->nb_threads = threads;
    const double hfov = 2 * std::atan(std::tan(kVerticalFov / 2) * kViewW / kViewH);
    char projection[256];
    std::snprintf(projection, sizeof(projection),
                  "input=e:output=flat:yaw=%.6f:pitch=%.6f:h_fov=%.6f:v_fov=%.6f:w=%d:h=%d:"
                  "interp=line",
                  -kYaw * 180 / kPi, kPitch * 180 / kPi, hfov * 180 / kPi, kVerticalFov * 180 / kPi,
                  kViewW, kViewH);
    const std::string source = "video_size=" + std::to_string(kPictureW) + "x" +
                               std::to_string(kPictureH) +
                               ":pix_fmt=gbrp:time_base=1/30:pixel_aspect=1/1";
    AVFilterContext* v360 = nullptr;
    bool ok = avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in",
                                           source.c_str(), nullptr, graph_.get()) >= 0;
    ok = ok && avfilter_graph_create_filter(&v360, avfilter_get_by_name("v360"), "v360", projection,
                                            nullptr, graph_.get()) >= 0;
    ok = ok && avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out",
                                            nullptr, nullptr, graph_.get()) >= 0;
    ok = ok && avfilter_link(source_, 0, v360, 0) >= 0 && avfilter_link(v360, 0, sink_, 0) >= 0 &&
         avfilter_graph_config(graph_.get(), nullptr) >= 0;
    // A format the filter did not take would have brought a scaler into the graph.
    ok = ok && graph_->nb_filters == 3 && av_buffersink_get_format(sink_) == AV_PIX_FMT_GBRP;
    input_->format = AV_PIX_FMT_GBRP;
    input_->width = kPictureW;
    input_->height = kPictureH;
    ok = ok && av_frame_get_buffer(input_.get(), 0) >= 0;
    if (!ok) return;
    // GBRP keeps green, blue and red in planes 0, 1 and 2.
    const int planeOf[3] = {2, 0, 1};
    for (int y = 0; y < kPictureH; ++y) {
      for (int x = 0; x < kPictureW; ++x) {
        for (int c = 0; c < 3; ++c) {
          input_->data[planeOf[c]][y * input_->linesize[planeOf[c]] + x] =
              rgb[(static_cast<size_t>(y) * kPictureW + x) * 3 + c];
        }
      }
    }
    ok_ = true;
  }
  bool Ok() const { return ok_; }
  int Threads() const { return graph_->nb_threads; }

  // One frame through the filter; the frame it gave stays until the next call.
  bool Frame() {
    input_->pts = pts_++;
    av_frame_unref(output_.get());
    return av_buffersrc_add_frame_flags(source_, input_.get(), AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
           av_buffersink_get_frame(sink_, output_.get()) >= 0;
  }

  // The red, green or blue sample at (x, y), y from the top, of the last frame.
  uint8_t At(int x, int y, int channel) const {
    const int plane = (channel + 2) % 3;
    return output_->data[plane][y * output_->linesize[plane] + x];
  }

 private:
  std::unique_ptr<AVFilterGraph, GraphDeleter> graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  FramePtr input_, output_;
  int64_t pts_ = 0;
  bool ok_ = false;
};

// Our last frame, bottom rows first, against the filter's, over red, green and blue.
double Psnr(const std::vector<uint8_t>& ours, const FlatProjection& peer) {
  double sum = 0;
  for (int y = 0; y < kViewH; ++y) {
    const uint8_t* row = &ours[static_cast<size_t>(kViewH - 1 - y) * kViewW * 4];
    for (int x = 0; x < kViewW; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double d = row[4 * x + c] - peer.At(x, y, c);
        sum += d * d;
      }
    }
  }
  const double mse = sum / (3.0 * kViewW * kViewH);
  return mse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void SphereDraw(benchmark::State& state) {
  const bool upload = state.range(0) != 0;
  const int threads = Threads();
  const std::vector<uint8_t> picture = SpherePicture(kPictureW, kPictureH);
  SphereBench ours(picture);
  if (!ours.Ok()) {
    state.SkipWithError("no OpenGL context, or the sphere model did not take the frame");
    return;
  }
  FlatProjection peer(picture, threads);
  if (!peer.Ok()) {
    state.SkipWithError("the v360 filter graph did not configure on planar RGB");
    return;
  }
  if (!ours.Frame(upload) || !peer.Frame()) {
    state.SkipWithError("the first frame failed");
    return;
  }
  // A picture that matches nothing proves nothing.
  const double psnr = Psnr(ours.Pixels(), peer);
  if (psnr < 35.0) {
    state.SkipWithError(("the pictures differ: " + std::to_string(psnr) + " dB").c_str());
    return;
  }
  bool drawn = true;
  support::Compare(
      state, [&] { drawn &= ours.Frame(upload); }, [&] { drawn &= peer.Frame(); });
  if (!drawn) state.SkipWithError("a frame failed");
  state.counters["psnr_db"] = psnr;
  state.counters["lp_threads"] = threads;
  state.counters["filter_threads"] = peer.Threads();
  state.SetLabel(ours.Renderer());
}
BENCHMARK(SphereDraw)
    ->ArgName("upload")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
