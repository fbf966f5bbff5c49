/*
 * Answers questions about a media file by forwarding them to the camera trailer that the subclass
 * hands out through GetExtraInfoAsset. The methods that forward look the trailer up anew on each
 * call and keep no copy of the pointer, so an answer follows what is parsed at that moment. A null
 * trailer is an ordinary case and turns into a neutral value: empty, 0, false, null or a named
 * default. The inline getters of the class reach the trailer through the small private helpers at
 * the end, which hold that null check for them.
 */
#include "asset/asset.h"

#include "asset/calibration/lens_config.h"
#include "asset/trailer/extra_info_asset.h"
#include "base/log.h"
#include "metadata/gyro/gyro_sample.h"

namespace qelrender {
namespace {

using extra_info::FrameTypeExposure;
using extra_info::FrameTypeExposureSecondary;
using extra_info::FrameTypeGyro;
using extra_info::FrameTypeGyroSecondary;

constexpr char kKeyZibbStatusMode[] = "zibb_status_mode";
constexpr int32_t kZibbDegree180 = 1;
constexpr double kFlatFootageMinFrameRate = 90;

// An empty range `{}` has start 0 and duration 0, which stands for the whole recording, so full
// and partial copies share this path.
std::shared_ptr<GyroRawData> CopyGyro(const ExtraInfoAsset* trailer, TimeRange range,
                                      bool use_file_buffer, extra_info::FrameType type) {
  return trailer ? trailer->CopyGyroRawData(range, use_file_buffer, type) : nullptr;
}

std::shared_ptr<ExposureRawData> CopyExposure(const ExtraInfoAsset* trailer, TimeRange range,
                                              extra_info::FrameType type) {
  return trailer ? trailer->CopyExposureRawData(range, type) : nullptr;
}

}  // namespace

std::string Asset::GetOffsetV2() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetOffsetV2() : "";
}

std::string Asset::GetOffsetV3() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetOffsetV3() : "";
}

// The lookup in the trailer has to come first, because GetExtraMetadata may throw
// std::out_of_range for a key that is not found there. The && keeps the second call from running
// in that case.
bool Asset::IsDegree180Mode() const {
  return HasExtraMetadata(kKeyZibbStatusMode, kParseTrailer) &&
         GetExtraMetadata(kKeyZibbStatusMode).Get<int32_t>() == kZibbDegree180;
}

bool Asset::IsPlaylist() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer && trailer->IsPlaylist();
}

const CameraModelName* Asset::GetCameraName() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetCameraName() : nullptr;
}

int32_t Asset::GetLensType() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetLensType() : kUnknownLensType;
}

int32_t Asset::GetLensVersion() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetLensVersion() : kUnknownLensVersion;
}

uint32_t Asset::GetLensCount() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetLensCount() : 0;
}

// Without a trailer this gives the default full scale, not 0 as GetLensCount does.
uint32_t Asset::GetAccRange() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetAccRange() : extra_info::kDefaultAccRange;
}

uint32_t Asset::GetGyroRange() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetGyroRange() : extra_info::kDefaultGyroRange;
}

// Does not go through CopyGyroRawDataInTimestampRange, since that one fixes use_file_buffer to
// false and would lose the caller's choice.
std::shared_ptr<GyroRawData> Asset::CopyGyroRawData(bool use_file_buffer) const {
  return CopyGyro(GetExtraInfoAsset(), {}, use_file_buffer, FrameTypeGyro);
}

std::shared_ptr<GyroRawData> Asset::CopySecondaryGyroRawData(bool use_file_buffer) const {
  return CopyGyro(GetExtraInfoAsset(), {}, use_file_buffer, FrameTypeGyroSecondary);
}

// Calls the virtual range method, so a subclass that overrides that one changes the full copy too.
std::shared_ptr<ExposureRawData> Asset::CopyExposureRawData() const {
  return CopyExposureRawDataInTimestampRange({});
}

std::shared_ptr<TimelapseRawData> Asset::CopyTimelapseRawData() const {
  return CopyTimelapseRawDataInTimestampRange({});
}

std::shared_ptr<GyroRawData> Asset::CopyGyroRawDataInTimestampRange(TimeRange range) const {
  return CopyGyro(GetExtraInfoAsset(), range, /*use_file_buffer=*/false, FrameTypeGyro);
}

