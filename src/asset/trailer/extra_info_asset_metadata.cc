// The values of the camera metadata.
#include <array>

#include "asset/asset_info.h"
#include "asset/calibration/offset_util.h"
#include "asset/sensor/raw_items.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"

namespace qelrender {
namespace {

using extra_info::MetadataValue;

constexpr char kKeyDimension[] = "dimension";

}  // namespace

// Every value getter that is built on this one gets null both for an asset that is not parsed and
// for a missing key, so it needs only one test. The container is not touched until parsed_ holds.
const MetadataValue* ExtraInfoAsset::FindMetadata(const std::string& key) const {
  return parsed_ ? extraMetadatas_->Find(key) : nullptr;
}

// A missing key gives a value-initialised T, so a plain number such as the uint32_t of
// GetSubMediaType reads as 0. A caller that must tell absent from zero has to use FindMetadata.
template <typename T>
T ExtraInfoAsset::WholeMetadata(const std::string& key) const {
  const MetadataValue* value = FindMetadata(key);
  return value ? value->GetWhole<T>() : T{};
}

bool ExtraInfoAsset::HasExtraMetadata(const std::string& key, unsigned /*scope*/) const {
  return FindMetadata(key) != nullptr;
}

// An attempt before the parse changes no value but is remembered in unheldChange_. After the parse
// the record counts as modified even if the key was not there, and ReadFrameBuffer then serializes
// the container instead of reading the stored bytes.
void ExtraInfoAsset::RemoveExtraMetadata(const std::string& key, unsigned /*scope*/) {
  unheldChange_ |= !parsed_;
  if (!parsed_) return;
  extraMetadatas_->Remove(key);
  metadataModified_ = true;
}

// The result is a reference, so the unparsed case has to answer with EmptyMetadataValue() and must
// not reach the container.
const MetadataValue& ExtraInfoAsset::GetExtraMetadata(const std::string& key) const {
  if (!parsed_) {
    LOG(W) << "GetExtraMetadata fail, because parseState is invalid, return empty metadata value"
           << "did you forget check Parse return value?";
    return EmptyMetadataValue();
  }
  CHECK(extraMetadatas_ != nullptr)
      << "No extra metadata in file, can't get. Use method HasMetadata before get to check "
         "whether exits metadata or exits key";
  return extraMetadatas_->Get(key);
}

void ExtraInfoAsset::SetExtraMetadata(const std::string& key, const MetadataValue& value) {
  unheldChange_ |= !parsed_;
  if (!parsed_) return;
  extraMetadatas_->Set(key, value);
  metadataModified_ = true;
}

std::vector<uint8_t> ExtraInfoAsset::SerializeMetadata() const {
  std::string record;
  // The parse test has to come first because it guards the container. A failed serialization gives
  // the same empty vector as an unparsed asset.
  if (!parsed_ || !extraMetadatas_->Serialize(&record)) return {};
  return {record.begin(), record.end()};
}

bool ExtraInfoAsset::GetMetadataBool(const std::string& key, bool fallback) const {
  const MetadataValue* value = FindMetadata(key);
  return value ? value->Get<bool>() : fallback;
}

// The round trip through uint32_t keeps negative fallbacks: -1 goes in as 4294967295 and comes
// back as -1. A stored value above 2147483647 comes back negative in the same way.
int32_t ExtraInfoAsset::GetMetadataInt(const std::string& key, int32_t fallback) const {
  return static_cast<int32_t>(GetMetadataUint(key, static_cast<uint32_t>(fallback)));
}

uint32_t ExtraInfoAsset::GetMetadataUint(const std::string& key, uint32_t fallback) const {
  const MetadataValue* value = FindMetadata(key);
  return value ? value->Get<uint32_t>() : fallback;
}

std::string ExtraInfoAsset::GetMetadataString(const std::string& key,
                                              const std::string& fallback) const {
  const MetadataValue* value = FindMetadata(key);
  return value ? value->GetString() : fallback;
}

std::string ExtraInfoAsset::ValidOffset(const char* key, const char* label) const {
  if (!parsed_) return {};
  std::string offset = GetMetadataString(key, "");
  if (OffsetUtil::IsValidOffset(offset)) return offset;
  LOG(E) << label << " is invalid. offset:" << offset;
  return {};
}

// Cameras are compared by address, so cameraName_ has to point at the shared constants. For
// kCameraPomu the stored sub media type is not even read.
bool ExtraInfoAsset::IsBulletTime() const {
  return cameraName_ != &kCameraPomu && GetMetadataUint(kKeySubMediaType, 0) == kVideoBulletTime;
}

bool ExtraInfoAsset::IsNormalPlane() const {
  return IsFlatCameraFootage(GetMetadataInt(kKeyFrameRate, 0));
}

int32_t ExtraInfoAsset::GetWidth() const { return WholeMetadata<PixelSize>(kKeyDimension).width; }

int32_t ExtraInfoAsset::GetHeight() const { return WholeMetadata<PixelSize>(kKeyDimension).height; }

uint32_t ExtraInfoAsset::GetAccRange() const {
  return SensorRange(0, "acc", extra_info::kDefaultAccRange);
}

uint32_t ExtraInfoAsset::GetGyroRange() const {
  return SensorRange(1, "gyro", extra_info::kDefaultGyroRange);
}

uint32_t ExtraInfoAsset::SensorRange(size_t index, const char* sensor, uint32_t fallback) const {
  const MetadataValue* ranges = FindMetadata("gyro_cfg_info");
  if (!ranges) return fallback;
  // The value holds two numbers, the accelerometer range at index 0 and the gyro range at index 1,
  // and a zero counts as unset. With {0, 2000} the first gives the fallback and two log lines, the
  // second gives 2000.
  if (const uint32_t range = ranges->GetWhole<std::array<uint32_t, 2>>()[index]) return range;
  LOG(E) << "maybe firmware bug, fill gyroConfigInfo data but write error value";
  LOG(I) << "force reset " << sensor << " range to " << fallback;
  return fallback;
}

double ExtraInfoAsset::GetFirstFrameTimeOffsetMs() const {
  const MetadataValue* timestamp = FindMetadata(kKeyFirstFrameTimestamp);
  // The stored stamp is in sensor units, and the division turns it into milliseconds. TimestampFor
  // multiplies by the same scale to get back, so the two must stay in step.
  return timestamp ? timestamp->Get<int64_t>() / SensorTimeScale(IsRawGyro()) : 0;
}

uint32_t ExtraInfoAsset::GetSubMediaType() const {
  return WholeMetadata<uint32_t>(kKeySubMediaType);
}

double ExtraInfoAsset::GetTotalTime() const { return WholeMetadata<uint32_t>("total_time"); }

}  // namespace qelrender
