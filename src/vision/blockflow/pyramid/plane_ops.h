// Whole-plane helpers on pitched 8- and 16-bit buffers. Pitches are in bytes.
#pragma once

#include <cstdint>

namespace hqc::block_flow {

// Copies `rows` rows of `rowBytes` bytes; nothing when either is 0.
void CopyPlane(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch, int rowBytes,
               int rows);

// Fills the padding around the width x height visible area, which starts hPad columns and vPad rows
// into `start`, with the nearest visible sample.
void PadPlane(uint8_t* start, int pitch, int hPad, int vPad, int width, int height);

// Sets `rows` rows of `rowLength` samples, from column x of row y, to `value`.
void FillRect8(uint8_t* buffer, uint8_t value, int rowLength, int rows, int x, int y, int pitch);
// The same for 16-bit samples: x counts samples, the pitch is in bytes, and the value is
// truncated to 16 bits.
void FillRect16(uint16_t* buffer, int value, int rowLength, int rows, int x, int y, int pitch);

}  // namespace hqc::block_flow
