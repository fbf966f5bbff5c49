// The seam-strip balance of a side-by-side dual-fisheye frame: brightness in the L plane of Lab,
// then the colour ratios of lens 1's half, both from two strips along the seam.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <cmath>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "geometry/mat33.h"
#include "geometry/remap.h"
#include "lens/map/apply_map.h"
#include "lens/map/fisheye_map.h"
#include "stitch/dynamic/color_adjustment.h"

namespace tvq {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr double kPi = 3.14159265358979323846;
// Rim weights start at this share of the lens radius.
constexpr float kRimStart = 0.7f;
// The camera type whose lens 0 is mirrored in x.
constexpr int kMirroredCamera = 5;

// Runs `body` once for each row index, on several threads and in no fixed order, and returns when
// all rows are done. That wait is what lets callers capture locals by reference; a body must write
// only to its own row.
template <typename Body>
void ParallelRows(int rows, Body body) {
  tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& range) {
    for (int y = range.begin(); y != range.end(); ++y) body(y);
  });
}

// Views the matrix as nine floats in row order without copying, so the rotation helpers write
// straight into `m`. It must be a continuous 3x3 CV_32F matrix that outlives the span.
std::span<float, 9> Span(cv::Mat& m) { return std::span<float, 9>(m.ptr<float>(), 9); }

bool BrightensRim(int lensType) { return lensType == 15 || lensType == 23; }

// A factor from two means, or 1 when a mean is missing: a black strip says nothing.
float Ratio(double numerator, double denominator) {
  // The negated comparisons also catch NaN, which would pass a plain `<= 0` test.
  if (!(numerator > 0) || !(denominator > 0)) return 1;
  return static_cast<float>(numerator / denominator);
}

}  // namespace

void ColorAdjustment::parseOffset(const std::string& offset) {
  hqc::CameraOffset parsed;
  parsed.SetOffset(offset);
  std::vector<int32_t> types;
  // Each list is emptied before its getter runs, so a field that can't be read ends up empty
  // rather than keeping old values. `init` relies on this when it checks the list sizes. An
  // unreadable camera type becomes 0 and isn't refused; it only means no mirroring.
  lensTypes.clear();
  if (parsed.GetLensTypes(types)) lensTypes.assign(types.begin(), types.end());
  uint32_t camera = 0;
  cameraType = parsed.GetCameraType(camera) ? static_cast<int>(camera) : 0;
  lensAngleX.clear();
  lensAngleY.clear();
  lensAngleZ.clear();
  parsed.GetLensRotations(lensAngleX, lensAngleY, lensAngleZ);
  lensCenterX.clear();
  lensCenterY.clear();
  lensRadius.clear();
  parsed.GetLensCircles(lensCenterX, lensCenterY, lensRadius);
  std::vector<int32_t> widths;
  std::vector<int32_t> heights;
  lensImageWidths.clear();
  lensImageHeights.clear();
  if (parsed.GetImageSizes(widths, heights)) {
    lensImageWidths.assign(widths.begin(), widths.end());
    lensImageHeights.assign(heights.begin(), heights.end());
  }
  int32_t count = 0;
  lensCount = parsed.GetLensCount(count) ? count : 0;
}

