// The calls of a ProRes encoder kit, over FFmpeg's encoder. It makes ProRes 422 from 8-bit UYVY.
// An encoder belongs to one thread at a time. Results are 0 or a negative code.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::prores {

// Four-character codes, first character in the highest byte.
inline constexpr uint32_t kProres422 = 0x6170636E;  // 'apcn'
inline constexpr uint32_t kUyvy = 0x32767579;       // '2vuy'

// Codes for the header of every frame, each below 256.
enum class Property : uint32_t {
  kFrameRate = 0x66667073,               // 'ffps', below 16
  kColorPrimaries = 0x66636F6C,          // 'fcol'
  kTransferCharacteristic = 0x66786672,  // 'fxfr'
  kMatrixCoefficients = 0x666D6174,      // 'fmat'
};

// `pixels` is the top row of the picture; a negative `row_bytes` lays the rows below it at lower
// addresses (a bottom-up picture), so that `pixels` then points into the last row in memory.
struct ProresEncodeSource {
  const uint8_t* pixels;
  int32_t row_bytes;
  uint32_t pixel_format;
  int32_t width;
  int32_t height;
};

struct PREncoder;

void PRCloseEncoder(PREncoder* encoder);

struct EncoderCloser {
  void operator()(PREncoder* encoder) const { PRCloseEncoder(encoder); }
};
using EncoderPtr = std::unique_ptr<PREncoder, EncoderCloser>;

// Null when FFmpeg lacks the encoder. It uses every processor core.
EncoderPtr PROpenEncoder();

// Unset, the frame rate is unknown (0) and the colours are unspecified (2). A value past its range,
// or a code of no property, changes nothing.
void PRSetEncoderProperty(PREncoder* encoder, Property property, uint32_t value);

// The most bytes that a frame can take; 0 for a type or a size that cannot be encoded.
int PRGetCompressedFrameSize(uint32_t codec_type, int width, int height);

// AVERROR(EINVAL) for a source whose rows are shorter than its width, or without somewhere to
// write.
[[nodiscard]] int PREncodeFrame(PREncoder* encoder, uint32_t codec_type,
                                const ProresEncodeSource& source, uint8_t* destination,
                                int capacity, int* encoded_size);

}  // namespace platform::prores
