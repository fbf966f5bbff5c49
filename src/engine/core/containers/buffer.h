// A growable block of bytes. Grows to exactly the size it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/core/check.h"
#include "engine/core/memory.h"

namespace qelengine {

class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer& rhs) { CopyFrom(rhs); }
  Buffer(Buffer&& rhs) noexcept
      : size(std::exchange(rhs.size, 0)),
        capacity(std::exchange(rhs.capacity, 0)),
        data(std::exchange(rhs.data, nullptr)) {}
  Buffer& operator=(const Buffer& rhs) {
    if (this != &rhs) {
      Buffer copy(rhs);
      *this = std::move(copy);
    }
    return *this;
  }
  Buffer& operator=(Buffer&& rhs) noexcept {
    if (this != &rhs) {
      Memory::Free(data);
      size = std::exchange(rhs.size, 0);
      capacity = std::exchange(rhs.capacity, 0);
      data = std::exchange(rhs.data, nullptr);
    }
    return *this;
  }
  ~Buffer() { Memory::Free(data); }

  // Room for `count` more bytes, returned for the caller to fill. A count below 0 adds nothing
  // and returns the end, as 0 does. Sizes count in 32 bits: a count that takes the size past them
  // is fatal, where the wrapped size would hand the caller room that is not there.
  uint8_t* Add(int32_t count) {
    if (count < 0) count = 0;
    QEL_ASSERT(count <= INT32_MAX - this->size);
    if (capacity < size + count) {
      auto* block = static_cast<uint8_t*>(Memory::Alloc(size + count));
      if (data) Memory::Copy(data, block, size);
      Memory::Free(data);
      data = block;
      capacity = size + count;
    }
    uint8_t* added = data + size;
    size += count;
    return added;
  }
  // Appends a copy of `count` bytes.
  void Add(const uint8_t* bytes, int32_t count) {
    if (count <= 0) return;
    // Bytes of this buffer move with its block when it grows.
    const bool own = data && std::less_equal<>()(data, bytes) && std::less<>()(bytes, data + size);
    const auto offset = own ? bytes - data : 0;
    uint8_t* added = Add(count);
    Memory::Copy(own ? data + offset : bytes, added, count);
  }

  uint8_t* Data() {
    QEL_ASSERT(this->data);
    return data;
  }
  const uint8_t* Data() const {
    QEL_ASSERT(this->data);
    return data;
  }
  int32_t Size() const { return size; }
  int32_t Capacity() const { return capacity; }
  bool Empty() const { return size == 0; }
  void Clear() { size = 0; }

 private:
  void CopyFrom(const Buffer& rhs) {
    if (rhs.size == 0) return;
    data = static_cast<uint8_t*>(Memory::Alloc(rhs.size));
    Memory::Copy(rhs.data, data, rhs.size);
    size = capacity = rhs.size;
  }

  int32_t size = 0;
  int32_t capacity = 0;
  uint8_t* data = nullptr;
};

}  // namespace qelengine
