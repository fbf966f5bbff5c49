/*
 * Computes the coordinate maps that link sphere grid, belt and lens images, and the alpha that
 * blends neighbouring lenses. One fill routine per direction serves both lenses, with `side`
 * mirroring the seam frame and a rotation placing it on the sphere. The alpha from calcSeamAlpha
 * selects the pixels that the line-to-sphere and refinement kernels touch, so it has to be filled
 * first, then the belt positions, then the refinement. composeFisheye2LineMaps goes the other way,
 * resampling lens blocks onto the belt and then cutting them at jumps. Loop bodies write only to
 * their own row, which lets rows run in any order.
 */
#include "stitch/seamless/map_kernels.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "geometry/bilinear_samplers.h"
#include "geometry/mat33.h"
#include "geometry/remap.h"

namespace tvq::stitcher {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kRadiansPerDegree = 0.017453292f;
constexpr double kPi = std::numbers::pi;
// The lens types whose seam band narrows towards the lower pole.
constexpr int kNarrowingLensTypes[] = {13, 17};
constexpr double kNoSource = 1e-8;
constexpr float kMapJump = 0.005f;
// A negative x reads as no source, so ShiftValid leaves the entry alone. The size matters too:
// blended linearly with coordinates of at most 1, it makes the result negative once its weight
// exceeds 1/21.
const cv::Vec2f kCutEntry(-20.0f, -20.0f);

using Mat33 = std::array<float, 9>;

Mat33 RotationZ(float degrees) {
  Mat33 m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  hqc::RotateAroundZ(degrees, m);
  return m;
}

struct Vec3 {
  float x, y, z;
};

Vec3 Apply(const Mat33& m, float x, float y, float z) {
  return {m[0] * x + m[1] * y + m[2] * z, m[3] * x + m[4] * y + m[5] * z,
          m[6] * x + m[7] * y + m[8] * z};
}

// Runs body(row) for rows [0, rows) in parallel, in a task context of its own.
template <typename Body>
void ForEachRow(int rows, const Body& body) {
  if (rows <= 0) return;
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<int>(0, rows, 1),
      [&](const tbb::blocked_range<int>& range) {
        for (int r = range.begin(); r != range.end(); ++r) body(r);
      },
      tbb::auto_partitioner(), context);
}

// The seam longitude of belt row j, in radians.
float RowLongitude(const SeamGeometry& g, int j) {
  const float degrees = static_cast<float>(j) * g.rowStep() + g.longitudeMin;
  return static_cast<float>(static_cast<double>(degrees) * kPi / 180.0);
}

// Fills one belt map; `side` is -1 for the left lens (t = (c0 - i) / R, -sin) and +1 for the right.
void FillSphere2Line(const SeamGeometry& g, cv::Mat& out, float rotation, float side) {
  const Mat33 m = RotationZ(rotation);
  const float c0 = static_cast<float>(g.beltWidth - 1) * 0.5f;
  const float radius = g.pixelsPerRadian();
  const auto ws = static_cast<float>(g.mapWidth);
  const auto hs = static_cast<float>(g.mapHeight - 1);
  ForEachRow(out.rows, [&](int j) {
    const float lambda = RowLongitude(g, j);
    const float s = side * std::sin(lambda);
    const float c = std::cos(lambda);
    auto* row = out.ptr<cv::Vec2f>(j);
    for (int i = 0; i < out.cols; ++i) {
      // With the default geometry c0 is 89.5 and the radius about 464, so column 0 has t = 0.193
      // on the left lens and -0.193 on the right.
      const float t = side * (static_cast<float>(i) - c0) / radius;
      const Vec3 w = Apply(m, t, s, c);
      // The vector has length sqrt(1 + t * t), so it must be normalised before acos can take its
      // z.
      const float n = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
      // Since atan2 stays within half a turn of zero, the sum is positive and fmod brings it into
      // a single turn. An atan2 of pi / 2 gives phi = 3 pi / 2, which is column 600 of 800.
      const float phi = std::fmod((kTwoPi - std::atan2(w.y / n, w.x / n)) + 2 * kTwoPi, kTwoPi);
      row[i][0] = phi * ws / kTwoPi;
      row[i][1] = static_cast<float>(static_cast<double>(std::acos(w.z / n) * hs) / kPi);
    }
  });
}

// 0 < a < 1: the blend zone.
bool InBlendZone(float a) { return a > 0 && a < 1; }

