/*
 * Checks the size limits first, then paints a code's modules as scaled squares on a white bitmap.
 */
#include "render/object/qr_code_bitmap.h"

#include "base/log.h"

namespace qelrender {

bool QrCodeToGrayBitmap(const qrcodegen::QrCode& code, int32_t scale, int32_t border, int32_t size,
                        std::vector<uint8_t>& pixels, int32_t& outSize) {
  if (scale < 1 || border < 0 || size < 0) {
    LOG(E) << "qrcode bitmap of scale " << scale << ", border " << border << " and size " << size;
    return false;
  }
  // In 64 bits, since a large scale could overflow an int32.
  const int64_t modules = int64_t{code.getSize()} * scale;
  if (modules > kMaxQrBitmapSize) {
    LOG(E) << "qrcode require size: " << modules << ", currently max size: " << kMaxQrBitmapSize;
    return false;
  }
  const int32_t n = static_cast<int32_t>(modules);
  if (size == 0) {
    // Rounding down after adding 65 leaves at least 50 pixels beyond code and borders: 21 modules
    // at scale 4 with border 8 give (16 + 84 + 65) / 16 * 16 = 160.
    const int64_t chosen = (int64_t{2} * border + n + 65) / 16 * 16;
    if (chosen > kMaxQrBitmapSize) {
      LOG(E) << "qrcode require size: " << chosen << ", currently max size: " << kMaxQrBitmapSize;
      return false;
    }
    size = static_cast<int32_t>(chosen);
  } else if (n >= size) {
    LOG(E) << "qrcode require size: " << n << ", currently max size: " << size;
    return false;
  } else if (size > kMaxQrBitmapSize) {
    LOG(E) << "qrcode bitmap size " << size << " above " << kMaxQrBitmapSize;
    return false;
  }
  pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 255);
  // An odd remainder puts its extra light pixel at the right and bottom.
  const int32_t offset = (size - n) / 2;
  for (int32_t i = offset; i < offset + n; ++i) {
    for (int32_t j = offset; j < offset + n; ++j) {
      // getModule takes the column first; the division repeats each module over `scale` pixels.
      if (code.getModule((j - offset) / scale, (i - offset) / scale)) {
        pixels[static_cast<size_t>(i) * static_cast<size_t>(size) + static_cast<size_t>(j)] = 0;
      }
    }
  }
  outSize = size;
  return true;
}

}  // namespace qelrender
