/*
 * Moves each lens's centre and scales its pixel measures to follow a centred crop of the picture.
 * The public functions build a Crop and a shift per lens, and ApplyCrop does the work inside
 * Rewrite. It splits a pair so that each lens is described in its own half, sends the lenses
 * through CropLens, and joins the halves at their new size. When a step refuses, the partly edited
 * calibration is dropped and the input copied.
 */
#include "lens/convert/crop.h"

#include <algorithm>

#include "lens/convert/calibration.h"
#include "lens/offset/camera_offset.h"

namespace tvq::OffsetConvert {
namespace {

struct Size {
  int width;
  int height;
};

struct Crop {
  Size source;
  Size window;
  Size destination;
};

using Shifts = std::array<cv::Point2f, hqc::CameraOffset::kMaxLenses>;

enum class PairLayout { kDetect, kSideBySide };

bool SameAspect(Size a, Size b) {
  // Cross products in 64 bits compare exactly and cannot overflow: 4000 x 3000 and 3840 x 2880
  // match, as both products are 11520000.
  return int64_t{a.width} * b.height == int64_t{b.width} * a.height;
}

float Ratio(int a, int b) { return static_cast<float>(a) / static_cast<float>(b); }

// Halving as a float keeps the half pixel of an odd difference: 5 gives 2.5.
float HalfDifference(int a, int b) { return static_cast<float>(int64_t{a} - b) * 0.5f; }

bool CropLens(Lens& lens, const Crop& crop, cv::Point2f shift) {
  if (!SameAspect(crop.source, {lens.width, lens.height})) return false;
  lens.Scale(Ratio(crop.source.width, lens.width));
  // The shift is in pixels of the source size, so the last scaling applies to it too. In sensor
  // mode 6, cx 1000 in a picture 2000 wide becomes 2000, loses 80 - 4 to give 1924, and ends near
  // 1603.3 after the factor 3200 / 3840.
  lens.cx -= HalfDifference(crop.source.width, crop.window.width) - shift.x;
  lens.cy -= HalfDifference(crop.source.height, crop.window.height) - shift.y;
  lens.Scale(Ratio(crop.destination.width, crop.window.width));
  lens.width = crop.destination.width;
  lens.height = crop.destination.height;
  return true;
}

// The direction in which the second lens of a pair follows the first.
struct PairAxis {
  int Lens::*size;
  float Lens::*center;
};

PairAxis SplitPair(Calibration& pair, PairLayout layout) {
  const Lens& first = pair.lenses[0];
  const int extent =
      layout == PairLayout::kDetect ? std::max(first.width, first.height) : first.width;
  // Taken before the sizes are halved, as `first` refers into the pair. With kDetect, a second
  // lens at cx 2880 in a 3840 x 1920 picture lies beyond the seam at 1920, so the pair is side by
  // side; at cx 960 in a 1920 x 3840 picture it does not, and the pair counts as stacked.
  const auto seam = static_cast<float>(extent / 2);
  const bool side_by_side = layout == PairLayout::kSideBySide || pair.lenses[1].cx > seam;
  const PairAxis axis =
      side_by_side ? PairAxis{&Lens::width, &Lens::cx} : PairAxis{&Lens::height, &Lens::cy};
  for (Lens& lens : pair.lenses) lens.*axis.size /= 2;
  pair.lenses[1].*axis.center -= seam;
  return axis;
}

void JoinPair(Calibration& pair, PairAxis axis) {
  // The size is now that of a cropped half, so the second lens moves to the new seam, not back to
  // the one SplitPair took off.
  pair.lenses[1].*axis.center += static_cast<float>(pair.lenses[0].*axis.size);
  for (Lens& lens : pair.lenses) lens.*axis.size = offset_text::Doubled(lens.*axis.size);
}

void ApplyCrop(const std::string& in, std::string& out, const Crop& crop, const Shifts& shifts,
               PairLayout layout) {
  Rewrite(in, out, [&](Calibration& calibration) {
    // An empty picture has every aspect, and would scale the lenses to nothing.
    for (const Size size : {crop.source, crop.window, crop.destination}) {
      if (size.width <= 0 || size.height <= 0) return false;
    }
    if (!SameAspect(crop.window, crop.destination)) return false;
    // The empty axis for other lens counts is never used, as JoinPair runs under the same test.
    const PairAxis axis = calibration.IsPair() ? SplitPair(calibration, layout) : PairAxis();
    for (size_t i = 0; i < calibration.lenses.size(); ++i) {
      if (!CropLens(calibration.lenses[i], crop, shifts[i])) return false;
    }
    if (calibration.IsPair()) JoinPair(calibration, axis);
    return true;
  });
}

struct SensorMode {
  Crop crop;
  float ring_shift_x = 0;  // For the six lenses of a ring, with alternating sign.
  float shift_y = 0;
};

constexpr int kRingLenses = 6;

// A row's position is its kind, so the order is fixed.
constexpr SensorMode kSensorModes[] = {
    {{{4000, 3000}, {3840, 2880}, {3840, 2880}}, 4},
    {{{3840, 2880}, {4000, 3000}, {4000, 3000}}, -4},
    {{{4000, 3000}, {3840, 2160}, {3840, 2160}}, 4},
    {{{3840, 2160}, {4000, 3000}, {4000, 3000}}, -4},
    {{{4000, 3000}, {3840, 1920}, {3840, 1920}}, 4},
    {{{3840, 1920}, {4000, 3000}, {4000, 3000}}, -4},
    {{{4000, 3000}, {3840, 2880}, {3200, 2400}}, 4},
    {{{3840, 2880}, {4000, 3000}, {4000, 3000}}, -4},
    {{{4000, 3000}, {3840, 2880}, {1920, 1440}}, 4},
    {{{3840, 2880}, {4000, 3000}, {4000, 3000}}, -4},
    {{{5280, 3956}, {5280, 2972}, {5280, 2972}}},
    {{{5280, 3956}, {5024, 3380}, {5024, 3380}}},
    {{{5280, 3956}, {5280, 3940}, {5280, 3940}}, 0, -4},
    {{{5280, 3956}, {5280, 2972}, {5280, 2972}}, 0, -4},
    {{{5280, 3956}, {5248, 2972}, {5248, 2972}}},
    {{{5280, 3956}, {5248, 2970}, {5248, 2970}}},
    {{{5280, 3956}, {5248, 3950}, {5248, 3950}}},
};

}  // namespace

void CropOffset(const std::string& in, std::string& out, int src_width, int src_height,
                int crop_width, int crop_height, int dst_width, int dst_height, float shift_x,
                float shift_y) {
  Shifts shifts;
  shifts.fill({shift_x, shift_y});
  ApplyCrop(in, out, {{src_width, src_height}, {crop_width, crop_height}, {dst_width, dst_height}},
            shifts, PairLayout::kDetect);
}

void CropOffsetWithLensShifts(const std::string& in, std::string& out, int src_width,
                              int src_height, int crop_width, int crop_height, int dst_width,
                              int dst_height, std::vector<float> shifts_x,
                              std::vector<float> shifts_y) {
  Shifts shifts;
  // Pads a short list with zeros and cuts a long one, which is why the lists are taken by value.
  shifts_x.resize(shifts.size());
  shifts_y.resize(shifts.size());
  for (size_t i = 0; i < shifts.size(); ++i) shifts[i] = {shifts_x[i], shifts_y[i]};
  ApplyCrop(in, out, {{src_width, src_height}, {crop_width, crop_height}, {dst_width, dst_height}},
            shifts, PairLayout::kSideBySide);
}

void ConvertSensorModeOffset(const std::string& in, std::string& out, int kind) {
  if (kind < 0 || kind >= std::ssize(kSensorModes)) {
    out = in;
    return;
  }
  const SensorMode& mode = kSensorModes[kind];
  Shifts shifts;
  shifts.fill({0, mode.shift_y});
  for (int i = 0; i < kRingLenses; ++i)
    shifts[i].x = i % 2 ? -mode.ring_shift_x : mode.ring_shift_x;
  // Where a mode shifts, a pair is taken to be side by side; only the unshifted modes detect the
  // layout.
  const bool shifted = mode.ring_shift_x != 0 || mode.shift_y != 0;
  ApplyCrop(in, out, mode.crop, shifts, shifted ? PairLayout::kSideBySide : PairLayout::kDetect);
}

}  // namespace tvq::OffsetConvert
