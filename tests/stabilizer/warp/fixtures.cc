/*
 * Supplies the tests with smooth motions, tracks sampled from them, unwritten maps and a second
 * implementation of the lens projection. A test hands a track and a calibration to the library,
 * then gives the resulting block to Shows, which asks ReferenceLens for the pixel of each node's
 * direction. Both sides must start from the same Motion and LensOffsets, or the comparison means
 * nothing.
 */
#include "fixtures.h"

#include <cmath>

namespace calmtrack {

using Eigen::AngleAxisd;
using Eigen::Quaterniond;
using Eigen::Vector2d;
using Eigen::Vector3d;

// Both axes have length 1, as AngleAxisd requires: (2, -1, 2) has length 3. At time 0 only the
// fixed turn of 0.7 rad is left.
Motion SteadyTurn(double radians_per_second) {
  return [=](double time) {
    return AngleAxisd(radians_per_second * time, Vector3d(2, -1, 2) / 3) *
           AngleAxisd(0.7, Vector3d(0, 0.6, 0.8));
  };
}

StabilizerPtr EmptyTrack() {
  return std::make_shared<tvq::Stabilizer::GyroStabilizer>(support::kBodyAxesGyroType,
                                                           tvq::Stabilizer::kFilterGyroOnly, 1);
}

StabilizerPtr TrackOf(const Motion& motion, double start, double end) {
  const auto stabilizer = EmptyTrack();
  // Counting whole milliseconds avoids accumulated rounding, so tracks of different spans hold
  // identical samples wherever they overlap. Both ends are included: 0 to 2 s gives 2001 samples.
  for (long tick = std::lround(start * 1000); tick <= std::lround(end * 1000); ++tick) {
    stabilizer->GetTimestampQueue().push_back(tick / 1000.0);
    stabilizer->GetQuaternionQueue().push_back(motion(tick / 1000.0));
  }
  return stabilizer;
}

tvq::LensOffsets LensesOf(const char* offset) {
  tvq::LensOffsets lenses;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // failure the caller still gets whatever `lenses` holds.
  EXPECT_EQ(tvq::ParseOffsetString(offset, lenses), 0);
  return lenses;
}

// The returned header shares the wider buffer and keeps it alive. Its rows lie width + 3 cells
// apart, so code that takes the width for the stride puts its rows in the wrong place.
cv::Mat2f BlankMap(size_t lenses, cv::Size block) {
  return cv::Mat2f(lenses * block.height, block.width + 3, kUnwritten).colRange(0, block.width);
}

bool IsBlank(const cv::Mat2f& map) {
  return std::all_of(map.begin(), map.end(), [](cv::Vec2f cell) { return cell == kUnwritten; });
}

// Columns divide by the width because the grid wraps round, rows by height - 1 because both poles
// have a row. Row 0 is +z, row 99 is -z, and column 50 on the equator would be -y.
Vector3d DirectionOf(double column, double row) {
  return AngleAxisd(-2 * M_PI * column / kMapSize.width, Vector3d::UnitZ()) *
         AngleAxisd(M_PI * row / (kMapSize.height - 1), Vector3d::UnitY()) * Vector3d::UnitZ();
}

ReferenceLens::ReferenceLens(const tvq::LensOffsets& lenses, size_t index)
    : lens_(lenses[index]), rotation_(lens_.rotation) {
  // Negating two columns is a half turn about the body's z axis before the lens rotation; the
  // determinant stays 1.
  if (lenses.size() == 2 && index == 0) rotation_.leftCols<2>() *= -1;
  // Half the field of view, widened by 5 percent: 78.75 or 105 degrees. The omnidirectional model
  // then lowers the cosine by 0.01, which moves 105 to about 105.6 degrees.
  rim_ = (lens_.lensType == 58 ? 150 : 200) * 1.05 / 2 * M_PI / 180;
  if (lens_.modelType == tvq::kOmniModel) rim_ = std::acos(std::cos(rim_) - 0.01);
}

double ReferenceLens::BeyondRim(const Vector3d& direction) const {
  // Rounding can push z of a unit vector just past 1, where acos gives NaN.
  return std::acos(std::clamp((rotation_ * direction).z(), -1.0, 1.0)) - rim_;
}

Vector2d ReferenceLens::Pixel(const Vector3d& direction) const {
  const Vector3d ray = rotation_ * direction;
  const auto& k = lens_.distortion;
  double x = 0, y = 0;
  if (lens_.modelType == tvq::kFisheyeModel) {
    double radius = 0;
    // A polynomial in the angle from the optical axis without a constant term, so the axis itself
    // lands on the centre.
    for (int i = 0; i < 4; ++i) radius += k[i] * std::pow(std::acos(std::min(ray.z(), 1.0)), i + 1);
    x = radius * std::cos(std::atan2(ray.y(), ray.x()));
    y = radius * std::sin(std::atan2(ray.y(), ray.x()));
  } else {
    // The xi model projects from a point shifted along the axis, so rays with z below 0 still have
    // an image as long as z + xi is positive.
    const double a = ray.x() / (ray.z() + lens_.xi);
    const double b = ray.y() / (ray.z() + lens_.xi);
    const double r2 = a * a + b * b;
    const double radial = 1 + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2;
    x = a * radial + 2 * k[3] * a * b + k[4] * (r2 + 2 * a * a);
    y = b * radial + 2 * k[4] * a * b + k[3] * (r2 + 2 * b * b);
  }
  // Mirrored after the distortion but before the centre is added, hence about the centre and not
  // about the middle of the picture.
  if (lens_.mirrorFlag) x = -x;
  // Scales by (size - 1) ratios, so the calibration's last pixel falls on the picture's last
  // pixel.
  return {(lens_.center.x() + lens_.fx * x) * (kImageSize.width - 1) / (lens_.width - 1),
          (lens_.center.y() + lens_.fy * y) * (kImageSize.height - 1) / (lens_.height - 1)};
}

Vector3d ReferenceLens::WhenRead(const Vector3d& world, const Motion& motion, double time,
                                 double readout_time, bool along_y) const {
  Vector3d direction = motion(time) * world;
  if (BeyondRim(direction) > 0) return direction;
  // The line on which a point appears sets its time, and the time sets the line, so the pair is
  // found by repeated substitution. `time` is the middle of the readout: with 0.024 s, a point a
  // quarter of the way down is read at time - 0.006.
  for (int pass = 0; pass < 8; ++pass) {
    const Vector2d pixel = Pixel(direction);
    const double read =
        along_y ? pixel.y() / (kImageSize.height - 1) : pixel.x() / (kImageSize.width - 1);
    direction = motion(time + (std::clamp(read, 0.0, 1.0) - 0.5) * readout_time) * world;
  }
  return direction;
}

testing::AssertionResult Shows(const cv::Mat2f& block, const ReferenceLens& lens,
                               const std::function<Vector3d(int, int)>& direction_at,
                               const Expectation& expectation) {
  const Vector2d unit = expectation.normalized
                            ? Vector2d(kImageSize.width - 1, kImageSize.height - 1)
                            : Vector2d(1, 1);
  int seen = 0;
  for (int row = 0; row < block.rows; ++row) {
    for (int column = 0; column < block.cols; ++column) {
      const Vector3d direction = direction_at(column, row);
      // At the rim, rounding alone may decide whether a cell counts as seen.
      if (std::abs(lens.BeyondRim(direction)) < expectation.rim_band) continue;
      const bool inside = lens.BeyondRim(direction) < 0;
      const cv::Vec2f cell = block(row, column);
      const double error =
          (Vector2d(cell[0], cell[1]).cwiseProduct(unit) - lens.Pixel(direction)).norm();
      // Written as !(error <= tolerance) so that a NaN cell fails too. Misses must match exactly.
      if (inside ? !(error <= expectation.tolerance) : cell != expectation.miss) {
        return testing::AssertionFailure()
               << "row " << row << ", column " << column << " holds " << cell
               << (inside ? ", off by " + std::to_string(error) : ", but misses the lens");
      }
      seen += inside;
    }
  }
  // At least a fifth of the cells must have been compared as seen, 4000 of a 200 x 100 block;
  // otherwise a block of misses might pass with hardly a pixel checked.
  if (seen * 5 < block.size().area()) return testing::AssertionFailure() << "sees only " << seen;
  return testing::AssertionSuccess();
}

}  // namespace calmtrack
