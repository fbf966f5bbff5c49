// The per-vertex update of the dual-fisheye sphere (5,151 vertices: cull, time, sort, one batched
// stabiliser query, quaternion to matrix, upload) and of the dual-fisheye stitch plane (lens weight
// and capture times in place of the culling), each beside projecting as many points through the
// fisheye camera model and sorting their times.
//
// Memory: the counter "allocations_per_frame" is the mean number of C++ heap allocations made by
// one update, after the first. The stabiliser hands its batch back as a fresh list, so one of
// them is its answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <opencv2/calib3d.hpp>

#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_vertex_render_object.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "support/compare.h"
// The render suites' scripted stabilisers.
#include "render/model/scripted_stabilizer.h"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// Every C++ allocation of the program is counted; the benchmarks read the count around an update.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The compiler takes the pointer for one of its own operator's and warns of the free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

// Counts the allocations of the calls it wraps after the first, and reports their mean per call.
class AllocationCount {
 public:
  template <typename Call>
  void Around(Call call) {
    const uint64_t before = allocations.load(std::memory_order_relaxed);
    call();
    if (calls_++ > 0) counted_ += allocations.load(std::memory_order_relaxed) - before;
  }
  void Report(benchmark::State& state) const {
    state.counters["allocations_per_frame"] =
        calls_ > 1 ? static_cast<double>(counted_) / static_cast<double>(calls_ - 1) : 0.0;
  }

 private:
  uint64_t calls_ = 0, counted_ = 0;
};

// Turns at 200 degrees/s about y, with a 20 ms sweep.
std::shared_ptr<qelrender::SweepStabilizer> TurningStabilizer() {
  return std::make_shared<qelrender::SweepStabilizer>(200, 20);
}

std::shared_ptr<qelrender::FisheyeModel> TwoLenses() {
  std::vector<qelrender::FisheyeImageModel> lenses;
  for (int k = 0; k < 2; ++k) {
    qelrender::FisheyeImageModel lens(0, {0, 1, 0, 0, 0}, 200);
    lens.centerX = 960.0f + 1920.0f * k;
    lens.centerY = 960;
    lens.radius = 960;
    lens.width = 3840;
    lens.height = 1920;
    lenses.push_back(lens);
  }
  return std::make_shared<qelrender::FisheyeModel>(lenses, 10);
}

// The engine on an offscreen surface for one benchmark, discarded after everything drawn with it.
struct OffscreenEngine {
  OffscreenEngine() {
    context.core()->Setup();
    gfx = context.gfx();
    gfx->Setup(qelengine::GfxSetup::Offscreen());
  }
  ~OffscreenEngine() {
    if (gfx->IsValid()) gfx->Discard();
    context.core()->Discard();
  }
  qelengine::AppContext context;
  qelengine::Gfx* gfx = nullptr;
};

// The object of `Object` that the factory makes for `type`, added to `scene` and set up; empty,
// with the benchmark skipped, without a context, when the factory makes another or when the scene
// cannot be set up.
template <typename Object>
std::shared_ptr<Object> SetUpObject(benchmark::State& state, OffscreenEngine& engine,
                                    qelengine::Scene& scene, const qelrender::RenderModelType& type,
                                    const char* failure) {
  if (!engine.gfx->IsValid()) {
    state.SkipWithError("no OpenGL context");
    return nullptr;
  }
  std::shared_ptr<qelrender::FisheyeRenderObject> made(
      qelrender::FisheyeRenderObject::CreateObject(type, 1, 0));
  auto object = std::dynamic_pointer_cast<Object>(made);
  scene.AddChild(object);
  if (object == nullptr || scene.Init(&engine.context) != 0) {
    state.SkipWithError(failure);
    return nullptr;
  }
  return object;
}

// The peer's work for one frame: `points` through the fisheye camera model, and their capture
// times sorted.
void ProjectAndSortTimes(const std::vector<cv::Point3d>& points, double frame,
                         std::vector<cv::Point2d>& projected, std::vector<double>& times) {
  static const cv::Matx33d k(960, 0, 960, 0, 960, 960, 0, 0, 1);
  static const cv::Vec4d distortion(0.01, -0.002, 0.0005, -0.0001);
  cv::fisheye::projectPoints(points, projected, cv::Vec3d(0, 0.1, 0), cv::Vec3d(0, 0, 0), k,
                             distortion);
  times.resize(projected.size());
  for (size_t i = 0; i < projected.size(); ++i) times[i] = projected[i].y * 0.01 + frame;
  std::sort(times.begin(), times.end());
}

