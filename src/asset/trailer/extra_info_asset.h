#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset/asset.h"
#include "asset/calibration/lens_config.h"
#include "asset/location/url.h"
#include "metadata/io_tool.h"
#include "metadata/metadata_container.h"

namespace qelrender {

class RawDataBufferBase;

// The camera trailer alone: of a file, a URL, the first segment of a playlist, or bytes in memory.
// A bad location or buffer shows only in Parse.
class ExtraInfoAsset : public Asset {
 public:
  using FrameType = extra_info::FrameType;

  // A playlist is read at once. If that fails, its location is read as that of a media file, but
  // nothing is written there: it is the playlist's own file.
  ExtraInfoAsset(const std::string& url, int64_t network_id);
  ExtraInfoAsset(const std::string& url, std::string cache_dir, int64_t network_id);
  // Works on a copy of `bytes`: the end of a file, or else one bare ExtraMetadata message.
  ExtraInfoAsset(const std::vector<uint8_t>& bytes, bool is_trailer);

  // Ignores `flags`. A metadata record that makes no sense is no failure: the asset then knows
  // little, and refuses to Save.
  bool Parse(unsigned flags) override;
  bool GetAssetInfo(AssetInfo& info) const override;
  void Close() override;
  // Also refuses if a key was set that the stored form of the record has no place for, or a change
  // was made before a trailer was parsed; Close forgets such a change.
  bool Save() override;
  // `trailer`, a whole trailer as this asset's file holds it, with what Save would write into it;
  // nothing where Save would refuse. Writes nothing: the changes are still to be saved after.
  std::optional<std::vector<uint8_t>> WithChangesSaved(const std::vector<uint8_t>& trailer) const;
  // Refuses a file that has a trailer, or where it cannot tell, and leaves it as it was.
  bool CreateExtraInfo(int version) override;

  std::string GetUrl() const override { return url_.text; }
  std::string GetCacheDir() const override { return cacheDir_; }
  const ExtraInfoAsset* GetExtraInfoAsset() const override { return this; }
  ExtraInfoAsset* GetExtraInfoAsset() override { return this; }
  // True for every playlist location, also one that could not be read.
  bool IsPlaylist() const override { return isPlaylist_; }
  std::shared_ptr<tvq::EmPlaylist> GetEmPlayList() const override { return emPlaylist_; }

  // The trailer's bytes in its file, footer included.
  int64_t GetExtraInfoOffset() const { return parsed_ ? ioTool_.StartOffset() : 0; }
  int64_t GetExtraInfoSize() const { return parsed_ ? ioTool_.TotalSize() : 0; }
  extra_info::IOTool* GetIOTool() { return parsed_ ? &ioTool_ : nullptr; }
  // See IOTool::SetParseInfo.
  void SetParseInfo(int mark, int size, const std::vector<extra_info::FrameInfo>& frames);

  // The camera metadata. Scopes are ignored.
  bool HasExtraMetadata(const std::string& key, unsigned scope) const override;
  void RemoveExtraMetadata(const std::string& key, unsigned scope) override;
  const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const override;
  void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) override;
  // A fresh record of the present keys. Unlike Save it drops what has no key.
  std::vector<uint8_t> SerializeMetadata() const;

  // `fallback` answers for a missing key; a short value is padded with zeros.
  bool GetMetadataBool(const std::string& key, bool fallback) const;
  int32_t GetMetadataInt(const std::string& key, int32_t fallback) const;
  uint32_t GetMetadataUint(const std::string& key, uint32_t fallback) const;
  std::string GetMetadataString(const std::string& key, const std::string& fallback) const;

  std::string GetOffset() const override { return ValidOffset(kKeyOffset, "Offset"); }
  std::string GetOffsetV2() const override { return ValidOffset("offset_v2", "OffsetV2"); }
  std::string GetOffsetV3() const override { return ValidOffset("offset_v3", "OffsetV3"); }
  bool IsCameraOriginal() const override { return true; }
  bool IsPanoramaFormat() const override { return false; }
  bool IsBulletTime() const override;
  bool IsNormalPlane() const override;
  const CameraModelName* GetCameraName() const override { return parsed_ ? cameraName_ : nullptr; }
  int32_t GetLensType() const override { return parsed_ ? lensType_ : kUnknownLensType; }
  int32_t GetLensVersion() const override { return parsed_ ? lensVersion_ : kUnknownLensVersion; }
  // Survives Close.
  uint32_t GetLensCount() const override { return lensCount_; }
  bool IsVideo() const override { return false; }
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  uint32_t GetAccRange() const override;
  uint32_t GetGyroRange() const override;
  double GetFirstFrameTimeOffsetMs() const override;

  uint32_t GetSubMediaType() const;
  std::string GetFileGroupIdentify() const { return GetMetadataString(kKeyFileGroupIdentify, ""); }
  int32_t GetFileGroupIndex() const { return GetMetadataInt(kKeyFileGroupIndex, kNoGroupIndex); }
  int32_t GetFileGroupTotal() const { return GetMetadataInt(kKeyFileGroupTotal, 0); }
  // Seconds.
  double GetTotalTime() const;
  int32_t GetTotalFrames() const { return GetMetadataInt("total_frames", 0); }

