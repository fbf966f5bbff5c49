/*
 * Lays the durations of a clip's files end to end and converts positions between the clip's
 * timeline and the single files. The constructor copies the segments, insists on one that counts
 * as valid and sums the total that the range checks later rely on. The double and timestamp
 * overloads convert their input and go through the PwTime ones, so the mapping rules live in one
 * place per direction. MarkValidRange() builds on the same mapping and changes only the valid
 * flags, not the durations, so the total stays right.
 */
#include "media/playlist/edit/em_playlist.h"

#include <algorithm>
#include <span>
#include <sstream>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "base/url.h"
#include "media/playlist/location.h"
#include "media/playlist/time/time_base.h"

namespace tvq {
namespace {

bool HaveSameFileName(const EmSegment& a, const EmSegment& b) {
  return chisel::BaseName(a.url) == chisel::BaseName(b.url);
}

// Shows the flag as CountsAsValid() sees it, so a segment marked valid but without a url appears
// as not valid.
void WriteSegment(std::ostream& out, size_t index, const EmSegment& segment) {
  out << "{ index: " << index << ", total: " << segment.totalSrcDuration.ToMs()
      << ", valid: " << segment.CountsAsValid()
      << ", url: " << chisel::MaskUrlCredentials(segment.url) << "},";
}

}  // namespace

ErrorPtr MakeEmPlaylistError(int code, const std::string& description) {
  return MakeError(code, kEmPlaylistErrorDomain, description);
}

// Members are set in the order of their declaration, so isRemote reads the location before url
// moves it away. Declaring url ahead of isRemote would leave it a moved-from string to look at.
EmSegment::EmSegment(std::string location, const PwTime& duration, bool valid)
    : isValid(valid),
      totalSrcDuration(duration),
      isRemote(IsRemoteLocation(location)),
      url(std::move(location)) {}

EmSegment::EmSegment(std::string location, double duration_ms, bool valid)
    : EmSegment(std::move(location), PwTime::FromMs(duration_ms), valid) {}

bool EmSegment::operator==(const EmSegment& other) const {
  return isValid == other.isValid && totalSrcDuration == other.totalSrcDuration;
}

EmPlaylist::EmPlaylist(const std::vector<EmSegment>& segments) : segments_(segments) {
  CHECK(!segments_.empty());
  CheckValidRange();
  for (const EmSegment& segment : segments_) {
    if (!HaveSameFileName(segment, segments_.front())) sameFileName_ = false;
    totalDuration_ += segment.totalSrcDuration;
  }
}

const EmSegment& EmPlaylist::GetSegment(int index) const {
  if (index < 0 || index >= GetSegmentCount()) {
    TVQ_CHECK_FAILED("index >= 0 && index < segments_.size()");
  }
  return segments_[index];
}

int EmPlaylist::GetFirstValidSegmentIndex() const {
  const auto first = std::ranges::find_if(segments_, &EmSegment::CountsAsValid);
  return first == segments_.end() ? 0 : static_cast<int>(first - segments_.begin());
}

bool EmPlaylist::IsAllLocal() const {
  return std::ranges::none_of(segments_, &EmSegment::isRemote);
}

bool EmPlaylist::IsSameFileList(const std::shared_ptr<EmPlaylist>& other) const {
  return other && std::ranges::equal(segments_, other->segments_, HaveSameFileName);
}

bool EmPlaylist::IsSameFirstFile(const std::shared_ptr<EmPlaylist>& other) const {
  return other && HaveSameFileName(segments_.front(), other->segments_.front());
}

bool EmPlaylist::MapClipSrcTimeToSegmentSrcTime(const PwTime& clip_time, ClipTime& out) const {
  const int last = GetSegmentCount() - 1;
  if (clip_time > totalDuration_) {
    LOG(E) << "map clip src time  " << clip_time
           << " failed, clip src durationMs: " << totalDuration_;
    out = ClipTime(last, segments_[last].totalSrcDuration);
    return false;
  }
  if (clip_time < 0) {
    LOG(E) << "map clip src time  " << clip_time << " failed";
    out = ClipTime(0, PwTime());
    return false;
  }

  // The loop stops before the last segment, so the clip's very end falls into it and not past it.
  // With files of 1000 and 2000 ms, 1000 gives segment 1 at 0, 1500 gives segment 1 at 500 and
  // 3000 gives segment 1 at 2000.
  PwTime start;
  int index = 0;
  for (; index < last; ++index) {
    const PwTime end = start + segments_[index].totalSrcDuration;
    if (end > clip_time) break;
    start = end;
  }
  out = ClipTime(index, clip_time - start);
  return true;
}

bool EmPlaylist::MapClipSrcTimeToSegmentSrcTime(double clip_ms, ClipTime& out) const {
  return MapClipSrcTimeToSegmentSrcTime(PwTime::FromMs(clip_ms), out);
}

bool EmPlaylist::MapClipSrcTsToSegmentSrcTs(int64_t clip_ts, AVRational time_base,
                                            IdxTimestamp& out) const {
  ClipTime time;
  const bool mapped = MapClipSrcTimeToSegmentSrcTime(TimestampToMs(clip_ts, time_base), time);
  out = time.ToIdxTimestamp(time_base);
  return mapped;
}

bool EmPlaylist::MapSegmentSrcTimeToClipSrcTime(const ClipTime& time, PwTime& out) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (time.segmentIndex < 0) TVQ_CHECK_FAILED("segmentIndex >= 0");
  const auto segmentIndex = static_cast<size_t>(time.segmentIndex);
  if (segmentIndex >= segments_.size()) TVQ_CHECK_FAILED("segmentIndex < segments_.size()");

