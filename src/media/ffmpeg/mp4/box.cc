/*
 * Reads big-endian fields and splits MP4 bytes into boxes. `BigEndianReader` does the bounds
 * checks, `ReadBoxHeader` validates one header with it, `ReadBoxes` steps from box to box by the
 * validated size, and `FindBox` repeats that one level down for each type in its path.
 */
#include "media/ffmpeg/mp4/box.h"

#include <algorithm>

namespace tvq::mp4 {
namespace {

constexpr uint32_t kSizeToTheEnd = 0;
constexpr uint32_t kSizeIn64Bits = 1;

}  // namespace

uint64_t BigEndianReader::Read(size_t size) {
  uint64_t value = 0;
  // A failed `Take` yields no bytes and so the value 0. The bytes 00 00 01 02 give 258.
  for (const uint8_t byte : Take(size)) value = value << 8 | byte;
  return value;
}

Bytes BigEndianReader::Take(size_t size) {
  if (!ok_ || size > rest_.size()) {
    // Failure is permanent: even a shorter read that would fit is refused afterwards.
    ok_ = false;
    return {};
  }
  const Bytes taken = rest_.first(size);
  rest_ = rest_.subspan(size);
  return taken;
}

uint32_t BigEndianReader::EntryCount(size_t entry_size) {
  const uint32_t count = U32();
  // The product is formed in 64 bits. In 32 bits, 0x20000000 entries of 8 bytes would wrap to 0
  // and pass.
  if (uint64_t{count} * entry_size > remaining()) ok_ = false;
  return ok_ ? count : 0;
}

std::optional<BoxHeader> ReadBoxHeader(Bytes bytes, uint64_t available) {
  BigEndianReader reader(bytes);
  uint64_t size = reader.U32();
  const uint32_t type = reader.U32();
  if (size == kSizeIn64Bits) {
    size = reader.U64();
  } else if (size == kSizeToTheEnd) {
    size = available;
  }
  const size_t header_size = bytes.size() - reader.remaining();
  // A size below the header's own is refused, so `ReadBoxes` advances by at least 8 bytes each
  // time and comes to an end.
  if (!reader.ok() || size < header_size || size > available) return std::nullopt;
  return BoxHeader{type, header_size, size};
}

std::vector<Box> ReadBoxes(Bytes bytes) {
  std::vector<Box> boxes;
  // Empty input fails the header read too, which is the normal way out.
  while (const auto header = ReadBoxHeader(bytes, bytes.size())) {
    const Bytes whole = bytes.first(header->box_size);
    boxes.push_back({header->type, whole, whole.subspan(header->header_size)});
    bytes = bytes.subspan(whole.size());
  }
  return boxes;
}

std::optional<Box> FindBox(Bytes bytes, std::initializer_list<uint32_t> path) {
  std::optional<Box> found;
  for (const uint32_t type : path) {
    // The first step searches `bytes` itself, later ones the payload of the box found last. An
    // empty path finds nothing.
    const std::vector<Box> boxes = ReadBoxes(found ? found->payload : bytes);
    const auto box = std::ranges::find(boxes, type, &Box::type);
    if (box == boxes.end()) return std::nullopt;
    found = *box;
  }
  return found;
}

}  // namespace tvq::mp4
