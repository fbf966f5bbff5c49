/*
 * Computes where the pixels of a panorama, a field of directions or a pinhole view fall in one
 * fisheye picture. The first two run their rays through a FisheyeProjector; the panorama then
 * passes through a SourceWindow, while the directions are clamped into the picture instead. The
 * pinhole view does its own projection from the first lens of an offset string, without rotation
 * or bounds. Rows are independent of each other, so they can be filled in parallel.
 */
#include "lens/map/fisheye_map.h"

#include <algorithm>

#include "lens/convert/calibration.h"
#include "lens/convert/lens_model.h"
#include "lens/map/fisheye_projector.h"
#include "lens/map/view_rays.h"

namespace hqc {

using internal::FisheyeProjector;

void BuildEquirectToFisheyeMap(float* map, float cx, float cy, float radius, int calib_width,
                               int calib_height, int src_width, int src_height, int width,
                               int height, int lens_type, std::span<const float, 9> rotation,
                               int x0, int y0, int region_width, int region_height, float fov,
                               int normalize) {
  if (fov == 0) fov = static_cast<float>(hqc::GetLensFov(lens_type));
  const internal::PanoramaRays<double> rays({width, height}, {x0, y0, region_width, region_height},
                                            normalize);
  // The same `fov` scales the circle and limits the view, so a smaller one spreads the samples as
  // well as dropping rays.
  const FisheyeProjector<double> project({{cx, cy}, radius, fov, lens_type}, fov,
                                         cv::Matx33f(rotation.data()));
  internal::SourceWindow window({src_width, src_height}, normalize,
                                internal::Normalization::kByLastPixelChecked);
  // The circle stays in calibration pixels and only the found position is scaled: with a
  // calibration width of 6080 and a source of 3040, x 3000 becomes 1500.
  window.ScaleFrom({calib_width, calib_height});
  internal::FillPanoramaMap(map, rays, project, window);
}

FloatArray CreateEquirectToFisheyeMap(float cx, float cy, float radius, int calib_width,
                                      int calib_height, int src_width, int src_height, int width,
                                      int height, int lens_type, std::span<const float, 9> rotation,
                                      int x0, int y0, int region_width, int region_height,
                                      float fov, int normalize) {
  // Must agree with the rays, which take a region lacking either side as the whole panorama;
  // otherwise the map would not fit what is written.
  const bool whole = region_width == 0 || region_height == 0;
  FloatArray map = whole ? AllocateMap(width, height) : AllocateMap(region_width, region_height);
  BuildEquirectToFisheyeMap(map.get(), cx, cy, radius, calib_width, calib_height, src_width,
                            src_height, width, height, lens_type, rotation, x0, y0, region_width,
                            region_height, fov, normalize);
  return map;
}

void BuildFisheyeMapFromDirections(cv::Mat& map, const cv::Mat& directions, float cx, float cy,
                                   float radius, int lens_type, int fisheye_width,
                                   int fisheye_height, int cols, int rows, const cv::Mat& rotation,
                                   float fov) {
  // The comparison is "at least", so a larger matrix passes and only its first `rows` x `cols`
  // entries are used.
  const auto holds = [rows, cols](const cv::Mat& m, int type) {
    return m.type() == type && m.dims == 2 && m.rows >= rows && m.cols >= cols;
  };
  // Checked before the projector is built, because OpenCV's conversion of `rotation` to a 3 x 3
  // matrix raises an error on another shape or on several channels.
  if (rows <= 0 || cols <= 0 || !holds(map, CV_32FC2) || !holds(directions, CV_32FC3) ||
      rotation.rows != 3 || rotation.cols != 3 || rotation.channels() != 1) {
    return;
  }
  const auto nominal_fov = static_cast<float>(hqc::GetLensFov(lens_type));
  // The circle is scaled by the lens type's own view, so `fov` can hide rays but never moves a
  // sample. Here 0 is a real limit, not a request for the default.
  const FisheyeProjector<float> project({{cx, cy}, radius, nominal_fov, lens_type},
                                        fov < 0 ? nominal_fov : fov, rotation);
  const auto fraction = [](float position, int size) {
    const auto extent = static_cast<float>(size);
    // For a size of 1000, position 1200 gives 0.999 and -3 gives 0.
    return std::max(0.0f, std::min((extent - 1) / extent, position / extent));
  };
  tbb::parallel_for(0, rows, [&](int row) {
    // Row pointers respect the matrix's stride, which lets `map` be a part of a larger one.
    const auto* rays = directions.ptr<cv::Point3f>(row);
    auto* entries = map.ptr<cv::Point2f>(row);
    for (int column = 0; column < cols; ++column) {
      // A ray that the lens does not see ends up as the entry (0, 0).
      const cv::Point2f position = project(rays[column]).value_or(cv::Point2f());
      entries[column] = {fraction(position.x, fisheye_width), fraction(position.y, fisheye_height)};
    }
  });
}

cv::Mat CreatePerspectiveMapFromOffset(std::string offset, int rows, int cols,
                                       float horizontal_fov) {
  namespace convert = tvq::OffsetConvert;
  if (rows <= 0 || cols <= 0) return {};
  // Has to come before the Calibration, which reads the converted string. `offset` is a local
  // copy, so the caller's string is untouched.
  if (convert::ToDefaultDistortionOffset(offset, offset) != convert::kConverted) return {};
  const convert::Calibration calibration(offset);
  if (calibration.lenses.empty()) return {};

  using tvq::stitcher::lensRadiusFromAngle;
  const convert::Lens& lens = calibration.lenses.front();
  const double rim_degrees = hqc::GetLensFov(lens.type) / 2;
  // Pixels per unit of the lens curve, chosen so that the rim falls on the lens's radius.
  const double scale = lens.radius / lensRadiusFromAngle(rim_degrees, lens.type);
  // Width of a pixel on a plane at distance 1: 90 degrees over 1000 columns give 0.002. Rows use
  // it too, so the vertical view follows from the shape of the map.
  const double pitch =
      2.0 * std::tan(static_cast<float>(tvq::ToRadians(horizontal_fov) / 2)) / cols;

  cv::Mat map(rows, cols, CV_32FC2);
  internal::FillMap(map.ptr<float>(), map.size(), [&](int row, int column) {
    // Measured from the centre of the view to pixel centres: four columns lie at -1.5, -0.5, 0.5
    // and 1.5 before the pitch.
    const cv::Point2d point =
        cv::Point2d(column + 0.5 - cols / 2.0, row + 0.5 - rows / 2.0) * pitch;
    const double length = cv::norm(point);
    const double degrees = tvq::ToDegrees(std::atan(length));
    // atan stays below 90 degrees, so the fixed radius comes into play only for lens types that
    // see less than 180.
    const double radius =
        degrees < rim_degrees ? scale * lensRadiusFromAngle(degrees, lens.type) : lens.radius;
    // With odd rows and columns the middle pixel has length 0, and dividing by it would give NaN.
    const cv::Point2d azimuth = length > 0 ? point / length : cv::Point2d(1, 0);
    return cv::Point2f(cv::Point2d(lens.cx, lens.cy) + azimuth * radius);
  });
  return map;
}

}  // namespace hqc
