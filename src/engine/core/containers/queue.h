// A first-in first-out queue. Before it grows it moves its elements down to reuse the room that
// dequeuing left in front. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/containers/element_buffer.h"

namespace qelengine {

template <typename T>
class Queue {
 public:
  int32_t Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int32_t Capacity() const { return buffer.capacity; }
  const _priv::elementBuffer<T>& Storage() const { return buffer; }

  void SetGrowStrategy(int32_t minGrow, int32_t maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }

  void Enqueue(const T& value) { EnqueueImpl(value); }
  void Enqueue(T&& value) { EnqueueImpl(std::move(value)); }

  T Dequeue() {
    QEL_ASSERT(this->buffer.size() > 0);
    T value = std::move(buffer.buf[buffer.start]);
    buffer.buf[buffer.start++].~T();
    return value;
  }

  T& Front() { return buffer[0]; }
  const T& Front() const { return buffer[0]; }
  T& operator[](int32_t index) { return buffer[index]; }
  void Clear() { buffer.clear(); }

 private:
  template <typename U>
  void EnqueueImpl(U&& value) {
    if (buffer.size() == 0) buffer.start = buffer.end = 0;
    if (buffer.end == buffer.capacity) {
      // The value may be an element of this queue, which compacting moves and growing frees.
      T copy(std::forward<U>(value));
      if (buffer.start > 0) {
        Compact();
      } else {
        buffer.alloc(buffer.capacity + _priv::growStep(buffer.capacity, minGrow, maxGrow), 0);
      }
      buffer.pushBack(std::move(copy));
      return;
    }
    buffer.pushBack(std::forward<U>(value));
  }

  // Moves the elements down to slot 0. Slots below the old start hold no object.
  void Compact() {
    T* const buf = buffer.buf;
    const int32_t start = buffer.start;
    const int32_t n = buffer.size();
    for (int32_t i = 0; i < n; ++i) {
      if (i < start) {
        new (buf + i) T(std::move(buf[start + i]));
      } else {
        buf[i] = std::move(buf[start + i]);
      }
    }
    for (int32_t i = n > start ? n : start; i < buffer.end; ++i) buf[i].~T();
    buffer.start = 0;
    buffer.end = n;
  }

  _priv::elementBuffer<T> buffer;
  int32_t minGrow = 16;
  int32_t maxGrow = 1 << 16;
};

}  // namespace qelengine
