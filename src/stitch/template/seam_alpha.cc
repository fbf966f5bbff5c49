// The seam rotation of a lens pair and the seam alphas: 1 well inside a lens's half of the
// sphere, falling linearly to 0 across a band of the blend angle centred 90 degrees off its axis.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "geometry/mat33.h"
#include "stitch/template/template_blender_impl.h"

namespace tvq::stitcher {
namespace {

using Mat33 = std::array<float, 9>;

constexpr Mat33 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// Lens types that can need a seam rotation. The next list is looked up only for types that have
// passed this one.
constexpr std::array kRotatedLensTypes = {33, 38, 39, 40, 41, 42, 43, 44, 51, 52,  59,
                                          62, 64, 71, 76, 77, 78, 79, 86, 87, 106, 107};
constexpr std::array kAlternateAxisLensTypes = {71, 76, 77, 78, 79, 86, 87, 106, 107};
// Matched against the first lens's type alone, in useBottomBlendAngle.
constexpr std::array kBottomAngleLensTypes = {13, 16, 17, 19, 24, 27, 29,  33,  38, 39,
                                              40, 41, 42, 43, 44, 52, 59,  62,  64, 71,
                                              76, 77, 78, 79, 86, 87, 106, 107, 108};

template <size_t N>
bool Contains(const std::array<int, N>& types, int type) {
  return std::ranges::find(types, type) != types.end();
}

// For these types useBottomBlendAngle sets bottomBlendAngle to 0, which shrinks the ramp to a hard
// step at the bottom pole.
bool NoBottomPoleHalfWidth(int type) { return type == 16 || type == 62; }

// A zero vector comes back unchanged instead of being divided into NaN.
cv::Vec3f Normalized(const cv::Vec3f& v) {
  const double n = cv::norm(v);
  return n > 0 ? cv::Vec3f(v / n) : v;
}

cv::Vec3f Times(const cv::Mat& m, const cv::Vec3f& v) { return cv::Vec3f(cv::Mat(m * cv::Mat(v))); }

// Where the pixel loops of both builders look: the lens heading and the centre directions.
struct Heading {
  // The centres point away from the lens's share, `s` degrees to either side of the heading. With
  // three lenses and index 1, h is 120 and s is 30, so the opposite points lie at longitudes 30
  // and 90, and on the equator the seams fall at 30 + 90 = 120 and 90 - 90 = 0: a share of 360 / 3
  // degrees. With two lenses s is 0 and both centres coincide.
  Heading(int lensCount, int headingIndex) {
    if (lensCount >= 2) {
      h = headingIndex * (360.0 / lensCount);
      s = (180.0 - 360.0 / lensCount) * 0.5;
    } else if (lensCount == 1) {
      h = 180;
    }
    const double a = (h + s) / kDegreesPerRadian;
    const double b = (h - s) / kDegreesPerRadian;
    centreA = {static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)), 0};
    centreB = {static_cast<float>(std::cos(b)), static_cast<float>(-std::sin(b)), 0};
  }

  double h = 0;
  double s = 0;
  cv::Vec3f centreA, centreB;
};

// The direction of a map pixel in the seam frame.
class PixelDirections {
 public:
  PixelDirections(const cv::Mat& sphere, const cv::Mat& rotation, bool optimize)
      : sphere_(sphere), rotate_(!rotation.empty()), optimize_(optimize) {
    if (rotate_) {
      cv::Mat r;
      rotation.convertTo(r, CV_32F);
      for (int i = 0; i < 9; ++i) r_[i] = r.at<float>(i / 3, i % 3);
    }
    hqc::RotateAroundX(90, std::span<float, 9>(x90_));
  }

  cv::Vec3f at(int row, int col) const {
    cv::Vec3f v = sphere_.at<cv::Vec3f>(row, col);
    // The order matters, since rotations do not commute: the seam rotation comes first, then the
    // quarter turn about x.
    if (rotate_) v = Apply(r_, v);
    if (optimize_) v = Apply(x90_, v);
    return v;
  }

 private:
  static cv::Vec3f Apply(const Mat33& m, const cv::Vec3f& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
  }

