/*
 * Declares the in-memory counterpart of the file-backed buffer, with a position, a count derived
 * from the buffer's size, and nothing to open or interrupt.
 */
#pragma once

#include <cstdint>

#include "asset/buffer/raw_data_buffer.h"
#include "base/buffer_ref.h"

namespace qelrender {

// Items held in memory. Chunks are presented in place.
class RawDataMemBuffer : public RawDataBufferBase {
 public:
  RawDataMemBuffer(chisel::WritableBufferRef buffer, uint64_t element_size);

  // Leaves the position at `index`, not behind it.
  bool ReadItem(void* item, uint64_t index) override;
  bool Read(uint64_t start, uint64_t count, void* items) override;
  bool ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback, bool clear) override;
  bool LastItem(void* item) override;
  bool AdvanceStartOffset(uint64_t /*bytes*/) override { return false; }
  bool Seek(uint64_t index) override;
  uint64_t Position() const override { return cursor_; }
  // Rounds down: 10 bytes with items of 4 give 2.
  uint64_t Count() const override { return buffer_.Size() / elementSize_; }
  void Interrupt() override {}
  bool IsFileBacked() const override { return false; }
  uint64_t ElementSize() const override { return elementSize_; }

 private:
  // Checks no bounds, so callers must. Count() is allowed as an index, but only as the end of a
  // copy.
  uint8_t* AddressOf(uint64_t index) { return buffer_.MutableData() + index * elementSize_; }

  chisel::WritableBufferRef buffer_;
  // Must be above 0, since Count() divides by it.
  const int64_t elementSize_;
  uint64_t cursor_ = 0;
};

}  // namespace qelrender