void ColorAdjustment::init(const std::string& offset, int frameWidth_, int frameHeight_) {
  // The offset is read apart first, so that a refused one keeps the strips and lens lists that a
  // set-up before it made.
  ColorAdjustment parsed;
  parsed.parseOffset(offset);
  // Both strips and the rim weights need two lenses in every list.
  const auto two = [](const auto& list) { return list.size() >= 2; };
  if (parsed.lensCount < 2 || !two(parsed.lensTypes) || !two(parsed.lensAngleX) ||
      !two(parsed.lensAngleY) || !two(parsed.lensAngleZ) || !two(parsed.lensCenterX) ||
      !two(parsed.lensCenterY) || !two(parsed.lensRadius) || !two(parsed.lensImageWidths) ||
      !two(parsed.lensImageHeights) || frameWidth_ <= 0 || frameHeight_ <= 0) {
    return;
  }
  lensTypes = std::move(parsed.lensTypes);
  cameraType = parsed.cameraType;
  lensAngleX = std::move(parsed.lensAngleX);
  lensAngleY = std::move(parsed.lensAngleY);
  lensAngleZ = std::move(parsed.lensAngleZ);
  lensCenterX = std::move(parsed.lensCenterX);
  lensCenterY = std::move(parsed.lensCenterY);
  lensRadius = std::move(parsed.lensRadius);
  lensImageWidths = std::move(parsed.lensImageWidths);
  lensImageHeights = std::move(parsed.lensImageHeights);
  lensCount = parsed.lensCount;
  frameWidth = frameWidth_;
  frameHeight = frameHeight_;
  // The two tasks can run side by side because they write different members and only read the lens
  // lists and frame size, which must therefore be stored before this point.
  tbb::parallel_invoke([&] { buildStripMaps(); },
                       [&] {
                         // `fillRimWeightMap` doesn't allocate and returns early on another type,
                         // so the map needs its size and type first.
                         rimWeightMap.create(frameHeight, frameWidth, CV_32FC1);
                         fillRimWeightMap(rimWeightMap);
                       });
}

void ColorAdjustment::buildStripMaps() {
  leftStripMap = cv::Mat::zeros(stripLength, stripWidth, CV_32FC2);
  rightStripMap = cv::Mat::zeros(stripLength, stripWidth, CV_32FC2);
  leftPanoMap = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC2);
  rightPanoMap = cv::Mat::zeros(mapHeight, mapWidth, CV_32FC2);
  tbb::parallel_invoke([&] { buildLensStripMap(0); }, [&] { buildLensStripMap(1); });
}

// Builds one lens's map from strip pixel to frame position by chaining two maps: strip to
// panorama, then panorama to fisheye. `adjust` then samples each strip in a single remap.
void ColorAdjustment::buildLensStripMap(int lens) {
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  // The rotations accumulate in R and don't commute, so their order is part of the result.
  hqc::RotateAroundY(lensAngleY[lens] + 90, Span(R));
  hqc::RotateAroundZ(lensAngleZ[lens], Span(R));
  hqc::RotateAroundX(lensAngleX[lens], Span(R));
  if (lens == 0) hqc::RotateAroundZ(-180, Span(R));
  cv::Mat& pano = lens == 0 ? leftPanoMap : rightPanoMap;
  hqc::BuildEquirectToFisheyeMap(pano.ptr<float>(), lensCenterX[lens], lensCenterY[lens],
                                 lensRadius[lens], lensImageWidths[lens], lensImageHeights[lens],
                                 frameWidth, frameHeight, mapWidth, mapHeight, lensTypes[lens],
                                 std::span<const float, 9>(R.ptr<float>(), 9), 0, 0, mapWidth,
                                 mapHeight, 0, 1);
  // Mirroring has to come before `ComposeMaps`, which reads the panorama map to fill the strip
  // map.
  if (lens == 0 && cameraType == kMirroredCamera) mirrorMapX(pano);
  cv::Mat strip = cv::Mat::zeros(stripLength, stripWidth, CV_32FC2);
  if (lens == 0) {
    buildLeftStripPanoMap(strip, 0);
  } else {
    buildRightStripPanoMap(strip, 1);
  }
  cv::Mat& out = lens == 0 ? leftStripMap : rightStripMap;
  hqc::ComposeMaps(strip.ptr<float>(), pano.ptr<float>(), out.ptr<float>(), stripWidth, stripLength,
                   mapWidth, mapHeight);
}

void ColorAdjustment::buildLeftStripPanoMap(cv::Mat& strip, int lens) const {
  buildStripPanoMap(strip, lens, true);
}

void ColorAdjustment::buildRightStripPanoMap(cv::Mat& strip, int lens) const {
  buildStripPanoMap(strip, lens, false);
}

