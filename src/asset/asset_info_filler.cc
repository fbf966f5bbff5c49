/*
 * Copies what an Asset can tell about itself into an AssetInfo. Direct getters supply the footage,
 * sensor and lens members, while tables that pair a metadata key with a member drive most of the
 * rest. Each metadata lookup goes through FindValue, and a key that is absent leaves its member
 * untouched instead of clearing it, so a reused AssetInfo keeps old values. Composite values are
 * first cut into 32-bit words and then laid out by position.
 */
#include "asset/asset_info_filler.h"

#include <array>
#include <bit>
#include <cstring>

#include "asset/calibration/offset_util.h"
#include "asset/trailer/extra_info_asset.h"

namespace qelrender {
namespace {

using extra_info::MetadataValue;

// Ties a metadata key to the member that receives it. T has to match the member's optional type
// exactly, so a flag put into the table of numbers does not compile.
template <typename T>
struct KeyedMember {
  const char* key;
  std::optional<T> AssetInfo::*member;
};

// A new text value needs only a member in AssetInfo and a row here. The loop in FillMetadata picks
// it up.
constexpr KeyedMember<std::string> kTexts[] = {
    {"original_offset", &AssetInfo::original_offset},
    {"serial_number", &AssetInfo::serial_number},
    {"fw_version", &AssetInfo::fw_version},
    {"file_group_info_identify", &AssetInfo::file_group_info_identify},
    {"offset_v2", &AssetInfo::offset_v2},
    {"offset_v3", &AssetInfo::offset_v3},
    {"original_offset_v2", &AssetInfo::original_offset_v2},
    {"original_offset_v3", &AssetInfo::original_offset_v3},
};

constexpr KeyedMember<bool> kFlags[] = {
    {"is_selfie", &AssetInfo::is_selfie},
    {"is_calmtrack_online", &AssetInfo::is_calmtrack_online},
    {"is_dewarp", &AssetInfo::is_dewarp},
    {"is_raw_gyro", &AssetInfo::is_raw_gyro},
    {"Is_Cutting_Thumbnail", &AssetInfo::Is_Cutting_Thumbnail},
    {"bHighLightEidted", &AssetInfo::bHighLightEidted},
    {"bFavorite", &AssetInfo::bFavorite},
    {"bInsideEditorExport", &AssetInfo::bInsideEditorExport},
    {"bContinueRecord", &AssetInfo::bContinueRecord},
    {"bPausedRecord", &AssetInfo::bPausedRecord},
    {"timelapse_interval_in_millisecond", &AssetInfo::timelapse_interval_in_millisecond},
    {"bTorchmode", &AssetInfo::bTorchmode},
};

// Two int32_t values are left out on purpose: sub_media_type, which must be read whole, and
// audio_mode, which only FillRecordingAssetInfo sets. A row for either would undo that
// distinction.
constexpr KeyedMember<int32_t> kNumbers[] = {
    {"file_group_info_index", &AssetInfo::file_group_info_index},
    {"file_group_info_total", &AssetInfo::file_group_info_total},
    {"battery_type", &AssetInfo::battery_type},
    {"cam_posture", &AssetInfo::cam_posture},
    {"fov_type", &AssetInfo::fov_type},
    {"gyro_filter_type", &AssetInfo::gyro_filter_type},
    {"gyro_type", &AssetInfo::gyro_type},
    {"focusSensor", &AssetInfo::focusSensor},
    {"expectOutputType", &AssetInfo::expectOutputType},
    {"raw_capture_type", &AssetInfo::raw_capture_type},
    {"pts_type", &AssetInfo::pts_type},
    {"offset_states", &AssetInfo::offset_states},
    {"thumbnail_stitch_type", &AssetInfo::thumbnail_stitch_type},
    {"time_scale", &AssetInfo::time_scale},
    {"hdr_process_type", &AssetInfo::hdr_process_type},
    {"thumbnail_type", &AssetInfo::thumbnail_type},
    {"glowtake_process_type", &AssetInfo::glowtake_process_type},
    {"image_stitch_type", &AssetInfo::image_stitch_type},
    {"scene_type", &AssetInfo::scene_type},
    {"reprocessing_type", &AssetInfo::reprocessing_type},
    {"file_split_type", &AssetInfo::file_split_type},
    {"edit_version", &AssetInfo::edit_version},
    {"total_time_ms", &AssetInfo::total_time_ms},
    {"pano_record_type", &AssetInfo::pano_record_type},
    {"pano_record_multi_track_order", &AssetInfo::pano_record_multi_track_order},
    {"guard_detected_type", &AssetInfo::guard_detected_type},
    {"cooling_shell_selected_state", &AssetInfo::cooling_shell_selected_state},
    {"cooling_shell_algo_state", &AssetInfo::cooling_shell_algo_state},
};

// Asks for presence first, so that GetExtraMetadata is called only for a key that the asset
// reports. The pointer refers to the value that the getter returns by reference; it is for
// immediate use and is not owned by the caller.
const MetadataValue* FindValue(const Asset& asset, const char* key) {
  return asset.HasExtraMetadata(key, kParseTrailer) ? &asset.GetExtraMetadata(key) : nullptr;
}

// A word that the value does not hold in full is 0.
template <size_t kCount>
std::array<int32_t, kCount> WordsOf(const MetadataValue& value) {
  // The zeros set here are what remains for words that the value does not reach.
  std::array<int32_t, kCount> words = {};
  // Rounds down to whole words and ignores any surplus. With kCount 6, a value of 10 bytes yields
  // 2 words and drops the last 2 bytes, and one of 40 bytes yields the first 6 words.
  const size_t count = std::min(kCount, value.Size() / sizeof(int32_t));
  // A byte copy makes no demand on the alignment of the data, and the test keeps memcpy from being
  // handed the pointer of an empty value.
  if (count > 0) std::memcpy(words.data(), value.Data(), count * sizeof(int32_t));
  return words;
}

// The initialiser list follows the declaration order of AutoClipParameters. Word 8 holds the bits
// of a float, so it is reinterpreted and not converted: the bits 0x3F800000 become 1.0, where a
// conversion would give 1065353216.
AutoClipParameters ToAutoClipParameters(const MetadataValue& value) {
  const auto w = WordsOf<17>(value);
  return {w[0], w[1],  w[2],  w[3],  w[4],  w[5],  w[6],  w[7], std::bit_cast<float>(w[8]),
          w[9], w[10], w[11], w[12], w[13], w[14], w[15], w[16]};
}

// Nothing here tests whether a figure is known; each answer is stored as the getter gives it.
void FillFootage(const Asset& asset, AssetInfo& info) {
  info.isVideo = asset.IsVideo();
  info.isCameraOriginal = asset.IsCameraOriginal();
  info.isDegree180Mode = asset.IsDegree180Mode();
  info.isPanoramaFormat = asset.IsPanoramaFormat();
  info.isBulletTime = asset.IsBulletTime();
  info.isStaticTimelapse = asset.IsStaticTimelapse();
  info.isPlaylist = asset.IsPlaylist();
  info.isNormalPlane = asset.IsNormalPlane();
  info.width = asset.GetWidth();
  info.height = asset.GetHeight();
  info.url = asset.GetUrl();
}

void FillSensors(const Asset& asset, AssetInfo& info) {
  info.accRange = asset.GetAccRange();
  info.gyroRange = asset.GetGyroRange();
  info.gyroDataSize = asset.GetGyroDataSize();
  info.exposureDataSize = asset.GetExposureDataSize();
}

void FillCameraAndLens(const Asset& asset, AssetInfo& info) {
  // Must come before the lens branch below, which reads info.offset. The lookup only tests for
  // presence; the text itself comes from GetOffset.
  if (FindValue(asset, kKeyOffset)) info.offset = asset.GetOffset();
  if (const auto* camera = asset.GetCameraName()) info.cameraName = camera->text;
  // The trailer asset takes precedence. The offset text is the fallback and gives no lens version,
  // so that member is left as it was.
  if (asset.GetExtraInfoAsset()) {
    info.lensType = asset.GetLensType();
    info.lensVersion = asset.GetLensVersion();
    info.lensCount = asset.GetLensCount();
  } else if (info.offset) {
    info.lensType = OffsetUtil::GetLensType(*info.offset);
    info.lensCount = OffsetUtil::GetLensCount(*info.offset);
  }
}

// Runs the three tables first and then handles the values that need a read of their own. Each step
// depends on its own key alone, so a missing value does not hold up the others.
void FillMetadata(const Asset& asset, AssetInfo& info) {
  for (const auto& [key, member] : kTexts) {
    if (const auto* value = FindValue(asset, key)) info.*member = value->GetString();
  }
  for (const auto& [key, member] : kFlags) {
    if (const auto* value = FindValue(asset, key)) info.*member = value->Get<bool>();
  }
  for (const auto& [key, member] : kNumbers) {
    if (const auto* value = FindValue(asset, key)) info.*member = value->Get<int32_t>();
  }
  // Whole, unlike the other numbers: so the trailer asset's getter reads it, and through that the
  // capture-mode tests (time-lapse, HDR, selfie), which the record must not contradict. A value
  // shorter than 4 bytes, which no stored record gives, only a caller's own, is 0 for both.
  if (const auto* value = FindValue(asset, kKeySubMediaType)) {
    info.sub_media_type = value->GetWhole<int32_t>();
  }
  if (const auto* value = FindValue(asset, "window_crop_info")) {
    // Six words are 24 bytes, the exact size of WindowCrop, which bit_cast demands at compile
    // time.
    info.window_crop_info = std::bit_cast<WindowCrop>(WordsOf<6>(*value));
  }
  if (const auto* value = FindValue(asset, "resolution_size")) {
    info.resolution_size = value->GetWhole<PixelSize>();
  }
  if (const auto* value = FindValue(asset, "auto_clip_para")) {
    info.auto_clip_para = ToAutoClipParameters(*value);
  }
  // The frame count has no key of its own here; without a trailer asset the member is not touched.
  if (const auto* trailer = asset.GetExtraInfoAsset())
    info.total_frames = trailer->GetTotalFrames();
}

}  // namespace

// The four parts write different members and read none of each other's, so a new part may go
// anywhere as long as it keeps to that.
void FillCommonAssetInfo(const Asset& asset, AssetInfo& info) {
  FillFootage(asset, info);
  FillSensors(asset, info);
  FillCameraAndLens(asset, info);
  FillMetadata(asset, info);
}

// Writes two members that FillCommonAssetInfo leaves alone, so the two functions can be called in
// either order.
void FillRecordingAssetInfo(const Asset& asset, AssetInfo& info) {
  info.isSelfieVideo = asset.IsSelfieVideo();
  if (const auto* value = FindValue(asset, "audio_mode")) info.audio_mode = value->Get<int32_t>();
}

}  // namespace qelrender
