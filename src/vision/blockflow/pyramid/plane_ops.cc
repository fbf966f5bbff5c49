/*
 * Copies, pads and fills rectangles in pitched buffers, leaving any bytes between the end of a row
 * and the pitch untouched. Row offsets are formed in intptr_t, so they are not limited to the
 * range of int.
 */
#include "vision/blockflow/pyramid/plane_ops.h"

#include <algorithm>
#include <cstring>

namespace hqc::block_flow {

void CopyPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rowBytes,
               int rows) {
  if (rowBytes <= 0 || rows <= 0) return;
  // With no gaps between rows, or just one row, a single memcpy covers everything.
  if (rows == 1 || (dstPitch == rowBytes && srcPitch == rowBytes)) {
    std::memcpy(dst, src, static_cast<size_t>(rowBytes) * rows);
    return;
  }
  for (int y = 0; y < rows; ++y) {
    std::memcpy(dst + static_cast<intptr_t>(y) * dstPitch,
                src + static_cast<intptr_t>(y) * srcPitch, rowBytes);
  }
}

void PadPlane(uint8_t* start, int pitch, int hPad, int vPad, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const int rowBytes = width + 2 * hPad;
  for (int y = vPad; y < vPad + height; ++y) {
    uint8_t* row = start + static_cast<intptr_t>(y) * pitch;
    // With hPad 2, a row a b c d becomes a a a b c d d d.
    std::memset(row, row[hPad], hPad);
    std::memset(row + hPad + width, row[hPad + width - 1], hPad);
  }
  // The top and bottom rows are copied only after their sides are filled, which gives the corners
  // the nearest corner sample.
  const uint8_t* top = start + static_cast<intptr_t>(vPad) * pitch;
  const uint8_t* bottom = start + static_cast<intptr_t>(vPad + height - 1) * pitch;
  for (int y = 0; y < vPad; ++y) {
    std::memcpy(start + static_cast<intptr_t>(y) * pitch, top, rowBytes);
    std::memcpy(start + static_cast<intptr_t>(vPad + height + y) * pitch, bottom, rowBytes);
  }
}

void FillRect8(uint8_t* buffer, uint8_t value, int rowLength, int rows, int x, int y, int pitch) {
  // A negative length would become a huge size_t in memset.
  if (rowLength <= 0) return;
  for (int r = 0; r < rows; ++r) {
    std::memset(buffer + static_cast<intptr_t>(y + r) * pitch + x, value, rowLength);
  }
}

void FillRect16(uint16_t* buffer, int value, int rowLength, int rows, int x, int y, int pitch) {
  if (rowLength <= 0) return;
  const int samplePitch = pitch / 2;
  for (int r = 0; r < rows; ++r) {
    uint16_t* row = buffer + static_cast<intptr_t>(y + r) * samplePitch + x;
    // The cast keeps the low 16 bits: 70000 is stored as 4464.
    std::fill(row, row + rowLength, static_cast<uint16_t>(value));
  }
}

}  // namespace hqc::block_flow
