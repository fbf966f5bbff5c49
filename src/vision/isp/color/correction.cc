/*
 * Corrects optical and sensor effects in images: clipped highlights, red and blue raw samples
 * displaced by the lens, purple edges beside bright areas, and radial distortion given as a table.
 * For the raw correction the offset string yields the lens count and type, the type selects a
 * shift record, and the lens images, stacked one above the other, are corrected in turn about
 * their own centres. That step reads neighbours of each sample, so its input and output must not
 * share pixels. An empty offset string or a lens type without a record returns success with the
 * destination unwritten.
 */
#include "vision/isp/color/correction.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "base/log.h"
#include "lens/offset/camera_offset.h"
#include "vision/isp/common/arrays.h"
#include "vision/isp/common/cells.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

// Not √3 and 2√3: the colour axes keep the constants they were calibrated with.
constexpr float kAxis = 1.732058F, kDoubleAxis = 3.464116F;
constexpr double kFillMarkerFloor = 1e-7;

// Rounds in the current floating-point mode, by default halves to even, so 2.5 becomes 2. The
// negated test sends NaN as well as negative values to 0.
uint16_t SaturateRounded(double value) {
  const double rounded = std::nearbyint(value);
  if (!(rounded > 0)) return 0;
  return rounded > 65535 ? 65535 : static_cast<uint16_t>(rounded);
}

void BlendHighlight(const uint16_t* in, uint16_t* out, float clip) {
  const float c0 = in[0], c1 = in[1], c2 = in[2];
  // Only channels 0 and 2 decide; a pixel with channel 1 alone above the clip is copied unchanged.
  if (c2 <= clip && c0 <= clip) {
    std::copy(in, in + 3, out);
    return;
  }
  // The pixel is split into its sum and two colour differences, b and a. The sum is kept, while
  // the differences shrink according to how much colour survives in the clipped copy. With clip
  // 200, (300, 200, 100) has rho = 0.577 and f = 0.821 and becomes (282, 200, 118). When all three
  // channels exceed the clip, rho is 0 and the pixel turns grey at its mean.
  const float k0 = std::min(c0, clip), k1 = std::min(c1, clip), k2 = std::min(c2, clip);
  const float clipped_b = 2 * k0 - k2 - k1, clipped_a = (k2 - k1) * kAxis;
  float b = 2 * c0 - c2 - c1, a = (c2 - c1) * kAxis;
  // For equal channels a and b are both 0 and the ratio would be 0 / 0; such a pixel keeps its
  // grey value.
  if (!(c0 == c1 && c1 == c2)) {
    const float rho = std::sqrt((clipped_b * clipped_b + clipped_a * clipped_a) / (b * b + a * a));
    const float f = 1 - (1 - rho) * (1 - rho);
    a *= f;
    b *= f;
  }
  const float sum = c0 + c1 + c2;
  const double out0 = static_cast<double>(b) / 3 + static_cast<double>(sum) / 3;
  const float m = sum / 3 - b / 6, h = a / kDoubleAxis;
  out[0] = SaturateRounded(out0);
  out[1] = SaturateRounded(m - h);
  out[2] = SaturateRounded(m + h);
}

// Column and row of a colour's sample inside the 2 x 2 cell, each 0 or 1.
struct Position {
  int dx, dy;
};