// Fills a strip with panorama pixel positions: rows run along the seam, columns across it. With
// two lenses the turn is 0 for the left strip and -180 degrees for the right one, which cancels
// the opposite signs in `v`. Equal indices in both strips then mean the same direction, so they
// can be compared pixel by pixel.
void ColorAdjustment::buildStripPanoMap(cv::Mat& strip, int lens, bool left) const {
  // Dividing by the length minus one puts the last row exactly on the end angle: 300 / 899 is
  // about 0.334 degrees per row.
  const float delta = (stripEndAngle - stripStartAngle) / static_cast<float>(stripLength - 1);
  // Rows per radian, about 171.7 here. Dividing a column offset by it gives columns nearly the
  // same angular step as rows, so 30 columns reach about 4.8 degrees to either side of the seam.
  const float k = 360 / delta / kTwoPi;
  const auto c = static_cast<float>(stripWidth - 1);
  const auto n = static_cast<float>(lensCount);
  const float half_gap = (180 - 360 / n) * 0.5f;
  const float turn = left ? -(half_gap + lens * 360 / n) : -(lens * 360 / n - half_gap);
  cv::Mat R = cv::Mat::eye(3, 3, CV_32F);
  hqc::RotateAroundZ(turn, Span(R));
  const float* r = R.ptr<float>();
  ParallelRows(stripLength, [&](int d) {
    const double theta = (d * delta + stripStartAngle) * kPi / 180;
    auto* out = strip.ptr<cv::Vec2f>(d);
    for (int i = 0; i < stripWidth; ++i) {
      const float o = left ? (c * 0.5f - i) / k : (i - c * 0.5f) / k;
      const cv::Vec3f v(o, static_cast<float>(left ? -std::sin(theta) : std::sin(theta)),
                        static_cast<float>(std::cos(theta)));
      const cv::Vec3f w(r[0] * v[0] + r[1] * v[1] + r[2] * v[2],
                        r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
                        r[6] * v[0] + r[7] * v[1] + r[8] * v[2]);
      const float norm = std::sqrt(w.dot(w));
      const float lambda =
          std::fmod(kTwoPi - std::atan2(w[1] / norm, w[0] / norm) + 2 * kTwoPi, kTwoPi);
      out[i] = {lambda * static_cast<float>(mapWidth - 1) / kTwoPi,
                static_cast<float>(std::acos(w[2] / norm) * (mapHeight - 1) / kPi)};
    }
  });
}

void ColorAdjustment::fillRimWeightMap(cv::Mat& out) const {
  if (lensCenterX.size() < 2 || lensImageWidths.empty() || frameWidth <= 0 ||
      out.type() != CV_32FC1) {
    return;
  }
  // Frame positions are scaled into the lens image, in whose pixels the circles are measured.
  const float sx = static_cast<float>(lensImageWidths[0]) / static_cast<float>(frameWidth);
  const float sy = static_cast<float>(lensImageHeights[0]) / static_cast<float>(frameHeight);
  const int half = frameWidth / 2;
  ParallelRows(std::min(out.rows, frameHeight), [&](int y) {
    float* row = out.ptr<float>(y);
    for (int x = 0; x < std::min(out.cols, frameWidth); ++x) {
      const int l = x < half ? 0 : 1;
      // x is not shifted for lens 1, so its centre counts from the left edge of the whole image,
      // not of its own half.
      const float rho =
          std::hypot(x * sx - lensCenterX[l], y * sy - lensCenterY[l]) / lensRadius[l];
      // The weight is 1 up to the rim start and grows from there without a jump: at the full
      // radius it is 2^0.3, about 1.23.
      row[x] = rho >= kRimStart ? std::pow(2.0f, (rho - kRimStart) * 1.0f) : 1.0f;
    }
  });
}

void ColorAdjustment::mirrorMapX(cv::Mat& map) const {
  if (map.type() != CV_32FC2) return;
  ParallelRows(std::min(map.rows, mapHeight), [&](int y) {
    auto* row = map.ptr<cv::Vec2f>(y);
    // Lens 0 occupies x from 0 to 0.5 of the side-by-side frame, so this flips it within its own
    // half: 0.1 becomes 0.4.
    for (int x = 0; x < std::min(map.cols, mapWidth); ++x) row[x][0] = 0.5f - row[x][0];
  });
}

