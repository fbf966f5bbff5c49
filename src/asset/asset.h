#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "asset/camera_model.h"
#include "asset/metadata_keys.h"
#include "asset/parse_flags.h"
#include "base/buffer_ref.h"
#include "media/iosource/io_source_param.h"
#include "metadata/metadata_value.h"
#include "metadata/trailer/frame_info.h"

namespace tvq {
class EmPlaylist;
}

namespace qelrender {

struct AssetInfo;
class ExposureRawData;
class ExtraInfoAsset;
class GyroRawData;
class ThreeARawData;
class TimelapseRawData;
class TimeMapRawData;

using tvq::kNoNetworkId;

// Seconds from the first frame. A duration of 0 means the whole recording, whatever the start.
struct TimeRange {
  double start = 0;
  double duration = 0;
};

// What is known about one media file, wherever in the file it is kept. Construct, Parse, then ask.
//
// Unless a kind of asset knows better, the answer is that of its camera trailer. Without a parsed
// trailer, and for anything that the trailer lacks, it is false, 0, empty or null, or the default
// named here. Used by one thread at a time; on a remote location, calls block.
class Asset {
 public:
  using Bytes = chisel::WritableBufferRef;

  Asset() = default;
  Asset(const Asset&) = delete;
  Asset& operator=(const Asset&) = delete;
  virtual ~Asset() = default;

  virtual std::string GetUrl() const = 0;
  // Reads what the ParseFlags ask for. True if the asset can answer questions.
  [[nodiscard]] virtual bool Parse(unsigned flags) = 0;
  // Sets the members that the asset knows and leaves the others alone.
  [[nodiscard]] virtual bool GetAssetInfo(AssetInfo& info) const = 0;
  // Forgets what was parsed, and unsaved changes with it.
  virtual void Close() = 0;
  // Writes the camera metadata back, unless the stored record already says the same. After a true
  // result the file holds all that it held before, and the changes; while a change is kept that no
  // trailer can hold, the result is false. Records may move, which invalidates file-backed sensor
  // data handed out before.
  [[nodiscard]] virtual bool Save() = 0;
  // In place of Parse, for a file without a trailer: appends an empty one of version 2 or 3. False
  // for any other version, and for a file that has a trailer, which stays as it was.
  [[nodiscard]] virtual bool CreateExtraInfo(int version) = 0;

  // Owned by this asset; null if there is none.
  virtual const ExtraInfoAsset* GetExtraInfoAsset() const = 0;
  virtual ExtraInfoAsset* GetExtraInfoAsset() = 0;

  // The lens calibration in each of its versions; empty unless it is valid.
  virtual std::string GetOffset() const = 0;
  virtual std::string GetOffsetV2() const;
  virtual std::string GetOffsetV3() const;

  // Footage as the camera wrote it.
  virtual bool IsCameraOriginal() const = 0;
  // A stitched panorama, which camera footage never is.
  virtual bool IsPanoramaFormat() const = 0;
  virtual bool IsDegree180Mode() const;
  virtual bool IsBulletTime() const = 0;
  virtual bool IsStaticTimelapse() const { return HasCaptureMode(kVideoStaticTimelapse); }
  virtual bool IsTimelapse() const { return HasCaptureMode(kVideoTimelapse); }
  virtual bool IsPlaylist() const;
  virtual bool IsHdrVideo() const { return HasCaptureMode(kVideoHdr); }
  // An ordinary flat picture, neither fisheye nor panorama.
  virtual bool IsNormalPlane() const = 0;

  // These six log when there is no trailer.
  virtual bool IsSelfie() const { return ExpectTrailer() && Flag("is_selfie"); }
  virtual bool IsCalmtrackOnline() const { return ExpectTrailer() && Flag("is_calmtrack_online"); }
  virtual bool IsDewarp() const { return ExpectTrailer() && Flag("is_dewarp"); }
  // Gyro samples are RawImuItem, and sensor time stamps count microseconds.
  virtual bool IsRawGyro() const { return ExpectTrailer() && Flag(kKeyIsRawGyro); }
  virtual uint32_t BatteryType() const { return ExpectTrailer() ? Number("battery_type") : 0; }
  virtual uint32_t CameraPosture() const { return ExpectTrailer() ? Number("cam_posture") : 0; }

  virtual const CameraModelName* GetCameraName() const;
  // Both -1 if unknown.
  virtual int32_t GetLensType() const;
  virtual int32_t GetLensVersion() const;
  virtual uint32_t GetLensCount() const;

  virtual bool IsVideo() const = 0;
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;

  // Full scales of the sensors: 8 g and 2000 degrees per second by default.
  virtual uint32_t GetAccRange() const;
  virtual uint32_t GetGyroRange() const;

