// QR codes as square grey bitmaps, for the debug overlay that shows a frame's time.
#pragma once

#include <cstdint>
#include <vector>

#include "qrcodegen.hpp"

namespace qelrender {

// Draws `code` with `scale` pixels per module, centred in a square of `size` pixels (0: a multiple
// of 16 that leaves at least `border` light pixels around it). Rows run top to bottom; dark
// modules are 0 and everything else 255. False, with an error line and nothing changed, when the
// code does not fit a given size, for a scale below 1, a negative border or size, and for a square
// above kMaxQrBitmapSize pixels a side.
inline constexpr int32_t kMaxQrBitmapSize = 16384;
bool QrCodeToGrayBitmap(const qrcodegen::QrCode& code, int32_t scale, int32_t border, int32_t size,
                        std::vector<uint8_t>& pixels, int32_t& outSize);

}  // namespace qelrender
