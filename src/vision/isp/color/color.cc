/*
 * Derives a camera-to-sRGB matrix from a calibration profile and a camera neutral, applies it to
 * 16-bit images, and adjusts the saturation of 8-bit ones. The neutral leads to a white-point
 * chromaticity, that to a temperature, and that to a blend of the two calibrations, which is
 * joined with the sRGB primaries, normalised and inverted. White point and blend depend on each
 * other, so they are found by iteration. Profiles are ordered red, green, blue and pixels blue,
 * green, red; the order changes once, in the last step of the matrix derivation.
 */
#include "vision/isp/color/color.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "vision/isp/color/color_tables.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/row_kernels.h"

namespace hqc::isp {
namespace {

using Matrix = float[9];

constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr int kMaxWhitePointIterations = 30;

bool IsIdentity(const float m[9]) {
  for (int i = 0; i < 9; ++i) {
    // Written as a negated equality, so a NaN entry counts as a difference.
    if (!(m[i] == kIdentity[i])) return false;
  }
  return true;
}

void Copy(const float from[9], float to[9]) { std::copy(from, from + 9, to); }

// The result must not overlap a or b, which are still being read while it is written.
void Multiply(const float a[9], const float b[9], float result[9]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      result[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
    }
  }
}

// Makes each row sum to 1, so that (1, 1, 1) maps to itself; a row sum must not be 0.
void NormaliseRows(float m[9]) {
  for (int r = 0; r < 3; ++r) {
    const float sum = m[3 * r] + m[3 * r + 1] + m[3 * r + 2];
    for (int c = 0; c < 3; ++c) m[3 * r + c] /= sum;
  }
}

// The adjugate over the determinant; the zero matrix for a determinant of exactly 0.
void Invert(const float m[9], float result[9]) {
  const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
              i = m[8];
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  if (det == 0) {
    std::fill(result, result + 9, 0.0F);
    return;
  }
  const float adjugate[9] = {e * i - f * h, c * h - b * i, b * f - c * e,
                             f * g - d * i, a * i - c * g, c * d - a * f,
                             d * h - e * g, b * g - a * h, a * e - b * d};
  for (int k = 0; k < 9; ++k) result[k] = adjugate[k] / det;
}

// The chromaticity of a neutral under one XYZ-to-camera matrix.
std::pair<float, float> NeutralToXy(const float neutral[3], const float xyz_to_camera[9]) {
  float w[9];
  Invert(xyz_to_camera, w);
  // After this a neutral of (1, 1, 1) gives x = y = 1/3, whatever the scale of the matrix rows.
  NormaliseRows(w);
  float xyz[3];
  for (int r = 0; r < 3; ++r) {
    xyz[r] = w[3 * r] * neutral[0] + w[3 * r + 1] * neutral[1] + w[3 * r + 2] * neutral[2];
  }
  const float sum = xyz[0] + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum};
}

// The weight of the first calibration at temperature t; the first alone when the two cannot be
// told apart on the inverse-temperature axis.
float FirstWeight(float t, float t1, float t2) {
  const float span = 1 / t1 - 1 / t2;
  // A temperature of 0, the mark of an unknown illuminant, ends here, as do equal temperatures,
  // whose span is 0.
  if (t1 <= 0 || t2 <= 0 || !(span != 0) || !std::isfinite(span)) return 1;
  // For t1 = 3000, t2 = 6000 and t = 4000 this is (1/12000) / (1/6000) = 0.5. Outside the two
  // temperatures the weight leaves 0..1.
  return (1 / t - 1 / t2) / span;
}

void Blend(const float m1[9], const float m2[9], float w, float result[9]) {
  for (int k = 0; k < 9; ++k) result[k] = w * m1[k] + (1 - w) * m2[k];
}

}  // namespace

ColorProfile GetColorProfile() {
  LOG(V) << "not implemented yet.";
  return ColorProfile{};
}

