// The geometry of a viewer who stands `distance` behind the centre of a sphere, at
// (0, 0, -distance), and looks along +z at the plane z = 1. Distance 0 gives a perspective view of
// the unit sphere and distance 1 a stereographic one. Angles are full cone angles in radians unless
// a name says degrees. All functions are pure.
#pragma once

#include <Eigen/Core>

namespace tvq {

// The angle under which the viewer sees a cone of `sphere_angle` at the centre, and the inverse.
double SphereAngleToViewAngle(double distance, double sphere_angle, double radius);
double ViewAngleToSphereAngle(double distance, double view_angle, double radius);

// The angle of a flat picture after scaling its size by `scale`.
double ScaleHalfAngleTangent(double angle, double scale);

// The same for a cone on the unit sphere as the viewer sees it.
double ScaleSphereAngle(double sphere_angle, double scale, double distance);

// The angle that a picture at `depth` takes up after the eye has moved towards it by `shift`.
double ViewAngleFromShiftedEye(double shift, double angle, double depth);

// The horizontal and vertical parts of a `length` that lies along `slope`.
Eigen::Vector2d SplitAlongSlope(double length, double slope);

// numerator / (|v| * scale), with |v| taken as at least 1e-8.
double DivideByScaledNorm(const Eigen::Vector3d& v, double numerator, double scale);

// Where the viewer sees a point of the unit sphere; it must lie in front of the viewer.
Eigen::Vector2d ProjectToViewPlane(const Eigen::Vector3d& ray, double distance);

// A unit vector whose *elevation* is the plane point's angle from the axis on the sphere.
Eigen::Vector3d PlanePointToSphere(const Eigen::Vector2d& point, double distance);

// A rectangular view, centred on the plane.
struct PlaneView {
  double diagonal_fov_degrees = 0;
  double distance = 0;
  double aspect = 0;  // Height over width.
};

// The corner in the positive quadrant.
Eigen::Vector2d ViewCorner(const PlaneView& view);

// How far `point` lies beyond the view's corner, as an angle on the sphere; 1e-5 unless it is
// beyond it on both axes.
double AngleOutsideView(const PlaneView& view, const Eigen::Vector2d& point);

}  // namespace tvq
