/*
 * Maps video time to system time, and system time to exposure, by looking records up in one buffer
 * that spans all segments. Construction finds the record of each segment's first frame; a video
 * time is then turned into a frame number within its segment and added to that record's index. The
 * frame rate must be set before such a mapping. Times come in and go out in milliseconds and are
 * multiplied by the time scale to compare them with the stamps.
 */
#include "asset/sensor/exposure_raw_data.h"

#include <cmath>

#include "asset/buffer/item_access.h"
#include "asset/sensor/frame_rate.h"
#include "base/log.h"
#include "media/playlist/time/sample_time.h"

namespace qelrender {
namespace {

// A position this close to a frame is that frame.
constexpr double kSnapFrames = 0.01f;

double TimestampAt(RawDataBufferBase& buffer, uint64_t index) {
  const auto item = ItemAt<RawExposureItem>(buffer, index);
  return item ? static_cast<double>(item->timestamp) : 0;
}

}  // namespace

double ExposureRawData::SetFrameRate(double rate) {
  return frameRate_.emplace(ToNtscFrameRate(rate));
}

// Falls back to the default with a warning, whereas `SystemTimestampMsFromVideoPts` insists on a
// rate that was set.
double ExposureRawData::GetFrameRate() const {
  LOG_IF(W, !frameRate_) << "not set frame rate, return 30.0";
  return frameRate_.value_or(kDefaultFrameRate);
}

double ExposureRawData::GetExposureTimeOffsetMsAt(size_t index) const {
  CHECK(index < exposureTimeOffsetListMs_.size());
  return exposureTimeOffsetListMs_[index];
}

FixedExposureRawData::FixedExposureRawData(double offset_ms,
                                           std::shared_ptr<RawDataBufferBase> buffer,
                                           double time_scale)
    : FixedExposureRawData(std::vector{offset_ms}, std::move(buffer), time_scale) {}

FixedExposureRawData::FixedExposureRawData(std::vector<double> offsets_ms,
                                           std::shared_ptr<RawDataBufferBase> buffer,
                                           double time_scale)
    : ExposureRawData(std::move(offsets_ms)), buffer_(std::move(buffer)), timeScale_(time_scale) {
  // Has to run after the initialisers, since it reads the offsets, the buffer and the time scale.
  ResolveFirstFrameIndexOffsets();
}

double FixedExposureRawData::GetExposureAtTime(double time_ms) {
  const std::lock_guard lock(mutex_);
  // With a time scale of 1000, a time of 5 ms looks for the first record stamped 5000 or later.
  const uint64_t index = IndexAtOrAfter<RawExposureItem>(*buffer_, time_ms * timeScale_);
  const auto item = ItemAt<RawExposureItem>(*buffer_, index);
  return item ? item->exposure : 0;
}

double FixedExposureRawData::SystemTimestampMsFromVideoPts(const tvq::ClipTime& time) {
  const std::lock_guard lock(mutex_);
  const auto segmentIndex = static_cast<size_t>(time.segmentIndex);
  // `ClampIndex` falls back to `Size() - 1`, which would wrap around for an empty buffer.
  CHECK_NE(Size(), 0);
  CHECK(frameRate_.has_value())
      << "Must call SetFrameRate if you use exposure data to map system timestamp";
  CHECK(segmentIndex < firstFrameIndexOffset_.size());

  const double base = firstFrameIndexOffset_[segmentIndex];
  const double frame = time.segmentSrcTime.ToMs() / 1000 * *frameRate_;
  // Rounding in the video time should not blend two frames: 12.995 is taken as frame 13 and gives
  // that record's own stamp.
  if (std::abs(frame - std::round(frame)) < kSnapFrames) {
    return TimestampAt(*buffer_, ClampIndex(base + std::round(frame))) / timeScale_;
  }
  const uint64_t before = ClampIndex(base + std::floor(frame));
  const uint64_t after = ClampIndex(base + std::ceil(frame));
  const double start = TimestampAt(*buffer_, before);
  // Both indices clamp to the last record when the time lies past it, and the division below would
  // then be by zero.
  if (before == after) return start / timeScale_;
  // With a base of 100 and 500 ms at 25 frames a second, the frame is 12.5, between records 112
  // and 113, so the fraction is 0.5. Stamps of 4480 and 4520 give 4500.
  const double fraction = (base + frame - before) / (static_cast<double>(after) - before);
  return (fraction * (TimestampAt(*buffer_, after) - start) + start) / timeScale_;
}

bool FixedExposureRawData::GetAllRecords(std::vector<RawExposureItem>& records) {
  const std::lock_guard lock(mutex_);
  return ReadAllItems(*buffer_, records);
}

void FixedExposureRawData::ResolveFirstFrameIndexOffsets() {
  for (const double offset_ms : exposureTimeOffsetListMs_) {
    firstFrameIndexOffset_.push_back(
        NearestIndexToExposureTimeOffset(offset_ms * timeScale_, buffer_));
  }
}

// An index past the end gives the last record: of 100 records, 130 gives 99.
uint64_t FixedExposureRawData::ClampIndex(double index) const {
  return index >= 0 && index < Size() ? static_cast<uint64_t>(index) : Size() - 1;
}

int32_t NearestIndexToExposureTimeOffset(double timestamp,
                                         const std::shared_ptr<RawDataBufferBase>& buffer) {
  CHECK(buffer->Count() > 0);
  if (buffer->Count() == 1) {
    LOG(W) << "exposure data only has one item, this is a unlikely path";
    return 0;
  }
  int32_t low = 0;
  auto high = static_cast<int32_t>(buffer->Count() - 1);
  // Needs ascending stamps. For 50 among 0, 33, 66 and 100, the range shrinks to records 1 and 2,
  // and 2 wins by a distance of 16 against 17. A time outside the recording ends at the outermost
  // pair, where the distances pick the end record.
  while (high - low > 1) {
    const int32_t middle = (low + high) / 2;
    (timestamp > TimestampAt(*buffer, middle) ? low : high) = middle;
  }
  const auto distance = [&](int32_t index) {
    return std::abs(TimestampAt(*buffer, index) - timestamp);
  };
  return distance(high) <= distance(low) ? high : low;
}

}  // namespace qelrender