  // Sizes of trailer records, in bytes.
  virtual int GetGyroDataSize() const { return RecordSize(extra_info::FrameTypeGyro); }
  virtual int GetExposureDataSize() const { return RecordSize(extra_info::FrameTypeExposure); }
  virtual int GetThreeADataSize() const { return RecordSize(extra_info::FrameType3A); }
  virtual int GetEditorDataSize() const { return RecordSize(extra_info::FrameTypeEditor); }
  virtual int GetThreeASimulationDataSize() const {
    return RecordSize(extra_info::FrameType3ASimulation);
  }
  virtual int GetForwardDirectionDataSize() const {
    return RecordSize(extra_info::FrameTypeForwardDirection);
  }
  virtual int GetUpviewDataSize() const { return RecordSize(extra_info::FrameTypeUpview); }
  virtual int GetShellRecognitionDataSize() const {
    return RecordSize(extra_info::FrameTypeShellRecognitionData);
  }
  virtual bool HasSecondaryGyroData() const {
    return RecordSize(extra_info::FrameTypeGyroSecondary) > 0;
  }
  virtual bool HasSecondaryExposureData() const {
    return RecordSize(extra_info::FrameTypeExposureSecondary) > 0;
  }

  // Sensor data, which outlive the asset. With `use_file_buffer` the samples stay in the file where
  // that is possible. A range takes the items from its start up to, but without, its end.
  virtual std::shared_ptr<GyroRawData> CopyGyroRawData(bool use_file_buffer) const;
  virtual std::shared_ptr<GyroRawData> CopySecondaryGyroRawData(bool use_file_buffer) const;
  virtual std::shared_ptr<ExposureRawData> CopyExposureRawData() const;
  virtual std::shared_ptr<TimelapseRawData> CopyTimelapseRawData() const;
  virtual std::shared_ptr<GyroRawData> CopyGyroRawDataInTimestampRange(TimeRange range) const;
  virtual std::shared_ptr<GyroRawData> CopySecondaryGyroRawDataInTimestampRange(
      TimeRange range) const;
  virtual std::shared_ptr<ExposureRawData> CopyExposureRawDataInTimestampRange(
      TimeRange range) const;
  virtual std::shared_ptr<ExposureRawData> CopySecondaryExposureRawDataInTimestampRange(
      TimeRange range) const;
  virtual std::shared_ptr<TimelapseRawData> CopyTimelapseRawDataInTimestampRange(
      TimeRange range) const;
  virtual std::shared_ptr<ThreeARawData> CopyThreeARawDataInTimestampRange(TimeRange range) const;
  virtual std::shared_ptr<ExposureRawData> CopySecondaryExposureRawData() const;
  virtual std::shared_ptr<TimeMapRawData> CopyTimeMapRawData() const;

  // Copies of trailer records; see ExtraInfoAsset::GetRecordData.
  virtual Bytes GetThumbnailData() const { return Record(extra_info::FrameTypeThumbnail); }
  virtual Bytes GetExtThumbnailData() const { return Record(extra_info::FrameTypeThumbnailExt); }
  virtual Bytes GetGpsData() const { return Record(extra_info::FrameTypeGps); }
  virtual Bytes GetStarNumData() const { return Record(extra_info::FrameTypeStarNum); }
  virtual Bytes GetThreeAData() const { return Record(extra_info::FrameType3A); }
  virtual Bytes GetEditorData() const { return Record(extra_info::FrameTypeEditor); }
  virtual Bytes GetExposureData() const { return Record(extra_info::FrameTypeExposure); }
  virtual Bytes GetAnchorsData() const { return Record(extra_info::FrameTypeAnchors); }
  virtual Bytes GetThreeASimulationData() const {
    return Record(extra_info::FrameType3ASimulation);
  }
  virtual Bytes GetGyroData() const { return Record(extra_info::FrameTypeGyro); }
  virtual Bytes GetSecondaryExposureData() const {
    return Record(extra_info::FrameTypeExposureSecondary);
  }
  virtual Bytes GetSecondaryGyroData() const { return Record(extra_info::FrameTypeGyroSecondary); }
  virtual Bytes GetTimelapseTimestampData() const {
    return Record(extra_info::FrameTypeTimelapseTimestamp);
  }
  virtual Bytes GetTimeMapData() const { return Record(extra_info::FrameTypeTimeMap); }
  virtual Bytes GetSpeedData() const { return Record(extra_info::FrameTypeSpeed); }
  virtual Bytes GetTboxData() const { return Record(extra_info::FrameTypeTbox); }
  virtual Bytes GetForwardDirectionData() const {
    return Record(extra_info::FrameTypeForwardDirection);
  }
  virtual Bytes GetUpviewData() const { return Record(extra_info::FrameTypeUpview); }
  virtual Bytes GetShellRecognitionData() const {
    return Record(extra_info::FrameTypeShellRecognitionData);
  }

