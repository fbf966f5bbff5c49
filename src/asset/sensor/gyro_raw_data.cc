#include "asset/sensor/gyro_raw_data.h"

#include <limits>

#include "asset/buffer/item_access.h"
#include "asset/sensor/raw_items.h"
#include "base/log.h"

namespace qelrender {
namespace {

// Drops the leading items that are not newer than `newest`, and returns the newest time afterwards.
// A buffer that cannot be read stays whole, so that consuming it reports the failure.
template <typename Item>
int64_t DropCoveredItems(RawDataBufferBase& buffer, int64_t newest) {
  uint64_t covered = 0;
  for (; covered < buffer.Count(); ++covered) {
    const auto item = ItemAt<Item>(buffer, covered);
    if (!item) return newest;
    if (static_cast<int64_t>(item->timestamp) > newest) break;
  }
  if (Item last; covered < buffer.Count() && buffer.LastItem(&last)) {
    newest = static_cast<int64_t>(last.timestamp);
  }
  buffer.AdvanceStartOffset(covered * sizeof(Item));
  return newest;
}

}  // namespace

FixGyroData::FixGyroData(int gyro_type, double start_time_ms,
                         std::shared_ptr<RawDataBufferBase> buffer)
    : GyroRawData(gyro_type, start_time_ms), buffers_{std::move(buffer)} {}

FixGyroData::FixGyroData(int gyro_type, std::vector<double> start_times_ms,
                         std::vector<std::shared_ptr<RawDataBufferBase>> buffers)
    : GyroRawData(gyro_type, std::move(start_times_ms)), buffers_(std::move(buffers)) {
  UpdateStreamBufOffset();
}

bool FixGyroData::Consume(uint64_t chunk_size, const GyroChunkCallback& callback) {
  uint64_t chunk_index = 0;
  const ChunkCallback numbered = [&](void* items, uint64_t count, bool& stop) {
    callback(items, count, chunk_index++, stop);
  };
  for (const auto& buffer : buffers_) {
    if (!buffer) {
      LOG(E) << "buffer is empty, please check resolve sequence stabilizer is correct";
      return false;
    }
    if (!buffer->Consume(chunk_size, numbered)) {
      LOG(E) << "input gyro data to stabilizer fail";
      return false;
    }
  }
  return !buffers_.empty();
}

uint64_t FixGyroData::Count() const {
  uint64_t count = 0;
  for (const auto& buffer : buffers_) {
    if (buffer) count += buffer->Count();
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
    if (buffer) return buffer->IsFileBacked();
  }
  return false;
}

const std::shared_ptr<RawDataBufferBase>& FixGyroData::GetFirstBuffer() const {
  CHECK(!buffers_.empty());
  return buffers_.front();
}

void FixGyroData::UpdateStreamBufOffset() {
  if (buffers_.empty() || !buffers_.front() || !buffers_.front()->IsFileBacked()) return;
  int64_t newest = std::numeric_limits<int64_t>::min();
  for (const auto& buffer : buffers_) {
    if (!buffer) continue;
    if (buffer->ElementSize() == sizeof(RawGyroItem)) {
      newest = DropCoveredItems<RawGyroItem>(*buffer, newest);
    } else {
      CHECK(buffer->ElementSize() == sizeof(RawImuItem)) << "buffer has invaild gyro item";
      newest = DropCoveredItems<RawImuItem>(*buffer, newest);
    }
  }
}

}  // namespace qelrender