// Corrects one lens image of h rows starting at row `top`.
void FixLens(const cv::Mat& src, cv::Mat& dst, int top, int h, const CaInfo& info, Position red,
             Position blue) {
  const int w = src.cols;
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  // Pixels per millimetre: a longer side of 6000 pixels on a 24 mm record gives 250.
  const double norm = std::max(w, h) / info.sensor_width;
  const auto sample = [&](int row, int column) -> float {
    return src.ptr<uint16_t>(top + row)[column];
  };
  // Reads one colour at a displaced position, mixing four samples of that same colour. The ratio
  // shift / r has no unit, so it scales pixel distances directly: at r = 10 mm a shift of 0.02 mm
  // makes a sample 2500 columns from the centre read 5 columns further out.
  const auto resample = [&](int row, int col, Position at, double shift, double r) {
    const double t = r > 0 ? shift / r : 0;  // The centre itself does not move.
    float u = static_cast<float>(col + (col - cx) * t);
    float v = static_cast<float>(row + (row - cy) * t);
    u = u < static_cast<float>(at.dx) ? static_cast<float>(at.dx)
                                      : std::min(u, static_cast<float>(w - 1));
    v = v < static_cast<float>(at.dy) ? static_cast<float>(at.dy)
                                      : std::min(v, static_cast<float>(h - 1));
    // Converts to the colour's own grid, which has every second pixel. With dx = 1, u = 6 gives
    // 2.5, halfway between image columns 5 and 7.
    const float qx = (u - static_cast<float>(at.dx)) * 0.5F;
    const float qy = (v - static_cast<float>(at.dy)) * 0.5F;
    const int e = static_cast<int>(qx), d = static_cast<int>(qy);
    const float fx = qx - static_cast<float>(e), fy = qy - static_cast<float>(d);
    // At the right and lower edges the last sample of the colour stands in for the neighbour that
    // would fall outside.
    const int e1 = std::min(w / 2 - 1, e + 1), d1 = std::min(h / 2 - 1, d + 1);
    const auto p = [&](int i, int j) { return sample(at.dy + 2 * i, at.dx + 2 * j); };
    const float value = (1 - fy) * (1 - fx) * p(d, e) + (1 - fy) * fx * p(d, e1) +
                        fy * (1 - fx) * p(d1, e) + fy * fx * p(d1, e1);
    dst.ptr<uint16_t>(top + row)[col] = static_cast<uint16_t>(value);
  };
  // Each step writes only its own two rows and reads only src, so the steps can run in any order.
  ParallelIndices(0, h / 2, [&](int j) {
    const int y = 2 * j;
    for (int x = 0; x < w; x += 2) {
      const double d = std::sqrt((y - cy) * (y - cy) + (x - cx) * (x - cx));
      const double r = d / norm;
      // One radius, taken at the cell's top left pixel, serves both the red and the blue sample.
      const auto [shift_red, shift_blue] = CaShiftAt(info, r);
      // The whole cell is copied first and red and blue are overwritten afterwards; the other two
      // samples thus pass through unchanged. Copying later would undo the correction.
      for (int k = 0; k < 4; ++k) {
        const int row = y + (k >> 1), col = x + (k & 1);
        dst.ptr<uint16_t>(top + row)[col] = src.ptr<uint16_t>(top + row)[col];
      }
      resample(y + red.dy, x + red.dx, red, shift_red, r);
      resample(y + blue.dy, x + blue.dx, blue, shift_blue, r);
    }
  });
}

}  // namespace

std::pair<double, double> CaShiftAt(const CaInfo& info, double radius) {
  const size_t n = CommonPoints(info);
  if (n == 0) return {0, 0};
  // Finds the first grid point beyond the radius, which needs ascending radii. A radius below the
  // first point extends the first segment backwards; a record with a single point gives its values
  // everywhere.
  for (size_t i = 1; i < n; ++i) {
    if (radius < info.radius[i]) {
      const double t = (radius - info.radius[i - 1]) / (info.radius[i] - info.radius[i - 1]);
      return {(1 - t) * info.shift_red[i - 1] + t * info.shift_red[i],
              (1 - t) * info.shift_blue[i - 1] + t * info.shift_blue[i]};
    }
  }
  return {info.shift_red[n - 1], info.shift_blue[n - 1]};
}

namespace color {

// Looks the type up in a list in which several types may share a descriptor, as 58 and 63 do. An
// unlisted type gives 0, which matches no record in CaInfoFromLensType.
uint16_t LensDescriptor(int lens_type) {
  static constexpr struct {
    int lens_type;
    uint16_t descriptor;
  } kDescriptors[] = {
      {13, 0x1020}, {16, 0x0820},  {17, 0x102C}, {19, 0x28A0}, {24, 0x28A8}, {25, 0x2020},
      {27, 0x28AC}, {29, 0x28A4},  {30, 0x4020}, {31, 0x3020}, {32, 0x38A0}, {33, 0x48A0},
      {34, 0x4880}, {35, 0x4900},  {37, 0x4028}, {38, 0x48A4}, {39, 0x48AC}, {40, 0x48A8},
      {41, 0x50A0}, {42, 0x50AC},  {43, 0x50A8}, {44, 0x50A4}, {50, 0x5880}, {51, 0x48AD},
      {52, 0x50AD}, {53, 0x50A9},  {54, 0x50A5}, {55, 0x28AD}, {58, 0x6180}, {59, 0x48AE},
      {62, 0x6120}, {63, 0x6180},  {64, 0x612C}, {68, 0x6080}, {70, 0x71A0}, {71, 0x71A1},
      {74, 0x6180}, {75, 0x6180},  {77, 0x71AC}, {78, 0x71A8}, {79, 0x71A4}, {80, 0x7980},
      {81, 0x8880}, {102, 0x9080},
  };
  for (const auto& entry : kDescriptors) {
    if (entry.lens_type == lens_type) return entry.descriptor;
  }
  return 0;
}

CaInfo CaInfoFromLensType(int lens_type) {
  const uint16_t descriptor = LensDescriptor(lens_type);
  // The descriptor packs family in bits 11 and up, optics in bits 7 to 10 and kind in bits 5 and
  // 6: 0x6180 gives 12, 3 and 0, hence kCaInfo6400x40.
  const int family = descriptor >> 11;
  const int optics = (descriptor >> 7) & 0xF;
  const int kind = (descriptor >> 5) & 0x3;
  // This test must come first: 0x5880 is of family 11 but also has kind 0 and optics 1, and would
  // otherwise get kCaInfo6200x39.
  if (family == 11 || family == 17) return kCaInfo4712x33;
  if (kind == 1 && optics == 1) return kCaInfo4712x24;
  if (kind == 0) {
    if (optics == 1) return kCaInfo6200x39;
    if (optics == 2) return kCaInfo13142x81;
    if (optics == 3) return kCaInfo6400x40;
  }
  LOG(W) << "hqc: no chroma aberration info for this lens type. ";
  return CaInfo{};
}

Status HighlightRecoveryCPU(const cv::Mat& src, cv::Mat& dst, int clip) {
  if (src.type() != CV_16UC3) {
    LOG(V) << "hqc: invalid input";
    return Status(kInvalidParam);
  }
  const cv::Mat source = src;  // Keeps the pixels alive when dst is the source.
  dst.create(source.size(), source.type());
  if (source.rows % 2 != 0 || source.cols % 2 != 0) LOG(V) << "hqc: odd size";
  // Only the low 16 bits of clip count, so it should lie within 0..65535.
  const float level = static_cast<uint16_t>(clip);
  ForEachRow(source.rows, [&](int y) {
    const uint16_t* in = source.ptr<uint16_t>(y);
    uint16_t* out = dst.ptr<uint16_t>(y);
    for (int x = 0; x < 3 * source.cols; x += 3) BlendHighlight(in + x, out + x, level);
  });
  return Status();
}

}  // namespace color