  // Held by reference, so the sphere map has to outlive this object.
  const cv::Mat& sphere_;
  bool rotate_;
  bool optimize_;
  Mat33 r_ = kIdentity;
  Mat33 x90_ = kIdentity;
};

// Side 0 holds heading-shifted longitudes in [180, 360], side 1 those in [0, 180).
bool OnSideZero(const cv::Vec3f& v, double h) {
  // atan2 goes down to -180, so adding 360 keeps the argument of fmod positive for headings of 0
  // or more.
  const double g = std::fmod(std::atan2(v[1], v[0]) * kDegreesPerRadian + 360.0 + h, 360.0);
  return g >= 180.0;
}

// The ramp of half-width w at an angle off the centre, or -1 beyond it.
float Ramp(const cv::Vec3f& v, const cv::Vec3f& centre, float w) {
  // The angle is measured from the direction opposite to `centre`. The clamp keeps a dot product
  // that rounding has pushed past 1 from making acos return NaN.
  const float a =
      static_cast<float>(std::acos(std::clamp(-v.dot(centre), -1.0f, 1.0f)) * kDegreesPerRadian);
  if (a <= 90 - w) return 1;
  // For w = 10, an angle of 85 gives 1 - 5 / 20 = 0.75 and 90 gives 0.5. With w = 0 the test above
  // has already taken the angles up to 90, so the division by 2 * w is not reached.
  if (a <= 90 + w) return 1 - (a - (90 - w)) / (2 * w);
  return -1;
}

// The poles repeat their neighbouring rows.
void CopyPoleRows(cv::Mat& alpha) {
  if (alpha.rows < 2) return;
  alpha.row(1).copyTo(alpha.row(0));
  alpha.row(alpha.rows - 2).copyTo(alpha.row(alpha.rows - 1));
}

// Rows run concurrently, so `body` may write only to its own row. They are finished when this
// returns, which lets the builders copy the pole rows next.
template <typename Body>
void ParallelRows(int rows, Body body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& range) {
    for (int r = range.begin(); r != range.end(); ++r) body(r);
  });
}

}  // namespace

bool TemplateBlenderImpl::needsSeamRotation(int lensType, float third, float second, float first) {
  // The comparison is exact: 90 with the other two at 0 ends here, while -90 or 270 goes on to the
  // type test.
  if (first == 0 && second == 0 && (third == 0 || third == 90 || third == 180)) return false;
  return Contains(kRotatedLensTypes, lensType);
}