// Times `update` beside the peer's work on `points`, frame after frame 33.3 ms apart. `update`
// updates the object for the clip time it is given, commits the frame as the engine does after a
// draw and hands back a value of what it made; the values of both sides are summed so that
// neither is optimised away.
template <typename Update>
void CompareWithPeer(benchmark::State& state, const std::vector<cv::Point3d>& points,
                     Update update) {
  std::vector<cv::Point2d> projected;
  std::vector<double> times;
  double frame = 0;
  double checksum = 0;
  support::Compare(
      state,
      [&] {
        frame += 33.3;
        checksum += update(tvq::ClipTime(0, frame));
      },
      [&] {
        ProjectAndSortTimes(points, frame, projected, times);
        checksum += times.front();
      });
  benchmark::DoNotOptimize(checksum);
}

void PerVertexUpdate(benchmark::State& state) {
  OffscreenEngine engine;
  auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  scene->viewport[2] = 1920;
  scene->viewport[3] = 1080;
  const auto object = SetUpObject<qelrender::DynamicVertexDoubleFisheyeRenderObject>(
      state, engine, *scene,
      qelrender::RenderModelType::MakeSphereStitching(TwoLenses(), true, 0, 0),
      "the sphere could not be set up");
  if (object == nullptr) return;
  auto stabilizer = TurningStabilizer();
  // A wide view that keeps most of the sphere, seam included.
  qelengine::PerspectiveCamera camera(2.0f, 16.0f / 9.0f, 0.01f, 100);
  camera.SetQuaternion(glm::angleAxis(1.3f, glm::vec3(0, 1, 0)));
  const glm::mat4 view = camera.GetViewMatrix();

  // The peer: the same number of points through the fisheye camera model, their times sorted.
  std::vector<cv::Point3d> points;
  for (int i = 0; i <= 50; ++i) {
    for (int j = 0; j <= 100; ++j) {
      const double theta = i * M_PI / 50, phi = j * 2 * M_PI / 100;
      points.emplace_back(-std::sin(theta) * std::sin(phi), std::cos(theta),
                          std::sin(theta) * std::cos(phi) + 2.0);
    }
  }
  AllocationCount counted;
  CompareWithPeer(state, points, [&](const tvq::ClipTime& time) {
    counted.Around([&] {
      object->UpdateDynamicDoubleFisheyeSphere(stabilizer, time, view, &camera, true, true);
    });
    engine.gfx->CommitFrame();
    return static_cast<double>(object->GetIndexCount());
  });
  counted.Report(state);
  state.counters["indices"] = object->GetIndexCount();
  scene->RemoveChild(object);
}
BENCHMARK(PerVertexUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

void PlanePerVertexUpdate(benchmark::State& state) {
  OffscreenEngine engine;
  auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  const auto object = SetUpObject<qelrender::DynamicVertexDoubleFisheyeStitchObject>(
      state, engine, *scene,
      qelrender::RenderModelType::MakePlaneStitching(TwoLenses(), true, 0, 0),
      "the plane could not be set up");
  if (object == nullptr) return;
  auto stabilizer = TurningStabilizer();

  // The peer: the plane's own directions through the fisheye camera model, their times sorted.
  std::vector<cv::Point3d> points;
  for (const glm::vec3& d : object->GetDirections()) points.emplace_back(d.x, d.y, d.z + 2.0);
  AllocationCount counted;
  CompareWithPeer(state, points, [&](const tvq::ClipTime& time) {
    counted.Around([&] { object->UpdateDynamicDoubleFisheyePlane(stabilizer, time, true); });
    engine.gfx->CommitFrame();
    return static_cast<double>(object->GetStabMatrices()[2575][0][0]);
  });
  counted.Report(state);
  state.counters["vertices"] = static_cast<double>(object->GetDirections().size());
  scene->RemoveChild(object);
}
BENCHMARK(PlanePerVertexUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
