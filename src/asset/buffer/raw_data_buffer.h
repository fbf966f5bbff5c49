// The interfaces through which the sensor records, arrays of fixed-size items, are read. A buffer
// is used by one thread at a time, except for Interrupt.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace qelrender {

// Receives consecutive items, which stay valid during the call. Setting `stop` ends the walk.
using ChunkCallback = std::function<void(void* items, uint64_t count, bool& stop)>;

// Items whose size is known at run time. Bytes behind the last whole item do not count.
class RawDataBufferBase {
 public:
  virtual ~RawDataBufferBase() = default;

  // Both fail for items that the buffer does not hold.
  [[nodiscard]] virtual bool ReadItem(void* item, uint64_t index) = 0;
  [[nodiscard]] virtual bool Read(uint64_t start, uint64_t count, void* items) = 0;

  // Presents all items in chunks of `chunk_size`, or in one if that is 0. Afterwards the buffer is
  // empty, also after a stop or a failure, unless `clear` is false.
  [[nodiscard]] virtual bool Consume(uint64_t chunk_size, const ChunkCallback& callback) {
    return ConsumeClear(chunk_size, callback, true);
  }
  [[nodiscard]] virtual bool ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback,
                                          bool clear) = 0;

  // Fails for an empty buffer.
  [[nodiscard]] virtual bool LastItem(void* item) = 0;

  // Drops leading bytes. Only a file-backed buffer can.
  virtual bool AdvanceStartOffset(uint64_t bytes) = 0;

  [[nodiscard]] virtual bool Seek(uint64_t index) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Count() const = 0;

  // Makes a blocking read in another thread fail.
  virtual void Interrupt() = 0;

  virtual bool IsFileBacked() const = 0;
  virtual uint64_t ElementSize() const = 0;
};

// The same for items of a known type.
template <typename Item>
class RawDataBuffer {
 public:
  virtual ~RawDataBuffer() = default;

  [[nodiscard]] virtual bool ReadItem(Item& item, uint64_t index) = 0;
  // Resizes `items` to `count`.
  [[nodiscard]] virtual bool Read(uint64_t start, uint64_t count, std::vector<Item>& items) = 0;

  [[nodiscard]] virtual bool Consume(uint64_t chunk_size, const ChunkCallback& callback) {
    return ConsumeClear(chunk_size, callback, true);
  }
  [[nodiscard]] virtual bool ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback,
                                          bool clear) = 0;

  [[nodiscard]] virtual bool Seek(uint64_t index) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Count() const = 0;
  virtual void Interrupt() = 0;
  virtual bool IsFileBacked() const = 0;
};

// The walk of ConsumeClear. `load(start, count)` returns the chunk's items, or null for a failure.
template <typename Load>
[[nodiscard]] bool WalkChunks(uint64_t item_count, uint64_t chunk_size,
                              const ChunkCallback& callback, Load load) {
  if (chunk_size == 0) chunk_size = item_count;
  bool stop = false;
  for (uint64_t done = 0; done < item_count && !stop;) {
    const uint64_t count = std::min(chunk_size, item_count - done);
    void* const items = load(done, count);
    if (!items) return false;
    callback(items, count, stop);
    done += count;
  }
  return true;
}

}  // namespace qelrender