  // A record's payload and its place in the file; 0 and empty if it is missing or unreadable.
  int64_t GetFrameSize(FrameType type) const;
  int64_t GetFrameOffset(FrameType type) const;
  // Once a value has been set or removed, the metadata record is that of SerializeMetadata.
  Bytes ReadFrameBuffer(FrameType type) const;
  // The same, but the gyro record as bare samples whatever the trailer's version. Of a playlist,
  // both gyro records, the secondary exposures and the GPS record are joined over all segments.
  Bytes GetRecordData(FrameType type) const;
  // A slice of a primary or secondary gyro record; empty for any other type. That of a version-2
  // trailer comes unwrapped, and so must be asked for whole.
  Bytes CopyGyroData(FrameType type, uint64_t length, uint64_t offset) const;
  // The whole trailer.
  Bytes ReadExtraInfo() const;
  int WriteFrame(extra_info::FrameInfo& info, const uint8_t* data, int size) override;

  // Null for a range that runs backwards. An empty range gives null for exposures and for gyro
  // samples in memory, otherwise an empty object. A version-2 trailer has gyro samples only, and
  // gives all of them. Of a playlist, gyro samples and exposures are those of all segments,
  // whatever the range. `type` is the primary or the secondary record of the kind; any other gives
  // null.
  using Asset::CopyExposureRawData;
  using Asset::CopyGyroRawData;
  using Asset::CopyTimelapseRawData;
  std::shared_ptr<GyroRawData> CopyGyroRawData(TimeRange range, bool use_file_buffer,
                                               FrameType type) const;
  std::shared_ptr<ExposureRawData> CopyExposureRawData(TimeRange range, FrameType type) const;
  // Null for a playlist.
  std::shared_ptr<TimelapseRawData> CopyTimelapseRawData(TimeRange range) const;
  std::shared_ptr<ThreeARawData> CopyThreeARawDataInTimestampRange(TimeRange range) const override;
  std::shared_ptr<TimeMapRawData> CopyTimeMapRawData() const override;

  // Gives RawTimelapseItem stamps of this recording their frame rate, time scale and start time.
  // Null without stamps, and for items of another size.
  std::shared_ptr<TimelapseRawData> MakeTimelapseRawData(
      std::shared_ptr<RawDataBufferBase> stamps) const;

  // The stabilisation type to use for any kind of asset in place of `requested`, which is -1 for
  // none, and the type of gyro filter.
  static int ResolveStabType(const Asset& asset, int requested);
  static int ResolveStabFilterType(const Asset& asset);

 private:
  // Bytes of a record's payload.
  struct Slice {
    int offset = 0;
    int size = 0;
  };

  static constexpr int32_t kNoGroupIndex = -1;

  bool ParseExtraMetadata();
  void ResolveCameraAndLens(bool is_protobuf);
  bool ParseExtraGyro();
  bool IsPhotoGroupMediaType() const;
  // Logs a record that cannot be read or decoded, and then takes nothing from it.
  void AdoptFirstGyroSample(const extra_info::FrameInfo& record, bool need_start, bool need_sample);
  static std::optional<std::string> ReadStoredRecord(extra_info::IOTool& tool,
                                                     const extra_info::FrameInfo& record);
  // Writes the changes since the last save into the metadata record of the trailer that `tool`
  // reads, which it reads afresh: another asset may have changed it meanwhile.
  bool WriteChanges(extra_info::IOTool& tool) const;
  // Logs the refusal of a write to the location of a playlist that could not be read.
  bool RefusesWrites(const char* write) const;

  // Null before Parse too.
  const extra_info::MetadataValue* FindMetadata(const std::string& key) const;
  template <typename T>
  T WholeMetadata(const std::string& key) const;
  std::string ValidOffset(const char* key, const char* label) const;
  uint32_t SensorRange(size_t index, const char* sensor, uint32_t fallback) const;

  // Nothing for an empty record, and before Parse.
  std::optional<extra_info::FrameInfo> FindRecord(FrameType type) const;
  std::optional<Bytes> ReadSlice(const extra_info::FrameInfo& record, Slice slice) const;
  template <typename Item>
  std::optional<Slice> FindSlice(const extra_info::FrameInfo& record, TimeRange range) const;
  template <typename Item>
  std::shared_ptr<RawDataBufferBase> CopyItems(const extra_info::FrameInfo& record,
                                               TimeRange range) const;
  std::shared_ptr<RawDataBufferBase> CopyGyroItems(TimeRange range, bool use_file_buffer,
                                                   FrameType type) const;
  std::shared_ptr<ExposureRawData> CopyOwnExposures(TimeRange range, FrameType type) const;
  double SensorFrameRate() const;

  const Url url_;
  const std::string cacheDir_;
  const bool isPlaylist_ = false;
  const std::shared_ptr<tvq::EmPlaylist> emPlaylist_;
  const std::string trailerLocation_;  // The file that holds the trailer; empty for memory.
  const std::unique_ptr<extra_info::IOSource> ioSource_;
  mutable extra_info::IOTool ioTool_{ioSource_.get()};

  std::unique_ptr<extra_info::MetadataContainer> extraMetadatas_;
  extra_info::MetadataMap storedValues_;  // As last read or saved; Save writes the difference.
  const CameraModelName* cameraName_ = nullptr;
  int32_t lensType_ = kUnknownLensType;
  int32_t lensVersion_ = kUnknownLensVersion;
  uint32_t lensCount_ = 0;
  bool parsed_ = false;
  bool metadataModified_ = false;
  bool unheldChange_ = false;  // A value was set or removed while there was no trailer to hold it.
  bool extraInfoCreated_ = false;  // A new trailer has no gyro record to look for.
};

}  // namespace qelrender