void ColorAdjustment::fillSphereMap(cv::Mat& out) const {
  if (out.type() != CV_32FC3 || out.rows < mapHeight || out.cols < mapWidth) return;
  ParallelRows(mapHeight, [&](int y) {
    auto* row = out.ptr<cv::Vec3f>(y);
    // A grid of one row or column lies on its first angle.
    const double theta = mapHeight > 1 ? y * kPi / (mapHeight - 1) : 0.0;
    for (int x = 0; x < mapWidth; ++x) {
      // The angle falls as x grows, from a full turn to 0, so the first and last columns hold the
      // same direction.
      const double phi = 2 * kPi - (mapWidth > 1 ? x * 2 * kPi / (mapWidth - 1) : 0.0);
      row[x] = cv::Vec3f(static_cast<float>(std::cos(phi) * std::sin(theta)),
                         static_cast<float>(std::sin(phi) * std::sin(theta)),
                         static_cast<float>(std::cos(theta)));
    }
  });
}

void ColorAdjustment::calcStripMeanColors(const cv::Mat& A, const cv::Mat& B, double meanA[4],
                                          double meanB[4], int limit) {
  // Cleared first so that every early return leaves zeros, which `Ratio` treats as missing means.
  std::fill(meanA, meanA + 4, 0.0);
  std::fill(meanB, meanB + 4, 0.0);
  if (B.size() != A.size() || B.type() != A.type() || A.depth() != CV_8U) return;
  const int cn = A.channels();
  int count = 0;
  for (int y = 0; y < A.rows; ++y) {
    const uchar* a = A.ptr<uchar>(y);
    const uchar* b = B.ptr<uchar>(y);
    for (int x = 0; x < A.cols; ++x) {
      int d = 0;
      // One strongly differing channel is enough to drop the pixel from both means, which keeps
      // the two averages over the same positions.
      for (int k = 0; k < cn; ++k) d = std::max(d, std::abs(a[x * cn + k] - b[x * cn + k]));
      if (d >= limit) continue;
      // The second bound protects the four-element arrays; the difference above still looks at all
      // channels.
      for (int k = 0; k < cn && k < 4; ++k) {
        meanA[k] += a[x * cn + k];
        meanB[k] += b[x * cn + k];
      }
      ++count;
    }
  }
  if (count == 0) return;
  for (int k = 0; k < 4; ++k) {
    meanA[k] /= count;
    meanB[k] /= count;
  }
}

// Expects one 8-bit channel. `adjust` passes a view of half the L plane, so the scaling lands in
// the plane itself. Results are rounded and capped: 200 * 1.5 gives 255.
void ColorAdjustment::scaleImage(cv::Mat& plane, float factor) {
  ParallelRows(plane.rows, [&](int y) {
    uchar* row = plane.ptr<uchar>(y);
    for (int x = 0; x < plane.cols; ++x) {
      row[x] = cv::saturate_cast<uchar>(std::rint(row[x] * factor));
    }
  });
}

