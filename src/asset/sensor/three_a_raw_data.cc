/*
 * Answers time queries from a buffer of stamped records. Both lookups first add the fixed offset,
 * which moves the caller's time onto the clock of the stamps, and GetValueAt then interpolates
 * between the two neighbouring records.
 */
#include "asset/sensor/three_a_raw_data.h"

#include <algorithm>
#include <utility>

#include "asset/buffer/item_access.h"

namespace qelrender {

FixedThreeARawData::FixedThreeARawData(double time_offset_ms,
                                       std::shared_ptr<RawDataBufferBase> buffer)
    : timeOffset_(time_offset_ms), buffer_(std::move(buffer)) {}

bool FixedThreeARawData::GetRecordAt(double time_ms, RawThreeAItem& record) {
  const auto found = ItemAt<RawThreeAItem>(
      *buffer_, IndexAtOrAfter<RawThreeAItem>(*buffer_, time_ms + timeOffset_));
  if (found) record = *found;
  return found.has_value();
}

uint32_t FixedThreeARawData::GetValueAt(double time_ms) {
  const double time = time_ms + timeOffset_;
  const uint64_t index = IndexAtOrAfter<RawThreeAItem>(*buffer_, time);
  const auto after = ItemAt<RawThreeAItem>(*buffer_, index);
  if (!after) return 0;
  const auto before = index > 0 ? ItemAt<RawThreeAItem>(*buffer_, index - 1) : std::nullopt;
  // Equal stamps would make the divisor below zero.
  if (!before || before->timestamp >= after->timestamp) return after->Value();

  // The clamp holds the last value behind the last record: with 10 at 100 and 20 at 200, time 150
  // gives 15 and time 250 gives 20.
  const double elapsed =
      std::clamp<double>(time, before->timestamp, after->timestamp) - before->timestamp;
  const double fraction = elapsed / (after->timestamp - before->timestamp);
  // As a double it lets a falling value give a negative difference.
  const double start = before->Value();
  return static_cast<uint32_t>((after->Value() - start) * fraction + start);
}

bool FixedThreeARawData::GetAllRecords(std::vector<RawThreeAItem>& records) {
  return ReadAllItems(*buffer_, records);
}

}  // namespace qelrender
