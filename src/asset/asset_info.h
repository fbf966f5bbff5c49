/*
 * Holds the description of one asset as plain data: a flat record of optional members, plus small
 * structs for the metadata values that have several parts. Nothing here computes or validates. The
 * filler functions write many of the members from an Asset, and a reader has to test a member for
 * presence before using it. The small structs also fix how stored bytes are understood, because
 * the filler lays a metadata value onto them, so the order of their members matters.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelrender {

// The part of the sensor's picture that was recorded, in pixels.
struct WindowCrop {
  // The six words of the stored value are bit-cast onto this struct, so it must stay six int32_t
  // in this order. A change of size would not compile, but swapping two members would, and would
  // mix up the values. The defaults of 1 hold only for a struct made in code: words that a short
  // record lacks arrive as 0, so a 16-byte value gives the four sizes and offsets of 0.
  int32_t srcWidth = 1;
  int32_t srcHeight = 1;
  int32_t dstWidth = 1;
  int32_t dstHeight = 1;
  int32_t offsetX = 1;
  int32_t offsetY = 1;
};

// Read from its metadata value in one piece, so the width has to stay in front of the height and
// both have to stay 32 bits wide.
struct PixelSize {
  int32_t width = 0;
  int32_t height = 0;
};

// How the camera's automatic clip analysis was set up.
struct AutoClipParameters {
  // Filled by position from 17 words, not by name. A member that is inserted or moved here shifts
  // the values after it unless ToAutoClipParameters changes too.
  int32_t platform = 0;
  int32_t algorithm = 0;
  int32_t modelVerMajor = 0;
  int32_t modelVerMinor = 0;
  int32_t modelVerPatch = 0;
  int32_t svcVerMajor = 0;
  int32_t svcVerMinor = 0;
  int32_t svcVerPatch = 0;
  // Stored as a 32-bit float in the ninth word and widened to double when filled, while the other
  // words are integers.
  double sampleRate = 0;
  int32_t imgW = 0;
  int32_t imgH = 0;
  int32_t imgPitch = 0;
  int32_t dataStorage = 0;
  int32_t fps = 0;
  int32_t seqDiff = 0;
  int32_t ptsDiff = 0;
  int32_t totalFrame = 0;
};

// Everything that an asset knows about itself; an empty member is one it does not know. A member
// that mirrors a metadata value is spelt like its key. Codes of the streams are FFmpeg's.
struct AssetInfo {
  // A flag has three states. A plain `if (info.isVideo)` tests presence, so it also succeeds for
  // an optional that holds false; use `value_or(false)` to test the value.
  std::optional<bool> isVideo;
  std::optional<bool> isCameraOriginal;
  std::optional<bool> isDegree180Mode;
  std::optional<bool> isPanoramaFormat;
  std::optional<bool> isBulletTime;
  std::optional<bool> isStaticTimelapse;
  std::optional<bool> isPlaylist;
  std::optional<bool> isNormalPlane;
  std::optional<bool> hasVideo;
  std::optional<bool> hasAudio;

  std::optional<int32_t> width;
  std::optional<int32_t> height;
  std::optional<double> videoFrameRate;
  std::optional<double> videoDurationS;
  std::optional<std::vector<double>> segmentDurationsMs;  // One for each segment of a playlist.
  std::optional<double> videoStartTimeMs;
  std::optional<std::string> videoCodecName;
  std::optional<int32_t> videoColorRange;
  std::optional<int32_t> videoColorSpace;
  std::optional<int32_t> videoCodecId;

  std::optional<std::string> url;
  // Set only if the metadata has the offset key. Without a trailer asset, the lens type and count
  // are derived from this text.
  std::optional<std::string> offset;
  std::optional<std::string> cameraName;
  std::optional<int32_t> gyroDataSize;      // Bytes.
  std::optional<int32_t> exposureDataSize;  // Bytes.
  std::optional<std::string> sphereMappingTypeName;
  std::optional<std::string> stereo3dTypeName;
  std::optional<std::string> original_offset;
  std::optional<std::string> serial_number;
  std::optional<std::string> fw_version;
  std::optional<int32_t> sub_media_type;
  std::optional<std::string> file_group_info_identify;
  std::optional<int32_t> file_group_info_index;
  std::optional<int32_t> file_group_info_total;
  // Comes from the trailer asset, not from a metadata value of this name.
  std::optional<int32_t> total_frames;
  std::optional<WindowCrop> window_crop_info;
  std::optional<bool> is_selfie;
  std::optional<bool> isSelfieVideo;
  std::optional<bool> is_calmtrack_online;
  std::optional<int32_t> planeRotationDegree;  // 0, 90, 180 or 270.
  std::optional<bool> is_dewarp;
  std::optional<bool> is_raw_gyro;
  std::optional<int32_t> battery_type;
  std::optional<int32_t> cam_posture;
  std::optional<PixelSize> resolution_size;
  std::optional<int32_t> fov_type;

  std::optional<double> bitrate;  // Of the container, in bit/s.
  std::optional<double> videoBitrate;
  std::optional<double> audioBitrate;
  std::optional<double> audioDurationS;
  std::optional<int32_t> audioChannelCount;
  std::optional<uint64_t> audioChannelLayout;  // A channel mask, or 0.
  std::optional<int32_t> audioSampleRate;
  std::optional<std::string> audioCodecName;

  std::optional<int32_t> lensType;
  // Not set when the lens is known only from the offset text, which yields just the type and the
  // count.
  std::optional<int32_t> lensVersion;
  std::optional<int32_t> lensCount;
  std::optional<int32_t> gyro_filter_type;
  std::optional<int32_t> gyro_type;
  std::optional<std::string> offset_v2;
  std::optional<std::string> offset_v3;
  std::optional<std::string> original_offset_v2;
  std::optional<std::string> original_offset_v3;

  std::optional<int32_t> focusSensor;
  std::optional<int32_t> expectOutputType;
  // Set by FillRecordingAssetInfo, unlike its neighbours from the camera metadata.
  std::optional<int32_t> audio_mode;
  std::optional<int32_t> raw_capture_type;
  std::optional<int32_t> pts_type;
  std::optional<int32_t> accRange;   // g
  std::optional<int32_t> gyroRange;  // Degrees per second.
  std::optional<int32_t> offset_states;
  std::optional<int32_t> thumbnail_stitch_type;
  std::optional<int32_t> time_scale;
  std::optional<int32_t> hdr_process_type;
  std::optional<int32_t> thumbnail_type;
  std::optional<int32_t> glowtake_process_type;
  std::optional<AutoClipParameters> auto_clip_para;
  std::optional<int32_t> image_stitch_type;
  std::optional<int32_t> scene_type;
  std::optional<int32_t> reprocessing_type;
  std::optional<bool> Is_Cutting_Thumbnail;
  std::optional<bool> bHighLightEidted;
  std::optional<int32_t> file_split_type;
  std::optional<bool> bFavorite;
  std::optional<int32_t> edit_version;
  std::optional<bool> bInsideEditorExport;
  std::optional<int32_t> total_time_ms;
  std::optional<bool> bContinueRecord;
  std::optional<bool> bPausedRecord;
  std::optional<int32_t> pano_record_type;
  std::optional<int32_t> pano_record_multi_track_order;
  std::optional<bool> timelapse_interval_in_millisecond;  // The unit, not the interval.
  std::optional<bool> bTorchmode;
  std::optional<int32_t> guard_detected_type;
  std::optional<int32_t> cooling_shell_selected_state;
  std::optional<int32_t> cooling_shell_algo_state;
};

}  // namespace qelrender
