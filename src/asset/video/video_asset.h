#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "asset/asset.h"
#include "asset/location/url.h"

namespace extra_info {
class MetadataContainer;
}

namespace tvq {
class MediaAsset;
struct MediaAssetTrack;
}  // namespace tvq

namespace qelrender {

// A video file, URL or playlist: the streams of its media container, and its camera trailer. Old
// footage has no trailer and keeps its calibration in the container.
//
// Used by one thread at a time, except for Interrupt.
class VideoAsset : public Asset {
 public:
  // Nothing is read before Parse.
  VideoAsset(const std::string& url, int64_t network_id);
  VideoAsset(const std::string& url, std::string cache_dir, int64_t network_id);
  ~VideoAsset() override;

  // Acts on kParseTrailer and kParseContainer, and succeeds if the trailer is read or the container
  // has ever been. The container is tried only once until Close. Footage of the oldest kind whose
  // metadata packet is damaged fails the Parse that reads its container, and only that one.
  bool Parse(unsigned flags) override;
  bool GetAssetInfo(AssetInfo& info) const override;
  // What was learnt from the container stays until it is read again.
  void Close() override;
  // Refuses while a value was set, or one of the old footage's removed, that no trailer holds.
  bool Save() override;
  bool CreateExtraInfo(int version) override;

  // Makes a Parse that is opening the container in another thread give up on it.
  void Interrupt();

  std::string GetUrl() const override { return url_.text; }
  std::string GetCacheDir() const override { return cacheDir_; }
  const ExtraInfoAsset* GetExtraInfoAsset() const override { return extraInfoAsset_.get(); }
  ExtraInfoAsset* GetExtraInfoAsset() override { return extraInfoAsset_.get(); }

  std::string GetOffset() const override;
  bool IsCameraOriginal() const override;
  bool IsPanoramaFormat() const override;
  bool IsBulletTime() const override;
  bool IsNormalPlane() const override;
  bool IsVideo() const override { return true; }
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;

  // The scope kParseContainer stands for the container's tags, whose removal Save does not write.
  bool HasExtraMetadata(const std::string& key, unsigned scope) const override;
  void RemoveExtraMetadata(const std::string& key, unsigned scope) override;
  // A missing key gives an empty value.
  const extra_info::MetadataValue& GetExtraMetadata(const std::string& key) const override;
  void SetExtraMetadata(const std::string& key, const extra_info::MetadataValue& value) override;
  // A tag of the container; empty if it is missing.
  std::string GetFormatMetadata(const std::string& key) const;

  // The rest describes the first video and the first audio stream in FFmpeg's codes, and is 0 or
  // empty without the stream. Bit rates are bit/s.
  int64_t Bitrate() const { return bitRate_; }
  // 1 until the container has been read.
  uint32_t VideoTrackCount() const { return videoTrackCount_; }

  bool HasVideo() const { return videoTrack_ != nullptr; }
  // Static time-lapses and MJPEG count as 30 frames per second; the first call for MJPEG reads the
  // whole file. Without a stream the trailer answers.
  double VideoDurationS() const;
  // The trailer's nominal rate for a static time-lapse and until the container has been tried, and
  // then 0 without a video stream.
  double VideoFrameRate() const;
  double VideoRealBaseFrameRate() const;
  double VideoStartTimeMs() const;
  int32_t VideoCodec() const;
  int32_t CodecId() const { return VideoCodec(); }
  std::string VideoCodecName() const;
  double VideoBitrate() const;
  // Degrees clockwise.
  double VideoRotate() const;
  int32_t ColorRange() const;
  // Unspecified without the stream.
  int32_t ColorSpace() const;
  // False, leaving `out` alone, unless the stream says. A pointer may be null; a code without a
  // name gives an empty one.
  bool GetSphereMappingType(int* out) const;
  bool GetStereo3dType(int* out) const;
  bool SphereMappingTypeName(std::string& out) const;
  bool Stereo3dTypeName(std::string& out) const;

  bool HasAudio() const { return audioTrack_ != nullptr; }
  double AudioDurationS() const;
  double AudioBitrate() const;
  int32_t AudioChannelCount() const;
  // The channel mask; 0 unless the channels are in native order.
  uint64_t AudioChannelLayout() const;
  int32_t AudioSampleRate() const;
  int32_t AudioCodec() const;
  std::string AudioCodecName() const;
  bool HasSpatialAudio() const;

 private:
  bool HasAnything() const { return containerParsed_ || extraInfoAsset_ || descMetadata_; }
  std::shared_ptr<tvq::MediaAsset> LoadContainer();
  void AdoptContainer(tvq::MediaAsset& media);
  bool ReadLegacyMetadata(tvq::MediaAsset& media);
  const extra_info::MetadataValue* FindLegacyMetadata(const std::string& key) const;
  void FillStreamInfo(AssetInfo& info) const;

  const Url url_;
  const std::string cacheDir_;
  const int64_t networkId_;
  const bool isPlaylist_;

  std::unique_ptr<ExtraInfoAsset> extraInfoAsset_;
  std::unique_ptr<extra_info::MetadataContainer> descMetadata_;  // Of footage without a trailer.

  bool containerTried_ = false;
  bool containerParsed_ = false;
  std::shared_ptr<const tvq::MediaAssetTrack> videoTrack_;
  std::shared_ptr<const tvq::MediaAssetTrack> audioTrack_;
  uint32_t videoTrackCount_ = 1;
  int64_t bitRate_ = 0;
  std::vector<double> segmentDurationsMs_;
  std::map<std::string, std::string> formatMetadata_;
  mutable extra_info::MetadataMap lentTags_;  // Keeps alive the tags that were asked for.
  mutable std::optional<double> mjpegDurationS_;
  bool unheldChange_ = false;  // Until Close.

  std::mutex mediaAssetMutex_;
  std::weak_ptr<tvq::MediaAsset> mediaAsset_;  // Alive only during Parse.
};

}  // namespace qelrender
