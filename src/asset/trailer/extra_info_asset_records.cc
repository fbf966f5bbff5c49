// The records of the trailer, as bytes.
#include "asset/playlist/playlist_records.h"
#include "asset/playlist/playlist_sensors.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/trailer/wrapped_gyro.h"
#include "base/log.h"

namespace qelrender {
namespace {

using extra_info::FrameInfo;

Asset::Bytes ToBytes(const std::vector<uint8_t>& bytes) {
  return {bytes.data(), static_cast<int32_t>(bytes.size())};
}

}  // namespace

// Not parsed, not found and empty all give nothing, so callers can rely on a size above 0.
std::optional<FrameInfo> ExtraInfoAsset::FindRecord(FrameType type) const {
  FrameInfo record;
  if (!parsed_ || ioTool_.GetFrameInfo(type, &record) != 0 || record.size <= 0) return std::nullopt;
  return record;
}

// A slice of size 0 gives an empty buffer without any read, which callers can tell from the
// nullopt of a failed read.
std::optional<Asset::Bytes> ExtraInfoAsset::ReadSlice(const FrameInfo& record, Slice slice) const {
  Bytes bytes(slice.size);
  if (slice.size > 0 &&
      ioTool_.ReadFrame(record, bytes.MutableData(), slice.size, slice.offset) != 0) {
    return std::nullopt;
  }
  return bytes;
}

int64_t ExtraInfoAsset::GetFrameSize(FrameType type) const {
  const auto record = FindRecord(type);
  return record ? record->size : 0;
}

// The offset in the record counts from the start of the trailer, so the trailer's own position is
// added. Unlike FindRecord this accepts a record of size 0; a result of 0 means that there is no
// record.
int64_t ExtraInfoAsset::GetFrameOffset(FrameType type) const {
  FrameInfo record;
  if (!parsed_ || ioTool_.GetFrameInfo(type, &record) != 0 || record.size < 0) return 0;
  return GetExtraInfoOffset() + record.offset;
}

Asset::Bytes ExtraInfoAsset::ReadFrameBuffer(FrameType type) const {
  // Once the values have been changed the stored bytes are out of date, so the record is built
  // from the container.
  if (type == extra_info::FrameTypeMetadata && metadataModified_) {
    return ToBytes(SerializeMetadata());
  }
  const auto record = FindRecord(type);
  return record ? ReadSlice(*record, {0, record->size}).value_or(Bytes()) : Bytes();
}

// With a playlist, four sensor types come from its files and the rest still come from the trailer.
// Without one, the gyro record takes the way through CopyGyroData, which unwraps version-2
// samples; ReadFrameBuffer would hand out the protobuf message itself.
Asset::Bytes ExtraInfoAsset::GetRecordData(FrameType type) const {
  if (parsed_ && emPlaylist_) {
    switch (type) {
      case extra_info::FrameTypeGyro:
        return AssetUtil::ReadGyroBuffer(emPlaylist_, IsRawGyro(), cacheDir_);
      case extra_info::FrameTypeGyroSecondary:
        return AssetUtil::ReadSecondaryGyroBuffer(emPlaylist_, IsRawGyro(), cacheDir_);
      case extra_info::FrameTypeExposureSecondary:
        return AssetUtil::ReadSecondaryExposureBuffer(emPlaylist_, cacheDir_);
      case extra_info::FrameTypeGps:
        return AssetUtil::ReadGpsBuffer(emPlaylist_, cacheDir_);
      default:
        break;
    }
  }
  if (type == extra_info::FrameTypeGyro) return CopyGyroData(type, GetFrameSize(type), 0);
  return ReadFrameBuffer(type);
}

Asset::Bytes ExtraInfoAsset::CopyGyroData(FrameType frameType, uint64_t length,
                                          uint64_t offset) const {
  if (!AssetUtil::IsGyroType(frameType)) return {};
  const auto record = FindRecord(frameType);
  const uint64_t size = record ? record->size : 0;
  // The subtraction avoids the overflow that offset + length could have, and the offset test
  // before it keeps the subtraction from wrapping. With size 100 and offset 40, a length of 70 is
  // refused because only 60 bytes remain. What passes also fits the int casts below.
  if (!record || offset > size || length > size - offset) return {};
  auto bytes = ReadSlice(*record, {static_cast<int>(offset), static_cast<int>(length)});
  if (!bytes) return {};
  // Only a whole message decodes. FindSlice sees to that for CopyGyroItems by ignoring the time
  // range below version 3.
  if (ioTool_.Version() == extra_info::Version2) return UnwrapGyroSamples(*bytes, IsRawGyro());
  return std::move(*bytes);
}

// Does not depend on parsed_, so the raw trailer can be had without a parse.
Asset::Bytes ExtraInfoAsset::ReadExtraInfo() const {
  Bytes trailer(static_cast<int32_t>(GetExtraInfoSize()));
  if (trailer.IsEmpty() || ioTool_.ReadExtraInfo(trailer.MutableData(), trailer.Size()) != 0) {
    return {};
  }
  return trailer;
}

int ExtraInfoAsset::WriteFrame(FrameInfo& info, const uint8_t* data, int size) {
  if (!parsed_ || RefusesWrites("write a record")) return extra_info::kRefused;
  return ioTool_.AppendFrame(info, data, size);
}

}  // namespace qelrender
