#pragma once

#include <cstdint>

#include "base/byte_buffer.h"

namespace tvq {

// A ring of bytes in which those read last stay available: writing stops `read_back_size` + 1
// bytes short of the read position. Not thread-safe.
class CircleBuffer {
 public:
  // `read_back_size` must be less than `size`.
  CircleBuffer(int size, int read_back_size);
  ~CircleBuffer();

  int ReadableBytes() const { return size_ - Gap(); }
  int WritableBytes() const;
  int FreeBytes() const { return Gap() - 1; }
  // The bytes behind the read position that are still in the ring.
  int BackReadableBytes() const { return filled_ ? FreeBytes() : read_pos_; }

  // Both return the count moved, which is as many as can be. A null `destination` skips.
  int Read(uint8_t* destination, int count);
  int Write(const uint8_t* source, int count);

  // Makes `size` bytes readable again: at least one, and at most `BackReadableBytes()`.
  void ReadPosBack(int size);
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