  const PwTime& duration = segments_[segmentIndex].totalSrcDuration;
  if (time.segmentSrcTime > duration) {
    LOG(E) << "map segment src time  " << time << " failed, segment " << segmentIndex
           << " total src durationMs: " << duration;
    out = totalDuration_;
    return false;
  }
  if (time.segmentSrcTime < 0) {
    LOG(E) << "map segment src time  " << time << " failed";
    out = PwTime();
    return false;
  }

  PwTime start;
  // Segments that are not valid count as well. With files of 1000 and 2000 ms, segment 1 at 500
  // gives 1500. Segment 0 at 1000 gives 1000, which maps back to segment 1 at 0.
  for (size_t i = 0; i < segmentIndex; ++i) start += segments_[i].totalSrcDuration;
  out = start + time.segmentSrcTime;
  return true;
}

bool EmPlaylist::MapSegmentSrcTimeToClipSrcTime(const ClipTime& time, double& out_ms) const {
  PwTime clip_time;
  const bool mapped = MapSegmentSrcTimeToClipSrcTime(time, clip_time);
  out_ms = clip_time.ToMs();
  return mapped;
}

bool EmPlaylist::MapSegmentSrcTsToClipSrcTs(const IdxTimestamp& position, AVRational time_base,
                                            int64_t& out) const {
  double clip_ms = 0;
  const bool mapped = MapSegmentSrcTimeToClipSrcTime(ClipTime(position, time_base), clip_ms);
  out = MsToTimestamp(clip_ms, time_base);
  return mapped;
}

// An end on a boundary takes in the later file: with files of 1000 and 2000 ms, 0 to 1000 marks
// both.
void EmPlaylist::MarkValidRange(const PwTime& start, const PwTime& end) {
  ClipTime first;
  ClipTime last;
  // Within the tolerance a start may still pass an end, and across a segment shorter than the
  // tolerance it then maps past it.
  if (start > end || !MapClipSrcTimeToSegmentSrcTime(start, first) ||
      !MapClipSrcTimeToSegmentSrcTime(end, last) || last.segmentIndex < first.segmentIndex) {
    LOG(E) << "map time range failed. start: " << start << " end: " << end << " dump: " << Dump();
    return;
  }
  const auto covered =
      std::span(segments_).subspan(first.segmentIndex, last.segmentIndex - first.segmentIndex + 1);
  // Looks at the urls alone, since the old flags are about to be replaced. One file in the range
  // is enough to keep a segment that counts as valid.
  if (std::ranges::none_of(covered,
                           [](const EmSegment& segment) { return !segment.url.empty(); })) {
    LOG(E) << "no file in time range. start: " << start << " end: " << end << " dump: " << Dump();
    return;
  }
  // Flags outside the range are cleared, so ranges marked one after another do not add up.
  for (int i = 0; i < GetSegmentCount(); ++i) {
    segments_[i].isValid = first.segmentIndex <= i && i <= last.segmentIndex;
  }
}

void EmPlaylist::MarkValidRange(double start_ms, double end_ms) {
  MarkValidRange(PwTime::FromMs(start_ms), PwTime::FromMs(end_ms));
}

void EmPlaylist::CheckValidRange() const {
  int firstValidSegment = -1;
  bool after_gap = false;
  for (int i = 0; i < GetSegmentCount(); ++i) {
    if (!segments_[i].CountsAsValid()) {
      // Segments before the first valid one are no gap. Once set, after_gap stays set, so the
      // flags 0, 1, 0, 1, 1 warn twice.
      after_gap = firstValidSegment >= 0;
      continue;
    }
    if (firstValidSegment < 0) firstValidSegment = i;
    LOG_IF(W, after_gap) << "discontinuous valid flag detected!!!, " << Dump();
  }
  CHECK(firstValidSegment >= 0) << " playlist has no file exist, " << Dump();
}

std::string EmPlaylist::Dump() const {
  std::ostringstream out;
  // Keeps a global locale from grouping digits or changing the decimal point.
  out.imbue(std::locale::classic());
  out << std::fixed << "[ total duration: " << totalDuration_ << ", size: " << segments_.size()
      << "\n";
  for (size_t i = 0; i < segments_.size(); ++i) {
    WriteSegment(out, i, segments_[i]);
    out << "\n";
  }
  out << "]\n";
  return out.str();
}

void EmPlaylist::DumpToLog() const {
  LOG(I) << std::fixed << "[ total duration: " << totalDuration_
         << ", list size: " << segments_.size() << "\n";
  // The temporary log message lives until the end of the full expression, so its stream can be
  // handed on. Each segment becomes an entry of its own.
  for (size_t i = 0; i < segments_.size(); ++i) WriteSegment(LOG(I).stream(), i, segments_[i]);
  LOG(I) << "]\n";
}

}  // namespace tvq
