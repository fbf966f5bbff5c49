/*
 * Edits the first two lenses of a parsed calibration so that their centres and picture sizes suit
 * another arrangement of the frame. The hqc functions go through `EditFirstTwo`, which demands two
 * lenses because the edits index them unchecked; `ConvertDualLensLayout` goes through `Rewrite`.
 * The shifts are computed from the picture size, so whether the size changes before or after a
 * shift is part of each formula.
 */
#include "lens/convert/frame_layout.h"

#include <span>
#include <tuple>

namespace tvq::OffsetConvert {
namespace {

using offset_text::Doubled;

std::span<Lens> FirstTwo(Calibration& calibration) {
  return std::span(calibration.lenses).first(2);
}

// What halving the height to `half_height` adds to a centre's row.
float HalvingShift(const Calibration& calibration, int half_height) {
  // 24 rows for each 1152 columns, so a width of 1536 gives a margin of 32. At a halved height of
  // 768 the shift is 32 + 0.5 - 768 = -735.5.
  constexpr int64_t kMarginRows = 24;
  constexpr float kPerWidth = 1152;
  const float margin = static_cast<float>(kMarginRows * calibration.lenses[0].width) / kPerWidth;
  return margin + 0.5f - static_cast<float>(half_height);
}

void StackSizes(Calibration& calibration) {
  for (Lens& lens : FirstTwo(calibration)) {
    lens.width /= 2;
    lens.height = Doubled(lens.height);
  }
}

void UnstackSizes(Calibration& calibration) {
  for (Lens& lens : FirstTwo(calibration)) {
    lens.width = Doubled(lens.width);
    lens.height /= 2;
  }
}

void EditFirstTwo(const std::string& in, std::string& out, void (*edit)(Calibration&)) {
  Calibration calibration(in);
  if (calibration.lenses.size() < 2) return;
  edit(calibration);
  std::ignore = calibration.Format(out);
}

}  // namespace

void HalveHeight(Calibration& calibration) {
  for (Lens& lens : FirstTwo(calibration)) {
    lens.height /= 2;
    lens.cy += HalvingShift(calibration, lens.height);
  }
}

void DoubleHeight(Calibration& calibration) {
  for (Lens& lens : FirstTwo(calibration)) {
    // The height must still be the halved one here, as it was when `HalveHeight` added this shift.
    lens.cy -= HalvingShift(calibration, lens.height);
    lens.height = Doubled(lens.height);
  }
}

void SideBySideToStacked(Calibration& calibration) {
  Lens& second = calibration.lenses[1];
  // Needs the sizes from before `StackSizes`. In a 6080x3040 picture a centre at (4560, 1520) goes
  // to (1520, 4560), and the picture becomes 3040x6080.
  second.cx -= static_cast<float>(second.width) * 0.5f;
  second.cy += static_cast<float>(second.height);
  StackSizes(calibration);
}

void StackedToSideBySide(Calibration& calibration) {
  UnstackSizes(calibration);
  Lens& second = calibration.lenses[1];
  second.cx += static_cast<float>(second.width) * 0.5f;
  second.cy -= static_cast<float>(second.height);
}

void ConvertDualLensLayout(const std::string& in, std::string& out, int layout) {
  Rewrite(in, out, [layout](Calibration& calibration) {
    if (!calibration.IsPair()) return false;
    // Unlike the unguarded edits, this goes by whole pixels of lens 0's picture.
    const int width = calibration.lenses[0].width;
    const int height = calibration.lenses[0].height;
    Lens& second = calibration.lenses[1];
    if (layout == kStacked) {
      // A square picture passes this test and the opposite one below, so it can be rearranged
      // either way.
      if (height > width) return false;
      second.cx -= static_cast<float>(width / 2);
      second.cy += static_cast<float>(height);
      StackSizes(calibration);
    } else if (layout == kSideBySide) {
      if (width > height) return false;
      // The stacked width is already half of the side-by-side one, hence no division here.
      second.cx += static_cast<float>(width);
      second.cy -= static_cast<float>(height / 2);
      UnstackSizes(calibration);
    }
    return true;
  });
}

}  // namespace tvq::OffsetConvert

namespace hqc {

namespace convert = tvq::OffsetConvert;

void HalveOffsetHeight(const std::string& in, std::string& out) {
  convert::EditFirstTwo(in, out, convert::HalveHeight);
}

void DoubleOffsetHeight(const std::string& in, std::string& out) {
  convert::EditFirstTwo(in, out, convert::DoubleHeight);
}

void SideBySideToTopBottomOffset(const std::string& in, std::string& out) {
  convert::EditFirstTwo(in, out, convert::SideBySideToStacked);
}

void TopBottomToSideBySideOffset(const std::string& in, std::string& out) {
  convert::EditFirstTwo(in, out, convert::StackedToSideBySide);
}

}  // namespace hqc