// Uses the first two lenses and the type of the first. Each early return leaves `rotation` as it
// was, so an empty matrix stays empty, which the alpha builders take as no rotation.
void TemplateBlenderImpl::calcSeamRotationFromOffset(std::string offset, cv::Mat& rotation) {
  hqc::CameraOffset parsed;
  if (hqc::CameraOffset::CheckOffsetString(offset) != 0) return;
  parsed.SetOffset(offset);
  std::vector<float> third, second, first;
  int32_t type = 0;
  if (!parsed.GetLensRotations(third, second, first) || first.size() < 2 || second.size() < 2 ||
      third.size() < 2 || !parsed.GetLensType(type, 0)) {
    return;
  }
  if (!needsSeamRotation(type, third[0], second[0], first[0])) return;

  const auto lens_matrix = [&](int i, bool turn) -> cv::Mat {
    Mat33 m = kIdentity;
    hqc::RotateAroundY(second[i] + 90, m);
    hqc::RotateAroundZ(first[i], m);
    hqc::RotateAroundX(third[i], m);
    if (turn) hqc::RotateAroundZ(180, m);
    // inv() yields a lazy expression over the local array `m`; the outer cv::Mat evaluates it into
    // storage of its own before `m` goes out of scope.
    return cv::Mat(cv::Mat(3, 3, CV_32F, m.data()).inv(cv::DECOMP_LU));
  };
  const cv::Mat m0 = lens_matrix(0, true);
  const cv::Mat m1 = lens_matrix(1, false);
  const cv::Vec3f a0 = Normalized(Times(m0, {0, 0, 1}));
  const cv::Vec3f a1 = Normalized(Times(m1, {0, 0, 1}));

  cv::Vec3f o, t, u;
  const double d = static_cast<double>(a0[0]) * a1[0] + static_cast<double>(a0[1]) * a1[1] +
                   static_cast<double>(a0[2]) * a1[2];
  // Axes within about 0.8 degrees of parallel or opposite have too small a cross product to fix a
  // plane, so the frame comes from lens 0 alone. The two choices differ by a quarter turn about
  // its axis.
  if (static_cast<float>(1 - std::fabs(d)) < 0.0001f) {
    if (Contains(kAlternateAxisLensTypes, type)) {
      o = Normalized(-Times(m0, {0, 1, 0}));
      t = Normalized(-Times(m0, {1, 0, 0}));
    } else {
      o = Normalized(-Times(m0, {1, 0, 0}));
      t = Normalized(Times(m0, {0, 1, 0}));
    }
    t = Normalized(t);
    u = Normalized(t.cross(o));
  } else {
    // `g` runs along a1 - a0. `o` is the part of the z axis at right angles to `g`, turned to face
    // +z; `t` is perpendicular to both and turned towards +y; `u` lies along `g` up to its sign.
    const cv::Vec3f m = Normalized(a0 + a1);
    const cv::Vec3f f = Normalized(a0.cross(a1));
    const cv::Vec3f g = Normalized(f.cross(m));
    const cv::Vec3f k = g.cross(cv::Vec3f(0, 0, 1));
    o = g.cross(k);
    if (o.dot(cv::Vec3f(0, 0, 1)) < 0) o = -o;
    t = g.cross(o);
    if (t.dot(cv::Vec3f(0, 1, 0)) < 0) t = -t;
    t = Normalized(t);
    o = Normalized(o);
    u = Normalized(t.cross(o));
  }
  cv::Mat frame(3, 3, CV_32F);
  for (int r = 0; r < 3; ++r) {
    frame.at<float>(r, 0) = u[r];
    frame.at<float>(r, 1) = t[r];
    frame.at<float>(r, 2) = o[r];
  }
  // The columns are the frame's axes, so the inverse carries u, t and o onto x, y and z. For two
  // lenses, Heading's centres lie on that x axis.
  rotation = cv::Mat(frame.inv(cv::DECOMP_LU));
}

bool TemplateBlenderImpl::useBottomBlendAngle() {
  if (droneFlag || alphaOverride || lensTypes.empty()) return false;
  if (!Contains(kBottomAngleLensTypes, lensTypes[0])) return false;
  // This query also writes to the member, so bottomBlendAngle has to be read after the call, not
  // before.
  if (NoBottomPoleHalfWidth(lensTypes[0])) bottomBlendAngle = 0;
  return true;
}

void TemplateBlenderImpl::buildSeamAlpha(cv::Mat& alpha, const cv::Mat& rotation, float angle,
                                         int headingIndex, bool noBottomNarrowing,
                                         bool narrowToBottomAngle, float narrowingStartZ) {
  const float e = angle * 0.5f;
  // The cap is stored in the member, so it stays in force for later calls with a wider angle.
  bottomBlendAngle = std::min(bottomBlendAngle, e);
  const float e_bottom = narrowToBottomAngle ? bottomBlendAngle * 0.5f : e;
  const Heading heading(lensCount, headingIndex);
  const PixelDirections directions(sphereMap, rotation, blenderAngleOptimize);
  const int rows = std::min(alpha.rows, sphereMap.rows);
  const int cols = std::min(alpha.cols, sphereMap.cols);
  ParallelRows(rows, [&](int r) {
    auto* out = alpha.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      const cv::Vec3f v = directions.at(r, c);
      float w = e;
      if (v[2] < narrowingStartZ && !noBottomNarrowing) {
        // Falls linearly from e at narrowingStartZ to e_bottom at z = -1. With e = 10, e_bottom =
        // 4 and a start of 0, z = -0.5 gives 10 - 6 * 0.5 = 7. The start has to lie above -1 to
        // keep the divisor positive.
        w = e + (e - e_bottom) * (v[2] - narrowingStartZ) / (narrowingStartZ + 1);
      }
      const bool side0 = OnSideZero(v, heading.h);
      const float m = Ramp(v, side0 ? heading.centreA : heading.centreB, w);
      // Pixels beyond the ramp are not written, so `alpha` must already hold the values wanted
      // there.
      if (m > -1) out[c] = m;
    }
  });
  CopyPoleRows(alpha);
}

