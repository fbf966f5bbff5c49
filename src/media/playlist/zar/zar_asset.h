#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/playlist/edit/em_playlist.h"
#include "media/playlist/reader/abstract_media_asset.h"
#include "media/playlist/reader/demuxer_setup.h"

namespace tvq {

// One segment of a playlist that is being read.
struct ZarDemuxerItem {
  std::string url;
  std::shared_ptr<Demuxer> demuxer;
  std::vector<MediaAssetTrackPtr> tracks;  // The segment's own, with their key frames.
  int32_t nextIndexEntryHint = -1;
  // Last, so that destruction waits for a running open before it closes the demuxer.
  std::future<int> openFuture;
};

// Reads an edit playlist as if it were one file. MediaAsset forwards to it and describes the
// operations; only Interrupt() and GetNextKeyframePts() may be called from another thread.
//
// Segments must have the streams and time bases of the first valid one. They are opened when they
// are needed, and only the current and the next remote one stay connected.
//
// A packet's pts is moved to the clip timeline, but its dts stays the segment's. Of a sample's
// metadata `clipTime` is set and `pts` is not; there is no kCurrentVideoKeyframePts.
class ZarAsset {
 public:
  // A location that is no playlist is logged, and Load() refuses it.
  ZarAsset(std::string uri, int64_t media_part_size);
  virtual ~ZarAsset();

  void SetIOSourceParam(const IOSourceParam& param) { settings_.ioSourceParam = param; }
  void SetFastProbe(bool enabled) { settings_.fastProbe = enabled; }
  void set_enable_mjpeg_demuxer(bool enabled) { settings_.enableMjpegDemuxer = enabled; }
  void EnableBuffering(int buffer_size, int back_read_size);
  void SetNetworkId(int64_t network_id) { settings_.ioSourceParam.network_id = network_id; }
  // Opens the next segment in the background shortly before a remote one ends.
  void SetEnablePreload(bool enabled) { enablePreload_ = enabled; }

  // Once the playlist has been read, whether its first segment opened or not, another call is
  // refused with AVERROR(EINVAL) and changes nothing.
  [[nodiscard]] ErrorPtr Load();
  [[nodiscard]] ErrorPtr NextSample(MediaSamplePtr& sample);
  // `clip_ts` is in the stream's time base or, for a negative index, in microseconds, as for
  // av_seek_frame(). A time outside the clip goes to its nearer end. A stream that the asset does
  // not have, a segment that is not valid and one that does not open are refused, with the
  // position kept.
  [[nodiscard]] ErrorPtr Seek(int stream_index, int64_t clip_ts, int flags);
  void Flush();
  void Interrupt();
  void Dispose();

  // They last as long as the clip, and have neither key frames nor a frame count.
  const std::vector<MediaAssetTrackPtr>& GetAllTracks() const { return tracks_; }
  std::shared_ptr<EmPlaylist> GetPlaylist() const { return emPlaylist_; }
  std::map<std::string, std::string> GetMetadata() const;
  int64_t GetBitRate() const { return bitRate_; }
  double GetDurationMs() const { return GetPwDuration().ToMs(); }
  PwTime GetPwDuration() const { return emPlaylist_ ? emPlaylist_->GetTotalDuration() : PwTime(); }

  // The first call opens every segment; those that fail are left out.
  PwFrameTimeList GetPwFullVideoTimeList();
  FrameTimeList GetFullVideoTimeList();
  FrameTimeList GetKeyframeTimeList();
  // In the video time base. AV_NOPTS_VALUE if none follows, if that segment was never opened, or
  // until Load() has succeeded.
  int64_t GetNextKeyframePts(int64_t clip_ts);
  IdxTimestamp FindSeekableTimeBackward(const IdxTimestamp& position);

 private:
  enum class Loading { kBlocking, kInBackground };
  enum class PacketFate { kDrop, kDeliver, kEndsSegment };

  struct LastSampleTime {
    int32_t segmentIndex = -1;
    int64_t pts = AV_NOPTS_VALUE;  // As delivered.
    double srcTimeMs = -1;
  };

  // Loading and reading: zar_asset.cc.
  ErrorPtr InitWithPlaylist(std::shared_ptr<EmPlaylist> playlist);
  void InitTracks(const ZarDemuxerItem& first);
  bool IsLoaded() const { return !lastSampleTimes_.empty(); }
  bool IsLastSegment(int index) const { return index + 1 == emPlaylist_->GetSegmentCount(); }
  void ResetLastSampleTimes() { lastSampleTimes_.assign(tracks_.size(), {}); }
  PacketFate ProcessPacket(int segment, const AVPacket& packet) const;
  ErrorPtr PreloadIfDue(double src_ms);
  ErrorPtr Deliver(const PacketPtr& packet, MediaSamplePtr& sample);
  int64_t NextClipPts(const AVPacket& packet, double src_ms);
  ErrorPtr GotoNextSegment();
  ErrorPtr SeekToStart(int segment);
  AVRational SeekTimeBase(int stream_index) const;
  ErrorPtr SeekToSegment(int stream_index, int64_t clip_ts, int flags);

  // The segments' demuxers: zar_asset_segments.cc.
  void InitItems();
  void ShareDemuxerIfOneFile(int first);
  ErrorPtr LoadSegment(int index, Loading loading);
  std::shared_ptr<Demuxer> CreateDemuxer(int index);
  void SetSegmentDemuxer(int index, const ZarDemuxerItem& opened);
  void CloseOtherSegmentConnections(int index);
  void CloseSegmentConnection(int index);

  // Questions of time: zar_asset_times.cc.
  bool MapToClip(const IdxTimestamp& position, AVRational time_base, int64_t& clip_ts) const;
  bool MapToClipOrWarn(const IdxTimestamp& position, AVRational time_base, int64_t& clip_ts) const;
  bool LoadSegmentOrWarn(int index);
  void SetNextVideoTimestamp(AVStream* stream, const AVPacket& packet, int segment,
                             MediaSampleMeta& meta);
  void SetNextVideoKeyframes(const AVPacket& packet, int segment, MediaSampleMeta& meta) const;
  void PickVideoStreamPts(int segment, AVStream* stream);

  const std::string uri_;
  DemuxerSettings settings_;
  bool enablePreload_ = false;
  std::shared_ptr<EmPlaylist> emPlaylist_;

  // Keeps Interrupt() and GetNextKeyframePts() apart from changes to these four, and is never
  // held while waiting. The thread that makes the changes reads them without it.
  std::mutex mutex_;
  bool interrupted_ = false;
  // Set once Load() has succeeded, after which the playlist, the tracks and their time bases no
  // longer change: until then GetNextKeyframePts() reads none of them.
  bool loaded_ = false;
  std::vector<ZarDemuxerItem> demuxers_;
  // Segments being opened, on the reading thread or in the background.
  std::map<int, std::shared_ptr<ZarDemuxerItem>> pendingLoads_;

  bool sharesDemuxer_ = false;
  int32_t currentSegment_ = 0;
  std::vector<MediaAssetTrackPtr> tracks_;
  std::vector<LastSampleTime> lastSampleTimes_;  // One per track once loaded.
  int32_t videoStreamIndex_ = -1;                // Of the last such track.
  int32_t audioStreamIndex_ = -1;
  AVRational videoTimeBase_ = {1, 1};
  AVRational audioTimeBase_ = {1, 1};
  int64_t bitRate_ = 0;
  PwFrameTimeList fullTimeList_;
  PwFrameTimeList keyframeTimeList_;
};

}  // namespace tvq
