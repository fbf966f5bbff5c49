/*
 * Joins the records of one frame type from the segments of a playlist into one buffer, in segment
 * order. ReadSegmentRecords fetches one record for each segment, and Concatenate copies them
 * together. Between the two, ReadFrameRawData cuts records into items of fixed size and drops
 * those that repeat the segment before, while ReadFrameRawData2 joins whole records. A failed
 * segment empties the whole join, so a caller cannot tell failure from a lack of data by the
 * buffer alone. ReadFirstFrameTimestampOffset stands apart: it parses each segment's trailer and
 * keeps a place for those that fail.
 */
#include "asset/playlist/playlist_records.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "asset/playlist/segment_trailer.h"
#include "asset/sensor/raw_items.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/trailer/wrapped_gyro.h"
#include "base/log.h"
#include "base/url.h"

namespace qelrender::AssetUtil {
namespace {

using extra_info::FrameType;
using ByteSpan = std::span<const uint8_t>;

std::optional<Bytes> ReadSegmentRecord(const tvq::EmSegment& segment, FrameType type,
                                       bool is_raw_gyro, const std::string& cache_dir) {
  const auto fail = [&](const char* step) {
    LOG(W) << step << " fail, url:" << chisel::MaskUrlCredentials(segment.url);
    return std::nullopt;
  };
  // Declared before the tool, so that it is destroyed after it.
  std::shared_ptr<extra_info::IOSource> source;
  const auto tool = CreateSegmentIOTool(segment, cache_dir, source);
  if (!tool) return fail("create iotool");
  const auto record = FindSegmentRecord(*tool, type);
  if (!record) return fail("read frame info");
  Bytes bytes(record->size);
  if (tool->ReadFrame(*record, bytes.MutableData(), record->size, 0) != 0)
    return fail("read frame");
  // A version-2 gyro record is a protobuf message around the samples: joined as it stands, its
  // bytes would be cut on the item grid and compared as time stamps, and the join would hand out
  // samples made of message bytes.
  if (type == extra_info::FrameTypeGyro && tool->Version() == extra_info::Version2) {
    // Which sample layout the message is unwrapped to must agree with the item type on whose grid
    // the caller cuts the result. No samples count as a failure of the segment.
    bytes = UnwrapGyroSamples(bytes, is_raw_gyro);
    if (bytes.IsEmpty()) return fail("read frame");
  }
  return bytes;
}

// One for each segment, or none.
std::vector<Bytes> ReadSegmentRecords(const PlaylistPtr& playlist, FrameType type, bool is_raw_gyro,
                                      const std::string& cache_dir) {
  std::vector<Bytes> records;
  for (const tvq::EmSegment& segment : SegmentsOf(playlist)) {
    auto record = ReadSegmentRecord(segment, type, is_raw_gyro, cache_dir);
    // A join that skipped a segment would look complete while hiding a gap. If the second of three
    // segments fails, the first is dropped as well and the third is not read.
    if (!record) return {};
    records.push_back(std::move(*record));
  }
  return records;
}

// The parts only point at bytes, so the records behind them must live until this returns.
Bytes Concatenate(const std::vector<ByteSpan>& parts) {
  size_t size = 0;
  for (const ByteSpan part : parts) size += part.size();
  // The sum is taken in size_t and checked before the cast, because Bytes is sized by an int32_t:
  // two parts of 1.5 GiB each would otherwise turn into a negative size.
  if (size > std::numeric_limits<int32_t>::max()) {
    LOG(E) << "joined records are too large, size:" << size;
    return {};
  }
  Bytes joined(static_cast<int32_t>(size));
  uint8_t* next = joined.MutableData();
  for (const ByteSpan part : parts) next = std::ranges::copy(part, next).out;
  return joined;
}

// What orders the item with which `bytes` begin.
template <typename Item>
auto KeyOf(ByteSpan bytes) {
  // The bytes must hold at least one whole item. They are copied out because a record need not be
  // aligned for Item.
  Item item;
  std::memcpy(&item, bytes.data(), sizeof(Item));
  // Items with a fraction are ordered by time stamp first and by fraction second, so (10, 7) comes
  // after (10, 3) and before (11, 0). By the time stamp alone, the two items at 10 would count as
  // repeats.
  if constexpr (requires { item.fraction; }) {
    return std::pair<int64_t, uint16_t>(int64_t{item.timestamp}, uint16_t{item.fraction});
  } else {
    return item.timestamp;
  }
}

// Neighbouring segments may overlap. With time stamps 10, 20, 30 in the first and 20, 30, 40 in
// the second, the second loses 20 and 30, and the join runs 10, 20, 30, 40. Only items at the
// front of a record are dropped; order within a record is taken as it is.
template <typename Item>
Bytes ReadFrameRawData(const PlaylistPtr& playlist, FrameType type, const std::string& cache_dir) {
  const auto records =
      ReadSegmentRecords(playlist, type, std::is_same_v<Item, RawImuItem>, cache_dir);
  // Spans into `records`, which therefore has to stay unchanged until the join is made. Empty ones
  // are left out, so the last always has an item to compare with.
  std::vector<ByteSpan> kept;
  for (const Bytes& record : records) {
    // An incomplete item at the end is cut off: with items of 16 bytes, a record of 50 bytes
    // counts as 48. Left in, it would shift all items of the following segments off the grid.
    ByteSpan items(record.Data(), record.Size() / sizeof(Item) * sizeof(Item));
    if (!kept.empty()) {
      // A segment made up of repeats alone is not kept, so the next one is still compared with the
      // last item that went into the join.
      const auto newest = KeyOf<Item>(kept.back().last(sizeof(Item)));
      while (!items.empty() && KeyOf<Item>(items) <= newest) items = items.subspan(sizeof(Item));
    }
    if (!items.empty()) kept.push_back(items);
  }
  return Concatenate(kept);
}

Bytes ReadGyroItems(const PlaylistPtr& playlist, FrameType type, bool is_raw,
                    const std::string& cache_dir) {
  // The flag decides both the item size and, through the item type, how a wrapped record is
  // unwrapped.
  return is_raw ? ReadFrameRawData<RawImuItem>(playlist, type, cache_dir)
                : ReadFrameRawData<RawGyroItem>(playlist, type, cache_dir);
}

Bytes ReadWholeRecords(const PlaylistPtr& playlist, FrameType type, const std::string& cache_dir) {
  Bytes joined;
  ReadFrameRawData2(playlist, joined, type, cache_dir);
  return joined;
}

}  // namespace

Bytes ReadGyroBuffer(const PlaylistPtr& playlist, bool is_raw, const std::string& cache_dir) {
  return ReadGyroItems(playlist, extra_info::FrameTypeGyro, is_raw, cache_dir);
}

Bytes ReadSecondaryGyroBuffer(const PlaylistPtr& playlist, bool is_raw,
                              const std::string& cache_dir) {
  return ReadGyroItems(playlist, extra_info::FrameTypeGyroSecondary, is_raw, cache_dir);
}

Bytes ReadExposureBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawExposureItem>(playlist, extra_info::FrameTypeExposure, cache_dir);
}

