// The NAL units of H.264 and HEVC, and the ways in which they are framed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvq {

// A unit's bytes from its header on, without start code or length.
using NalUnit = std::span<const uint8_t>;

enum H264NalUnitType : int {
  kH264Slice = 1,
  kH264IdrSlice = 5,
  kH264Sei = 6,
  kH264Sps = 7,
  kH264Pps = 8,
  kH264Delimiter = 9,
  kH264AuxiliarySlice = 19,
};

enum HevcNalUnitType : int {
  kHevcLastPlainSlice = 9,
  kHevcFirstIrapSlice = 16,
  kHevcLastIrapSlice = 21,
  kHevcVps = 32,
  kHevcSps = 33,
  kHevcPps = 34,
  kHevcPrefixSei = 39,
};

// The type in the first byte of a unit.
constexpr int H264NalType(uint8_t header) { return header & 0x1F; }
constexpr int HevcNalType(uint8_t header) { return header >> 1 & 0x3F; }

// The offset of the first Annex B start code at or after `from`, or the size of `data`. The
// leading zero of a four-byte code counts as part of it.
size_t FindStartCode(std::span<const uint8_t> data, size_t from);

// The units behind the start codes, without the zero bytes that trail them. None is empty.
std::vector<NalUnit> SplitAnnexB(std::span<const uint8_t> data);

// The units in an 'avcC' or 'hvcC' configuration record; empty when the record is cut off.
std::optional<std::vector<NalUnit>> SplitAvcRecord(std::span<const uint8_t> record);
std::optional<std::vector<NalUnit>> SplitHevcRecord(std::span<const uint8_t> record);

// `escaped` without its emulation-prevention bytes.
std::vector<uint8_t> UnescapeRbsp(std::span<const uint8_t> escaped);

}  // namespace tvq
