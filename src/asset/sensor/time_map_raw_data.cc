/*
 * Maps times through a table of points found inside a trailer record. The constructor runs
 * ParseHeader, which checks the sizes the record states before it builds a buffer from the points;
 * MapTime then searches that buffer and interpolates. A record that fails the checks leaves
 * points_ null, which MapTime takes as the identity.
 */
#include "asset/sensor/time_map_raw_data.h"

#include <cstring>
#include <optional>
#include <utility>

#include "asset/buffer/item_access.h"
#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/sensor/raw_items.h"
#include "base/log.h"

namespace qelrender {
namespace {

// It is followed by entries that are not interpreted, and then by the points of the map.
struct Header {
  uint32_t entries_size;
  uint32_t entry_count;
  uint32_t points_size;
  uint32_t point_count;
  uint64_t reserved;
};
static_assert(sizeof(Header) == 24);

constexpr uint64_t kEntrySize = 32;

std::optional<Header> ReadHeader(const chisel::BufferRef& record) {
  const auto size = static_cast<uint64_t>(record.Size());
  if (size < sizeof(Header)) return std::nullopt;
  Header header;
  std::memcpy(&header, record.Data(), sizeof header);
  // kEntrySize makes the product 64 bits wide: 134217729 entries need 4294967328 bytes, which in
  // 32 bits would wrap to 32 and match a small size. Bytes behind the points are allowed.
  const bool consistent = header.entries_size == header.entry_count * kEntrySize &&
                          header.points_size == header.point_count * sizeof(RawTimeMapItem) &&
                          size >= sizeof header + header.entries_size + header.points_size;
  return consistent ? std::optional(header) : std::nullopt;
}

}  // namespace

FixedTimeMapRawData::FixedTimeMapRawData(chisel::ReadOnlyBufferRef record)
    : record_(std::move(record)) {
  ParseHeader();
}

double FixedTimeMapRawData::MapTime(double time) {
  if (!points_) return time;
  const uint64_t index = IndexAtOrAfter<RawTimeMapItem>(*points_, time, &RawTimeMapItem::from);
  // There is at least one point here, as ParseHeader leaves points_ null for a count of 0.
  const RawTimeMapItem after = ItemAt<RawTimeMapItem>(*points_, index).value();
  if (index == 0) return after.to;
  const RawTimeMapItem before = ItemAt<RawTimeMapItem>(*points_, index - 1).value();
  // Two points at the same time would divide by zero.
  if (before.from == after.from) return after.to;
  // With points 0 to 0 and 100 to 200, time 50 gives 100, and 150, behind the last point, gives
  // 300.
  return (time - before.from) / (after.from - before.from) * (after.to - before.to) + before.to;
}

void FixedTimeMapRawData::ParseHeader() {
  if (record_.IsEmpty()) {
    LOG(E) << "time map raw data is empty";
    return;
  }
  const auto header = ReadHeader(record_);
  if (!header) {
    LOG(E) << "time map raw data is invalid";
    return;
  }
  if (header->point_count == 0) {
    LOG(E) << "time map buffer create failed";
    return;
  }
  // With two entries the points start at byte 24 + 64 = 88.
  const uint8_t* points = record_.Data() + sizeof(Header) + header->entries_size;
  points_ = std::make_shared<RawDataMemBuffer>(
      chisel::WritableBufferRef(points, static_cast<int32_t>(header->points_size)),
      sizeof(RawTimeMapItem));
}

}  // namespace qelrender
