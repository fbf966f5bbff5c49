/*
 * Builds six culling planes from a matrix, tests points and spheres against them, and converts
 * between view angles and unit-sphere arcs. Default planes have zero normals and reject no point,
 * so SetFromMatrix must run before either test. The angle functions share no state with the
 * frustum.
 */
#include "engine/scene/frustum.h"

#include <cmath>
#include <numbers>

namespace qelengine {

template <typename T>
void PlaneT<T>::Set(T a, T b, T c, T d) {
  const T length = std::sqrt(a * a + b * b + c * c);
  // A degenerate projection (its far plane at 0, say) has a side without direction: that side
  // culls nothing.
  if (length == 0) {
    normal = glm::vec<3, T>(0, 0, 0);
    distance = 0;
    return;
  }
  normal = glm::vec<3, T>(a, b, c) / length;
  distance = d / length;
}

template struct PlaneT<float>;

void Frustum::SetFromMatrix(const glm::mat4& m) {
  auto row = [&m](int k) { return glm::vec4(m[0][k], m[1][k], m[2][k], m[3][k]); };
  const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  // Clip space bounds x, y and z by -w and w, so each combination is one inequality n . p + w >=
  // 0; w is negated below because the planes subtract their distance.
  const glm::vec4 combos[6] = {r3 + r2, r3 - r2, r3 + r0, r3 - r0, r3 - r1, r3 + r1};
  for (int i = 0; i < 6; ++i) planes[i].Set(combos[i].x, combos[i].y, combos[i].z, -combos[i].w);
}

bool Frustum::IsPointInside(const glm::vec3& p) const {
  for (const PlaneT<float>& plane : planes)
    if (glm::dot(plane.normal, p) - plane.distance < 0) return false;
  return true;
}

// Conservative: a sphere outside near an edge or corner can still pass all six tests.
bool Frustum::IntersectsSphere(const glm::vec3& centre, float radius) const {
  for (const PlaneT<float>& plane : planes)
    if (glm::dot(plane.normal, centre) - plane.distance < -radius) return false;
  return true;
}

double SphereFovToViewFov(double a, double d) {
  return 2 * std::atan2(std::sin(a / 2), std::cos(a / 2) + d);
}

double ViewFovToSphereFov(double a, double d) { return a + 2 * std::asin(d * std::sin(a / 2)); }

double ViewFovToSphereFovByRay(double a, double d) {
  const double t = std::tan(a / 2), b = t * d;
  const double D = t * t - b * b + 1;
  if (D < 0) return -1;
  // The view line y = t * x + b cuts the circle at x1 and x2. For a = pi / 2 and d = 1, x1 is 0
  // and y is 1, an arc of pi.
  const double x1 = (std::sqrt(D) - b * t) / (t * t + 1);
  const double x2 = -(b * t + std::sqrt(D)) / (t * t + 1);
  const double x = t * x1 + b >= 0 ? x1 : x2;
  const double y = t * x + b;
  return 2 * std::atan2(y, x);
}

double SphereViewFovFromDistance(double x) { return x < 1 ? 0 : 2 * std::asin(1 / x); }

double HiddenSphereFovFromDistance(double x) {
  return x < 1 ? 0 : 2 * std::asin(1 / x) + std::numbers::pi;
}

}  // namespace qelengine
