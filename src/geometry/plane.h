// Planes for the geometry of cube and pyramid maps. Nothing is checked: a degenerate plane, or a
// ray parallel to it, divides by zero.
#pragma once

#include <opencv2/core/types.hpp>

namespace hqc {

// a x + b y + c z + d = 0.
struct Plane {
  float a = 0, b = 0, c = 0, d = 0;
};

inline void PlaneFromPoints(const cv::Point3f& p, const cv::Point3f& q, const cv::Point3f& r,
                            Plane& plane) {
  const cv::Point3f normal = (q - p).cross(r - p);
  plane = {normal.x, normal.y, normal.z, -normal.dot(p)};
}

inline float PlaneEvaluate(float x, float y, float z, const Plane& plane) {
  return plane.a * x + plane.b * y + plane.c * z + plane.d;
}

// The missing coordinate of a point on the plane.
inline void PlaneSolveX(float* x, float y, float z, const Plane& plane) {
  *x = PlaneEvaluate(0, y, z, plane) / -plane.a;
}
inline void PlaneSolveY(float x, float* y, float z, const Plane& plane) {
  *y = PlaneEvaluate(x, 0, z, plane) / -plane.b;
}
inline void PlaneSolveZ(float x, float y, float* z, const Plane& plane) {
  *z = PlaneEvaluate(x, y, 0, plane) / -plane.c;
}

// Scales a ray from the origin so that it ends on the plane.
inline void IntersectRayWithPlane(float& x, float& y, float& z, const Plane& plane) {
  const float scale = -plane.d / (plane.a * x + plane.b * y + plane.c * z);
  x *= scale;
  y *= scale;
  z *= scale;
}

}  // namespace hqc
