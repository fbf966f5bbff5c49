// Moments on a clip: a timeline made of source files, its segments, laid end to end.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "media/ffmpeg/av.h"
#include "media/playlist/time/pw_time.h"

namespace tvq {

// A timestamp, in a time base that its user knows, with the index of its segment or stream.
struct IdxTimestamp {
  IdxTimestamp() = default;
  IdxTimestamp(int32_t index, int64_t timestamp) : index(index), timestamp(timestamp) {}
  // Reads the form of ToString(). What cannot be read keeps its default.
  explicit IdxTimestamp(const std::string& text);

  bool IsValid() const { return index >= 0 && timestamp != AV_NOPTS_VALUE; }
  IdxTimestamp Rescale(AVRational from, AVRational to) const;
  IdxTimestamp operator+(int64_t offset) const { return {index, av_sat_add64(timestamp, offset)}; }
  bool operator==(const IdxTimestamp&) const = default;
  // For example "3_90000".
  std::string ToString() const;

  int32_t index = -1;
  int64_t timestamp = AV_NOPTS_VALUE;
};

// A time inside one segment and, where it is known, the same moment on the clip.
struct ClipTime {
  ClipTime() = default;
  // These two lie in segment 0.
  explicit ClipTime(double ms) : ClipTime(0, ms) {}
  explicit ClipTime(const PwTime& time) : ClipTime(0, time) {}
  ClipTime(int32_t segment, double ms) : ClipTime(segment, PwTime::FromMs(ms)) {}
  ClipTime(int32_t segment, const PwTime& time) : segmentIndex(segment), segmentSrcTime(time) {}
  ClipTime(const IdxTimestamp& position, AVRational time_base);

  bool IsValid() const { return segmentIndex >= 0; }
  IdxTimestamp ToIdxTimestamp(AVRational time_base) const;
  // The sum stays in the segment, and its `clipSrcTime` is unset.
  ClipTime operator+(const PwTime& span) const { return {segmentIndex, segmentSrcTime + span}; }
  ClipTime operator+(double ms) const { return *this + PwTime::FromMs(ms); }
  // The segment and its milliseconds, for example "2_1500.00".
  std::string ToString() const;

  int32_t segmentIndex = -1;
  PwTime segmentSrcTime = PwTime::Unset();
  PwTime clipSrcTime = PwTime::Unset();
};

std::ostream& operator<<(std::ostream& out, const IdxTimestamp& position);
std::ostream& operator<<(std::ostream& out, const ClipTime& time);

}  // namespace tvq