// Fills the blend-zone entries of one lens's line-to-sphere map; `side` is -1 for the left lens
// (longitude atan2(-y, z), column c0 - x / rho R) and +1 for the right. Longitudes at or above
// `window` go to the lower end of the belt, a turn down.
void FillLine2Sphere(const SeamGeometry& g, const cv::Mat& directions, cv::Mat& out,
                     const cv::Mat& alpha, float rotation, float side, float window) {
  const Mat33 m = RotationZ(rotation);
  const float c0 = static_cast<float>(g.beltWidth - 1) * 0.5f;
  const float radius = g.pixelsPerRadian();
  const float step = g.rowStep();
  ForEachRow(out.rows, [&](int r) {
    const auto* weights = alpha.ptr<float>(r);
    const auto* dirs = directions.ptr<cv::Vec3f>(r);
    auto* row = out.ptr<cv::Vec2f>(r);
    for (int c = 0; c < out.cols; ++c) {
      if (!InBlendZone(weights[c])) continue;
      const Vec3 w = Apply(m, dirs[c][0], dirs[c][1], dirs[c][2]);
      const float n = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
      const float y = w.y / n;
      const float z = w.z / n;
      // Dividing x by the length of (y, z) recovers the tangent offset t of FillSphere2Line, whose
      // y and z there have unit length together.
      const float rho = std::sqrt(y * y + z * z);
      float mu = static_cast<float>(std::fmod(
          static_cast<double>(std::atan2(side * y, z) / kRadiansPerDegree + 360.0f), 360.0));
      // With the default range of -200 to 200 the left lens's window is 180. A longitude of 190
      // becomes -170 and lands near row 243, while 170 stays and lands near row 2996.
      if (mu >= window) mu -= 360.0f;
      row[c][0] = c0 + side * (w.x / n) / rho * radius;
      row[c][1] = (mu - g.longitudeMin) / step;
    }
  });
}

// acos of a cosine, in degrees: the product in single, the division in double precision.
float AngleDegrees(float cosine) {
  return static_cast<float>(static_cast<double>(std::acos(cosine) * 180.0f) / kPi);
}

using ShiftRule = void (*)(float& x, float& y, float dx, float dy);

void ShiftValid(float* data, int rows, int cols, float dx, float dy, ShiftRule rule) {
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t e = 0; e < count; ++e) {
    float& x = data[2 * e];
    // Only x decides validity, so marked entries keep their marker. An entry shifted to x at or
    // below 0 counts as having no source from then on.
    if (x > 0) rule(x, data[2 * e + 1], dx, dy);
  }
}

}  // namespace

float SeamGeometry::rowStep() const {
  // The last row lies on longitudeMax itself, hence the division by one less than the height,
  // which must exceed 1.
  return (longitudeMax - longitudeMin) / static_cast<float>(beltHeight - 1);
}

// One belt pixel spans the same angle across the seam as along it, so changing the longitude range
// or belt height also changes the scale across.
float SeamGeometry::pixelsPerRadian() const { return 360.0f / rowStep() / kTwoPi; }

float SeamGeometry::lensAngle(int k) const {
  const auto n = static_cast<float>(lensCount);
  // For two lenses, lens 1 is at 180 degrees, at 270 with createParam 1 and at 90 with createParam
  // 2.
  float e = static_cast<float>(k) * 360.0f / n;
  if (createParam == 1) e += 180.0f / n;
  if (createParam == 2) e -= 180.0f / n;
  return e;
}

float SeamGeometry::halfGap() const {
  // Two lenses give 0 and four give 45 degrees.
  return (180.0f - 360.0f / static_cast<float>(lensCount)) / 2.0f;
}

void calcSphere2LineMapLeft(const SeamGeometry& geometry, cv::Mat& out, int lens) {
  // This rotation is the exact negative of the one in calcLine2SphereMapLeft, which makes the two
  // maps inverse to each other; the right-hand pair is tied the same way. Change both together.
  FillSphere2Line(geometry, out, -(geometry.halfGap() + geometry.lensAngle(lens)), -1.0f);
}

void calcSphere2LineMapRight(const SeamGeometry& geometry, cv::Mat& out, int lens) {
  FillSphere2Line(geometry, out, -(geometry.lensAngle(lens) - geometry.halfGap()), 1.0f);
}