void ColorAdjustment::adjust(cv::Mat& frame) {
  // Only a frame of the size the strips were built for can be measured.
  if (leftStripMap.empty() || rimWeightMap.empty() || frame.type() != CV_8UC3 ||
      frame.cols != frameWidth || frame.rows != frameHeight) {
    return;
  }
  const int64 t0 = cv::getTickCount();
  const int cols = frame.cols;
  const int rows = frame.rows;
  cv::Mat lab;
  cv::cvtColor(frame, lab, cv::COLOR_BGR2Lab);
  std::vector<cv::Mat> planes;
  cv::split(lab, planes);
  cv::Mat& L = planes[0];

  // The type of lens 0 decides for both halves. This step precedes the strip sampling so that the
  // measured means include the rim boost.
  if (BrightensRim(lensTypes[0])) {
    ParallelRows(rows, [&](int y) {
      uchar* l = L.ptr<uchar>(y);
      const float* w = rimWeightMap.ptr<float>(y);
      for (int x = 0; x < cols; ++x) {
        const float v = l[x];
        // The boost fades as the pixel gets brighter, which holds back highlights. With a weight
        // of 1.23, 100 becomes 119 (a factor of 1.19) and 200 becomes 231 (1.15); a weight of 1
        // changes nothing.
        l[x] = cv::saturate_cast<uchar>(std::rint(((1 - v / 600.0f) * (w[x] - 1) + 1) * v));
      }
    });
  }

  const auto strips = [&](const cv::Mat& source, int type, cv::Mat& s0, cv::Mat& s1) {
    s0.create(stripLength, stripWidth, type);
    s1.create(stripLength, stripWidth, type);
    // The remap receives a bare pointer and no row stride, so a frame that is a view into a larger
    // image must be packed first.
    const cv::Mat packed = source.isContinuous() ? source : source.clone();
    const int channels = packed.channels();
    tbb::parallel_invoke(
        [&] {
          hqc::RemapBilinearParallel(packed.data, s1.data, rightStripMap.ptr<float>(), frameWidth,
                                     frameHeight, stripWidth, stripLength, channels, 1);
        },
        [&] {
          hqc::RemapBilinearParallel(packed.data, s0.data, leftStripMap.ptr<float>(), frameWidth,
                                     frameHeight, stripWidth, stripLength, channels, 1);
        });
  };

  cv::Mat s0;
  cv::Mat s1;
  strips(L, CV_8UC1, s0, s1);
  double m0[4];
  double m1[4];
  // A first, rough pass: a limit of 255 drops only pairs that differ by the full range.
  calcStripMeanColors(s0, s1, m0, m1, 255);
  // The second limit follows the overall brightness gap, so that a uniform offset isn't rejected
  // but local mismatches are. Means of 100 and 120 give a limit of 50. If no pair passes, both
  // means are 0 and the factor below is 1.
  const int e = static_cast<int>(std::fabs(m1[0] - m0[0]) + 30);
  calcStripMeanColors(s0, s1, m0, m1, e);
  const int u = cols / 2;
  // Only the darker half is raised, so the factor is never below 1: with means of 100 and 120, the
  // left half is scaled by 1.2.
  if (m1[0] > m0[0]) {
    cv::Mat half = L(cv::Rect(0, 0, u, rows));
    scaleImage(half, Ratio(m1[0], m0[0]));
  } else {
    cv::Mat half = L(cv::Rect(u, 0, cols - u, rows));
    scaleImage(half, Ratio(m0[0], m1[0]));
  }
  cv::merge(planes, lab);
  cv::cvtColor(lab, frame, cv::COLOR_Lab2BGR);

  cv::Mat c0;
  cv::Mat c1;
  // The strips are sampled again from the frame after its brightness is balanced, which is why a
  // fixed limit of 30 can serve here.
  strips(frame, CV_8UC3, c0, c1);
  calcStripMeanColors(c0, c1, m0, m1, 30);
  const bool measured = m0[1] > 0 && m1[1] > 0;
  // Blue and red are compared relative to green, which stays fixed, so remaining brightness
  // differences cancel out. If blue over green is 0.9 for lens 0 and 0.8 for lens 1, lens 1's blue
  // is scaled by 1.125.
  const float f[3] = {measured ? Ratio(m0[0] / m0[1], m1[0] / m1[1]) : 1.0f, 1.0f,
                      measured ? Ratio(m0[2] / m0[1], m1[2] / m1[1]) : 1.0f};
  ParallelRows(rows, [&](int y) {
    // Starts at the first pixel of the right half, three bytes per pixel; lens 0 is the reference
    // and keeps its colours.
    uchar* p = frame.ptr<uchar>(y) + u * 3;
    for (int x = 0; x < cols - u; ++x, p += 3) {
      for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uchar>(std::rint(p[k] * f[k]));
    }
  });
  const int64 t1 = cv::getTickCount();
  // Ticks divided by the tick frequency give seconds.
  LOG(I) << "adjustment time:" << static_cast<double>(t1 - t0) / cv::getTickFrequency();
}

}  // namespace tvq
