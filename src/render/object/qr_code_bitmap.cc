#include "render/object/qr_code_bitmap.h"

#include "base/log.h"

namespace qelrender {

bool QrCodeToGrayBitmap(const qrcodegen::QrCode& code, int32_t scale, int32_t border, int32_t size,
                        std::vector<uint8_t>& pixels, int32_t& outSize) {
  const int32_t n = code.getSize() * scale;
  if (size == 0) {
    size = (2 * border + n + 65) / 16 * 16;
  } else if (n >= size) {
    LOG(E) << "qrcode require size: " << n << ", currently max size: " << size;
    return false;
  }
  pixels.assign(static_cast<size_t>(size) * static_cast<size_t>(size), 255);
  const int32_t offset = (size - n) / 2;
  for (int32_t i = offset; i < offset + n; ++i) {
    for (int32_t j = offset; j < offset + n; ++j) {
      if (code.getModule((j - offset) / scale, (i - offset) / scale)) {
        pixels[static_cast<size_t>(i) * static_cast<size_t>(size) + static_cast<size_t>(j)] = 0;
      }
    }
  }
  outSize = size;
  return true;
}

}  // namespace qelrender
