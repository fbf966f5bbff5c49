/*
 * Feeds the recorded samples of several segment buffers to a callback as one stream. Construction
 * from a list compares the segments in order and finds the leading samples of each that earlier
 * ones already cover. A buffer that can move its start drops them at once; for the others the
 * number is remembered, and both feeding and counting leave those samples out.
 */
#include "asset/sensor/gyro_raw_data.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "asset/buffer/item_access.h"
#include "asset/sensor/raw_items.h"
#include "base/log.h"

namespace qelrender {
namespace {

// Counts the leading items that are not newer than `newest`, and moves `newest` to the time of the
// last item behind them. A buffer that cannot be read counts none, so that consuming it reports the
// failure.
template <typename Item>
uint64_t CountCoveredItems(RawDataBufferBase& buffer, int64_t& newest) {
  uint64_t covered = 0;
  for (; covered < buffer.Count(); ++covered) {
    const auto item = ItemAt<Item>(buffer, covered);
    if (!item) return 0;
    if (static_cast<int64_t>(item->timestamp) > newest) break;
  }
  // With `newest` at 500 and items at 480, 500, 520 and 700, two are covered and `newest` becomes
  // 700. A buffer that is covered entirely leaves `newest` alone; moving it back would let the
  // next segment repeat samples.
  if (Item last; covered < buffer.Count() && buffer.LastItem(&last)) {
    newest = static_cast<int64_t>(last.timestamp);
  }
  return covered;
}

}  // namespace

FixGyroData::FixGyroData(int gyro_type, double start_time_ms,
                         std::shared_ptr<RawDataBufferBase> buffer)
    : GyroRawData(gyro_type, start_time_ms), buffers_{std::move(buffer)}, passedOver_(1) {}

// `passedOver_` is sized from the member, as the parameter has been moved from by then. This
// relies on `buffers_` being declared first.
FixGyroData::FixGyroData(int gyro_type, std::vector<double> start_times_ms,
                         std::vector<std::shared_ptr<RawDataBufferBase>> buffers)
    : GyroRawData(gyro_type, std::move(start_times_ms)),
      buffers_(std::move(buffers)),
      passedOver_(buffers_.size()) {
  UpdateStreamBufOffset();
}

bool FixGyroData::Consume(uint64_t chunk_size, const GyroChunkCallback& callback) {
  uint64_t chunk_index = 0;
  const ChunkCallback numbered = [&](void* items, uint64_t count, bool& stop) {
    callback(items, count, chunk_index++, stop);
  };
  for (size_t i = 0; i < buffers_.size(); ++i) {
    const auto& buffer = buffers_[i];
    if (!buffer) {
      LOG(E) << "buffer is empty, please check resolve sequence stabilizer is correct";
      return false;
    }
    // Cleared because consuming empties the buffer; a count kept here would be subtracted again
    // from later contents.
    uint64_t passing = std::exchange(passedOver_[i], 0);
    const uint64_t item_size = buffer->ElementSize();
    const ChunkCallback after_covered = [&](void* items, uint64_t count, bool& stop) {
      // With 5 items to pass over and chunks of 3, the first chunk is swallowed whole and uses up
      // no chunk number. The second loses 2 items and hands out its last one as chunk 0.
      const uint64_t passed = std::min(passing, count);
      passing -= passed;
      if (passed < count)
        numbered(static_cast<uint8_t*>(items) + passed * item_size, count - passed, stop);
    };
    if (!buffer->Consume(chunk_size, passing > 0 ? after_covered : numbered)) {
      LOG(E) << "input gyro data to stabilizer fail";
      return false;
    }
  }
  return !buffers_.empty();
}

uint64_t FixGyroData::Count() const {
  uint64_t count = 0;
  for (size_t i = 0; i < buffers_.size(); ++i) {
    // The minimum keeps the unsigned difference from wrapping around if the buffer holds fewer
    // items than are to be passed over.
    if (buffers_[i]) count += buffers_[i]->Count() - std::min(passedOver_[i], buffers_[i]->Count());
  }
  return count;
}

void FixGyroData::Interrupt() {
  for (const auto& buffer : buffers_) {
    if (buffer) buffer->Interrupt();
  }
}

bool FixGyroData::IsFileBacked() const {
  for (const auto& buffer : buffers_) {
    // The first buffer present answers for all; `ReadGyroData` supplies buffers of a single kind.
    if (buffer) return buffer->IsFileBacked();
  }
  return false;
}

const std::shared_ptr<RawDataBufferBase>& FixGyroData::GetFirstBuffer() const {
  CHECK(!buffers_.empty());
  return buffers_.front();
}

void FixGyroData::UpdateStreamBufOffset() {
  // Starts below any real stamp, so the first segment keeps its samples.
  int64_t newest = std::numeric_limits<int64_t>::min();
  for (size_t i = 0; i < buffers_.size(); ++i) {
    RawDataBufferBase* buffer = buffers_[i].get();
    // A null buffer is left for `Consume` to report.
    if (buffer == nullptr) continue;
    uint64_t covered = 0;
    if (buffer->ElementSize() == sizeof(RawGyroItem)) {
      covered = CountCoveredItems<RawGyroItem>(*buffer, newest);
    } else {
      CHECK(buffer->ElementSize() == sizeof(RawImuItem)) << "buffer has invaild gyro item";
      covered = CountCoveredItems<RawImuItem>(*buffer, newest);
    }
    // The start moves by bytes, not items. A refusal is no error: the items stay in the buffer and
    // are skipped when it is fed.
    if (covered > 0 && !buffer->AdvanceStartOffset(covered * buffer->ElementSize())) {
      passedOver_[i] = covered;
    }
  }
}

}  // namespace qelrender
