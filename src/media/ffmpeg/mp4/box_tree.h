// Boxes that own their bytes, for editing a movie box and writing it out again.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "media/ffmpeg/mp4/box.h"

namespace tvq::mp4 {

inline constexpr size_t kBoxHeaderSize = 8;

// Appends an unsigned field, big-endian; one of more than 8 bytes begins with zeros.
void AppendBigEndian(std::vector<uint8_t>& bytes, uint64_t value, size_t size);

// A box whose payload is `fields` followed by `children`. Sizes are 32-bit.
struct BoxTree {
  // Opens the containers on the way to the sample entries and to user data. Every other box keeps
  // its whole payload in `fields`.
  static BoxTree Parse(const Box& box);

  // Descends through the first child of each type; null when one is missing.
  BoxTree* Find(std::initializer_list<uint32_t> path);
  void Remove(uint32_t child_type);

  // Unsigned fields of up to 8 bytes. Past the end, reading gives 0 and writing does nothing.
  uint64_t Field(size_t offset, size_t size) const;
  void SetField(size_t offset, size_t size, uint64_t value);

  // Including the header.
  size_t Size() const;
  void AppendTo(std::vector<uint8_t>& bytes) const;

  uint32_t type = 0;
  std::vector<uint8_t> fields = {};
  std::vector<BoxTree> children = {};
};

}  // namespace tvq::mp4
