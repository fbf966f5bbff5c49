// A growable array of values. Grows by half its capacity (16 to 65536 elements at a time) when its
// back is full, even with room in front. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "engine/core/containers/element_buffer.h"

namespace qelengine {

template <typename T>
class Array {
 public:
  static constexpr int32_t kDefaultMinGrow = 16;
  static constexpr int32_t kDefaultMaxGrow = 1 << 16;

  Array() = default;
  Array(std::initializer_list<T> values) {
    Reserve(static_cast<int32_t>(values.size()));
    for (const T& value : values) Add(value);
  }

  void SetGrowStrategy(int32_t minGrow, int32_t maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }

  int32_t Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int32_t Capacity() const { return buffer.capacity; }
  const _priv::elementBuffer<T>& Storage() const { return buffer; }

  T& operator[](int32_t index) { return buffer[index]; }
  const T& operator[](int32_t index) const { return buffer[index]; }
  T& Front() { return buffer[0]; }
  T& Back() { return buffer.back(); }
  const T& Back() const { return buffer.back(); }

  T& Add(const T& value) { return AddImpl(value); }
  T& Add(T&& value) { return AddImpl(std::move(value)); }

  // Inserts at `index` (0 <= index <= Size()), moving the cheaper side.
  T& Insert(int32_t index, const T& value) {
    // Growing frees, and shifting moves, an element of this array that the value may refer to.
    if (Holds(value)) return Insert(index, T(value));
    if (buffer.size() == buffer.capacity) Grow();
    return buffer.insert(index, value);
  }
  T& Insert(int32_t index, T&& value) {
    if (Holds(value)) {
      T copy(std::move(value));
      if (buffer.size() == buffer.capacity) Grow();
      return buffer.insert(index, std::move(copy));
    }
    if (buffer.size() == buffer.capacity) Grow();
    return buffer.insert(index, std::move(value));
  }

  void Reserve(int32_t count) {
    if (count > buffer.capacity - buffer.size())
      buffer.alloc(_priv::reserved(buffer.size(), count), 0);
  }

  void PopBack() {
    buffer.back().~T();
    --buffer.end;
  }

  // Keeps the order of the other elements.
  void Erase(int32_t index) { buffer.erase(index); }

  // Moves the last element into `index`; the order is not kept.
  void EraseSwapBack(int32_t index) {
    const int32_t last = buffer.end - 1;
    if (buffer.start + index != last)
      buffer.buf[buffer.start + index] = std::move(buffer.buf[last]);
    buffer.buf[last].~T();
    --buffer.end;
  }

  // Destroys the elements and keeps the allocation and the front offset.
  void Clear() { buffer.clear(); }

  int32_t FindIndexLinear(const T& value) const {
    for (int32_t i = 0; i < Size(); ++i)
      if (buffer[i] == value) return i;
    return -1;
  }

  T* begin() { return buffer._begin(); }
  T* end() { return buffer._end(); }
  const T* begin() const { return buffer._begin(); }
  const T* end() const { return buffer._end(); }

 private:
  template <typename U>
  T& AddImpl(U&& value) {
    if (buffer.end == buffer.capacity) {
      // The value may be an element of this array, whose block growing frees.
      T copy(std::forward<U>(value));
      Grow();
      buffer.pushBack(std::move(copy));
    } else {
      buffer.pushBack(std::forward<U>(value));
    }
    return buffer.back();
  }

  bool Holds(const T& value) const {
    const auto* address = std::addressof(value);
    return buffer.buf && std::less_equal<>()(buffer.buf, address) &&
           std::less<>()(address, buffer.buf + buffer.capacity);
  }

  void Grow() {
    buffer.alloc(buffer.capacity + _priv::growStep(buffer.capacity, minGrow, maxGrow), 0);
  }

  _priv::elementBuffer<T> buffer;
  int32_t minGrow = kDefaultMinGrow;
  int32_t maxGrow = kDefaultMaxGrow;
};

}  // namespace qelengine
