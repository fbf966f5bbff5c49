// View frustum for culling, and conversions between the field of view seen from a viewpoint and
// the arc of a unit sphere. Angles are radians; d is the viewpoint's distance behind the sphere's
// centre along the view axis.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace qelengine {

// A point p is on the inner side when normal . p - distance >= 0.
template <typename T>
struct PlaneT {
  // A zero-length normal (a side of a degenerate projection, one whose far plane is at 0 say)
  // gives a plane that every point is inside of.
  void Set(T a, T b, T c, T d);

  glm::vec<3, T> normal{0, 0, 0};
  T distance = 0;
};

// Near, far, left, right, top, bottom.
class Frustum {
 public:
  // From projection * view: inside points are on the inner side of all six planes.
  void SetFromMatrix(const glm::mat4& m);
  bool IsPointInside(const glm::vec3& p) const;
  bool IntersectsSphere(const glm::vec3& centre, float radius) const;

  PlaneT<float> planes[6];
};

// The view angle under which a sphere arc of central angle a is seen.
double SphereFovToViewFov(double a, double d);
// The central angle a view angle covers, for a viewpoint inside the sphere.
double ViewFovToSphereFov(double a, double d);
// The same by intersecting the view ray with the unit circle, for any d; -1 when it misses.
double ViewFovToSphereFovByRay(double a, double d);
// The view angle the whole sphere fills from distance x; 0 inside the sphere.
double SphereViewFovFromDistance(double x);
// The central angle of the part hidden from distance x; 0 inside the sphere.
double HiddenSphereFovFromDistance(double x);

}  // namespace qelengine