void calcLine2SphereMapLeft(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out,
                            const cv::Mat& alpha, int lens) {
  const SeamGeometry& g = geometry;
  // Longitudes beyond a full turn are split evenly between the two ends of the belt.
  const float window = g.longitudeMax - ((g.longitudeMax - g.longitudeMin) - 360.0f) / 2.0f;
  FillLine2Sphere(g, directions, out, alpha, g.halfGap() + g.lensAngle(lens), -1.0f, window);
}

void calcLine2SphereMapRight(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out,
                             const cv::Mat& alpha, int lens) {
  const SeamGeometry& g = geometry;
  FillLine2Sphere(g, directions, out, alpha, g.lensAngle(lens) - g.halfGap(), 1.0f,
                  std::numeric_limits<float>::infinity());
}

void calcSeamAlpha(const SeamGeometry& geometry, const cv::Mat& directions, cv::Mat& out,
                   int lens) {
  const SeamGeometry& g = geometry;
  const float lens_step = static_cast<float>(lens) * 360.0f / static_cast<float>(g.lensCount);
  const Mat33 upper = RotationZ(lens_step + g.halfGap());  // longitudes 180 to 360
  const Mat33 lower = RotationZ(lens_step - g.halfGap());  // longitudes 0 to 180
  const float half = g.blendAngle / 2.0f;
  bool narrowing = false;
  for (const int type : kNarrowingLensTypes) narrowing |= g.firstLensType == type;
  const float pole_half = narrowing ? g.secondaryBlendAngle / 2.0f : half;

  ForEachRow(out.rows, [&](int r) {
    const auto* dirs = directions.ptr<cv::Vec3f>(r);
    auto* row = out.ptr<float>(r);
    for (int c = 0; c < out.cols; ++c) {
      const float x = dirs[c][0];
      const float y = dirs[c][1];
      const float z = dirs[c][2];
      const auto longitude = static_cast<float>(std::fmod(
          static_cast<double>(std::atan2(y, x) * 180.0f) / kPi + 360.0 + lens_step, 360.0));
      float m = half;
      // At z = -1 this reaches pole_half. With blend angles of 16 and 2 and a narrowing lens, m is
      // 8 at the equator, 8 - 7 * 0.5 = 4.5 at z = -0.5 and 1 at the pole. For other lens types
      // the difference is zero and m stays constant.
      if (z < 0) m = m + (m - pole_half) * z;
      const float top = 90.0f - m;
      const auto ramp = [&](const Mat33& q) {
        // The first row of the rotation is enough, because the angle is measured from one axis
        // only.
        const float a = AngleDegrees(-(q[0] * x + q[1] * y + q[2] * z));
        // With m = 8, alpha is 1 up to 82 degrees, 0.5 at 90 and 0 at 98; larger angles write
        // nothing, so the caller's initial values remain there.
        if (a >= 0 && a <= m + 90.0f) row[c] = a <= top ? 1.0f : 1.0f - (a - top) / (2 * m);
      };
      // The closed end at 360 takes a remainder that rounds up to 360 in the cast to float. The
      // two ranges do not overlap, so a pixel is written at most once.
      if (longitude >= 180.0f && longitude <= 360.0f) ramp(upper);
      if (longitude >= 0.0f && longitude < 180.0f) ramp(lower);
    }
  });
}

void refineSphereMapWithFlow(const cv::Mat& fish2Line, const cv::Mat& flow, const cv::Mat& alpha,
                             const cv::Mat& line2Sphere, cv::Mat& out) {
  const SampledImage flow_image(flow);
  const SampledImage line_image(fish2Line);
  const auto last_x = static_cast<float>(flow.cols - 1);
  const auto last_y = static_cast<float>(flow.rows - 1);
  ForEachRow(out.rows, [&](int r) {
    const auto* weights = alpha.ptr<float>(r);
    const auto* belt = line2Sphere.ptr<cv::Vec2f>(r);
    auto* row = out.ptr<cv::Vec2f>(r);
    for (int c = 0; c < out.cols; ++c) {
      const float a = weights[c];
      if (!InBlendZone(a)) continue;
      cv::Vec2f f(0, 0);
      SampleBilinearAt<0>(flow_image, belt[c], f, 2);
      // The lower the alpha, the more of the flow applies: with a = 0.25, a belt column of 100 and
      // a flow of 8, the sample moves to 106.
      cv::Vec2f p = belt[c] + (1 - a) * f;
      // The limits come from the flow's size but also bound the sample in fish2Line, so both must
      // have the belt's size. Written this way round, the test also turns a NaN into 0.
      p[0] = p[0] > 0 ? std::min(p[0], last_x) : 0;
      p[1] = p[1] > 0 ? std::min(p[1], last_y) : 0;
      cv::Vec2f q(0, 0);
      SampleBilinearAt<0, true>(line_image, p, q, 2);
      if (static_cast<double>(q[0]) > kNoSource && static_cast<double>(q[1]) > kNoSource) {
        row[c] = q;
      }
    }
  });
}

