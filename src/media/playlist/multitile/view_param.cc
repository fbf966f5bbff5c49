/*
 * Builds views from degrees or radians and turns them back into the angles shown to a user. The
 * factories store only a vertical field of view; the horizontal one is worked out again from the
 * aspect whenever it is asked for. ViewParamDeg does not copy yaw and pitch: it turns the view
 * into a rotation and reads them back from where the camera ends up facing, which folds `mode` and
 * roll into the result.
 */
#include "media/playlist/multitile/view_param.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "geometry/angles.h"

namespace tvq {
namespace {

constexpr float kHalfTurn = std::numbers::pi_v<float>;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kDegreesPerRadian = 57.29578f;
constexpr double kViewTolerance = 1e-5;
// The sphere's radius in the renderer's units, in which ToString() gives the distance.
constexpr float kRenderedRadius = 800;

// The tangent of the half angle is proportional to the image side, so the aspect scales that and
// not the angle itself.
float ScaleFov(float fov, float factor) { return 2 * std::atan(std::tan(fov * 0.5f) * factor); }

// NaN is near nothing, so a view holding one is not even equal to itself.
bool IsNear(double a, double b) { return std::abs(a - b) <= kViewTolerance; }

// Takes off one turn at most. That is enough for the callers' sums, which lie between 0 and a full
// turn.
float WrapFromAbove(float angle) { return angle >= kHalfTurn ? angle - 2 * kHalfTurn : angle; }

Eigen::Quaternionf Orientation(const ViewParam& view) {
  using Eigen::AngleAxisf, Eigen::Vector3f;
  // The rightmost factor acts first: roll, then pitch, then yaw. The half turn shares yaw's axis,
  // so it simply adds to yaw.
  return AngleAxisf(view.mode == ViewParam::kReversed ? kHalfTurn : 0, Vector3f::UnitY()) *
         AngleAxisf(view.yaw, Vector3f::UnitY()) * AngleAxisf(view.pitch, Vector3f::UnitX()) *
         AngleAxisf(view.roll, Vector3f::UnitZ());
}

}  // namespace

ViewParam ViewParam::FromDegreesXFov(float yaw, float pitch, float roll, float x_fov, float dis,
                                     int32_t width, int32_t height, int32_t mode) {
  return FromRadiansXFov(yaw * kRadiansPerDegree, pitch * kRadiansPerDegree,
                         roll * kRadiansPerDegree, x_fov * kRadiansPerDegree, dis, width, height,
                         mode);
}

ViewParam ViewParam::FromDegreesYFov(float yaw, float pitch, float roll, float y_fov, float dis,
                                     int32_t width, int32_t height, int32_t mode) {
  // The field of view of 0 is only a filler, replaced on the next line; `y_fov` needs no aspect.
  ViewParam view = FromDegreesXFov(yaw, pitch, roll, 0, dis, width, height, mode);
  view.yFov = y_fov * kRadiansPerDegree;
  return view;
}

ViewParam ViewParam::FromRadiansXFov(float yaw, float pitch, float roll, float x_fov, float dis,
                                     int32_t width, int32_t height, int32_t mode) {
  ViewParam view = {yaw, pitch, roll, 0, dis, width, height, mode};
  // The size has to be in `view` before its aspect can be used. At 1920 by 1080, 90 degrees across
  // become 2 * atan(0.5625), about 58.7 degrees, down.
  view.yFov = ScaleFov(x_fov, 1 / view.GetAspect());
  return view;
}

float ViewParam::GetAspect() const {
  return width == 0 || height == 0 ? 1 : static_cast<float>(width) / static_cast<float>(height);
}

float ViewParam::GetXFov() const { return ScaleFov(yFov, GetAspect()); }

std::string ViewParam::ToString() const {
  std::ostringstream out;
  // Keeps the decimal point and leaves out digit grouping, whatever the global locale is.
  out.imbue(std::locale::classic());
  out << "yawD: " << yaw * kDegreesPerRadian << " pitchD:" << pitch * kDegreesPerRadian
      << " xFovD:" << GetXFov() * kDegreesPerRadian << " dis:" << dis * kRenderedRadius
      << " w:" << width << " h:" << height;
  return out.str();
}

bool ViewParam::operator==(const ViewParam& other) const {
  return IsNear(yaw, other.yaw) && IsNear(pitch, other.pitch) && IsNear(roll, other.roll) &&
         IsNear(yFov, other.yFov) && IsNear(dis, other.dis) && width == other.width &&
         height == other.height;
}

ViewParamDeg::ViewParamDeg(const ViewParam& view)
    : hFov(WidenFovByDistance(static_cast<float>(ToDegrees(view.GetXFov())), view.dis)),
      dis(view.dis),
      rolld(view.roll * kDegreesPerRadian),
      width(view.width),
      height(view.height) {
  const Eigen::Quaternionf orientation = Orientation(view);
  const Eigen::Vector3f forward = orientation * -Eigen::Vector3f::UnitZ();
  const Eigen::Vector3f up = orientation * Eigen::Vector3f::UnitY();
  // Both signs are flipped so that looking along -Z is yaw 0 and turning towards -X is positive.
  float yaw = std::atan2(-forward.x(), -forward.z());
  // Rounding can push the quotient just past 1, where asin would give NaN.
  float pitch = std::asin(std::clamp(forward.y() / forward.norm(), -1.0f, 1.0f));
  // For pitch 100 and yaw 0, the direction alone reads as yaw 180 and pitch 80. The up vector
  // points down, so these become yaw 0 and pitch 100 again.
  if (up.y() <= 0) {  // Upside down: told as having pitched over the pole.
    yaw = WrapFromAbove(yaw + kHalfTurn);
    pitch = WrapFromAbove(kHalfTurn - pitch);
  }
  yawd = yaw * kDegreesPerRadian;
  pitchd = pitch * kDegreesPerRadian;
}

float WidenFovByDistance(float fov_degrees, float dis) {
  if (dis == 0) return fov_degrees;
  const float half = fov_degrees * 0.5f * kRadiansPerDegree;
  // By the law of sines, the asin is the angle at the point where the edge ray meets the sphere;
  // added to the half angle it gives the arc as seen from the centre. 90 degrees from `dis` 0.5
  // become about 131.4, and from 1 they double to 180.
  return static_cast<float>(ToDegrees((std::asin(std::sin(half) * dis) + half) * 2));
}

std::ostream& operator<<(std::ostream& out, const ViewParam& view) {
  return out << "yaw: " << view.yaw << " pitch:" << view.pitch << " yFov:" << view.yFov
             << " dis:" << view.dis << " w:" << view.width << " h:" << view.height;
}

std::ostream& operator<<(std::ostream& out, const ViewParamDeg& view) {
  return out << "yawd: " << view.yawd << " pitchd:" << view.pitchd << " hFov:" << view.hFov
             << " dis:" << view.dis << " w:" << view.width << " h:" << view.height;
}

}  // namespace tvq
