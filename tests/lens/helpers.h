// What the lens tests share.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/angles.h"
#include "lens/model/geometry_wrapper.h"
#include "lens/offset/camera_offset.h"
#include "lens/offset/lens_offset.h"
#include "support/offsets.h"
#include "support/process.h"

namespace lens_test {

using namespace support;
using Eigen::Matrix3d;
using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;
using tvq::kPi;
using tvq::ToRadians;

inline const std::vector<std::string> kAllOffsets = {
    kPairOffsetV1,   kPairOffsetV2,   kPairOffsetV3,    kSingleOffsetV1,
    kSingleOffsetV2, kSingleOffsetV3, kRingOffsetShort, kRingOffsetLong};

// For Eigen vectors and matrices: no element differs by more than `tolerance`.
MATCHER_P2(IsNear, expected, tolerance, "") {
  return arg.allFinite() && (arg - expected).cwiseAbs().maxCoeff() <= tolerance;
}

inline hqc::CameraOffset Offset(const std::string& text) {
  hqc::CameraOffset offset;
  offset.SetOffset(text);
  return offset;
}

inline tvq::LensOffsets Lenses(const std::string& text) {
  tvq::LensOffsets lenses;
  EXPECT_EQ(tvq::ParseOffsetString(text, lenses), 0) << text;
  return lenses;
}

inline std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  for (const std::string& field : Split(text, '_')) numbers.push_back(std::stod(field));
  return numbers;
}

// `text` with one field replaced; a negative index counts from the end.
inline std::string WithField(const std::string& text, int index, const std::string& value) {
  std::vector<std::string> fields = Split(text, '_');
  fields.at(index < 0 ? index + fields.size() : index) = value;
  std::string joined;
  for (const std::string& field : fields) joined += field + "_";
  joined.pop_back();
  return joined;
}

inline Quaterniond Turn(double degrees, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(ToRadians(degrees), axis.normalized()));
}

inline Matrix3d TurnMatrix(double degrees, const Vector3d& axis) {
  return Turn(degrees, axis).toRotationMatrix();
}

// The unit ray `degrees` off the optical axis.
inline Vector3d Ray(double degrees, double azimuth_degrees = 30) {
  return Turn(azimuth_degrees, Vector3d::UnitZ()) * Turn(degrees, Vector3d::UnitY()) *
         Vector3d::UnitZ();
}

// Where a ray of the lens's own frame lands, however far off the axis.
inline Vector2d PixelOf(const tvq::LensOffset& lens, const Vector3d& ray) {
  const auto model = tvq::CreateGeometryWrapper(lens);
  model->SetFov(2 * kPi);
  Vector2d pixel;
  EXPECT_TRUE(model->Project(ray, pixel));
  return pixel;
}

}  // namespace lens_test