void cutMapDiscontinuities(cv::Mat& leftMap, cv::Mat& rightMap) {
  const int cols = leftMap.cols;
  const int middle = cols / 2;
  ForEachRow(leftMap.rows, [&](int r) {
    auto* row = leftMap.ptr<cv::Vec2f>(r);
    for (int i = middle + 1; i < cols; ++i) {
      if (std::abs(row[i][0] - row[i - 1][0]) > kMapJump) {
        // Only x is compared. For x values of 0.300, 0.302 and 0.310 after the middle, the step of
        // 0.008 cuts the third entry and everything to its right, even where later neighbours
        // agree again.
        std::fill(row + i, row + cols, kCutEntry);
        break;
      }
    }
  });
  // A belt of one column has no neighbour to compare with.
  ForEachRow(rightMap.rows, [&](int r) {
    auto* row = rightMap.ptr<cv::Vec2f>(r);
    // The start is limited so that row[i + 1] exists: two columns start at 0, and one column
    // starts at -1 and skips the loop.
    for (int i = std::min(middle, cols - 2); i >= 0; --i) {
      if (std::abs(row[i + 1][0] - row[i][0]) > kMapJump) {
        std::fill(row, row + i + 1, kCutEntry);
        break;
      }
    }
  });
}

void composeFisheye2LineMaps(const cv::Mat& leftBlock, const cv::Mat& rightBlock,
                             const cv::Mat& leftSphere2Line, const cv::Mat& rightSphere2Line,
                             cv::Mat& leftOut, cv::Mat& rightOut) {
  const auto compose = [](const cv::Mat& block, const cv::Mat& coords, cv::Mat& out) {
    out.create(coords.size(), CV_32FC2);
    if (block.empty()) {
      // Zero is not above 0, so a missing block yields a map wholly without source.
      out.setTo(cv::Scalar::all(0));
      return;
    }
    // Row steps are passed in floats, so matrices with padded rows or views into larger ones work
    // too.
    const auto floats = [](const cv::Mat& m) {
      return static_cast<ptrdiff_t>(m.step[0] / sizeof(float));
    };
    tbb::parallel_for(tbb::blocked_range<int>(0, coords.rows, 16),
                      [&](const tbb::blocked_range<int>& rows) {
                        hqc::RemapMapBilinearWrap(coords.ptr<float>(rows.begin()),
                                                  block.ptr<float>(), out.ptr<float>(rows.begin()),
                                                  coords.cols, rows.size(), block.cols, block.rows,
                                                  floats(coords), floats(block), floats(out));
                      });
  };
  // The two calls write to different outputs and can overlap in time; the cut must wait for both,
  // as it reads their results.
  tbb::parallel_invoke([&] { compose(rightBlock, rightSphere2Line, rightOut); },
                       [&] { compose(leftBlock, leftSphere2Line, leftOut); });
  cutMapDiscontinuities(leftOut, rightOut);
}

void shiftNormalisedMap(float* data, int rows, int cols, float dx, float dy) {
  ShiftValid(data, rows, cols, dx, dy, [](float& x, float& y, float dx, float dy) {
    x += dx;
    y += dy;
  });
}

void unpackLeftHalfMap(float* data, int rows, int cols, float dx, float dy) {
  ShiftValid(data, rows, cols, dx, dy, [](float& x, float& y, float dx, float dy) {
    // Maps the left half of the pair to the full lens: 0.25 becomes 0.5 before the shift. The
    // change is in place, so a second call would double x again.
    x = 2 * x + dx;
    y += dy;
  });
}

void unpackRightHalfMap(float* data, int rows, int cols, float dx, float dy) {
  ShiftValid(data, rows, cols, dx, dy, [](float& x, float& y, float dx, float dy) {
    // The right half starts at 0.5, so 0.75 becomes 0.5 before the shift. An x below 0.5 turns
    // negative unless dx makes up for it, and so reads as no source.
    const float offset = x - 0.5f;
    x = static_cast<float>(2.0 * static_cast<double>(offset) + static_cast<double>(dx));
    y += dy;
  });
}

}  // namespace tvq::stitcher
