// The geometry of a camera inside or around the unit sphere that panoramas are drawn on: field of
// view conversions, the Panini projection record the objects' shaders take, the switch point of a
// perspective-Panini blend, and view points mapped onto the sphere and back.
//
// Angles are radians, "fov" is vertical, distances are in sphere radii behind the centre (0 at the
// centre, 1 on the surface). Projection types: 1 perspective, 4 Panini.
#pragma once

#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace qelengine {
class Object3D;
class PerspectiveCamera;
}  // namespace qelengine

namespace qelrender {

inline constexpr int kProjectionPerspective = 1;
inline constexpr int kProjectionPanini = 4;

struct PaniniProjectionParams {
  int projectionType = kProjectionPerspective;
  int secondProjectionType = 0;
  double mix = 0.0;
  double distance = 0.0;
  glm::mat4 matrix{1.0f};
  glm::mat4 secondMatrix{1.0f};
  glm::vec2 scale{0.0f};
  glm::vec2 halfExtent{0.0f};
};

struct ProjectionKey {
  int projectionType = kProjectionPerspective;
  double fov = 0.0;
  double distance = 0.0;
};

struct ProjectionStep {
  int projectionType = kProjectionPerspective;
  double fov = 0.0;
  double distance = 0.0;
  double fraction = 0.0;
};

double SphereFovToViewFov(double sphereFov, double distance);
double ViewFovToSphereFov(double viewFov, double distance);
double ViewFovToHorizontalSphereFov(double fov, double distance, double aspect);
double HorizontalSphereFovToViewFov(double sphereFov, double distance, double aspect);
// The sphere angle that a view angle covers, or -1 when its edge ray misses the sphere.
double IntersectViewFovWithSphere(double viewFov, double distance);
double CalcPaniniFov(double distance, double fov, double scale, bool vertical);
bool IsPaniniParamsValid(double fov, double distance, double aspect);
// Between perspective and Panini only: the first step, seen from the Panini end, at which the
// Panini view stops being valid. False when there is none.
bool InterpPerspectiveAndPanini(double aspect, const ProjectionKey& from, const ProjectionKey& to,
                                std::vector<ProjectionStep>& steps);
// An empty viewport gives the starting record: perspective, identity matrices.
PaniniProjectionParams CalcPaniniProjectionParams(qelengine::PerspectiveCamera& camera, int width,
                                                  int height);

// View points run 0..1 with x to the right and y down. From inside the sphere the ray's exit
// point, from outside its far hit; false when the ray misses, and when there is no ray (a view
// point or field of view that is no number, a field of view of 0).
bool ProjectViewPointToSphere(const glm::vec2& viewPoint, glm::vec3& out,
                              const glm::mat4& cameraWorld, float fov, float aspect);
// False for points behind the camera or nearer than its clip plane (out untouched), and for
// points outside the view (out written).
bool ProjectSpherePointToView(const glm::vec3& point, glm::vec2& out, const glm::mat4& cameraWorld,
                              float fov, float aspect);

// Gives a node the scale, rotation and translation of a matrix. The engine's own SetFromMatrix
// takes only the translation, which would leave a camera looking straight ahead.
void SetNodeTransform(qelengine::Object3D& node, const glm::mat4& matrix);

// Turns one sphere object of the scene about its own axes.
class SphericalObjectController {
 public:
  explicit SphericalObjectController(std::shared_ptr<qelengine::Object3D> object)
      : object_(std::move(object)) {}

  void RotateYaw(float angle);
  void RotatePitch(float angle);
  void RotateRoll(float angle);
  void ResetRotate();

 private:
  std::shared_ptr<qelengine::Object3D> object_;
};

}  // namespace qelrender