Status HighlightRecovery(cv::InputArray src, cv::OutputArray dst, int clip) {
  // The destination must be a plain cv::Mat, because its reference is handed on to be allocated
  // and filled.
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) {
    LOG(V) << "hqc: only support CPU";
    return Status(kUnsupported);
  }
  const cv::Mat source = src.getMat();
  if (source.empty() || source.type() != CV_16UC3) {
    LOG(V) << "hqc: invalid input";
    return Status(kInvalidParam);
  }
  return color::HighlightRecoveryCPU(source, dst.getMatRef(), clip);
}

Status RawChromaticAberrationFix(cv::InputArray src, cv::OutputArray dst,
                                 const DngImageParams& params) {
  if (params.offset.empty()) {
    LOG(W) << "hqc: no offset string, skip CA";
    return Status();
  }
  // Exposure time and f-number at or below the floor count as missing, and through the negated
  // comparisons so does NaN.
  if (params.iso == 0 || !(static_cast<double>(params.exposureTime) > kFillMarkerFloor) ||
      !(static_cast<double>(params.fNumber) > kFillMarkerFloor)) {
    LOG(V) << "hqc: invalid dng parameters. ";
    return Status(kInvalidParam);
  }
  return RawChromaticAberrationFix(src, dst, params.offset, params.rawType);
}

Status RawChromaticAberrationFix(cv::InputArray src, cv::OutputArray dst, std::string offset,
                                 int raw_type) {
  if (!IsHost(src) || dst.kind() != cv::_InputArray::MAT) return UnsupportedKind();
  CameraOffset camera;
  camera.SetOffset(offset);
  int32_t lenses = 0, lens_type = 0;
  // The type of lens 0 chooses the record for all the lenses.
  if (!camera.GetLensCount(lenses) || lenses < 1 || !camera.GetLensType(lens_type, 0)) {
    LOG(V) << "hqc: the offset has no lens.";
    return Status(kInvalidParam);
  }
  const CaInfo info = color::CaInfoFromLensType(lens_type);
  if (info.radius.empty()) return Status();
  const cv::Mat source = src.getMat();
  const int h = source.rows / lenses;
  // FixLens walks in 2 x 2 cells, so the width and the height of each lens image must be even. An
  // h below 2 also covers an empty input.
  if (source.type() != CV_16UC1 || source.cols % 2 != 0 || h % 2 != 0 || h < 2) {
    LOG(V) << "hqc: input should be CV_16UC1 of whole cells in every lens.";
    return Status(kInvalidParam);
  }
  uint32_t filter = 0;
  if (Status status = GetFilterFromRawType(raw_type, &filter); !status.ok()) {
    LOG(V) << "GetFilterFromRawType(raw_type, &filter_code)"
           << " failed: " << status;
    return status;
  }
  dst.create(source.size(), source.type());
  // create keeps a buffer that already fits, so a destination equal to the input would still share
  // its pixels. The header in `source` keeps the input alive through the release.
  if (dst.getMat().data == source.data) {
    dst.release();  // The correction must read only the input.
    dst.create(source.size(), source.type());
  }
  cv::Mat& target = dst.getMatRef();
  Position red{0, 0}, blue{0, 0};
  for (int i = 0; i < 2; ++i) {
    for (int column = 0; column < 2; ++column) {
      // The filter holds two bits per cell position, row by row from the lowest bits: row 1,
      // column 0 sits at bit 4.
      const int colour = static_cast<int>((filter >> (4 * i + 2 * column)) & 3);
      if (colour == kColorRed) red = {column, i};
      if (colour == kColorBlue) blue = {column, i};
    }
  }
  for (int k = 0; k < lenses; ++k) FixLens(source, target, k * h, h, info, red, blue);
  return Status();
}

