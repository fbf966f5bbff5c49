/*
 * Relates what a camera sees to the unit sphere it looks at, for perspective and Panini views. The
 * angle functions take radians and the camera's distance `d` behind the sphere's centre; the
 * Panini check builds on them, and the blend between two projections probes that check step by
 * step. Further down, camera settings become grid parameters, view points map to the sphere and
 * back, and a controller turns a held object. The free functions keep no state. The macro precedes
 * the includes because GLM's gtx headers ask for it.
 */
#define GLM_ENABLE_EXPERIMENTAL
#include "render/model/projection_util.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/matrix_decompose.hpp>

#include "base/log.h"
#include "base/string_printf.h"
#include "engine/scene/camera.h"
#include "lens/model/panini.h"
#include "render/model/base_camera_controller.h"

namespace qelrender {
namespace {

constexpr double kMaxFov = 3.12413936106985;            // 179 degrees
constexpr double kMinFov = 0.017453292519943295;        // 1 degree
constexpr double kPaniniProbeFov = 1.7453292519943295;  // 100 degrees
constexpr double kMinPaniniDistance = 0.0125;

}  // namespace

double SphereFovToViewFov(double a, double d) {
  // The arc's end lies sin(a / 2) off the axis and cos(a / 2) + d ahead of the camera. With d = 1
  // an arc of 180 degrees is seen as 2 * atan2(1, 1), 90 degrees.
  return 2.0 * std::atan2(std::sin(a / 2), std::cos(a / 2) + d);
}

// Inverse of SphereFovToViewFov: 90 degrees at d = 1 gives 90 + 2 * 45 = 180. If d * sin(a / 2)
// exceeds 1 the ray misses the sphere and the result is NaN.
double ViewFovToSphereFov(double a, double d) { return a + 2.0 * std::asin(d * std::sin(a / 2)); }

double ViewFovToHorizontalSphereFov(double fov, double d, double aspect) {
  // Aspect scales the tangent of the half angle, not the angle itself.
  return ViewFovToSphereFov(2.0 * std::atan(std::tan(fov / 2) * aspect), d);
}

double HorizontalSphereFovToViewFov(double angle, double d, double aspect) {
  return 2.0 * std::atan(std::tan(SphereFovToViewFov(angle, d) / 2) / aspect);
}

double IntersectViewFovWithSphere(double a, double d) {
  const double c = std::tan(a / 2);
  const double b = c * d;
  // Meets the line y = c * (x + d) with the unit circle. A negative discriminant means the line
  // misses it, which returns -1. For 90 degrees and d = 1: x = 0, y = 1, result 180 degrees.
  const double disc = c * c - b * b + 1;
  if (disc < 0) return -1;
  const double e = std::sqrt(disc);
  double x = (e - b * c) / (c * c + 1);
  double y = x * c + b;
  if (y < 0) {
    x = -(b * c + e) / (c * c + 1);
    y = x * c + b;
  }
  return 2.0 * std::atan2(y, x);
}

double CalcPaniniFov(double d, double fov, double s, bool vertical) {
  const double p = (d + 1) / (std::cos(fov / 2) + d) * std::sin(fov / 2);
  double lon = 0, lat = 0;
  if (vertical) {
    tvq::UnprojectPanini(lon, lat, 0.0, s * p, d);
    return 2.0 * lat;
  }
  tvq::UnprojectPanini(lon, lat, std::tan(fov / 2) / s, 0.0, d);
  return 2.0 * lon;
}

bool IsPaniniParamsValid(double fov, double d, double aspect) {
  if (fov > kMaxFov || fov < kMinFov || d > 1) return false;
  const double h = 2.0 * std::atan(std::tan(fov / 2) * aspect);
  if (h > kMaxFov) return false;
  // Upper bound for the vertical angle: the probe's horizontal Panini angle, turned into a view
  // angle and brought to the vertical through the aspect.
  const double limit =
      2.0 * std::atan(std::tan(SphereFovToViewFov(
                                   CalcPaniniFov(d, kPaniniProbeFov, 1.0 / aspect, false), d) /
                               2) /
                      aspect);
  if (fov >= limit) return false;
  const double m = d < 1 ? kMaxFov : 2.0 * std::asin(1.0 / d);
  return h < m && fov < m;
}

bool InterpPerspectiveAndPanini(double aspect, const ProjectionKey& from, const ProjectionKey& to,
                                std::vector<ProjectionStep>& steps) {
  steps.clear();
  const bool toPanini =
      from.projectionType == kProjectionPerspective && to.projectionType == kProjectionPanini;
  const bool fromPanini =
      from.projectionType == kProjectionPanini && to.projectionType == kProjectionPerspective;
  if (!toPanini && !fromPanini) return false;
  if ((toPanini ? to.distance : from.distance) > 1) {
    LOG(W) << "invalid distance: " << StringPrintf("left=%f, right=%f", from.distance, to.distance);
    return false;
  }
  const auto at = [&](int k) {
    const double f = k / 100.0;
    return std::pair<double, double>((1 - f) * from.fov + f * to.fov,
                                     (1 - f) * from.distance + f * to.distance);
  };
  int k = -1;
  for (int i = 1; i <= 99; ++i) {
    // The search starts at the Panini end, whichever end that is, and stops at the first blend
    // that fails the check.
    const int candidate = toPanini ? 100 - i : i;
    const auto [fov, distance] = at(candidate);
    if (!IsPaniniParamsValid(fov, distance, aspect)) {
      k = candidate;
      break;
    }
  }
  if (k < 0) return false;
  // Going to Panini, if 40 is the first to fail, the step sits at 0.41: angles of 120 and 60
  // degrees blend to 0.59 * 120 + 0.41 * 60 = 95.4. If 99 fails already, no step remains.
  const int next = k + 1;
  if (next == 100) return false;
  const auto [fov, distance] = at(next);
  steps.push_back({kProjectionPerspective, fov, distance, next / 100.0});
  return true;
}

PaniniProjectionParams CalcPaniniProjectionParams(qelengine::PerspectiveCamera& camera, int width,
                                                  int height) {
  PaniniProjectionParams params;
  params.secondProjectionType = 0;
  // An empty viewport has no grid.
  if (width <= 0 || height <= 0) return params;
  qelengine::PerspectiveCamera local(1.5707964f, 1.33333f, "PerspectiveCamera");
  // Takes over the orientation alone, so the Panini matrix carries none of the camera's position.
  SetNodeTransform(local, glm::mat4_cast(camera.GetViewOrientation()));

  int type = camera.GetProjectionType();
  int second = camera.GetProjectionMode();
  const double d = camera.GetViewDistance();
  if (d < kMinPaniniDistance) {
    type = kProjectionPerspective;
    second = 0;
  }
  const double hfov = 2.0 * std::atan(std::tan(camera.GetFov() / 2.0) * camera.GetAspect());
  const double s = ViewFovToSphereFov(hfov, d);
  const double edge = std::sin(s / 2) * (d + 1) / (std::cos(s / 2) + d);

  const bool widthLarger = width >= height;
  const int larger = widthLarger ? width : height;
  const int smaller = widthLarger ? height : width;
  // Rounds the longer side to a multiple of 8 cells and the shorter one, in proportion, to an even
  // count: 1000 x 701 gives 1000 x 702.
  const int n = (larger + 4) / 8;
  const int largeCells = 8 * n;
  const int smallCells =
      2 * ((static_cast<int>(static_cast<double>(smaller) * 8 * n / larger) + 1) / 2);
  const int cellsW = widthLarger ? largeCells : smallCells;
  const int cellsH = widthLarger ? smallCells : largeCells;
  params.halfExtent = {(cellsW - 1) / 2.0f, (cellsH - 1) / 2.0f};
  // Maps `edge`, the half width on the projection plane, to halfExtent.x; using it for both axes
  // keeps proportions.
  const float scale = static_cast<float>((cellsW - 1) / (2.0 * edge));
  params.scale = {scale, scale};

  const auto matrixFor = [&](int projection) {
    switch (projection) {
      case kProjectionPanini:
        return local.GetViewMatrix();
      case kProjectionPerspective:
        return camera.GetProjectionMatrix() * camera.GetViewMatrix();
      default:
        return glm::mat4(1.0f);
    }
  };
  params.projectionType = type;
  params.secondProjectionType = second;
  params.mix = camera.GetProjectionParam();
  params.distance = d;
  params.matrix = matrixFor(type);
  params.secondMatrix = matrixFor(second);
  return params;
}

bool ProjectViewPointToSphere(const glm::vec2& v, glm::vec3& out, const glm::mat4& m, float fov,
                              float aspect) {
  // The image plane is one unit high, which fixes its distance at 0.5 / tan(fov / 2). View points
  // grow downwards, hence the flipped y.
  const glm::vec4 plane((v.x - 0.5f) * aspect, 0.5f - v.y, -0.5f / std::tan(fov / 2), 1.0f);
  const glm::vec3 p(m * plane);
  const glm::vec3 c(m[3]);
  const glm::vec3 dir = glm::normalize(p - c);
  // Signed distance along the ray to its point nearest the sphere's centre; negative when the
  // centre lies behind the camera.
  const float t = glm::dot(-c, dir);
  const glm::vec3 k = c + t * dir;
  const float b = glm::length(k);
  const float r = glm::length(c);
  const float delta = glm::length(c - k);
  // A ray of no number (from a view point or field of view that is none) fails every comparison
  // below and ends as a miss.
  if (t < 0) {
    // Looking away from the centre, a camera outside sees no sphere, and one exactly on it gets
    // its own position.
    if (r > 1) return false;
    if (r == 1) {
      out = c;
      return true;
    }
    out = c + (std::sqrt(1 - b * b) - delta) * dir;
    return true;
  }
  if (!(b <= 1)) return false;
  // Takes the far crossing. From (0, 0, 1) looking along -z: delta = 1, b = 0, so the result is
  // (0, 0, -1).
  out = c + (delta + std::sqrt(1 - b * b)) * dir;
  return true;
}

bool ProjectSpherePointToView(const glm::vec3& point, glm::vec2& out, const glm::mat4& m, float fov,
                              float aspect) {
  const glm::vec4 q = glm::inverse(m) * glm::vec4(point, 1.0f);
  PerspectiveParams projection;
  projection.fov = fov;
  projection.aspect = aspect;
  const glm::vec4 clip = projection.ToProjectionMatrix() * q;
  const float depth = clip.z / clip.w;
  // Written as a negation so that a NaN depth is refused too.
  if (!(depth >= 0 && depth <= 1)) return false;
  // Stored before the border test, so on false `out` may hold a position outside the view.
  out = {(clip.x / clip.w + 1) / 2, (1 - clip.y / clip.w) / 2};
  return out.x >= 0 && out.x <= 1 && out.y >= 0 && out.y <= 1;
}

namespace {

// Runs `turn` on the object, or logs `failure` when there is none.
template <typename Turn>
void WithObject(const std::shared_ptr<qelengine::Object3D>& object, const char* failure,
                Turn&& turn) {
  if (object == nullptr) {
    LOG(E) << failure;
    return;
  }
  turn(*object);
}

}  // namespace

void SetNodeTransform(qelengine::Object3D& node, const glm::mat4& matrix) {
  // Resetting first means a matrix that cannot be decomposed leaves the node reset, not at its old
  // transform. Skew and perspective are dropped.
  node.ResetTransform();
  glm::vec3 scale, translation, skew;
  glm::quat rotation;
  glm::vec4 perspective;
  if (!glm::decompose(matrix, scale, rotation, translation, skew, perspective)) return;
  node.SetScale(scale);
  node.SetQuaternion(rotation);
  node.SetPosition(translation);
}

// Yaw turns about Y, pitch about X and roll about Z. Without an object each call logs an error and
// does nothing else.
void SphericalObjectController::RotateYaw(float angle) {
  WithObject(object_, "RotateYaw failed,object is nullptr!", [&](auto& o) { o.RotateY(angle); });
}
void SphericalObjectController::RotatePitch(float angle) {
  WithObject(object_, "RotatePitch failed,object is nullptr!", [&](auto& o) { o.RotateX(angle); });
}
void SphericalObjectController::RotateRoll(float angle) {
  WithObject(object_, "RotateRoll failed,object is nullptr!", [&](auto& o) { o.RotateZ(angle); });
}
void SphericalObjectController::ResetRotate() {
  WithObject(object_, "ResetRotate failed,object is nullptr!", [](auto& o) { o.ResetRotation(); });
}

}  // namespace qelrender