Bytes ReadSecondaryExposureBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawExposureItem>(playlist, extra_info::FrameTypeExposureSecondary,
                                           cache_dir);
}

Bytes ReadTimelapseBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawTimelapseItem>(playlist, extra_info::FrameTypeTimelapseTimestamp,
                                            cache_dir);
}

Bytes ReadThreeABuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawThreeAItem>(playlist, extra_info::FrameType3A, cache_dir);
}

Bytes ReadGpsBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawGpsItem>(playlist, extra_info::FrameTypeGps, cache_dir);
}

Bytes ReadStartNumBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawStartNumItem>(playlist, extra_info::FrameTypeStarNum, cache_dir);
}

Bytes ReadSpeedBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadFrameRawData<RawSpeedItem>(playlist, extra_info::FrameTypeSpeed, cache_dir);
}

void ReadFrameRawData2(const PlaylistPtr& playlist, Bytes& out, FrameType type,
                       const std::string& cache_dir) {
  // No item type is known here, so overlaps between segments stay in. A wrapped gyro record is
  // unwrapped as not raw.
  const auto records = ReadSegmentRecords(playlist, type, /*is_raw_gyro=*/false, cache_dir);
  std::vector<ByteSpan> parts;
  for (const Bytes& record : records) parts.emplace_back(record.Data(), record.Size());
  // Replaces what the caller had in `out`, also on failure, when it becomes empty.
  out = Concatenate(parts);
}

Bytes ReadAnchorsBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadWholeRecords(playlist, extra_info::FrameTypeAnchors, cache_dir);
}

Bytes ReadThreeASimulationBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadWholeRecords(playlist, extra_info::FrameType3ASimulation, cache_dir);
}

Bytes ReadMagneticBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadWholeRecords(playlist, extra_info::FrameTypeMagnetic, cache_dir);
}

Bytes ReadEditorBuffer(const PlaylistPtr& playlist, const std::string& cache_dir) {
  return ReadWholeRecords(playlist, extra_info::FrameTypeEditor, cache_dir);
}

std::vector<double> ReadFirstFrameTimestampOffset(const PlaylistPtr& playlist,
                                                  const std::string& cache_dir) {
  std::vector<double> offsets_ms;
  for (const tvq::EmSegment& segment : SegmentsOf(playlist)) {
    ExtraInfoAsset asset(segment.url, cache_dir, kNoNetworkId);
    const bool parsed = asset.Parse(kParseTrailer);
    LOG_IF(E, !parsed) << "parse asset fail, set time offset to 0.0, url:"
                       << chisel::MaskUrlCredentials(segment.url);
    // A segment that fails still adds an entry, so the offset at index i belongs to segment i. A 0
    // may thus mean a failed parse as well as no offset.
    offsets_ms.push_back(parsed ? asset.GetFirstFrameTimeOffsetMs() : 0);
  }
  return offsets_ms;
}

}  // namespace qelrender::AssetUtil
