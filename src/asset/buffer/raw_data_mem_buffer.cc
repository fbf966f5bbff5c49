/*
 * Serves fixed-size items from a memory buffer: reads copy them out, while a walk hands the
 * callback pointers into the buffer itself.
 */
#include "asset/buffer/raw_data_mem_buffer.h"

#include <algorithm>
#include <utility>

#include "base/log.h"

namespace qelrender {

RawDataMemBuffer::RawDataMemBuffer(chisel::WritableBufferRef buffer, uint64_t element_size)
    : buffer_(std::move(buffer)), elementSize_(static_cast<int64_t>(element_size)) {
  CHECK(elementSize_ > 0);
}

bool RawDataMemBuffer::ReadItem(void* item, uint64_t index) {
  // Read leaves the cursor behind the item, so Seek moves it back.
  return Read(index, 1, item) && Seek(index);
}

bool RawDataMemBuffer::Read(uint64_t start, uint64_t count, void* items) {
  // Written as a subtraction so that start + count cannot wrap around.
  if (start > Count() || count > Count() - start) return false;
  std::copy(AddressOf(start), AddressOf(start + count), static_cast<uint8_t*>(items));
  cursor_ = start + count;
  return true;
}

bool RawDataMemBuffer::ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback,
                                    bool clear) {
  const bool walked = WalkChunks(Count(), chunk_size, callback,
                                 [this](uint64_t start, uint64_t) { return AddressOf(start); });
  // Clearing waits until the walk is over, because the chunks point into this buffer.
  if (clear) {
    cursor_ = 0;
    buffer_.Clear();
  }
  return walked;
}

bool RawDataMemBuffer::LastItem(void* item) { return Count() > 0 && ReadItem(item, Count() - 1); }

bool RawDataMemBuffer::Seek(uint64_t index) {
  if (index >= Count()) return false;
  cursor_ = index;
  return true;
}

}  // namespace qelrender
