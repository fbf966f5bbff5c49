#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/log.h"

namespace chisel {

// Bytes that someone else owns. Pass it by value. The pointer is null exactly when it is empty.
class ByteView : public std::span<uint8_t> {
 public:
  ByteView() = default;
  ByteView(uint8_t* data, size_t size) : span(size > 0 ? data : nullptr, size) {
    CHECK_EQ(!this->data(), this->size() == 0);
  }
};

// A growable, move-only block. Unlike std::vector it leaves new bytes uninitialised, so that a
// large buffer costs nothing until it is filled.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t size, size_t capacity = 0) {
    EnsureCapacityWithHeadroom(std::max(size, capacity), /*extra_headroom=*/false);
    size_ = size;
  }
  ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    data_ = std::move(other.data_);
    return *this;
  }

  uint8_t* data() { return const_cast<uint8_t*>(std::as_const(*this).data()); }
  const uint8_t* data() const {
    CHECK(IsConsistent());
    return data_.get();
  }
  size_t size() const {
    CHECK(IsConsistent());
    return size_;
  }
  size_t capacity() const {
    CHECK(IsConsistent());
    return capacity_;
  }
  bool empty() const { return size() == 0; }

  const uint8_t& operator[](size_t index) const {
    CHECK(IsConsistent());
    CHECK((index) < (size_));
    return data_[index];
  }
  uint8_t& operator[](size_t index) { return const_cast<uint8_t&>(std::as_const(*this)[index]); }

  // `data` must not point into this buffer.
  void SetData(const void* data, size_t size) {
    size_ = 0;
    AppendData(data, size);
  }
  void AppendData(const void* data, size_t size) {
    CHECK(IsConsistent());
    if (size == 0) return;
    EnsureCapacityWithHeadroom(size_ + size, /*extra_headroom=*/true);
    std::memcpy(data_.get() + size_, data, size);
    size_ += size;
  }

  // With headroom the capacity grows by at least half, which makes repeated appends linear.
  void EnsureCapacityWithHeadroom(size_t capacity, bool extra_headroom) {
    if (capacity <= capacity_) return;
    if (extra_headroom) capacity = std::max(capacity, capacity_ + capacity_ / 2);
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    std::copy_n(data_.get(), size_, grown.get());
    data_ = std::move(grown);
    capacity_ = capacity;
  }

 private:
  // A block exists whenever there is room, and the bytes in use fit in it.
  bool IsConsistent() const { return (data_ || capacity_ == 0) && size_ <= capacity_; }

  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace chisel
