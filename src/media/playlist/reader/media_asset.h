#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/playlist/edit/em_playlist.h"
#include "media/playlist/reader/abstract_media_asset.h"
#include "media/playlist/reader/demuxer_setup.h"
#include "media/playlist/reader/uri_config.h"

namespace tvq {

class ZarAsset;

// Makes something from a demuxer's stream, which is valid only during the call.
class StreamBuilder {
 public:
  virtual ~StreamBuilder() = default;
  virtual bool Build(AVStream* stream) = 0;
};

// Reads a media file or URL, or an edit playlist as if it were one file (see ZarAsset).
//
// The video samples of a file carry, in the stream's time base, the extras kNextVideoPacketTs
// and, unless no key frame follows, kNextVideoKeyframes and kCurrentVideoKeyframePts.
class MediaAsset : public AbstractMediaAsset {
 public:
  // See AUri for `media_part_size`. An empty `uri` is an empty location, which does not load.
  MediaAsset(const std::string& uri, int64_t media_part_size);
  explicit MediaAsset(std::shared_ptr<AUri> uri);

  // A file may be loaded again, after a failure for one, and then starts afresh; a playlist is
  // read once (see ZarAsset).
  [[nodiscard]] ErrorPtr Load() override;
  void SetIOSourceParam(const IOSourceParam& param) override;
  void SetFastProbe(bool enabled) override;
  void set_enable_mjpeg_demuxer(bool enabled) override;
  const std::vector<MediaAssetTrackPtr>& GetAllTracks() const override;
  [[nodiscard]] ErrorPtr NextSample(MediaSamplePtr& sample) override;
  [[nodiscard]] ErrorPtr Seek(int stream_index, int64_t timestamp, int flags) override;
  const std::string& GetUri() const override { return uri_->GetUri(); }
  void Flush() override;
  void Interrupt() override;
  void Dispose() override;
  FrameTimeList GetFullVideoTimeList() override;
  double GetDurationMs() const override;

  // Settings, for before Load(). Buffering applies to remote sources only.
  void EnableBuffering(int buffer_size, int back_read_size);
  void SetNetworkId(int64_t network_id);
  // Files only: a playlist decides this by segment.
  void EnableDispose(bool enabled) { settings_.ioSourceParam.enable_dispose = enabled; }
  // Playlists only.
  void SetEnablePreload(bool enabled);

  // A loaded file has a playlist of one segment.
  std::shared_ptr<EmPlaylist> GetPlaylist() const;
  std::map<std::string, std::string> GetMetadata() const;
  int64_t GetBitRate() const;
  // That of the first video track, or else of the first track.
  PwTime GetPwDuration() const;

  // Built once; later calls return the same list.
  PwFrameTimeList GetPwFullVideoTimeList();
  // The key frames of that list, in a new list on each call.
  FrameTimeList GetKeyframeTimeList();
  // From a stream index and a time of that stream to the last key frame at or before it, as a
  // decoding time of the video stream if there is one. Not valid if there is no such frame.
  IdxTimestamp FindSeekableTimeBackward(const IdxTimestamp& position);

  // The builder's answer. False for a playlist, and for a stream that does not exist.
  bool BuildStream(int stream_index, StreamBuilder& builder);

 private:
  // False once interrupted.
  bool CreateDemuxer();
  bool IsLoaded() const { return emPlaylist_ != nullptr; }
  bool HasDemuxerOrWarn() const;
  MediaAssetTrackPtr GetLeadingTrack() const;
  void SetNextVideoTimestamp(const AVPacket& packet, MediaSampleMeta& meta);
  void SetNextVideoKeyframes(const MediaAssetTrack& track, const AVPacket& packet,
                             MediaSampleMeta& meta);

  const std::shared_ptr<AUri> uri_;
  // Set for a playlist, and then it does all the work.
  const std::shared_ptr<ZarAsset> zarAsset_;
  DemuxerSettings settings_;

  std::mutex mutex_;  // Either Interrupt() sees the new demuxer, or Load() sees the flag.
  bool interrupted_ = false;
  std::shared_ptr<Demuxer> demuxer_;

  std::vector<MediaAssetTrackPtr> tracks_;
  std::shared_ptr<EmPlaylist> emPlaylist_;
  PwFrameTimeList fullTimeList_;
  PwFrameTimeList keyframeTimeList_;

  // Where the searches for the last video packet ended.
  int32_t nextIndexEntryHint_ = -1;
  int32_t nextKeyframeHint_ = -1;
};

}  // namespace tvq
