/*
 * Reads one media file through a demuxer, or passes the work to a ZarAsset when the location is a
 * playlist, a choice made once in the constructor. Load() creates and opens the demuxer, then
 * derives the tracks and a playlist of one segment from it. NextSample() wraps each packet and
 * adds its times and, for video, what is known of the packets and key frames to come. Two hints
 * carried from packet to packet shorten those searches, so Load() and Seek() must reset them.
 * Interrupt() shares the demuxer pointer and a flag with loading, under the mutex.
 */
#include "media/playlist/reader/media_asset.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/playlist/location.h"
#include "media/playlist/reader/keyframes.h"
#include "media/playlist/reader/stream_index.h"
#include "media/playlist/time/time_base.h"
#include "media/playlist/zar/zar_asset.h"
#include "media/toolbox/demux/demuxer.h"

namespace tvq {
namespace {

std::shared_ptr<ZarAsset> NewZarAssetIfPlaylist(const AUri& uri) {
  if (GetZarJsonProtocolType(uri.GetUri()) == kNotZarJson) return nullptr;
  return std::make_shared<ZarAsset>(uri.GetUri(), uri.GetMediaPartSize());
}

void StampTime(const PwTime& pts, MediaSampleMeta& meta) {
  meta.pts = pts;
  meta.ptsMs = pts.ToMs();
  meta.clipTime = ClipTime(pts);
  // Has to follow the assignment above, which replaces the whole `clipTime`.
  meta.clipTime.clipSrcTime = pts;
}

// Read in order, a packet's next key frame is that of the packet before, or the one after it.
size_t FindKeyframeFromHint(const MediaAssetTrack& track, int64_t pts, int hint) {
  // Tries only the hinted position and the one after it. With key frames at 0, 50 and 100 and hint
  // 1, a packet at 50 moves on to position 2. Earlier positions are not tried, so a hint kept
  // across a seek back to 10 could give 100 instead of 50.
  if (hint >= 0) {
    const size_t end = std::min<size_t>(hint + 2, track.keyframePts.size());
    for (size_t i = hint; i < end; ++i) {
      if (track.keyframePts[i] > pts) return i;
    }
  }
  return FindKeyframeAfter(track, pts);
}

}  // namespace

MediaAsset::MediaAsset(const std::string& uri, int64_t media_part_size)
    : MediaAsset(std::make_shared<AUri>(uri, media_part_size)) {}

// A null location becomes an empty one, so that `uri_` can be dereferenced throughout. The
// playlist check reads `uri_`, which therefore has to be declared before `zarAsset_` in the class.
MediaAsset::MediaAsset(std::shared_ptr<AUri> uri)
    : uri_(uri ? std::move(uri) : std::make_shared<AUri>("", 0)),
      zarAsset_(NewZarAssetIfPlaylist(*uri_)) {
  settings_.mediaPartSize = uri_->GetMediaPartSize();
}

void MediaAsset::SetIOSourceParam(const IOSourceParam& param) {
  if (zarAsset_) return zarAsset_->SetIOSourceParam(param);
  // Only stored, like the settings below: they reach a demuxer when the next Load() creates it.
  // This one replaces the whole parameter set, so it has to come before EnableBuffering() and
  // SetNetworkId(), or their values are lost.
  settings_.ioSourceParam = param;
}

void MediaAsset::SetFastProbe(bool enabled) {
  if (zarAsset_) return zarAsset_->SetFastProbe(enabled);
  settings_.fastProbe = enabled;
}

void MediaAsset::set_enable_mjpeg_demuxer(bool enabled) {
  if (zarAsset_) return zarAsset_->set_enable_mjpeg_demuxer(enabled);
  settings_.enableMjpegDemuxer = enabled;
}

void MediaAsset::EnableBuffering(int buffer_size, int back_read_size) {
  if (zarAsset_) return zarAsset_->EnableBuffering(buffer_size, back_read_size);
  settings_.ioSourceParam.EnableBuffering(buffer_size, back_read_size);
}

void MediaAsset::SetNetworkId(int64_t network_id) {
  if (zarAsset_) return zarAsset_->SetNetworkId(network_id);
  settings_.ioSourceParam.network_id = network_id;
}

void MediaAsset::SetEnablePreload(bool enabled) {
  // Without a playlist this does nothing.
  if (zarAsset_) zarAsset_->SetEnablePreload(enabled);
}

ErrorPtr MediaAsset::Load() {
  if (zarAsset_) return zarAsset_->Load();
  // What an earlier load left describes another demuxer.
  tracks_.clear();
  emPlaylist_.reset();
  fullTimeList_.reset();
  keyframeTimeList_.reset();
  nextIndexEntryHint_ = nextKeyframeHint_ = -1;
  if (!CreateDemuxer()) return MakeLoadInterruptedError();
  // After a failure the tracks and the playlist stay empty, although `demuxer_` already points to
  // the new demuxer.
  if (const int ret = demuxer_->Open(); ret != 0) return MakeAVMediaError(ret, "open demuxer");
  tracks_ = ReadTracks(*demuxer_);
  // Has to follow ReadTracks(), because GetPwDuration() takes the segment's length from the
  // tracks.
  emPlaylist_ =
      std::make_shared<EmPlaylist>(std::vector{EmSegment(GetUri(), GetPwDuration(), true)});
  return nullptr;
}

bool MediaAsset::CreateDemuxer() {
  if (!uri_->IsRemote()) settings_.DisableCaching();
  // Storing the demuxer and testing the flag under one lock leaves no gap: an interruption either
  // came before and shows in the result, or comes later and finds the new demuxer. The lock is
  // gone before Load() calls Open(), so Interrupt() never has to wait for a blocking open.
  const std::lock_guard lock(mutex_);
  demuxer_ = settings_.NewDemuxer(GetUri());
  return !interrupted_;
}

ErrorPtr MediaAsset::NextSample(MediaSamplePtr& sample) {
  if (zarAsset_) return zarAsset_->NextSample(sample);
  PacketPtr packet;
  const int ret = IsLoaded() ? demuxer_->NextPacket(packet) : AVERROR(EINVAL);
  if (ret != 0) return MakeAVMediaError(ret, "read packet");

  sample = std::make_shared<MediaSample>(packet);
  // Some formats add streams while they are read.
  if (packet->stream_index >= std::ssize(tracks_)) return nullptr;
  const MediaAssetTrack& track = *tracks_[packet->stream_index];
  MediaSampleMeta& meta = *sample->GetMeta();
  // A packet without a presentation time is still delivered, but its time fields are not stamped
  // and it gets no key frame entries.
  const bool has_pts = packet->pts != AV_NOPTS_VALUE;
  if (has_pts) StampTime(TimestampToPwTime(packet->pts, track.timeBase), meta);
  if (track.type == AVMEDIA_TYPE_VIDEO) {
    SetNextVideoTimestamp(*packet, meta);
    if (has_pts) SetNextVideoKeyframes(track, *packet, meta);
  }
  return nullptr;
}

void MediaAsset::SetNextVideoTimestamp(const AVPacket& packet, MediaSampleMeta& meta) {
  AVStream* stream = demuxer_->GetStream(packet.stream_index);
  if (stream == nullptr) return;
  // Searches with the hint left by the previous packet; the hint moves on only afterwards.
  meta.extras[kNextVideoPacketTs] =
      AVStreamFindNextVideoPacketPts(stream, packet.dts, packet.pts, nextIndexEntryHint_);
  nextIndexEntryHint_ = FindNextIndexEntry(stream, packet.dts, nextIndexEntryHint_);
}

void MediaAsset::SetNextVideoKeyframes(const MediaAssetTrack& track, const AVPacket& packet,
                                       MediaSampleMeta& meta) {
  // The hint is cleared as it is taken, so any way out that does not store a new one makes the
  // next packet search the whole list.
  const size_t next = FindKeyframeFromHint(track, packet.pts, std::exchange(nextKeyframeHint_, -1));
  if (next == track.keyframePts.size()) return;

  // Empty when the next key frame is more than five seconds away.
  if (auto upcoming = UpcomingKeyframes(track, next, packet.pts); !upcoming.empty()) {
    nextKeyframeHint_ = static_cast<int32_t>(next);
    meta.extras[kNextVideoKeyframes] = std::move(upcoming);
  }
  // A key frame is its own current one. Any other packet takes the last one at or before it: with
  // key frames at 0, 50 and 100, a packet at 60 has `next` 2 and gets 50. With `next` 0 there is
  // none before it, and the entry is left out.
  if (packet.flags & AV_PKT_FLAG_KEY) {
    meta.extras[kCurrentVideoKeyframePts] = packet.pts;
  } else if (next > 0) {
    meta.extras[kCurrentVideoKeyframePts] = track.keyframePts[next - 1];
  }
}

ErrorPtr MediaAsset::Seek(int stream_index, int64_t timestamp, int flags) {
  if (zarAsset_) return zarAsset_->Seek(stream_index, timestamp, flags);
  // Reset even if the seek then fails; that costs no more than one full search.
  nextIndexEntryHint_ = nextKeyframeHint_ = -1;
  const int ret = IsLoaded() ? demuxer_->Seek(stream_index, timestamp, flags) : AVERROR(EINVAL);
  // Only negative values are failures here, whereas NextSample() takes anything but 0 as one.
  return ret < 0 ? MakeAVMediaError(ret, "seek") : nullptr;
}

void MediaAsset::Flush() {
  if (zarAsset_) zarAsset_->Flush();
  if (demuxer_) demuxer_->Flush();
}

void MediaAsset::Interrupt() {
  if (zarAsset_) return zarAsset_->Interrupt();
  const std::lock_guard lock(mutex_);
  // Set even when there is no demuxer yet, so that an interruption before Load() still makes it
  // fail.
  interrupted_ = true;
  if (demuxer_) demuxer_->Interrupt();
}

void MediaAsset::Dispose() {
  if (zarAsset_) zarAsset_->Dispose();
  if (demuxer_) demuxer_->Dispose();
}

// For a plain file the reference is to the member that Load() clears and refills; copy the list to
// keep it across a load.
const std::vector<MediaAssetTrackPtr>& MediaAsset::GetAllTracks() const {
  return zarAsset_ ? zarAsset_->GetAllTracks() : tracks_;
}

std::shared_ptr<EmPlaylist> MediaAsset::GetPlaylist() const {
  return zarAsset_ ? zarAsset_->GetPlaylist() : emPlaylist_;
}

std::map<std::string, std::string> MediaAsset::GetMetadata() const {
  if (zarAsset_) return zarAsset_->GetMetadata();
  if (!demuxer_) return {};
  return demuxer_->GetAllMetadata();
}

int64_t MediaAsset::GetBitRate() const {
  if (zarAsset_) return zarAsset_->GetBitRate();
  return demuxer_ ? demuxer_->GetBitRate() : 0;
}

// Looks at this asset's own tracks, so callers deal with a playlist first. Video decides the
// duration wherever it is in the file: with 10 seconds of audio ahead of 9.8 seconds of video, the
// result is 9.8.
MediaAssetTrackPtr MediaAsset::GetLeadingTrack() const {
  if (tracks_.empty()) return nullptr;
  const MediaAssetTrackPtr video = GetTrack(AVMEDIA_TYPE_VIDEO);
  return video ? video : tracks_.front();
}

double MediaAsset::GetDurationMs() const {
  if (zarAsset_) return zarAsset_->GetDurationMs();
  const MediaAssetTrackPtr track = GetLeadingTrack();
  return track ? track->GetDurationMs() : 0;
}

PwTime MediaAsset::GetPwDuration() const {
  if (zarAsset_) return zarAsset_->GetPwDuration();
  const MediaAssetTrackPtr track = GetLeadingTrack();
  return track ? TimestampToPwTime(track->duration, track->timeBase) : PwTime();
}

bool MediaAsset::HasDemuxerOrWarn() const {
  LOG_IF(W, !demuxer_) << "demuxer is null, should load first!";
  return demuxer_ != nullptr;
}

PwFrameTimeList MediaAsset::GetPwFullVideoTimeList() {
  if (zarAsset_) return zarAsset_->GetPwFullVideoTimeList();
  // Without a demuxer the result is a null list that is not remembered, so a call after Load()
  // still fills it.
  if (fullTimeList_ || !HasDemuxerOrWarn()) return fullTimeList_;
  LOG_IF(V, uri_->IsRemote()) << "read full pts list, url: "
                              << chisel::MaskUrlCredentials(GetUri());

  // Both lists are created before the stream is looked up. A file without an indexed video stream
  // is thus remembered as empty and not searched again.
  fullTimeList_ = std::make_shared<std::vector<PwFrameTimeEntity>>();
  keyframeTimeList_ = std::make_shared<std::vector<PwFrameTimeEntity>>();
  if (AVStream* stream = FindIndexedVideoStream(demuxer_->GetFormatContext())) {
    for (const AVIndexEntry& entry : IndexEntries(stream)) {
      const PwTime time = TimestampToPwTime(entry.timestamp, stream->time_base);
      fullTimeList_->push_back({0, time, time});
      // Shares the pass over the index, so the key frames are a subset of the full list with
      // identical entries.
      if (IsKeyframe(entry)) keyframeTimeList_->push_back(fullTimeList_->back());
    }
  }
  return fullTimeList_;
}

FrameTimeList MediaAsset::GetFullVideoTimeList() {
  if (zarAsset_) return zarAsset_->GetFullVideoTimeList();
  return ToFrameTimeEntities(GetPwFullVideoTimeList());
}

FrameTimeList MediaAsset::GetKeyframeTimeList() {
  if (zarAsset_) return zarAsset_->GetKeyframeTimeList();
  // Called for its side effect of filling `keyframeTimeList_`; the returned list is not needed.
  GetPwFullVideoTimeList();
  return ToFrameTimeEntities(keyframeTimeList_);
}

IdxTimestamp MediaAsset::FindSeekableTimeBackward(const IdxTimestamp& position) {
  if (zarAsset_) return zarAsset_->FindSeekableTimeBackward(position);
  return demuxer_ ? FindKeyframeBackward(demuxer_->GetFormatContext(), position) : IdxTimestamp();
}

bool MediaAsset::BuildStream(int stream_index, StreamBuilder& builder) {
  if (zarAsset_) {
    LOG(W) << "not support loop video ";
    return false;
  }
  if (!HasDemuxerOrWarn()) return false;
  // A negative index is turned away here and never reaches the demuxer.
  AVStream* stream = stream_index >= 0 ? demuxer_->GetStream(stream_index) : nullptr;
  if (stream == nullptr) {
    LOG(W) << "invalid stream index: " << stream_index;
    return false;
  }
  // The stream belongs to the demuxer's container, so the builder may use the pointer only as long
  // as that demuxer lives; another Load() replaces it.
  return builder.Build(stream);
}

}  // namespace tvq
