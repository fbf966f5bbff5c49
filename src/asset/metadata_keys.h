// The metadata keys and values on which more than one kind of asset acts.
#pragma once

#include <cstdint>

namespace qelrender {

inline constexpr char kKeyCameraType[] = "camera_type";
inline constexpr char kKeyFileGroupIdentify[] = "file_group_info_identify";
inline constexpr char kKeyFileGroupIndex[] = "file_group_info_index";
inline constexpr char kKeyFileGroupTotal[] = "file_group_info_total";
inline constexpr char kKeyFirmwareVersion[] = "fw_version";
inline constexpr char kKeyFirstFrameTimestamp[] = "first_frame_timestamp";
inline constexpr char kKeyFrameRate[] = "frame_rate";
inline constexpr char kKeyGyro[] = "gyro";
inline constexpr char kKeyIsRawGyro[] = "is_raw_gyro";
inline constexpr char kKeyOffset[] = "offset";
inline constexpr char kKeySubMediaType[] = "sub_media_type";

// Capture modes, numbered as `ExtraMetadata.SubMediaType` numbers them.
enum SubMediaType : uint32_t {
  kVideoBulletTime = 1,
  kVideoTimelapse = 2,
  kPhotoHdr = 4,
  kPhotoIntervalShooting = 5,
  kVideoHdr = 6,
  kPhotoBurst = 7,
  kVideoStaticTimelapse = 8,
  kPhotoAebNightMode = 10,
  kVideoSelfie = 18,
  kPhotoGlowtakePlus = 19,
};

}  // namespace qelrender