  // `scope` is the ParseFlags of the places to look in.
  virtual bool HasExtraMetadata(const std::string& key, unsigned scope) const = 0;
  virtual void RemoveExtraMetadata(const std::string& key, unsigned scope) = 0;
  // Ask HasExtraMetadata in the scope kParseTrailer first: a key that it does not find there may
  // throw std::out_of_range. The reference lasts until the key changes, or the asset is closed.
  virtual const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const = 0;
  // The change stays in memory until Save.
  virtual void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) = 0;

  // The playlist through which the asset was opened.
  virtual std::shared_ptr<tvq::EmPlaylist> GetEmPlayList() const;
  // The system time of the first frame.
  virtual double GetFirstFrameTimeOffsetMs() const;
  // Writes a record into the trailer at once, and fills in the offset and size of `info`. A
  // version-3 trailer keeps the records of the same type; a version-2 trailer holds one metadata
  // record and one gyro block, takes no other type, and replaces the one written. Returns 0, -1
  // without a trailer or where none may be written, or the writer's error.
  [[nodiscard]] virtual int WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int size);
  virtual std::string GetCacheDir() const = 0;

  // Single values of the camera metadata.
  virtual uint32_t GetPtsType() const { return Number("pts_type"); }
  virtual bool IsSelfieVideo() const { return HasCaptureMode(kVideoSelfie); }
  virtual uint32_t GetOffsetStates() const { return Number("offset_states"); }
  virtual uint32_t GetThumbnailStitchType() const { return Number("thumbnail_stitch_type"); }
  virtual uint32_t GetTimeScale() const { return Number("time_scale"); }
  virtual uint32_t GetHdrProcessType() const { return Number("hdr_process_type"); }
  virtual uint32_t GetThumbnailType() const { return Number("thumbnail_type"); }
  virtual uint32_t GetGlowtakeProcessType() const { return Number("glowtake_process_type"); }
  virtual uint32_t GetImageStitchType() const { return Number("image_stitch_type"); }
  virtual uint32_t GetSceneType() const { return Number("scene_type"); }
  virtual uint32_t GetReprocessingType() const { return Number("reprocessing_type"); }
  virtual bool IsCuttingThumbnail() const { return Flag("Is_Cutting_Thumbnail"); }
  virtual bool IsHighlightEdited() const { return Flag("bHighLightEidted"); }
  virtual uint32_t GetFileSplitType() const { return Number("file_split_type"); }
  virtual bool IsFavorite() const { return Flag("bFavorite"); }
  virtual uint32_t GetEditVersion() const { return Number("edit_version"); }
  virtual bool IsInsideEditorExport() const { return Flag("bInsideEditorExport"); }
  virtual uint32_t GetTotalTimeMs() const { return Number("total_time_ms"); }
  virtual bool IsContinueRecord() const { return Flag("bContinueRecord"); }
  virtual bool IsPausedRecord() const { return Flag("bPausedRecord"); }
  virtual uint32_t GetPanoRecordType() const { return Number("pano_record_type"); }
  virtual uint32_t GetPanoRecordMultiTrackOrder() const {
    return Number("pano_record_multi_track_order");
  }
  virtual bool IsTimelapseIntervalInMillisecond() const {
    return Flag("timelapse_interval_in_millisecond");
  }
  virtual bool IsTorchMode() const { return Flag("bTorchmode"); }
  virtual uint32_t GetGuardDetectedType() const { return Number("guard_detected_type"); }
  virtual uint32_t GetCoolingShellSelectedState() const {
    return Number("cooling_shell_selected_state");
  }
  virtual uint32_t GetCoolingShellAlgoState() const { return Number("cooling_shell_algo_state"); }

 protected:
  // Writes the line of a query that needs a trailer and finds none; as an error, by default.
  virtual void LogMissingTrailer(const char* message) const;

  // The rule of IsNormalPlane for camera footage.
  bool IsFlatCameraFootage(double frame_rate) const;

  // What GetExtraMetadata answers when it does not throw.
  static const extra_info::MetadataValue& EmptyMetadataValue();

 private:
  bool ExpectTrailer(const char* message = "AssetFile does not contain ExtraInfo!") const;
  bool HasCaptureMode(SubMediaType mode) const;
  bool Flag(const char* key) const;
  uint32_t Number(const char* key) const;
  int RecordSize(extra_info::FrameType type) const;
  Bytes Record(extra_info::FrameType type) const;
};

}  // namespace qelrender