std::shared_ptr<GyroRawData> Asset::CopySecondaryGyroRawDataInTimestampRange(
    TimeRange range) const {
  return CopyGyro(GetExtraInfoAsset(), range, /*use_file_buffer=*/false, FrameTypeGyroSecondary);
}

std::shared_ptr<ExposureRawData> Asset::CopyExposureRawDataInTimestampRange(TimeRange range) const {
  return CopyExposure(GetExtraInfoAsset(), range, FrameTypeExposure);
}

std::shared_ptr<ExposureRawData> Asset::CopySecondaryExposureRawDataInTimestampRange(
    TimeRange range) const {
  return CopyExposure(GetExtraInfoAsset(), range, FrameTypeExposureSecondary);
}

std::shared_ptr<TimelapseRawData> Asset::CopyTimelapseRawDataInTimestampRange(
    TimeRange range) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->CopyTimelapseRawData(range) : nullptr;
}

std::shared_ptr<ThreeARawData> Asset::CopyThreeARawDataInTimestampRange(TimeRange range) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->CopyThreeARawDataInTimestampRange(range) : nullptr;
}

std::shared_ptr<ExposureRawData> Asset::CopySecondaryExposureRawData() const {
  return CopySecondaryExposureRawDataInTimestampRange({});
}

std::shared_ptr<TimeMapRawData> Asset::CopyTimeMapRawData() const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->CopyTimeMapRawData() : nullptr;
}

// The trailer is fetched a second time after the check, so GetExtraInfoAsset must give the same
// answer for both calls.
std::shared_ptr<tvq::EmPlaylist> Asset::GetEmPlayList() const {
  if (!ExpectTrailer("extraInfoAsset_ is empty, GetEmPlayList return nullptr")) return nullptr;
  return GetExtraInfoAsset()->GetEmPlayList();
}

double Asset::GetFirstFrameTimeOffsetMs() const {
  if (!ExpectTrailer("extraInfoAsset_ is empty, GetFirstFrameTimeOffsetMs return 0.0")) return 0;
  return GetExtraInfoAsset()->GetFirstFrameTimeOffsetMs();
}

// Without a trailer `info` is left untouched, so its offset and size mean nothing after kRefused.
int Asset::WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int size) {
  auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->WriteFrame(info, data, size) : extra_info::kRefused;
}

void Asset::LogMissingTrailer(const char* message) const { LOG(E) << message; }

// The limit is inclusive: a wearable camera outside bullet time passes at 90 or 120 frames per
// second, but not at 60.
bool Asset::IsFlatCameraFootage(double frame_rate) const {
  return IsWearableCamera(GetCameraName()) && !IsBulletTime() &&
         frame_rate >= kFlatFootageMinFrameRate;
}

// Callers receive a reference, so the value must outlive the call. One static instance, built on
// first use, serves all assets.
const extra_info::MetadataValue& Asset::EmptyMetadataValue() {
  static const extra_info::MetadataValue empty;
  return empty;
}

// Logs through the virtual LogMissingTrailer, so a subclass can change how the line is written
// without touching the queries.
bool Asset::ExpectTrailer(const char* message) const {
  if (GetExtraInfoAsset()) return true;
  LogMissingTrailer(message);
  return false;
}

bool Asset::HasCaptureMode(SubMediaType mode) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer && trailer->GetSubMediaType() == mode;
}

// A stored false and a missing trailer look the same here; HasExtraMetadata can tell whether a key
// exists.
bool Asset::Flag(const char* key) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer && trailer->GetMetadataBool(key, false);
}

uint32_t Asset::Number(const char* key) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetMetadataUint(key, 0) : 0;
}

// 0 covers the missing trailer as well, which lets HasSecondaryGyroData and
// HasSecondaryExposureData test for a size above 0 without a null check.
int Asset::RecordSize(extra_info::FrameType type) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? static_cast<int>(trailer->GetFrameSize(type)) : 0;
}

Asset::Bytes Asset::Record(extra_info::FrameType type) const {
  const auto* trailer = GetExtraInfoAsset();
  return trailer ? trailer->GetRecordData(type) : Bytes();
}

}  // namespace qelrender
