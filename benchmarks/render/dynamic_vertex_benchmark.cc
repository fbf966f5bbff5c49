// The per-vertex update of the dual-fisheye sphere (5,151 vertices: cull, time, sort, one batched
// stabiliser query, quaternion to matrix, upload) and of the dual-fisheye stitch plane (lens weight
// and capture times in place of the culling), each beside projecting as many points through the
// fisheye camera model and sorting their times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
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
#include "render/stabilization/stabilizer.h"
#include "support/compare.h"

namespace {

using qelrender::Stabilizer;

// Turns at 200 degrees/s about y, with a 20 ms sweep.
class TurningStabilizer : public Stabilizer {
 public:
  glm::quat At(double ms) const {
    return glm::angleAxis(static_cast<float>(ms * 0.0034906585), glm::vec3(0, 1, 0));
  }
  int LoadData() override { return 0; }
  int ReloadData() override { return 0; }
  glm::quat GetStabilizerQuaternion(double ms) override { return At(ms); }
  glm::quat GetDirectionalQuaternion(double) override { return {1, 0, 0, 0}; }
  glm::mat4 GetStabilizerMatrix(double ms) override { return glm::mat4_cast(At(ms)); }
  glm::mat4 GetDirectionalMatrix(double) override { return glm::mat4(1); }
  double ToGyroTimeMs(tvq::ClipTime time, int) override { return time.segmentSrcTime.ToMs(); }
  void SetStabType(int) override {}
  int GetStabType() override { return qelrender::kFullDirectional; }
  bool IsDataDirty(int last, int* revision) override {
    *revision = 1;
    return last != 1;
  }
  bool HasMultiImu() override { return false; }
  std::array<GyroStabilizerPtr, 2> GetGyroStabilizers() override { return {}; }
  void SetMultiTvqStabilizerAligned(bool) override {}
  bool GetMultiTvqStabilizerAligned() override { return false; }
  GyroStabilizerPtr GetGyroStabilizer() override { return nullptr; }
  double GetSweepTimeMs() override { return 20; }
  bool CheckIfOutofBoundry(tvq::ClipTime, bool) override { return false; }
  std::shared_ptr<qelrender::GyroFilter> GetFilter() override { return nullptr; }
  Quaternions GetMultipleStabilizerQuaternions(const std::vector<double>& times) override {
    Quaternions out(times.size());
    for (size_t i = 0; i < times.size(); ++i) out[i] = At(times[i]);
    return out;
  }
  double GetAutoHorizontalFovRad(tvq::ClipTime) override { return 0; }
  void SetGyroTimeOffsetMs(float) override {}
  void SetSourceOffset(const std::string&) override {}
  void SetFootageFilterType(int) override {}
  void SetOnlineFilterType(int) override {}
  void SetAutoRoll(int) override {}
  void SetOpenGLMode(int) override {}
  void SetGyroFilterRenderFovAdjust(double, double, double, double, double, double) override {}
  void SetAutoFovRange(double) override {}
};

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

void PerVertexUpdate(benchmark::State& state) {
  qelengine::AppContext context;
  context.core()->Setup();
  qelengine::Gfx* gfx = context.gfx();
  gfx->Setup(qelengine::GfxSetup::Offscreen());
  if (!gfx->IsValid()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  {
    auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    scene->viewport[2] = 1920;
    scene->viewport[3] = 1080;
    const qelrender::RenderModelType type =
        qelrender::RenderModelType::MakeSphereStitching(TwoLenses(), true, 0, 0);
    std::shared_ptr<qelrender::FisheyeRenderObject> made(
        qelrender::FisheyeRenderObject::CreateObject(type, 1, 0));
    auto object =
        std::dynamic_pointer_cast<qelrender::DynamicVertexDoubleFisheyeRenderObject>(made);
    scene->AddChild(object);
    if (object == nullptr || scene->Init(&context) != 0) {
      state.SkipWithError("the sphere could not be set up");
      return;
    }
    auto stabilizer = std::make_shared<TurningStabilizer>();
    // A wide view that keeps most of the sphere, seam included.
    qelengine::PerspectiveCamera camera(2.0f, 16.0f / 9.0f, 0.01f, 100);
    camera.SetQuaternion(glm::angleAxis(1.3f, glm::vec3(0, 1, 0)));
    const glm::mat4 view = camera.GetViewMatrix();

    // The peer: the same number of points through the fisheye camera model, their times sorted.
    std::vector<cv::Point3d> points;
    std::vector<double> times;
    for (int i = 0; i <= 50; ++i) {
      for (int j = 0; j <= 100; ++j) {
        const double theta = i * M_PI / 50, phi = j * 2 * M_PI / 100;
        points.emplace_back(-std::sin(theta) * std::sin(phi), std::cos(theta),
                            std::sin(theta) * std::cos(phi) + 2.0);
      }
    }
    const cv::Matx33d k(960, 0, 960, 0, 960, 960, 0, 0, 1);
    const cv::Vec4d d(0.01, -0.002, 0.0005, -0.0001);
    std::vector<cv::Point2d> projected;
    double frame = 0;
    size_t kept = 0;
    support::Compare(
        state,
        [&] {
          frame += 33.3;
          object->UpdateDynamicDoubleFisheyeSphere(stabilizer, tvq::ClipTime(0, frame), view,
                                                   &camera, true, true);
          gfx->CommitFrame();
          kept += static_cast<size_t>(object->GetIndexCount());
        },
        [&] {
          cv::fisheye::projectPoints(points, projected, cv::Vec3d(0, 0.1, 0), cv::Vec3d(0, 0, 0), k,
                                     d);
          times.resize(projected.size());
          for (size_t i = 0; i < projected.size(); ++i) times[i] = projected[i].y * 0.01 + frame;
          std::sort(times.begin(), times.end());
          kept += times.size();
        });
    benchmark::DoNotOptimize(kept);
    state.counters["indices"] = object->GetIndexCount();
    scene->RemoveChild(object);
  }
  gfx->Discard();
  context.core()->Discard();
}
BENCHMARK(PerVertexUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

void PlanePerVertexUpdate(benchmark::State& state) {
  qelengine::AppContext context;
  context.core()->Setup();
  qelengine::Gfx* gfx = context.gfx();
  gfx->Setup(qelengine::GfxSetup::Offscreen());
  if (!gfx->IsValid()) {
    state.SkipWithError("no OpenGL context");
    return;
  }
  {
    auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
    const qelrender::RenderModelType type =
        qelrender::RenderModelType::MakePlaneStitching(TwoLenses(), true, 0, 0);
    std::shared_ptr<qelrender::FisheyeRenderObject> made(
        qelrender::FisheyeRenderObject::CreateObject(type, 1, 0));
    auto object =
        std::dynamic_pointer_cast<qelrender::DynamicVertexDoubleFisheyeStitchObject>(made);
    scene->AddChild(object);
    if (object == nullptr || scene->Init(&context) != 0) {
      state.SkipWithError("the plane could not be set up");
      return;
    }
    auto stabilizer = std::make_shared<TurningStabilizer>();

    // The peer: the plane's own directions through the fisheye camera model, their times sorted.
    std::vector<cv::Point3d> points;
    for (const glm::vec3& d : object->GetDirections()) points.emplace_back(d.x, d.y, d.z + 2.0);
    std::vector<double> times;
    const cv::Matx33d k(960, 0, 960, 0, 960, 960, 0, 0, 1);
    const cv::Vec4d distortion(0.01, -0.002, 0.0005, -0.0001);
    std::vector<cv::Point2d> projected;
    double frame = 0;
    double checksum = 0;
    support::Compare(
        state,
        [&] {
          frame += 33.3;
          object->UpdateDynamicDoubleFisheyePlane(stabilizer, tvq::ClipTime(0, frame), true);
          gfx->CommitFrame();
          checksum += object->GetStabMatrices()[2575][0][0];
        },
        [&] {
          cv::fisheye::projectPoints(points, projected, cv::Vec3d(0, 0.1, 0), cv::Vec3d(0, 0, 0), k,
                                     distortion);
          times.resize(projected.size());
          for (size_t i = 0; i < projected.size(); ++i) times[i] = projected[i].y * 0.01 + frame;
          std::sort(times.begin(), times.end());
          checksum += times.front();
        });
    benchmark::DoNotOptimize(checksum);
    state.counters["vertices"] = static_cast<double>(object->GetDirections().size());
    scene->RemoveChild(object);
  }
  gfx->Discard();
  context.core()->Discard();
}
BENCHMARK(PlanePerVertexUpdate)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
