/*
 * Turns positions into text and back, and moves them between integer timestamps and clip times.
 */
#include "media/playlist/time/sample_time.h"

#include <ostream>
#include <stdexcept>

#include "base/log.h"
#include "base/string_printf.h"
#include "media/playlist/time/time_base.h"

namespace tvq {

IdxTimestamp::IdxTimestamp(const std::string& text) {
  const size_t separator = text.find('_');
  if (separator == std::string::npos) return;
  try {
    // The index is stored before the timestamp is parsed, so "3_x" leaves index 3 with
    // AV_NOPTS_VALUE, which IsValid() rejects. Both failures, no number and a number out of range,
    // throw types derived from std::logic_error.
    index = std::stoi(text.substr(0, separator));
    timestamp = std::stoll(text.substr(separator + 1));
  } catch (const std::logic_error& error) {
    LOG(E) << "cast string to IdxTimestamp failed : " << error.what();
  }
}

IdxTimestamp IdxTimestamp::Rescale(AVRational from, AVRational to) const {
  // The marker is no time; scaling would turn it into an ordinary number.
  if (timestamp == AV_NOPTS_VALUE) return *this;
  return {index, av_rescale_q(timestamp, from, to)};
}

std::string IdxTimestamp::ToString() const {
  return std::to_string(index) + "_" + std::to_string(timestamp);
}

ClipTime::ClipTime(const IdxTimestamp& position, AVRational time_base)
    : ClipTime(position.index, TimestampToMs(position.timestamp, time_base)) {}

IdxTimestamp ClipTime::ToIdxTimestamp(AVRational time_base) const {
  return {segmentIndex, MsToTimestamp(segmentSrcTime.ToMs(), time_base)};
}

std::string ClipTime::ToString() const {
  return StringPrintf("%d_%.2f", segmentIndex, segmentSrcTime.ToMs());
}

std::ostream& operator<<(std::ostream& out, const IdxTimestamp& position) {
  return out << position.ToString();
}

std::ostream& operator<<(std::ostream& out, const ClipTime& time) { return out << time.ToString(); }

}  // namespace tvq
