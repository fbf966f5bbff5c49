#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg/error.h"
#include "media/playlist/time/sample_time.h"

namespace tvq {

// Codes of kEmPlaylistErrorDomain.
inline constexpr int kEmPlaylistIoError = -57012301;
inline constexpr int kEmPlaylistInvalidContent = -57012302;
inline constexpr int kEmPlaylistNoSegments = -57012303;

ErrorPtr MakeEmPlaylistError(int code, const std::string& description);

// One source file of a clip.
struct EmSegment {
  EmSegment(std::string location, const PwTime& duration, bool valid);
  EmSegment(std::string location, double duration_ms, bool valid);

  // Whether it is in use and has a file.
  bool CountsAsValid() const { return isValid && !url.empty(); }
  // The url takes no part.
  bool operator==(const EmSegment& other) const;

  bool isValid;  // It belongs to the part of the clip that is in use.
  PwTime totalSrcDuration;
  bool isRemote;
  std::string url;
};

// A clip stored as several files, whose durations laid end to end make its timeline. Segments that
// are not valid keep their place on it. Only MarkValidRange() changes a playlist; there is no lock.
class EmPlaylist {
 public:
  // At least one segment must count as valid: a fatal check.
  explicit EmPlaylist(const std::vector<EmSegment>& segments);

  const PwTime& GetTotalDuration() const { return totalDuration_; }
  int GetSegmentCount() const { return static_cast<int>(segments_.size()); }
  const std::vector<EmSegment>& GetSegments() const { return segments_; }
  // An index out of range is a fatal check.
  const EmSegment& GetSegment(int index) const;
  // 0 when none counts as valid.
  int GetFirstValidSegmentIndex() const;

  bool IsAllLocal() const;
  // These three compare base names only.
  bool IsSameFileName() const { return sameFileName_; }
  bool IsSameFileList(const std::shared_ptr<EmPlaylist>& other) const;
  bool IsSameFirstFile(const std::shared_ptr<EmPlaylist>& other) const;

  // A boundary belongs to the later segment. A time outside the clip is logged and gives false,
  // with `out` at the nearer end of the clip.
  bool MapClipSrcTimeToSegmentSrcTime(const PwTime& clip_time, ClipTime& out) const;
  bool MapClipSrcTimeToSegmentSrcTime(double clip_ms, ClipTime& out) const;
  bool MapClipSrcTsToSegmentSrcTs(int64_t clip_ts, AVRational time_base, IdxTimestamp& out) const;

  // A time outside its segment is logged and gives false, with `out` at the start or the end of
  // the whole clip. A segment that does not exist is a fatal check.
  bool MapSegmentSrcTimeToClipSrcTime(const ClipTime& time, PwTime& out) const;
  bool MapSegmentSrcTimeToClipSrcTime(const ClipTime& time, double& out_ms) const;
  bool MapSegmentSrcTsToClipSrcTs(const IdxTimestamp& position, AVRational time_base,
                                  int64_t& out) const;

  // Makes exactly the segments that cover [start, end] valid. A bad range, or one whose segments
  // have no file, is logged and changes nothing, so that some segment always counts as valid.
  void MarkValidRange(const PwTime& start, const PwTime& end);
  void MarkValidRange(double start_ms, double end_ms);
  // Warns of valid segments after a gap. No valid segment at all is a fatal check, which only a
  // constructor given no valid segment can reach.
  void CheckValidRange() const;

  // One line per segment, with credentials masked.
  std::string Dump() const;
  void DumpToLog() const;

 private:
  PwTime totalDuration_;
  std::vector<EmSegment> segments_;
  bool sameFileName_ = true;
};

}  // namespace tvq
