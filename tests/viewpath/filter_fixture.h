// What the filter suites share: a lens with a view, known motion, and reference bytes.
#pragma once

#include <Eigen/Geometry>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "geometry/angles.h"
#include "geometry/byte_archive.h"
#include "support/camera_motion.h"
#include "support/offsets.h"
#include "support/process.h"
#include "viewpath/filter/footage_filter_base.h"

namespace tvq::testing {

inline Eigen::Quaterniond AboutX(double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitX()));
}
inline Eigen::Quaterniond AboutZ(double angle) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()));
}

// A 60-degree pinhole view of 1280 x 720 on the 150-degree single lens.
inline void SetUpLens(FilterInterf& filter) {
  EXPECT_TRUE(filter.SetLensOffset(support::kSingleOffsetV1, true));
  EXPECT_TRUE(filter.boundry_->SetDestinationCamera(Eigen::Vector4d(0, ToRadians(60), 1280, 720)));
}

// A slow pan of 10 degrees a second with a degree of shake at 5 Hz.
inline support::CameraMotion ShakyPan() {
  support::CameraMotion motion;
  motion.yaw = {.rate = ToRadians(10), .amplitude = ToRadians(1), .frequency = 5};
  return motion;
}

inline constexpr double kRate = 30;

inline void FeedClip(FootageFilterBase_FIR& filter, const support::CameraMotion& motion,
                     double seconds, double exposure_ms = -1) {
  for (int i = 0; i <= seconds * kRate; ++i) {
    filter.Feed(motion.Orientation(i / kRate), i / kRate, exposure_ms);
  }
}

// The yaw of a view whose x axis looks along `q`'s, against a pan, away from the clip's ends:
// the largest difference and what is left of the shake's frequency, both in degrees.
struct PanFollowing {
  double largest_error = 0;
  double shake = 0;
};

template <typename ViewAxis>
PanFollowing FollowPan(FilterInterf& filter, const support::CameraMotion& motion, double seconds,
                       ViewAxis view_axis) {
  PanFollowing result;
  std::complex<double> shake = 0;
  int count = 0;
  for (double t = 2; t <= seconds - 2; t += 1 / (4 * kRate)) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    filter.Filter(t, &q);
    const Eigen::Vector3d axis = view_axis(q);
    const double yaw = std::atan2(axis.y(), axis.x());
    const double error = std::remainder(yaw - motion.yaw.rate * t, 2 * kPi);
    result.largest_error = std::max(result.largest_error, std::abs(ToDegrees(error)));
    shake += error * std::exp(std::complex<double>(0, -2 * kPi * motion.yaw.frequency * t));
    ++count;
  }
  result.shake = ToDegrees(2 * std::abs(shake) / count);
  return result;
}

// Twelve seconds of the shaky pan through a filter on the lens: the view follows the pan to within
// half a degree and keeps less than a tenth of a degree of the shake.
template <typename ViewAxis>
void ExpectFollowsShakyPan(FootageFilterBase_FIR& filter, ViewAxis view_axis) {
  SetUpLens(filter);
  const support::CameraMotion motion = ShakyPan();
  FeedClip(filter, motion, 12);
  ASSERT_EQ(filter.Process(), 0);
  const PanFollowing pan = FollowPan(filter, motion, 12, view_axis);
  EXPECT_LT(pan.largest_error, 0.5);
  EXPECT_LT(pan.shake, 0.1);
}

inline std::string Hex(const std::vector<char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (char byte : bytes) {
    text += kDigits[static_cast<uint8_t>(byte) >> 4];
    text += kDigits[static_cast<uint8_t>(byte) & 15];
  }
  return text;
}

// The bytes that a Python script prints in hexadecimal.
inline std::string PythonBytes(const std::string& script) {
  std::string text = support::RunPython("import struct, sys\n" + script);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

inline std::vector<char> Bytes(const FilterInterf& filter) {
  ByteArchiveWriter writer;
  filter.Serialize(writer);
  return std::move(writer).bytes();
}

}  // namespace tvq::testing
