// The sensor records of the trailer, whole or within a time range.
#include <cmath>
#include <type_traits>
#include <utility>

#include "asset/buffer/item_access.h"
#include "asset/buffer/mem_cached_file_buffer.h"
#include "asset/buffer/raw_data_mem_buffer.h"
#include "asset/calibration/gyro_type.h"
#include "asset/playlist/playlist_sensors.h"
#include "asset/sensor/exposure_raw_data.h"
#include "asset/sensor/frame_rate.h"
#include "asset/sensor/gyro_raw_data.h"
#include "asset/sensor/three_a_raw_data.h"
#include "asset/sensor/time_map_raw_data.h"
#include "asset/sensor/timelapse_raw_data.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"
#include "media/playlist/time/time_base.h"

namespace qelrender {
namespace {

using extra_info::FrameInfo;
using extra_info::Version3;

// The time stamp that an item captured `seconds` after the first frame would have.
template <typename Item>
int64_t TimestampFor(const Asset& asset, double seconds) {
  const double start_ms = asset.GetFirstFrameTimeOffsetMs();
  const double scale = SensorTimeScale(asset.IsRawGyro());
  // The stamps of 3A items are whole milliseconds, the others are in sensor units. With a start of
  // 1500.7 ms, a scale of 1000 and 2 seconds, a 3A item gets 2000 + 1500 = 3500 and another item
  // 2000000 + 1500700 = 3500700.
  const double stamp = std::is_same_v<Item, RawThreeAItem>
                           ? seconds * 1000 + std::trunc(start_ms)
                           : seconds * 1000 * scale + start_ms * scale;
  return tvq::TruncateToInt64(stamp);
}

}  // namespace

// Gives a byte range relative to the start of the record, cut at item boundaries. The search needs
// items in ascending order of time. Nothing is returned for an unusable range or a failed search,
// which callers must keep apart from a slice of size 0.
template <typename Item>
std::optional<ExtraInfoAsset::Slice> ExtraInfoAsset::FindSlice(const FrameInfo& record,
                                                               TimeRange range) const {
  const Slice whole = {0, record.size};
  // A duration of 0 asks for everything. Below version 3 the samples are not laid out as bare
  // items, so they cannot be searched and the range is ignored.
  if (range.duration == 0 || ioTool_.Version() < Version3) return whole;
  const double range_end = range.start + range.duration;
  // NaN needs its own test because every ordered comparison with it is false. Testing the sum
  // catches a NaN in either the start or the duration.
  if (range.duration < 0 || std::isnan(range_end)) return std::nullopt;

  const auto search = [&](auto&& items) -> std::optional<Slice> {
    const auto first = LowerBound<Item>(items, TimestampFor<Item>(*this, range.start));
    const auto end = LowerBound<Item>(items, TimestampFor<Item>(*this, range_end));
    if (!first || !end) return std::nullopt;
    // Indexes become bytes here: first 1 and end 3 with items of 16 bytes give offset 16 and size
    // 32. The item at the end index is left out, so adjoining ranges share no item.
    return Slice{static_cast<int>(*first * sizeof(Item)),
                 static_cast<int>((*end - *first) * sizeof(Item))};
  };
  // Without a file to search in, the whole record is read into memory first. The file buffer below
  // takes positions in the file, hence the trailer's offset is added to the record's.
  if (trailerLocation_.empty()) {
    auto bytes = ReadSlice(record, whole);
    return bytes ? search(RawDataMemBuffer(std::move(*bytes), sizeof(Item))) : std::nullopt;
  }
  const int64_t start = GetExtraInfoOffset() + record.offset;
  return search(MemCachedFileBuffer<Item>(trailerLocation_, start, start + record.size, cacheDir_));
}

// Null means that the search or the read failed. A range without items gives a buffer that is
// there but empty, so callers that need an item have to check the count.
template <typename Item>
std::shared_ptr<RawDataBufferBase> ExtraInfoAsset::CopyItems(const FrameInfo& record,
                                                             TimeRange range) const {
  const auto slice = FindSlice<Item>(record, range);
  auto bytes = slice ? ReadSlice(record, *slice) : std::nullopt;
  return bytes ? std::make_shared<RawDataMemBuffer>(std::move(*bytes), sizeof(Item)) : nullptr;
}

std::shared_ptr<RawDataBufferBase> ExtraInfoAsset::CopyGyroItems(TimeRange range,
                                                                 bool use_file_buffer,
                                                                 FrameType type) const {
  const auto record = FindRecord(type);
  if (!record) return nullptr;
  const bool raw = IsRawGyro();
  // Which item type applies is known only at run time, and it sets both the place of the time
  // stamp and the size of a step. The GyroItemSize(raw) given to the buffers below has to match
  // this choice.
  const auto slice =
      raw ? FindSlice<RawImuItem>(*record, range) : FindSlice<RawGyroItem>(*record, range);
  if (!slice) return nullptr;
  if (use_file_buffer) {
    // GetFrameOffset gives a position in the file and the slice one within the record, so their
    // sum is where the samples start in the file.
    const int64_t start = GetFrameOffset(type) + slice->offset;
    return std::make_shared<RawDataFileBuffer>(trailerLocation_, start, start + slice->size,
                                               GyroItemSize(raw), cacheDir_);
  }
  // Goes through CopyGyroData and not CopyItems because version-2 samples must be unwrapped. An
  // empty result gives null here, be it a failure or a range without samples.
  Bytes samples = CopyGyroData(type, slice->size, slice->offset);
  if (samples.IsEmpty()) return nullptr;
  return std::make_shared<RawDataMemBuffer>(std::move(samples), GyroItemSize(raw));
}

std::shared_ptr<GyroRawData> ExtraInfoAsset::CopyGyroRawData(TimeRange range, bool use_file_buffer,
                                                             FrameType frameType) const {
  if (!parsed_ || !AssetUtil::IsGyroType(frameType)) return nullptr;
  // Wrapped version-2 samples cannot be read in place, and without a trailer location there is no
  // file. In both cases a request for a file buffer is quietly answered with a copy.
  const bool samples_lie_in_a_file = ioTool_.Version() >= Version3 && !trailerLocation_.empty();
  use_file_buffer = use_file_buffer && samples_lie_in_a_file;
  const int gyro_type = OffsetUtil::ResolveGyroTypeFromAsset(this);
  // The playlist is read without regard to `range`; only the trailer's own samples are cut to it.
  if (emPlaylist_) {
    return AssetUtil::ReadGyroData(emPlaylist_, gyro_type, IsRawGyro(), use_file_buffer, frameType,
                                   cacheDir_);
  }
  auto samples = CopyGyroItems(range, use_file_buffer, frameType);
  if (!samples) return nullptr;
  return std::make_shared<FixGyroData>(gyro_type, GetFirstFrameTimeOffsetMs(), std::move(samples));
}

std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopyExposureRawData(TimeRange range,
                                                                     FrameType frameType) const {
  if (!parsed_ || ioTool_.Version() < Version3 || !AssetUtil::IsExposureType(frameType)) {
    return nullptr;
  }
  const double frame_rate = SensorFrameRate();
  auto exposures = emPlaylist_ ? AssetUtil::ReadExposureData(emPlaylist_, frameType, cacheDir_,
                                                             SensorTimeScale(IsRawGyro()))
                               : CopyOwnExposures(range, frameType);
  // Exposures of either source get the same frame rate, the one from this asset's metadata or its
  // default.
  if (exposures) exposures->SetFrameRate(frame_rate);
  return exposures;
}

std::shared_ptr<ExposureRawData> ExtraInfoAsset::CopyOwnExposures(TimeRange range,
                                                                  FrameType type) const {
  const auto record = FindRecord(type);
  auto items = record ? CopyItems<RawExposureItem>(*record, range) : nullptr;
  // CopyItems gives an empty buffer for a range without exposures; it is turned into null here so
  // that callers need only one test.
  if (!items || items->Count() == 0) return nullptr;
  return std::make_shared<FixedExposureRawData>(GetFirstFrameTimeOffsetMs(), std::move(items),
                                                SensorTimeScale(IsRawGyro()));
}

std::shared_ptr<TimelapseRawData> ExtraInfoAsset::CopyTimelapseRawData(TimeRange range) const {
  // parsed_ is not tested here because FindRecord does so and then finds nothing.
  if (emPlaylist_ || ioTool_.Version() < Version3) return nullptr;
  const auto record = FindRecord(extra_info::FrameTypeTimelapseTimestamp);
  auto stamps = record ? CopyItems<RawTimelapseItem>(*record, range) : nullptr;
  return stamps ? MakeTimelapseRawData(std::move(stamps)) : nullptr;
}

std::shared_ptr<TimelapseRawData> ExtraInfoAsset::MakeTimelapseRawData(
    std::shared_ptr<RawDataBufferBase> stamps) const {
  // Items of another size would be read past the end of each stamp.
  if (!stamps || stamps->ElementSize() != sizeof(RawTimelapseItem)) {
    LOG(E) << "no time-lapse stamps to make time-lapse data of";
    return nullptr;
  }
  // `stamps` is shared, not moved, because the first stamp is still read from it below.
  auto timelapse = std::make_shared<FixedTimelapseRawData>(
      SensorFrameRate(), stamps, GetCameraName(), GetMetadataString(kKeyFirmwareVersion, ""));
  // Has to be set before the start time, which is divided by it.
  timelapse->timestampScale = SensorTimeScale(IsRawGyro());
  // An empty buffer costs only the start time: a warning is logged and the data are returned all
  // the same.
  if (const auto first = ItemAt<RawTimelapseItem>(*stamps, 0)) {
    timelapse->SetStartTime(first->timestamp / timelapse->timestampScale);
  } else {
    LOG(W) << "Incorrect timelapse data.";
  }
  return timelapse;
}

std::shared_ptr<ThreeARawData> ExtraInfoAsset::CopyThreeARawDataInTimestampRange(
    TimeRange range) const {
  if (!parsed_) return nullptr;
  if (ioTool_.Version() < Version3) {
    LOG(E) << "ioTools version error! version:" << ioTool_.Version()
           << " required version:" << Version3;
    return nullptr;
  }
  const auto record = FindRecord(extra_info::FrameType3A);
  if (!record) {
    LOG(E) << "Read ThreeA FrameData error!";
    return nullptr;
  }
  auto items = CopyItems<RawThreeAItem>(*record, range);
  if (!items) return nullptr;
  // The start is cut to whole milliseconds just as in TimestampFor. If only one of them did so,
  // the items found for a range would not match the times reported for them.
  return std::make_shared<FixedThreeARawData>(std::trunc(GetFirstFrameTimeOffsetMs()),
                                              std::move(items));
}

// Takes the record whole, with no time range. An empty record and one that fails IsValid both give
// null.
std::shared_ptr<TimeMapRawData> ExtraInfoAsset::CopyTimeMapRawData() const {
  Bytes record = ReadFrameBuffer(extra_info::FrameTypeTimeMap);
  if (record.IsEmpty()) return nullptr;
  auto time_map = std::make_shared<FixedTimeMapRawData>(std::move(record));
  return time_map->IsValid() ? time_map : nullptr;
}

// A protobuf record yields the key even when it does not set it, as 0.
double ExtraInfoAsset::SensorFrameRate() const {
  if (const int32_t rate = GetMetadataInt(kKeyFrameRate, 0); rate > 0) return rate;
  LOG(W) << "no framerate info, assume 30.0";
  return kDefaultFrameRate;
}

}  // namespace qelrender