// Works like buildSeamAlpha with the narrowing starting at z = 0, but also tightens the ramp to
// bandHalfAngle within a range of z. The first range applies to side 0 of the heading and the
// second to side 1.
void TemplateBlenderImpl::buildSeamAlphaWithBands(cv::Mat& alpha, const cv::Mat& rotation,
                                                  float angle, float bandHalfAngle,
                                                  float bandStart0, float bandEnd0,
                                                  float bandStart1, float bandEnd1,
                                                  int headingIndex, bool bandsOnly) {
  if (bandsOnly && bandStart0 == bandEnd0 && bandStart1 == bandEnd1) return;
  const float A[2] = {bandStart0, bandStart1};
  const float B[2] = {bandEnd0, bandEnd1};
  float c1[2], c2[2];
  for (int k = 0; k < 2; ++k) {
    // A band eases in over its first tenth and out over its last. When both bands start at the
    // same z the ease-in has no length, so its branch below, which divides by that length, cannot
    // be entered.
    c1[k] = bandStart0 == bandStart1 ? A[k] : A[k] + (B[k] - A[k]) * 0.1f;
    c2[k] = B[k] - (B[k] - A[k]) * 0.1f;
  }
  const float e = angle * 0.5f;
  bottomBlendAngle = std::min(bottomBlendAngle, e);
  float e_bottom = e;
  if (useBottomBlendAngle()) e_bottom = bottomBlendAngle * 0.5f;
  float J[2], S[2];
  for (int k = 0; k < 2; ++k) {
    // The half-widths at the two ends of a band, bottom narrowing included, so that the eased
    // width meets the one outside.
    J[k] = A[k] < 0 ? e + (e - e_bottom) * A[k] : e;
    S[k] = B[k] < 0 ? e + (e - e_bottom) * B[k] : e;
  }
  const Heading heading(lensCount, headingIndex);
  const PixelDirections directions(sphereMap, rotation, blenderAngleOptimize);
  const int rows = std::min(alpha.rows, sphereMap.rows);
  const int cols = std::min(alpha.cols, sphereMap.cols);
  ParallelRows(rows, [&](int r) {
    auto* out = alpha.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      const cv::Vec3f v = directions.at(r, c);
      const float z = v[2];
      if (bandsOnly && !(A[0] <= z && z <= B[0]) && !(A[1] <= z && z <= B[1])) continue;
      const float w = z < 0 ? e + (e - e_bottom) * z : e;
      float widths[2] = {w, w};
      for (int k = 0; k < 2; ++k) {
        float& wk = widths[k];
        if (c2[k] < z && z < B[k] && bandHalfAngle < S[k]) {
          // Widens from bandHalfAngle at c2 to S at B. For a band from 0 to 1 with bandHalfAngle 4
          // and S 10, c2 is 0.9 and z = 0.95 gives 0.05 * 6 / 0.1 + 4 = 7.
          wk = (z - c2[k]) * (S[k] - bandHalfAngle) / (B[k] - c2[k]) + bandHalfAngle;
        } else if (A[k] < z && z < c1[k] && bandHalfAngle < J[k]) {
          wk = (J[k] - bandHalfAngle) * (c1[k] - z) / (c1[k] - A[k]) + bandHalfAngle;
        } else if (c1[k] < z && z < c2[k] && bandHalfAngle < wk) {
          wk = bandHalfAngle;
        }
      }
      const bool side0 = OnSideZero(v, heading.h);
      const float m =
          side0 ? Ramp(v, heading.centreA, widths[0]) : Ramp(v, heading.centreB, widths[1]);
      if (bandsOnly) {
        // Within the bands the old value is replaced even beyond the ramp, by 0; the full pass
        // leaves it standing there.
        out[c] = std::max(m, 0.0f);
      } else if (m > -1) {
        out[c] = m;
      }
    }
  });
  CopyPoleRows(alpha);
}

}  // namespace tvq::stitcher
