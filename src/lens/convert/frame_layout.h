// How the two circles of a lens pair are arranged in their picture.
#pragma once

#include <string>

#include "lens/convert/calibration.h"

namespace hqc {

// These change lenses 0 and 1. With fewer, or an unreadable text, the output is untouched.

// To the lower half of the picture, moved down by a 48th of its width; and back.
void HalveOffsetHeight(const std::string& in, std::string& out);
void DoubleOffsetHeight(const std::string& in, std::string& out);

void SideBySideToTopBottomOffset(const std::string& in, std::string& out);
void TopBottomToSideBySideOffset(const std::string& in, std::string& out);

}  // namespace hqc

namespace tvq::OffsetConvert {

enum DualLensLayout : int { kSideBySide = 1, kStacked = 2 };

// Rearranges a pair. Copies any other input, and a pair whose picture has that shape already.
void ConvertDualLensLayout(const std::string& in, std::string& out, int layout);

// The edits behind the functions above, for two lenses or more.
void HalveHeight(Calibration& calibration);
void DoubleHeight(Calibration& calibration);
void SideBySideToStacked(Calibration& calibration);
void StackedToSideBySide(Calibration& calibration);

}  // namespace tvq::OffsetConvert
