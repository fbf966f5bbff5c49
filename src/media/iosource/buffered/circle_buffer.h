#pragma once

#include <cstdint>

#include "base/byte_buffer.h"

namespace tvq {

// A ring of bytes in which those read last stay available: writing stops `read_back_size` + 1
// bytes short of the read position. Not thread-safe.
class CircleBuffer {
 public:
  // Unless the sizes can be held, the ring holds nothing, and its capacity is 0.
  CircleBuffer(int size, int read_back_size);
  ~CircleBuffer();

  // `read_back_size` must not be negative, and must leave room for a byte ahead of the reader:
  // writing stops `read_back_size` + 1 bytes short of it, so the ring needs one byte more still.
  static bool CanHold(int size, int read_back_size) {
    return read_back_size >= 0 && int64_t{read_back_size} + 1 < size;
  }

  int capacity() const { return size_; }
  int ReadableBytes() const { return size_ - Gap(); }
  int WritableBytes() const;
  int FreeBytes() const { return Gap() - 1; }
  // The bytes behind the read position that are still in the ring.
  int BackReadableBytes() const { return filled_ ? FreeBytes() : read_pos_; }

  // Both return the count moved, which is as many as can be, and 0 for a negative `count`. A null
  // `destination` skips; from a null `source` nothing is written.
  int Read(uint8_t* destination, int count);
  int Write(const uint8_t* source, int count);

  // Makes `size` bytes readable again: at least one, and at most `BackReadableBytes()`. False,
  // with nothing moved, for any other `size`.
  [[nodiscard]] bool ReadPosBack(int size);
  void Reset();

 private:
  // From the write position forwards to the read position; the whole ring when they are equal.
  int Gap() const { return read_pos_ - write_pos_ + (read_pos_ > write_pos_ ? 0 : size_); }
  int Advanced(int position, int count) const;

  const int size_;
  const int read_back_size_;
  chisel::ByteBuffer data_;
  int read_pos_ = 0;
  int write_pos_ = 0;
  bool filled_ = false;  // The writer has wrapped around since the last reset.
};

}  // namespace tvq
