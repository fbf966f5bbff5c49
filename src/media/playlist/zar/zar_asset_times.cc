// ZarAsset's questions of time. Each is answered inside one segment, and then moved to the clip.

#include <algorithm>
#include <utility>

#include "base/elapsed_timer.h"
#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/playlist/reader/keyframes.h"
#include "media/playlist/reader/stream_index.h"
#include "media/playlist/time/time_base.h"
#include "media/playlist/zar/zar_asset.h"
#include "media/toolbox/demux/demuxer.h"

namespace tvq {
namespace {

// Zero is the start in every time base, so this needs no conversion.
IdxTimestamp StartOfSegment(int index) { return {index, 0}; }

// Picks the last video track because InitTracks() also leaves `videoStreamIndex_` and
// `videoTimeBase_` at the last one.
const MediaAssetTrack* FindLastVideoTrack(const ZarDemuxerItem& item) {
  const MediaAssetTrack* last = nullptr;
  for (const MediaAssetTrackPtr& track : item.tracks) {
    if (track->type == AVMEDIA_TYPE_VIDEO) last = track.get();
  }
  return last;
}

}  // namespace

// Unlike the playlist, this accepts times before a segment's start, which ordinary files have: the
// priming packet of AAC, and the first decoding times of video with B-frames.
bool ZarAsset::MapToClip(const IdxTimestamp& position, AVRational time_base,
                         int64_t& clip_ts) const {
  // The part before zero is taken off, the rest is mapped, and the part is added again. If a
  // segment starts at 48000 on the clip, -1024 is mapped as 0, giving 48000, and ends up as 46976.
  const int64_t lead = std::min<int64_t>(position.timestamp, 0);
  const bool mapped = emPlaylist_->MapSegmentSrcTsToClipSrcTs(
      {position.index, position.timestamp - lead}, time_base, clip_ts);
  clip_ts = av_sat_add64(clip_ts, lead);
  return mapped;
}

bool ZarAsset::MapToClipOrWarn(const IdxTimestamp& position, AVRational time_base,
                               int64_t& clip_ts) const {
  const bool mapped = MapToClip(position, time_base, clip_ts);
  LOG_IF(W, !mapped) << "MapSegmentSrcTsToClipSrcTs failed, " << position;
  return mapped;
}

// For callers that can do without the segment: the time lists skip it, and
// FindSeekableTimeBackward() returns an invalid position.
bool ZarAsset::LoadSegmentOrWarn(int index) {
  const ErrorPtr error = LoadSegment(index, Loading::kBlocking);
  LOG_IF(W, error) << "load segment " << index << " failed. " << *error;
  return !error;
}

// Stores the clip time of the video packet that follows. After the last packet of the clip it
// stores AV_NOPTS_VALUE, and if the time cannot be mapped the entry is left out, so the two cases
// can be told apart.
void ZarAsset::SetNextVideoTimestamp(AVStream* stream, const AVPacket& packet, int segment,
                                     MediaSampleMeta& meta) {
  if (stream == nullptr || packet.stream_index != videoStreamIndex_) return;
  // A reference into the segment's item, so the place found for this packet helps the search for
  // the next one.
  int32_t& hint = demuxers_[segment].nextIndexEntryHint;
  const int next_entry = FindNextIndexEntry(stream, packet.dts, hint);
  // Both searches start from the hint of the previous packet, so it is moved on after them.
  const int64_t next_pts = AVStreamFindNextVideoPacketPts(stream, packet.dts, packet.pts, hint);
  const bool ends_file =
      next_entry == AVStreamIndexEntriesCount(stream) || next_pts == AV_NOPTS_VALUE;
  if (ends_file && IsLastSegment(segment)) {
    meta.extras[kNextVideoPacketTs] = AV_NOPTS_VALUE;
    return;
  }

  hint = next_entry;
  // At the end of a file, the next segment's start stands for its first packet, so that segment
  // need not be open yet.
  const IdxTimestamp next =
      ends_file ? StartOfSegment(segment + 1) : IdxTimestamp(segment, next_pts);
  if (int64_t clip_ts = 0; MapToClipOrWarn(next, videoTimeBase_, clip_ts)) {
    meta.extras[kNextVideoPacketTs] = clip_ts;
  }
}

void ZarAsset::SetNextVideoKeyframes(const AVPacket& packet, int segment,
                                     MediaSampleMeta& meta) const {
  // These are the segment's own tracks; those in `tracks_` have had their key frames cleared.
  const auto& tracks = demuxers_[segment].tracks;
  if (packet.stream_index >= std::ssize(tracks)) return;
  const MediaAssetTrack& track = *tracks[packet.stream_index];
  if (track.type != AVMEDIA_TYPE_VIDEO) return;

  std::vector<IdxTimestamp> upcoming;
  for (int64_t pts : UpcomingKeyframes(track, FindKeyframeAfter(track, packet.pts), packet.pts)) {
    upcoming.emplace_back(segment, pts);
  }
  // The next segment is read from its start, so that start serves as the next key frame once this
  // segment has none left.
  if (upcoming.empty() && !IsLastSegment(segment)) upcoming = {StartOfSegment(segment + 1)};

  std::vector<int64_t> clip_times;
  for (const IdxTimestamp& keyframe : upcoming) {
    int64_t clip_ts = 0;
    // Ends the list at the first key frame that has no place on the clip, so the times kept form
    // an unbroken run. If the first one fails, no entry is stored.
    if (!MapToClip(keyframe, videoTimeBase_, clip_ts)) break;
    clip_times.push_back(clip_ts);
  }
  if (!clip_times.empty()) meta.extras[kNextVideoKeyframes] = std::move(clip_times);
}

PwFrameTimeList ZarAsset::GetPwFullVideoTimeList() {
  // Built once and then reused, so a segment that could not be opened the first time stays
  // missing. Without a playlist the result is null, and a later call can still build the list.
  if (fullTimeList_ || !emPlaylist_) return fullTimeList_;
  const ElapsedTimer timer;
  fullTimeList_ = std::make_shared<std::vector<PwFrameTimeEntity>>();
  keyframeTimeList_ = std::make_shared<std::vector<PwFrameTimeEntity>>();
  for (int i = 0; i < emPlaylist_->GetSegmentCount(); ++i) {
    if (!LoadSegmentOrWarn(i)) continue;
    AVStream* stream = FindIndexedVideoStream(demuxers_[i].demuxer->GetFormatContext());
    if (stream != nullptr) PickVideoStreamPts(i, stream);
  }
  LOG(V) << "read full pts list, cost: " << timer.ElapsedMs()
         << "ms, url: " << chisel::MaskUrlCredentials(uri_);
  return fullTimeList_;
}

void ZarAsset::PickVideoStreamPts(int segment, AVStream* stream) {
  const PwTime& duration = emPlaylist_->GetSegment(segment).totalSrcDuration;
  for (const AVIndexEntry& entry : IndexEntries(stream)) {
    const PwTime src_time = TimestampToPwTime(entry.timestamp, stream->time_base);
    // The comparison is tolerant: with a duration of 5000 ms, an entry at 5000 is kept and one at
    // 5040 is skipped.
    if (src_time > duration) continue;
    int64_t clip_ts = 0;
    MapToClipOrWarn({segment, entry.timestamp}, stream->time_base, clip_ts);
    fullTimeList_->push_back({segment, src_time, TimestampToPwTime(clip_ts, stream->time_base)});
    // Copies the entry just added, so both lists hold the same times for a key frame.
    if (IsKeyframe(entry)) keyframeTimeList_->push_back(fullTimeList_->back());
  }
}

FrameTimeList ZarAsset::GetFullVideoTimeList() {
  return ToFrameTimeEntities(GetPwFullVideoTimeList());
}

FrameTimeList ZarAsset::GetKeyframeTimeList() {
  // Called for its side effect of filling `keyframeTimeList_` as well.
  GetPwFullVideoTimeList();
  return ToFrameTimeEntities(keyframeTimeList_);
}

int64_t ZarAsset::GetNextKeyframePts(int64_t clip_ts) {
  // May run on a different thread from the reader, so the lock is held throughout to keep the
  // items from changing. Nothing is opened here: a segment that was not opened has no tracks and
  // gives AV_NOPTS_VALUE below.
  const std::lock_guard lock(mutex_);
  IdxTimestamp position;
  // `loaded_` is tested first, since before it is set the loading thread may still be writing the
  // playlist pointer and the time base.
  if (!loaded_ || !emPlaylist_->MapClipSrcTsToSegmentSrcTs(clip_ts, videoTimeBase_, position)) {
    LOG(W) << "GetNextKeyframePts failed. can't MapClipSrcToSegmentSrcTimestamp " << clip_ts;
    return AV_NOPTS_VALUE;
  }
  const int segment = position.index;
  const MediaAssetTrack* track = FindLastVideoTrack(demuxers_[segment]);
  if (track == nullptr) {
    LOG(W) << "can't find video track";
    return AV_NOPTS_VALUE;
  }

  const size_t next = FindKeyframeAfter(*track, position.timestamp);
  // The file may go on beyond the part that the clip uses. With a duration of 5000 ms and key
  // frames at 4000 and 6000, a time of 4500 finds 6000, which is too late, so the answer is the
  // start of the next segment, or none in the last one.
  const bool in_segment = next < track->keyframePts.size() &&
                          emPlaylist_->GetSegment(segment).totalSrcDuration >=
                              TimestampToMs(track->keyframePts[next], videoTimeBase_);
  if (!in_segment && IsLastSegment(segment)) return AV_NOPTS_VALUE;
  const IdxTimestamp keyframe =
      in_segment ? IdxTimestamp(segment, track->keyframePts[next]) : StartOfSegment(segment + 1);
  int64_t keyframe_ts = 0;
  return MapToClipOrWarn(keyframe, videoTimeBase_, keyframe_ts) ? keyframe_ts : AV_NOPTS_VALUE;
}

// The index changes its meaning on the way: it is a stream in the argument and in the result, but
// a segment in `in_segment`.
IdxTimestamp ZarAsset::FindSeekableTimeBackward(const IdxTimestamp& position) {
  // Before loading there are no tracks, so this also returns before the playlist is used.
  if (position.index < 0 || position.index >= std::ssize(tracks_)) return {};
  IdxTimestamp in_segment;
  if (!emPlaylist_->MapClipSrcTsToSegmentSrcTs(position.timestamp,
                                               tracks_[position.index]->timeBase, in_segment)) {
    LOG(W) << "FindSeekableTimeBackward failed. can't MapClipSrcToSegmentSrcTimestamp "
           << position.timestamp;
    return {};
  }
  const int segment = in_segment.index;
  if (!LoadSegmentOrWarn(segment)) return {};

  // Taken after the load, because LoadSegment() locks the same mutex itself.
  const std::lock_guard lock(mutex_);
  const Demuxer& demuxer = *demuxers_[segment].demuxer;
  const IdxTimestamp keyframe =
      FindKeyframeBackward(demuxer.GetFormatContext(), {position.index, in_segment.timestamp});
  if (!keyframe.IsValid()) return {};
  // The time base is read from the stream that the key frame was found in, as its index comes from
  // the search and not from the argument.
  const AVRational time_base = demuxer.GetStream(keyframe.index)->time_base;
  int64_t clip_ts = 0;
  if (!MapToClipOrWarn({segment, keyframe.timestamp}, time_base, clip_ts)) return {};
  return {keyframe.index, clip_ts};
}

}  // namespace tvq
