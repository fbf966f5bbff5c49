/*
 * Copies bytes in and out of a fixed ring, in two pieces where a copy crosses the end of the
 * storage. The distance between the read and write positions gives the readable and free counts,
 * and one slot stays unused so that equal positions mean empty.
 */
#include "media/iosource/buffered/circle_buffer.h"

#include <algorithm>

#include "base/log.h"
#include "base/zero_memory.h"

namespace tvq {

CircleBuffer::CircleBuffer(int size, int read_back_size)
    : size_(CanHold(size, read_back_size) ? size : 0),
      read_back_size_(size_ > 0 ? read_back_size : 0) {
  data_ = chisel::ByteBuffer(size_);
}

CircleBuffer::~CircleBuffer() { chisel::SecureZero(data_.data(), data_.size()); }

// With size 10 and 3 kept back, an empty ring has 9 free bytes and accepts 6. After `ReadPosBack`
// fewer than 3 may be free, hence the floor of 0.
int CircleBuffer::WritableBytes() const { return std::max(0, FreeBytes() - read_back_size_); }

int CircleBuffer::Advanced(int position, int count) const {
  return static_cast<int>((int64_t{position} + count) % size_);
}

int CircleBuffer::Read(uint8_t* destination, int count) {
  count = std::clamp(count, 0, ReadableBytes());
  // Also keeps a ring of capacity 0 from the modulo by zero in `Advanced`.
  if (count == 0) return 0;
  if (destination) {
    const int before_wrap = std::min(count, size_ - read_pos_);
    std::copy_n(data_.data() + read_pos_, before_wrap, destination);
    std::copy_n(data_.data(), count - before_wrap, destination + before_wrap);
  }
  read_pos_ = Advanced(read_pos_, count);
  return count;
}

int CircleBuffer::Write(const uint8_t* source, int count) {
  if (source == nullptr) return 0;
  count = std::clamp(count, 0, WritableBytes());
  if (count == 0) return 0;
  const int before_wrap = std::min(count, size_ - write_pos_);
  std::copy_n(source, before_wrap, data_.data() + write_pos_);
  std::copy_n(source + before_wrap, count - before_wrap, data_.data());
  // Counts as wrapped even when the write ends exactly at the end, since `write_pos_` then becomes
  // 0.
  if (count >= size_ - write_pos_) filled_ = true;
  write_pos_ = Advanced(write_pos_, count);
  return count;
}

bool CircleBuffer::ReadPosBack(int size) {
  if (size <= 0 || size > BackReadableBytes()) return false;
  const int old_readable = ReadableBytes();
  // Goes forwards by the rest of the ring, so the modulo never sees a negative number: in a ring
  // of 10, 3 back from 2 is (2 + 7) % 10 = 9.
  read_pos_ = Advanced(read_pos_, size_ - size);
  const int new_readable = ReadableBytes();
  CHECK(new_readable == old_readable + size)
      << "new_readable: " << new_readable << ", old_readable: " << old_readable << "size: " << size_
      << ", read pos: " << read_pos_ << ", write pos: " << write_pos_
      << ", back read size: " << read_back_size_ << ", filled: " << filled_
      << ", read back size: " << size;
  return true;
}

void CircleBuffer::Reset() {
  read_pos_ = write_pos_ = 0;
  filled_ = false;
}

}  // namespace tvq
