#pragma once

#include <cstddef>
#include <cstdint>

namespace tvq {

// zlib's CRC-32, continued from `crc` (0 to start). Every byte of a slice is checked before it is
// served, so on processors that multiply carry-less on 256-bit registers the check runs on those:
// it then takes half the time of the 128-bit form, and about half the time of reading the bytes.
uint32_t SliceCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace tvq
