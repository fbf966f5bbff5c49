// Cameras with known motion, and the geometry of their maps worked out without the library.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/core.hpp>

#include "stabilizer/warp/multi_calmtrack_system.h"
#include "support/camera_motion.h"
#include "support/offsets.h"

namespace calmtrack {

inline const cv::Size kMapSize(200, 100);
inline const cv::Size kImageSize(2880, 2400);  // Not that of any calibration.
inline const cv::Vec2f kMiss(-1, -1);
inline const cv::Vec2f kUnwritten(7, 7);
inline constexpr uint8_t kAlongY[] = {1, 1, 1};

// World to body, by time.
using Motion = std::function<Eigen::Quaterniond(double)>;

// A turn about a skew axis from a skew pose.
Motion SteadyTurn(double radians_per_second);

// A stabiliser whose track holds the motion at 1 kHz; or nothing.
StabilizerPtr TrackOf(const Motion& motion, double start = 0, double end = 2);
StabilizerPtr EmptyTrack();

tvq::LensOffsets LensesOf(const char* offset);

// Room for the blocks of that many lenses, full of kUnwritten, with a stride beyond its width.
cv::Mat2f BlankMap(size_t lenses, cv::Size block = kMapSize);
bool IsBlank(const cv::Mat2f& map);

// The direction of a node of a kMapSize grid that starts at longitude 0.
Eigen::Vector3d DirectionOf(double column, double row);

// Where one lens of a camera sees directions of the body frame, in a picture of kImageSize. The
// lens types must be those of support/offsets.h.
class ReferenceLens {
 public:
  ReferenceLens(const tvq::LensOffsets& lenses, size_t index);

  // How far outside the field of view, in radians; negative inside.
  double BeyondRim(const Eigen::Vector3d& direction) const;
  Eigen::Vector2d Pixel(const Eigen::Vector3d& direction) const;

  // The direction of the body frame in which `world` lies when the line that shows it is read.
  Eigen::Vector3d WhenRead(const Eigen::Vector3d& world, const Motion& motion, double time,
                           double readout_time, bool along_y) const;

 private:
  tvq::LensOffset lens_;
  Eigen::Matrix3d rotation_;
  double rim_;
};

// Compares a block with the pixels at which `lens` sees `direction_at(column, row)`, and with
// `miss` outside its view. Cells within `rim_band` radians of the rim are not looked at.
struct Expectation {
  double tolerance = 0.01;  // Pixels.
  double rim_band = 1e-6;
  bool normalized = true;
  cv::Vec2f miss = kMiss;
};
testing::AssertionResult Shows(const cv::Mat2f& block, const ReferenceLens& lens,
                               const std::function<Eigen::Vector3d(int, int)>& direction_at,
                               const Expectation& expectation = {});

inline cv::Mat2f BlockOf(const cv::Mat2f& map, int lens) {
  return map.rowRange(lens * kMapSize.height, (lens + 1) * kMapSize.height);
}

}  // namespace calmtrack
