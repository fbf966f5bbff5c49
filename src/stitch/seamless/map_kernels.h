// The per-pixel geometry that ties the fisheye images, the sphere grid and the belt together.
//
// Sphere grid: Ws x Hs pixels; pixel (c, r) is the unit direction
//   d = (sin t cos p, -sin t sin p, cos t),  p = 2 pi c / Ws,  t = pi r / (Hs - 1),
// so row 0 is the pole z = +1 and the columns turn from +x towards -y. A vector goes back to the
// grid by c = ((2 pi - atan2(y, x)) mod 2 pi) Ws / 2 pi and r = acos(z) (Hs - 1) / pi.
//
// Belt grid: Wb x Hb pixels along the seam between the lenses. Row j is the seam longitude
// l0 + j D degrees, D = (l1 - l0) / (Hb - 1); the range may exceed a full turn, so the ends of the
// belt then show the same part of the seam. Column i is the tangent offset t = (c0 - i) / R on the
// left lens and (i - c0) / R on the right one, c0 = (Wb - 1) / 2, R = 360 / D / 2 pi belt pixels a
// radian. In a lens's seam frame the belt pixel is v = (t, -+sin l, cos l) (left: minus), so the
// seam is the great circle x = 0 and the belt the cylinder that touches the sphere along it.
//
// Lens k of N has the base angle e = 360 k / N, shifted by +-180 / N for the create parameters 1
// and 2, and the half gap g = (180 - 360 / N) / 2. Rotations are RotateAroundZ of the identity.
//
// Coordinate maps are CV_32FC2 (x = column, y = row). Fisheye coordinates are normalised to the
// lens image, and an x at or below 0 means no source. All arithmetic is single precision but for
// the few conversions the kernels name. Every kernel is a parallel loop over its output rows; the
// callers guarantee matching sizes, and nothing is checked here.
#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace tvq::stitcher {

// The sizes and angles the kernels read, taken from a blender's configuration.
struct SeamGeometry {
  int mapWidth = 800;
  int mapHeight = 400;
  int beltWidth = 180;
  int beltHeight = 3240;
  float longitudeMin = -200.0f;
  float longitudeMax = 200.0f;
  int lensCount = 2;
  int createParam = 0;
  float blendAngle = 16.0f;
  // The band at the lower pole for the lens types that narrow it.
  float secondaryBlendAngle = 2.0f;
  int firstLensType = 0;

  // Degrees of longitude per belt row.
  float rowStep() const;
  // Belt pixels per radian across the seam.
  float pixelsPerRadian() const;
  // The base angle e of lens k, with the shift of the create parameter.
  float lensAngle(int k) const;
  // The half gap g between neighbouring lenses.
  float halfGap() const;
};

// For every belt pixel its sphere-grid position, on the left (lens 0) or right lens's belt.
// `out` is Hb x Wb CV_32FC2.
void calcSphere2LineMapLeft(const SeamGeometry& geometry, cv::Mat& out, int lens);
void calcSphere2LineMapRight(const SeamGeometry& geometry, cv::Mat& out, int lens);

// For every sphere pixel whose alpha is strictly between 0 and 1 its belt position; other entries
// are not touched. `directions` is the Hs x Ws CV_32FC3 direction table of the sphere grid. The
// left kernel splits the longitudes beyond a full turn evenly between the ends of the belt; the
// right one is its mirror without that window, and no path of the blender runs it.
void calcLine2SphereMapLeft(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out,
                            const cv::Mat& alpha, int lens);
void calcLine2SphereMapRight(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out,
                             const cv::Mat& alpha, int lens);

// The seam alpha of lens k: a linear ramp in the angle a from the lens axis, 1 up to 90 - m
// degrees and 0 from 90 + m, m being half the blend angle (narrowing to half the secondary angle
// at the lower pole for lens types 13 and 17). Entries outside the ramp keep their value.
void calcSeamAlpha(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out, int lens);

// Moves every blend-zone entry of the lens block `out` (alpha strictly between 0 and 1) to the
// lens's fisheye-to-line map sampled at its belt position plus (1 - alpha) times the flow there.
// A sample next to an entry without a source leaves the entry as it is.
void refineSphereMapWithFlow(const cv::Mat& fish2Line, const cv::Mat& flow, const cv::Mat& alpha,
                             const cv::Mat& line2Sphere, cv::Mat& out);

// Marks as without source, (-20, -20), every entry of a row beyond the first jump of x by more
// than 0.005 between neighbours, going outward from the middle of the belt: to the right on the
// left lens's map, to the left on the right lens's. Both maps have one size.
void cutMapDiscontinuities(cv::Mat& leftMap, cv::Mat& rightMap);

// Rebuilds the two fisheye-to-line maps from the lens blocks of a fisheye-to-sphere map: each
// belt pixel takes its block sampled bilinearly at the sphere position its sphere-to-line map
// gives, wrapped around the sphere grid; then cuts the discontinuities. The outputs get the
// sphere-to-line maps' size. The two lenses are composed at once.
void composeFisheye2LineMaps(const cv::Mat& leftBlock, const cv::Mat& rightBlock,
                             const cv::Mat& leftSphere2Line, const cv::Mat& rightSphere2Line,
                             cv::Mat& leftOut, cv::Mat& rightOut);

// In-place shifts of the valid entries (x > 0) of `rows` x `cols` packed two-float entries. The
// unpack kernels turn coordinates over a side-by-side pair of fisheyes into ones over one lens.
void shiftNormalisedMap(float* data, int rows, int cols, float dx, float dy);
void unpackLeftHalfMap(float* data, int rows, int cols, float dx, float dy);
void unpackRightHalfMap(float* data, int rows, int cols, float dx, float dy);

}  // namespace tvq::stitcher