Status Saturation(cv::Mat& image, int level) {
  if (image.empty() || image.type() != CV_8UC3) return Status(kInvalidParam);
  if (level == 0) return Status();
  const int strength = level > 100 ? 128 : level < -100 ? -128 : static_cast<int>(level * 1.28);
  uint8_t saturation_weight[128], luma_weight[256];
  for (int i = 0; i < 128; ++i) {
    // The weight peaks at 32 for middling saturation and drops to 10 for pale or already vivid
    // pixels. With the luma weight of at most 16 and a strength of at most 128 the product reaches
    // 65536, which is a gain of 1 after the shift by 16.
    saturation_weight[i] = i < 10 ? 10 : i < 32 ? i : i < 50 ? 32 : i < 72 ? 82 - i : 10;
  }
  for (int i = 0; i < 256; ++i) {
    luma_weight[i] = i < 16 ? i : i < 184 ? 16 : i < 216 ? (216 - i) / 2 : 0;
  }
  ForEachRow(image.rows, [&](int y) {
    uint8_t* pixel = image.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x, pixel += 3) {
      const int b = pixel[0], g = pixel[1], r = pixel[2];
      const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
      const int luma = (b + 2 * g + r) >> 2;
      // The + 1 avoids dividing by 0 for black and keeps s at 126 or less, inside the table.
      const int s = (mx - mn) * 127 / (mx + 1);
      const int w = saturation_weight[s] * luma_weight[luma == 0 ? 1 : luma] * strength;
      if (w <= 0) continue;
      for (int c = 0; c < 3; ++c) {
        if (pixel[c] == mx) continue;
        // The largest channel stays and the others move away from it. For (100, 150, 200) at level
        // 100, s is 63 and w is 19 * 16 * 128 = 38912, which gives (41, 121, 200).
        const int value = pixel[c] - (((mx - pixel[c]) * w) >> 16);
        pixel[c] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
  });
  return Status();
}

namespace color {

std::pair<float, float> TemperatureToCIExy(float temperature) {
  constexpr std::pair<float, float> kFallback{0.34F, 0.35F};
  // The negated comparison sends NaN to the fallback too.
  if (temperature < 1667 || !(temperature <= 25000)) {
    LOG(W) << "hqc:: incorrect color temperature!";
    return kFallback;
  }
  const double t = temperature;
  const double x =
      t <= 4000 ? -0.2661239e9 / (t * t * t) - 0.2343589e6 / (t * t) + 0.8776956e3 / t + 0.179910
                : -3.0258469e9 / (t * t * t) + 2.1070379e6 / (t * t) + 0.2226347e3 / t + 0.240390;
  // y is computed from x as rounded to float, so it belongs to the very x that is returned.
  const double xf = static_cast<float>(x);
  double y;
  if (t <= 2222) {
    y = -1.1063814 * xf * xf * xf - 1.34811020 * xf * xf + 2.18555832 * xf - 0.20219683;
  } else if (t <= 4000) {
    y = -0.9549476 * xf * xf * xf - 1.37418593 * xf * xf + 2.09137015 * xf - 0.16748867;
  } else {
    y = 3.081758 * xf * xf * xf - 5.8733867 * xf * xf + 3.75112997 * xf - 0.37001483;
  }
  return {static_cast<float>(xf), static_cast<float>(y)};
}

float CIExyToTemperature(float x, float y) {
  // For (0.3127, 0.3290) n is about -0.154 and the temperature about 6500.
  const double n = (static_cast<double>(x) - 0.3366) / (static_cast<double>(y) - 0.1735 + 1e-7);
  const double t = 6253.80338 * std::exp(-n / 0.92159) - 949.86315 +
                   28.70599 * std::exp(-n / 0.20039) + 0.00004 * std::exp(-n / 0.07125);
  return static_cast<float>(t);
}

float IlluminantToTemperature(uint32_t light_source) {
  switch (light_source) {
    case 1:
    case 4:
    case 9:
    case 18:
    case 20:
      return 5500;
    case 2:
    case 14:
      return 4150;
    case 3:
    case 17:
      return 2850;
    case 10:
    case 19:
    case 21:
      return 6500;
    case 11:
    case 22:
      return 7500;
    case 12:
      return 6400;
    case 13:
      return 5050;
    case 15:
      return 3525;
    case 16:
      return 2925;
    case 23:
      return 5000;
    case 24:
      return 3200;
    default:
      return 0;
  }
}

float NeutralToTemperature(const float neutral[3], const float xyz_to_camera[9]) {
  const auto [x, y] = NeutralToXy(neutral, xyz_to_camera);
  return CIExyToTemperature(x, y);
}

float NeutralToTemperature(const float neutral[3], float t1, float t2, const float matrix1[9],
                           const float matrix2[9]) {
  // The starting point lies at about 5200 K; each round turns the chromaticity into a temperature,
  // blends the matrices for it and derives the next chromaticity from the neutral.
  float x = 0.34F, y = 0.35F;
  for (int iteration = 0;; ++iteration) {
    const float t = CIExyToTemperature(x, y);
    float m[9];
    Blend(matrix1, matrix2, FirstWeight(t, t1, t2), m);
    const auto [nx, ny] = NeutralToXy(neutral, m);
    if (std::fabs(nx - x) + std::fabs(ny - y) < 1e-7F) {
      x = nx;
      y = ny;
      break;
    }
    // When the rounds run out, the mean of the last two points is taken, so a sequence swinging
    // between two values ends between them.
    if (iteration + 1 >= kMaxWhitePointIterations) {
      x = (x + nx) / 2;
      y = (y + ny) / 2;
      break;
    }
    x = nx;
    y = ny;
  }
  return CIExyToTemperature(x, y);
}

void CameraToSrgbMatrix(const ColorProfile& profile, const float neutral[3], float result[9]) {
  if (!profile.valid) {
    Copy(kIdentity, result);
    return;
  }
  float m[9];
  if (!profile.dualIlluminant) {
    Copy(profile.colorMatrix1, m);
  } else {
    const float t1 = IlluminantToTemperature(profile.calibrationIlluminant1);
    const float t2 = IlluminantToTemperature(profile.calibrationIlluminant2);
    const float t =
        NeutralToTemperature(neutral, t1, t2, profile.colorMatrix1, profile.colorMatrix2);
    // Beyond the two calibration temperatures the nearer matrix is used unblended, which avoids
    // extrapolation; this relies on t1 being the lower of the two.
    if (FirstWeight(t, t1, t2) == 1 || t <= t1) {
      Copy(profile.colorMatrix1, m);
    } else if (t >= t2) {
      Copy(profile.colorMatrix2, m);
    } else {
      Blend(profile.colorMatrix1, profile.colorMatrix2, FirstWeight(t, t1, t2), m);
    }
  }
  float p[9];
  Multiply(m, kSrgbToXyzD65, p);
  // p takes linear sRGB to camera colour. With its rows summing to 1, white maps to white, and the
  // inverse keeps that property.
  NormaliseRows(p);
  if (IsIdentity(p)) {
    Copy(kIdentity, result);
    return;
  }
  float r[9];
  Invert(p, r);
  // Reading the entries backwards reverses rows and columns together: r[1], green's share in red,
  // lands at index 7, the red row and green column of the blue-first order.
  for (int k = 0; k < 9; ++k) result[k] = r[8 - k];
}

Status ConvertCameraRGB2SRGB(cv::Mat& image, int max_value, const float matrix[9]) {
  if (image.empty() || image.type() != CV_16UC3) {
    LOG(V) << "hqc: input should be CV_16UC3";
    return Status(kInvalidParam);
  }
  // An identity matrix leaves the image untouched, so no capping at max_value takes place either.
  if (IsIdentity(matrix)) return Status();
  const auto cap = static_cast<uint16_t>(max_value);
  float m[9];
  Copy(matrix, m);
  const auto transform_row = ActiveRowKernels().transform_row;
  ForEachRow(image.rows, [&](int y) { transform_row(image.ptr<uint16_t>(y), image.cols, m, cap); });
  return Status();
}

Status ConvertCameraRGB2SRGB(cv::Mat& image, int max_value, const ColorProfile& profile,
                             const float neutral[3]) {
  float matrix[9];
  CameraToSrgbMatrix(profile, neutral, matrix);
  return ConvertCameraRGB2SRGB(image, max_value, matrix);
}

}  // namespace color
}  // namespace hqc::isp
