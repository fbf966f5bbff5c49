// A bounds-checked reader of the boxes of MP4 and QuickTime files. It copies nothing: every
// result points into the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace tvq::mp4 {

using Bytes = std::span<const uint8_t>;

// A box type as the big-endian number that stands in the file.
constexpr uint32_t FourCc(const char (&name)[5]) {
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<uint8_t>(name[i]);
  return code;
}

// Reads fields in order. Past the end it yields zeros and `ok` stays false, so one check can
// follow a run of reads.
class BigEndianReader {
 public:
  explicit BigEndianReader(Bytes bytes) : rest_(bytes) {}

  // An unsigned field of up to 8 bytes.
  uint64_t Read(size_t size);
  uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
  uint64_t U64() { return Read(8); }
  Bytes Take(size_t size);
  void Skip(size_t size) { Take(size); }

  // A 32-bit count of the entries that follow; fails when that many do not fit.
  uint32_t EntryCount(size_t entry_size);

  size_t remaining() const { return rest_.size(); }
  bool ok() const { return ok_; }

 private:
  Bytes rest_;
  bool ok_ = true;
};

struct BoxHeader {
  static constexpr size_t kMaxSize = 16;

  uint32_t type;
  size_t header_size;  // 8, or 16 with a 64-bit size.
  uint64_t box_size;   // Including the header.
};

// `available` counts the bytes from the start of the box to the end of its parent or of the file.
// Empty when the header is cut off or its size does not fit.
std::optional<BoxHeader> ReadBoxHeader(Bytes bytes, uint64_t available);

struct Box {
  uint32_t type;
  Bytes bytes;    // Header and payload.
  Bytes payload;  // Of a full box, begins with the version and flags.
};

// The boxes that follow one another in `bytes`, up to the first malformed one.
std::vector<Box> ReadBoxes(Bytes bytes);

// Descends from the boxes in `bytes`, taking the first box of each type in `path`.
std::optional<Box> FindBox(Bytes bytes, std::initializer_list<uint32_t> path);

}  // namespace tvq::mp4