Status PurpleFringeFix(cv::Mat& image) {
  if (image.empty() || image.type() != CV_8UC3) return Status(kInvalidParam);
  cv::Mat mask(image.size(), CV_32FC1);
  const float span = 1 - 0.9F;
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    float* out = mask.ptr<float>(y);
    for (int x = 0; x < image.cols; ++x) {
      // The mask follows blue alone: 0 up to 229, about 0.49 at 242 and 1 at 255.
      out[x] = std::clamp((row[3 * x] / 255.0F - 0.9F) / span, 0.0F, 1.0F);
    }
  }
  // Spreads the mask by two pixels, so darker pixels beside bright ones get a weight as well. It
  // is complete before the loop below starts changing the image.
  cv::blur(mask, mask, {5, 5}, cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  ForEachRow(image.rows, [&](int y) {
    uint8_t* row = image.ptr<uint8_t>(y);
    const float* weights = mask.ptr<float>(y);
    for (int x = 0; x < image.cols; ++x) {
      const int a = static_cast<int>(weights[x] * 255);
      uint8_t* pixel = row + 3 * x;
      const int b_value = pixel[0], g_value = pixel[1], r_value = pixel[2];
      if (a == 0 || !(g_value < b_value && g_value < r_value)) continue;
      // Blue loses at most its excess over green and red at most its own, so neither falls below
      // green. With a = 127, blue 200, green 80 and red 150 give b = 120, d = 39 and f about 260,
      // so blue becomes 80 and red 111. With red at 85, d is only 5 and f 33, leaving blue at 167
      // and red at 80.
      const int b = std::min(b_value - g_value, a);
      const int d = std::min(static_cast<int>(static_cast<float>(b) * 0.33F), r_value - g_value);
      const int f = static_cast<int>(static_cast<float>(d) / 0.15F);
      pixel[0] = static_cast<uint8_t>(b_value - std::min(f, b));
      pixel[2] = static_cast<uint8_t>(r_value - d);
    }
  });
  return Status();
}

Status RadialRemap(cv::Mat& image, const std::vector<double>& displacement,
                   const std::vector<double>& radius) {
  if (image.empty() || displacement.empty() || displacement.size() != radius.size()) {
    LOG(V) << "hqc: radial tables should be of one non-zero length";
    return Status(kInvalidParam);
  }
  cv::Mat map(image.size(), CV_32FC2);
  const double cx = (image.cols - 1) * 0.5, cy = (image.rows - 1) * 0.5;
  ForEachRow(image.rows, [&](int y) {
    cv::Vec2f* row = map.ptr<cv::Vec2f>(y);
    for (int x = 0; x < image.cols; ++x) {
      const double g = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
      double shift;
      // Besides holding the last value outside the table, this guarantees that the search below
      // stops inside it. Radii are in pixels and must ascend.
      if (g >= radius.back()) {
        shift = displacement.back();
      } else {
        size_t j = 0;
        while (radius[j] < g) ++j;
        // Here radius[j - 1] < g <= radius[j], so the divisor is positive even if the table
        // repeats a radius. For radii {0, 100} and displacements {0, 4}, g = 50 gives a shift of
        // 2. Up to the first radius the first displacement holds.
        shift = j == 0 ? displacement[0]
                       : displacement[j - 1] + (g - radius[j - 1]) / (radius[j] - radius[j - 1]) *
                                                   (displacement[j] - displacement[j - 1]);
      }
      const double t = g > 0 ? shift / g : 0;  // The centre itself does not move.
      // The map names the source position, so a positive displacement reads further out and draws
      // the picture towards the centre.
      row[x] = {static_cast<float>(x + t * (x - cx)), static_cast<float>(y + t * (y - cy))};
    }
  });
  // remap cannot work in place, so it reads from a copy.
  const cv::Mat before = image.clone();
  cv::remap(before, image, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101,
            cv::Scalar());
  return Status();
}

}  // namespace hqc::isp
