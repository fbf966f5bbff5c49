#pragma once

#include <cstdint>

namespace tvq {

// Caps the level of the first H.264 SPS in the Annex B bytes at 5.0, in place, for decoders that
// refuse a higher one. Returns whether there is an SPS.
bool ForceChangeLevelIDCTo50(uint8_t* data, int size, bool log);

}  // namespace tvq
