// The two steps of Parse. They work on the container directly: the queries answer only afterwards.
#include <algorithm>
#include <utility>

#include "asset/calibration/offset_util.h"
#include "asset/trailer/extra_info_asset.h"
#include "asset/trailer/metadata_record.h"
#include "base/log.h"
#include "metadata/gyro/gyro_data_parser.h"
#include "metadata/serializer/pb_serializer.h"

namespace qelrender {
namespace {

using extra_info::CppPbSerializer;
using extra_info::FrameInfo;
using extra_info::GyroDataParser;
using extra_info::MetadataContainer;
using extra_info::MetadataValue;

// A whole number of samples of either form. A version-3 record shorter than this cannot be read,
// and gives neither the start time nor a sample.
constexpr int kGyroHeadSize = 560;

// ParseExtraGyro lets the later members of a group of these types pass without a gyro sample.
constexpr SubMediaType kPhotoGroupTypes[] = {kPhotoHdr, kPhotoIntervalShooting, kPhotoBurst,
                                             kPhotoAebNightMode, kPhotoGlowtakePlus};

// The type of the fallback decides how the value is read unless T is given: 0u reads a uint32_t.
// Calls with a bare 0 therefore name the type.
template <typename T>
T ValueOr(const MetadataContainer& metadata, const char* key, T fallback) {
  const MetadataValue* value = metadata.Find(key);
  return value ? value->Get<T>() : fallback;
}

// The raw form is tried first, then the other one. Nothing comes back if the parser yields
// neither, and kKeyGyro then stays unset.
std::optional<MetadataValue> NextSample(GyroDataParser& parser) {
  if (extra_info::RawGyroSample raw; parser.NextRawGyroData(raw)) return MetadataValue(raw);
  if (extra_info::GyroSample sample; parser.NextGyroData(sample)) return MetadataValue(sample);
  return std::nullopt;
}

}  // namespace

// Fails only for an old version, a missing or unreadable record, or a negative size. A record that
// is malformed still gives true, because ReadMetadataRecord logs the error and returns what it
// has. ParseExtraGyro needs the container that is made here.
bool ExtraInfoAsset::ParseExtraMetadata() {
  if (ioTool_.Version() < extra_info::Version2) {
    LOG(E) << "parse extra metadata fail, io version < 2";
    return false;
  }
  FrameInfo record;
  if (ioTool_.GetFrameInfo(extra_info::FrameTypeMetadata, &record) != 0 || record.size < 0) {
    LOG(E) << "parse extra metadata fail, read frame info: metadata fail";
    return false;
  }
  const auto stored = ReadStoredRecord(ioTool_, record);
  if (!stored) {
    LOG(E) << "parse extra metadata fail, read frame: metadata fail";
    return false;
  }
  extraMetadatas_ = ReadMetadataRecord(*stored, record.format);
  // Taken before ParseExtraGyro, which may put a start time and a sample into the container that
  // the record did not hold.
  storedValues_ = extraMetadatas_->Values();
  ResolveCameraAndLens(record.format == extra_info::FrameFormatProtobuf);
  return true;
}

// The stored camera type comes first. Without one, a protobuf record means Quill, while a JSON
// record leaves the camera open for the offset to settle. A null result of FindCameraName also
// leaves it open, whatever the format.
void ExtraInfoAsset::ResolveCameraAndLens(bool is_protobuf) {
  if (const auto* camera_type = extraMetadatas_->Find(kKeyCameraType)) {
    cameraName_ = FindCameraName(camera_type->View());
  } else if (is_protobuf) {
    LOG(E) << "Camera Name is empty!";
    cameraName_ = &kCameraQuill;
  }

  const auto* stored_offset = extraMetadatas_->Find(kKeyOffset);
  const std::string offset = stored_offset ? stored_offset->GetString() : "";
  if (OffsetUtil::IsValidOffset(offset)) {
    lensType_ = OffsetUtil::GetLensType(offset);
    lensVersion_ = OffsetUtil::GetLensVersion(offset);
    lensCount_ = OffsetUtil::GetLensCount(offset);
    // The lens fields follow the offset even when the camera is known; the camera is taken from it
    // only to fill a gap.
    if (!cameraName_) {
      cameraName_ = OffsetUtil::ResolveCameraNameFromOffset(offset);
      LOG_IF(W, cameraName_ == &kCameraKestle)
          << "get camera form offset result is Kestle, but actual camera maybe Marrow";
    }
  }
  LOG_IF(E, lensType_ == kUnknownLensType)
      << "Camera's LensType is incorrect. offset is " << offset;
  LOG_IF(E, !cameraName_) << "Capture Camera is nullptr.";
}

// Sees to it that the metadata holds the start time and one gyro sample.
bool ExtraInfoAsset::ParseExtraGyro() {
  if (!extraMetadatas_) {
    LOG(E) << "parse extra gyro fail, metadata container emtpy, parse gyro fail";
    return false;
  }
  // For this camera the parse succeeds without looking for a start time or a sample.
  if (cameraName_ == &kCameraQuillet) return true;
  // A stored time of zero or less counts as missing, just like an absent key.
  const bool need_start = ValueOr<int64_t>(*extraMetadatas_, kKeyFirstFrameTimestamp, 0) <= 0;
  const bool need_sample = !extraMetadatas_->Contains(kKeyGyro);
  if (!need_start && !need_sample) return true;
  // Of a group of photos only the first has a gyro record.
  if (IsPhotoGroupMediaType() &&
      ValueOr(*extraMetadatas_, kKeyFileGroupIndex, kNoGroupIndex) != 0) {
    return true;
  }

  FrameInfo record;
  if (ioTool_.GetFrameInfo(extra_info::FrameTypeGyro, &record) == 0 && record.size > 0) {
    // A damaged gyro record costs what it would have given, not the camera and the other records.
    AdoptFirstGyroSample(record, need_start, need_sample);
    return true;
  }
  // Both branches only log. A missing gyro record does not fail the parse, so the camera and lens
  // found before stay usable.
  if (url_.text.empty()) {
    LOG_IF(W, need_start) << "ctor from buffer, but first frame timestamp is invaild";
    LOG_IF(W, need_sample) << "ctor from buffer, but both lose kGyro and no gyro frame";
  } else {
    LOG(E) << "parse extra gyro fail, read frame info: gyro fail";
  }
  return true;
}

bool ExtraInfoAsset::IsPhotoGroupMediaType() const {
  CHECK(extraMetadatas_ != nullptr);
  return std::ranges::count(kPhotoGroupTypes, ValueOr(*extraMetadatas_, kKeySubMediaType, 0u)) > 0;
}

void ExtraInfoAsset::AdoptFirstGyroSample(const FrameInfo& record, bool need_start,
                                          bool need_sample) {
  // A version-2 record is one protobuf message and can be decoded only whole, so all of
  // record.size is read. Otherwise the samples lie bare, and the head is enough for the start time
  // and the first sample.
  const bool is_wrapped = ioTool_.Version() == extra_info::Version2;
  std::vector<uint8_t> bytes(is_wrapped ? record.size : kGyroHeadSize);
  if (ioTool_.ReadFrame(record, bytes.data(), static_cast<int>(bytes.size()), 0) != 0) {
    LOG(E) << "parse extra gyro fail, read frame: gyro fail";
    return;
  }
  const bool raw = ValueOr<uint8_t>(*extraMetadatas_, kKeyIsRawGyro, 0) == 1;
  auto parser = is_wrapped ? GyroDataParser(std::make_shared<CppPbSerializer>(), raw)
                           : GyroDataParser(raw, /*start_timestamp=*/0);
  if (!parser.Parse(bytes)) {
    LOG(E) << "GyroDataParse parse fail";
    return;
  }
  // Only what was missing is set, so a good stored start time survives when just the sample is
  // needed, and the other way round.
  if (need_start) {
    extraMetadatas_->Set(kKeyFirstFrameTimestamp, MetadataValue(parser.StartTimestamp()));
  }
  if (need_sample) {
    if (auto sample = NextSample(parser)) extraMetadatas_->Set(kKeyGyro, std::move(*sample));
  }
}

std::optional<std::string> ExtraInfoAsset::ReadStoredRecord(extra_info::IOTool& tool,
                                                            const FrameInfo& record) {
  // A negative size would turn into a huge length in the string constructor; -1, for instance, is
  // raised to 0 here.
  std::string bytes(std::max(record.size, 0), '\0');
  if (tool.ReadFrame(record, bytes.data(), record.size, 0) != 0) return std::nullopt;
  return bytes;
}

}  // namespace qelrender
