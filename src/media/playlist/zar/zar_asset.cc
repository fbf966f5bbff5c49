/*
 * Plays the segments of a playlist one after another and hands out their packets with the pts
 * moved to the clip. Loading reads the playlist, opens the first valid segment and takes the track
 * descriptions from it. Reading then pulls packets from the current segment's demuxer, sorts out
 * those beyond the segment's end, and goes on to the next segment when one is finished. Seeking
 * turns a clip time into a segment and a time inside it, and reading continues from there. The
 * current segment and the last sample times carry the position from call to call.
 */
#include "media/playlist/zar/zar_asset.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/playlist/edit/zar_json.h"
#include "media/playlist/time/time_base.h"
#include "media/toolbox/demux/demuxer.h"

namespace tvq {
namespace {

// Measured in source time: in a remote segment of 5000 ms, the first packet past 4800 ms starts
// the preload.
constexpr double kPreloadLeadMs = 200;

}  // namespace

ZarAsset::ZarAsset(std::string uri, int64_t media_part_size) : uri_(std::move(uri)) {
  // Load() refuses it, as the reader of the playlist does.
  LOG_IF(E, GetZarJsonProtocolType(uri_) == kNotZarJson)
      << " url is not a zar json type, " << chisel::MaskUrlCredentials(uri_);
  settings_.mediaPartSize = media_part_size;
}

void ZarAsset::EnableBuffering(int buffer_size, int back_read_size) {
  settings_.ioSourceParam.EnableBuffering(buffer_size, back_read_size);
}

ErrorPtr ZarAsset::Load() {
  // The playlist is kept as soon as it has been read. If Deserialize() fails, the pointer is still
  // null and Load() may be tried again.
  if (emPlaylist_) return MakeAVMediaError(AVERROR(EINVAL), "load again");
  ZarJsonDeserializer reader;
  if (ErrorPtr error = reader.Deserialize(uri_)) return error;
  return InitWithPlaylist(reader.GetPlaylist());
}

ErrorPtr ZarAsset::InitWithPlaylist(std::shared_ptr<EmPlaylist> playlist) {
  emPlaylist_ = std::move(playlist);
  // Makes one item per segment, which LoadSegment() needs because it checks its index against
  // their number.
  InitItems();
  const int first = emPlaylist_->GetFirstValidSegmentIndex();
  if (ErrorPtr error = LoadSegment(first, Loading::kBlocking)) return error;
  InitTracks(demuxers_[first]);
  if (tracks_.empty()) return MakeAVMediaError(AVERROR_INVALIDDATA, "no track found");
  ShareDemuxerIfOneFile(first);
  if (ErrorPtr error = SeekToStart(first)) return error;

  // Sizing this list makes IsLoaded() true, so it comes after the last step that can fail. Until
  // then NextSample() and Seek() are refused.
  ResetLastSampleTimes();
  currentSegment_ = first;
  bitRate_ = demuxers_[first].demuxer->GetBitRate();
  // The flag is set last and under the mutex, so a thread in GetNextKeyframePts() that sees it
  // also sees the finished playlist, tracks and time bases.
  const std::lock_guard lock(mutex_);
  loaded_ = true;
  return nullptr;
}

void ZarAsset::InitTracks(const ZarDemuxerItem& first) {
  for (const MediaAssetTrackPtr& source : first.tracks) {
    // A copy, because the changes below describe the whole clip, while the segment's own track
    // must keep its key frames for SetNextVideoKeyframes() and GetNextKeyframePts().
    MediaAssetTrack& track = *tracks_.emplace_back(std::make_shared<MediaAssetTrack>(*source));
    track.duration = MsToTimestamp(GetDurationMs(), track.timeBase);
    track.keyframePts.clear();
    track.nbFrames = 0;
    if (track.type == AVMEDIA_TYPE_VIDEO) {
      videoStreamIndex_ = track.index;
      videoTimeBase_ = track.timeBase;
    } else if (track.type == AVMEDIA_TYPE_AUDIO) {
      audioStreamIndex_ = track.index;
      audioTimeBase_ = track.timeBase;
    }
  }
}

ErrorPtr ZarAsset::NextSample(MediaSamplePtr& sample) {
  if (!IsLoaded()) return MakeAVMediaError(AVERROR(EINVAL), "NextPacket");
  while (true) {
    // Returns at once if the segment is open, and waits for a preload that is still running. As
    // each pass comes through here, an interrupt also ends a long run of dropped packets.
    if (ErrorPtr error = LoadSegment(currentSegment_, Loading::kBlocking)) return error;
    const std::shared_ptr<Demuxer>& demuxer = demuxers_[currentSegment_].demuxer;
    CHECK(demuxer != nullptr);

    PacketPtr packet;
    const int ret = demuxer->NextPacket(packet);
    const bool file_ended = ret == AVERROR_EOF;
    if (ret != 0 && !file_ended) return MakeAVMediaError(ret, "NextPacket");
    const PacketFate fate =
        file_ended ? PacketFate::kEndsSegment : ProcessPacket(currentSegment_, *packet);
    if (fate == PacketFate::kDeliver) return Deliver(packet, sample);
    if (fate == PacketFate::kDrop) continue;

    // The index stays on the last segment at the end of the clip, so it remains in range for later
    // calls.
    if (IsLastSegment(currentSegment_)) {
      return MakeAVMediaError(AVERROR_EOF, file_ended ? "ZarNextPacket" : "ZarNextPacket2");
    }
    if (ErrorPtr error = GotoNextSegment()) return error;
  }
}

ZarAsset::PacketFate ZarAsset::ProcessPacket(int segment, const AVPacket& packet) const {
  if (packet.stream_index >= std::ssize(tracks_)) return PacketFate::kDrop;
  // Without a pts there is nothing to compare with the segment's end.
  if (packet.pts == AV_NOPTS_VALUE) return PacketFate::kDeliver;
  const double src_ms = TimestampToMs(packet.pts, tracks_[packet.stream_index]->timeBase);
  const double past_end_ms = src_ms - emPlaylist_->GetSegment(segment).totalSrcDuration.ToMs();
  if (past_end_ms < -kPwToleranceMs) return PacketFate::kDeliver;
  // Audio beyond the end is dropped and does not end the segment, since video packets from before
  // the end may still follow it in the file.
  if (packet.stream_index != videoStreamIndex_) return PacketFate::kDrop;
  // With a duration of 5000 ms, a video packet at 4999 is delivered and one at 5000 ends the
  // segment, except in the last segment, where 5000 is still delivered and 5040 is not.
  if (IsLastSegment(segment) && past_end_ms <= kPwToleranceMs) {
    LOG(W) << "!!! video pktMs " << ClipTime(segment, src_ms) << " equal to segment durationMs";
    return PacketFate::kDeliver;
  }
  return PacketFate::kEndsSegment;
}

ErrorPtr ZarAsset::Deliver(const PacketPtr& packet, MediaSamplePtr& sample) {
  const int segment = currentSegment_;
  if (packet->pts == AV_NOPTS_VALUE) {  // It has no time to move to the clip.
    sample = std::make_shared<MediaSample>(packet);
    return nullptr;
  }
  const AVRational time_base = tracks_[packet->stream_index]->timeBase;
  const double src_ms = TimestampToMs(packet->pts, time_base);
  if (ErrorPtr error = PreloadIfDue(src_ms)) return error;
  const int64_t clip_pts = NextClipPts(*packet, src_ms);

  sample = std::make_shared<MediaSample>(packet);
  MediaSampleMeta& meta = *sample->GetMeta();
  // The metadata needs the segment's own pts, here and in the two lookups that follow, so the
  // packet's pts is overwritten after them.
  meta.clipTime = ClipTime(segment, TimestampToPwTime(packet->pts, time_base));
  meta.clipTime.clipSrcTime = TimestampToPwTime(clip_pts, time_base);
  SetNextVideoTimestamp(demuxers_[segment].demuxer->GetVideoStream(), *packet, segment, meta);
  SetNextVideoKeyframes(*packet, segment, meta);
  packet->pts = clip_pts;
  return nullptr;
}

ErrorPtr ZarAsset::PreloadIfDue(double src_ms) {
  if (!enablePreload_ || IsLastSegment(currentSegment_)) return nullptr;
  const EmSegment& current = emPlaylist_->GetSegment(currentSegment_);
  const bool due = current.isRemote && current.totalSrcDuration.ToMs() - src_ms < kPreloadLeadMs;
  // An invalid segment fails when it is reached, not while this one still has packets.
  if (!due || !emPlaylist_->GetSegment(currentSegment_ + 1).CountsAsValid()) return nullptr;
  // Reached for each timed packet in the last stretch, yet one open is started: later calls find
  // the segment listed as pending.
  return LoadSegment(currentSegment_ + 1, Loading::kInBackground);
}

// The packet's pts on the clip, made distinct from that of its track's last sample.
int64_t ZarAsset::NextClipPts(const AVPacket& packet, double src_ms) {
  const ClipTime src_time(currentSegment_, src_ms);
  int64_t clip_pts = 0;
  if (!MapToClip({currentSegment_, packet.pts}, tracks_[packet.stream_index]->timeBase, clip_pts)) {
    LOG(E) << "map segment src time " << src_time << " failed.";
  }
  LastSampleTime& last = lastSampleTimes_[packet.stream_index];
  // The comparison is with the directly preceding sample of the track and tests equality alone:
  // 90000 after 90000 goes out as 90001, while a smaller pts, as B-frames have, passes unchanged.
  if (last.pts != AV_NOPTS_VALUE && last.pts == clip_pts) {
    LOG(W) << "same pts detected!!!. current srcTimeMs: " << src_time
           << " last srcTimeMs: " << ClipTime(last.segmentIndex, last.srcTimeMs);
    clip_pts = av_sat_add64(clip_pts, 1);
  }
  last = {currentSegment_, clip_pts, src_ms};
  return clip_pts;
}

ErrorPtr ZarAsset::GotoNextSegment() {
  // The caller has ruled out the last segment, so the new index exists.
  ++currentSegment_;
  LOG(V) << this << " goto next segment " << currentSegment_;
  if (ErrorPtr error = LoadSegment(currentSegment_, Loading::kBlocking)) return error;
  return SeekToStart(currentSegment_);
}

ErrorPtr ZarAsset::SeekToStart(int segment) {
  // A shared demuxer has just been read to the end of the previous segment and must return to the
  // start of the file.
  const int ret = demuxers_[segment].demuxer->Seek(0, 0, 0);
  return ret < 0 ? MakeAVMediaError(ret, "seek to start") : nullptr;
}

ErrorPtr ZarAsset::Seek(int stream_index, int64_t clip_ts, int flags) {
  LOG(I) << this << " seek stream: " << stream_index << " ts " << clip_ts;
  // Refused before it moves, as a demuxer refuses it.
  if (!IsLoaded() || stream_index >= std::ssize(tracks_)) {
    return MakeAVMediaError(AVERROR(EINVAL), "seek");
  }
  return SeekToSegment(stream_index, clip_ts, flags);
}

// Without a stream, the time is in microseconds, as in av_seek_frame(), which then reads the
// segment's time in the same unit.
AVRational ZarAsset::SeekTimeBase(int stream_index) const {
  if (stream_index < 0) return AV_TIME_BASE_Q;
  return stream_index == audioStreamIndex_ ? audioTimeBase_ : videoTimeBase_;
}

ErrorPtr ZarAsset::SeekToSegment(int stream_index, int64_t clip_ts, int flags) {
  const AVRational time_base = SeekTimeBase(stream_index);
  IdxTimestamp target;
  // Failure is logged and not returned, because a time outside the clip goes to its nearer end.
  if (!emPlaylist_->MapClipSrcTsToSegmentSrcTs(clip_ts, time_base, target)) {
    LOG(W) << "MapClipSrcTsToSegmentSrcTs failed, " << clip_ts;
  }
  LOG(I) << "seek to segment pts: " << target;
  // A segment that is not in use, or does not open, leaves the asset where it was.
  if (ErrorPtr error = LoadSegment(target.index, Loading::kBlocking)) return error;
  currentSegment_ = target.index;
  // After a jump, the pts of the last sample may rightly come again and must not be moved by one.
  // The size stays the same, so IsLoaded() remains true.
  ResetLastSampleTimes();

  ZarDemuxerItem& item = demuxers_[target.index];
  // The hint belongs to the old reading position; -1 is the value of a fresh item.
  item.nextIndexEntryHint = -1;
  const int ret = item.demuxer->Seek(stream_index, target.timestamp, flags);
  return ret < 0 ? MakeAVMediaError(ret, "seek") : nullptr;
}

}  // namespace tvq
