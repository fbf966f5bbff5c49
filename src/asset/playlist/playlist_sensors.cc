/*
 * Builds the sensor objects of a playlist from the trailer records of its segments. A reader first
 * gets the samples, either joined in memory or, for gyro data, optionally left in the segments'
 * files, and gives up with null if there are none. Only then does it fetch the time base, so no
 * trailer is opened for start times that nothing would use. Samples and time base then go together
 * into the object that is returned, which shares ownership of its buffers.
 */
#include "asset/playlist/playlist_sensors.h"

#include <cmath>
#include <utility>
#include <vector>

#include "asset/buffer/raw_data_file_buffer.h"
#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/playlist/segment_trailer.h"
#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/three_a_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"
#include "base/url.h"

namespace qelrender::AssetUtil {
namespace {

using extra_info::FrameType;
using BufferPtr = std::shared_ptr<RawDataBufferBase>;

constexpr char kGyroTypeName[] = "FrameTypeGyro";  // Also for the secondary record.

void LogMissingRecord(const char* type_name, const tvq::EmSegment& segment) {
  LOG(I) << "extra not have frame type " << type_name
         << ", url:" << chisel::MaskUrlCredentials(segment.url);
}

// Null if nothing was joined.
BufferPtr WrapJoined(Bytes joined, uint64_t item_size, const char* type_name,
                     const PlaylistPtr& playlist) {
  if (!joined.IsEmpty()) return std::make_shared<RawDataMemBuffer>(std::move(joined), item_size);
  // The joined bytes no longer tell which segment lacked the record, so the log names the first
  // one.
  if (playlist) LogMissingRecord(type_name, playlist->GetSegment(0));
  return nullptr;
}

BufferPtr CreateSegmentFileBuffer(const tvq::EmSegment& segment, uint64_t item_size, FrameType type,
                                  const std::string& cache_dir) {
  // The tool reads through a raw pointer to this source. Declared before the tool, it is destroyed
  // after it.
  std::shared_ptr<extra_info::IOSource> source;
  const auto tool = CreateSegmentIOTool(segment, cache_dir, source);
  // An older trailer counts as a missing record, so one such segment makes `GyroInFiles` give up
  // on the whole playlist.
  if (!tool || tool->Version() < extra_info::Version3) return nullptr;
  const auto record = FindSegmentRecord(*tool, type);
  if (!record) return nullptr;
  // Record offsets count from the tool's start offset, while the file buffer takes positions in
  // the file. With a start of 1000, an offset of 200 and a size of 160, it covers 1200 up to 1360.
  const int64_t begin = tool->StartOffset() + record->offset;
  return std::make_shared<RawDataFileBuffer>(segment.url, begin, begin + record->size, item_size,
                                             cache_dir);
}

std::vector<BufferPtr> GyroInFiles(const PlaylistPtr& playlist, bool is_raw, FrameType type,
                                   const std::string& cache_dir) {
  std::vector<BufferPtr> buffers;
  for (const tvq::EmSegment& segment : SegmentsOf(playlist)) {
    auto buffer = CreateSegmentFileBuffer(segment, GyroItemSize(is_raw), type, cache_dir);
    if (!buffer) {
      LogMissingRecord(kGyroTypeName, segment);
      // Buffers collected so far are dropped too: a gap would put the remaining ones out of step
      // with the start times, which have an entry for each segment.
      return {};
    }
    buffers.push_back(std::move(buffer));
  }
  return buffers;
}

std::vector<BufferPtr> GyroInMemory(const PlaylistPtr& playlist, bool is_raw, FrameType type,
                                    const std::string& cache_dir) {
  // `ReadGyroData` has already refused other types, so whatever is not primary is secondary here.
  const auto read = type == extra_info::FrameTypeGyro ? ReadGyroBuffer : ReadSecondaryGyroBuffer;
  auto buffer =
      WrapJoined(read(playlist, is_raw, cache_dir), GyroItemSize(is_raw), kGyroTypeName, playlist);
  // A list holding a null buffer would not be empty, and would get past the check in
  // `ReadGyroData`.
  if (!buffer) return {};
  return {std::move(buffer)};
}

}  // namespace

bool IsGyroType(FrameType type) {
  if (type == extra_info::FrameTypeGyro || type == extra_info::FrameTypeGyroSecondary) return true;
  LOG(E) << "not a gyro record: " << extra_info::FrameTypeToString(type);
  return false;
}

bool IsExposureType(FrameType type) {
  if (type == extra_info::FrameTypeExposure || type == extra_info::FrameTypeExposureSecondary) {
    return true;
  }
  LOG(E) << "not an exposure record: " << extra_info::FrameTypeToString(type);
  return false;
}

std::shared_ptr<GyroRawData> ReadGyroData(const PlaylistPtr& playlist, int gyro_type, bool is_raw,
                                          bool use_file_cache, FrameType frameType,
                                          const std::string& cache_dir) {
  if (!IsGyroType(frameType)) return nullptr;
  auto buffers = use_file_cache ? GyroInFiles(playlist, is_raw, frameType, cache_dir)
                                : GyroInMemory(playlist, is_raw, frameType, cache_dir);
  if (buffers.empty()) return nullptr;
  // The start times number one for each segment, but the buffers need not: three segments give
  // three file buffers or a single joined memory buffer, with three start times either way.
  return std::make_shared<FixGyroData>(
      gyro_type, ReadFirstFrameTimestampOffset(playlist, cache_dir), std::move(buffers));
}

std::shared_ptr<ExposureRawData> ReadExposureData(const PlaylistPtr& playlist, FrameType frameType,
                                                  const std::string& cache_dir, float time_scale) {
  if (!IsExposureType(frameType)) return nullptr;
  const bool is_primary = frameType == extra_info::FrameTypeExposure;
  const auto read = is_primary ? ReadExposureBuffer : ReadSecondaryExposureBuffer;
  auto items =
      WrapJoined(read(playlist, cache_dir), sizeof(RawExposureItem),
                 is_primary ? "FrameTypeExposure" : "FrameTypeExposureSecondary", playlist);
  if (!items) return nullptr;
  // The buffer holds at least one item here, as the constructor requires. The offsets stay in
  // playlist order, because video times are later looked up by segment index.
  return std::make_shared<FixedExposureRawData>(ReadFirstFrameTimestampOffset(playlist, cache_dir),
                                                std::move(items), time_scale);
}

std::shared_ptr<TimelapseRawData> ReadTimelapseData(const PlaylistPtr& playlist,
                                                    const std::string& cache_dir) {
  auto stamps = WrapJoined(ReadTimelapseBuffer(playlist, cache_dir), sizeof(RawTimelapseItem),
                           "FrameTypeTimelapseTimestamp", playlist);
  if (!stamps) return nullptr;
  // The stamps come from all segments, but what else the result needs is taken from the first
  // segment's trailer. Segment 0 exists, since some stamps were joined.
  ExtraInfoAsset first(playlist->GetSegment(0).url, cache_dir, kNoNetworkId);
  if (!first.Parse(kParseTrailer)) {
    LOG(E) << "Load:" << chisel::MaskUrlCredentials(first.GetUrl()) << " failed.";
    return nullptr;
  }
  return first.MakeTimelapseRawData(std::move(stamps));
}

std::shared_ptr<ThreeARawData> ReadThreeAData(const PlaylistPtr& playlist,
                                              const std::string& cache_dir) {
  auto items = WrapJoined(ReadThreeABuffer(playlist, cache_dir), sizeof(RawThreeAItem),
                          "FrameType3A", playlist);
  if (!items) return nullptr;
  // `front` needs an entry, and there is one for each segment; joined items imply at least one
  // segment.
  const double start_ms = ReadFirstFrameTimestampOffset(playlist, cache_dir).front();
  // Item stamps are whole milliseconds, so the start is cut to one as well. A start left at 1500.7
  // would lie after an item stamped 1500 in that same millisecond.
  return std::make_shared<FixedThreeARawData>(std::trunc(start_ms), std::move(items));
}

}  // namespace qelrender::AssetUtil
