/*
 * Steps through the opening fields of a VUI, keeping the range and colour codes, and leaves `bits`
 * just behind the chroma location for the caller to continue.
 */
#include "media/ffmpeg/h26x/sps.h"

#include "media/ffmpeg/h26x/bit_reader.h"

namespace tvq {

void ReadVideoSignal(BitReader& bits, VideoSignal& signal) {
  constexpr uint32_t kExtendedAspectRatio = 255;
  // The value 255 announces an explicit width and height of 16 bits each. Without the flag the 8
  // bits are absent and must not be read.
  if (bits.Flag() && bits.Bits(8) == kExtendedAspectRatio) bits.Skip(16 + 16);
  if (bits.Flag()) bits.Skip(1);  // overscan_appropriate_flag
  if (bits.Flag()) {              // video_signal_type_present_flag
    bits.Skip(3);                 // video_format
    signal.video_full_range_flag = bits.Flag();
    // Without this flag the three codes keep the value already in `signal`.
    if (bits.Flag()) {
      signal.colour_primaries = static_cast<int>(bits.Bits(8));
      signal.transfer_characteristics = static_cast<int>(bits.Bits(8));
      signal.matrix_coefficients = static_cast<int>(bits.Bits(8));
    }
  }
  if (bits.Flag()) bits.SkipGolomb(2);  // Chroma location of both fields.
}

}  // namespace tvq
