// A view into the panorama's unit sphere. Y is up and the camera looks along -Z; it is turned by
// yaw about Y, then pitch about its own X, then roll about its own Z. `dis` is how far it stands
// behind the centre, in radii.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace tvq {

// Angles are radians.
struct ViewParam {
  // The value of `mode` that adds half a turn about the vertical.
  static constexpr int32_t kReversed = 1;

  static ViewParam FromDegreesXFov(float yaw, float pitch, float roll, float x_fov, float dis,
                                   int32_t width, int32_t height, int32_t mode);
  static ViewParam FromDegreesYFov(float yaw, float pitch, float roll, float y_fov, float dis,
                                   int32_t width, int32_t height, int32_t mode);
  static ViewParam FromRadiansXFov(float yaw, float pitch, float roll, float x_fov, float dis,
                                   int32_t width, int32_t height, int32_t mode);

  bool IsValid() const { return width > 0 && height > 0 && yFov >= 0; }
  // 1 without a size.
  float GetAspect() const;
  float GetXFov() const;
  // In degrees.
  std::string ToString() const;

  // Within 1e-5, and regardless of `mode`.
  bool operator==(const ViewParam& other) const;

  float yaw = 0;
  float pitch = 0;
  float roll = 0;
  float yFov = 0;
  float dis = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t mode = 0;
};

// The same view as a user is shown it, in degrees.
struct ViewParamDeg {
  explicit ViewParamDeg(const ViewParam& view);

  float yawd;
  float pitchd;
  float hFov;  // On the sphere.
  float dis;
  float rolld;
  int32_t width;
  int32_t height;
};

// The arc of the sphere, in degrees, that a camera with this field of view sees from `dis`.
float WidenFovByDistance(float fov_degrees, float dis);

std::ostream& operator<<(std::ostream& out, const ViewParam& view);
std::ostream& operator<<(std::ostream& out, const ViewParamDeg& view);

}  // namespace tvq
