// A sorted array of unique values, searched by binary search. Inserting a value already present
// is fatal. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/containers/element_buffer.h"

namespace qelengine {

template <typename T>
class Set {
 public:
  int32_t Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int32_t Capacity() const { return buffer.capacity; }
  const _priv::elementBuffer<T>& Storage() const { return buffer; }

  void SetGrowStrategy(int32_t minGrow, int32_t maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }

  // Searched before growing: the value may be an element of this set (then a duplicate), whose
  // block growing frees.
  void Add(const T& value) {
    const int32_t index = LowerBound(value);
    if (index < buffer.size() && buffer[index] == value)
      QEL_ERROR("Trying to insert duplicate element!\n");
    if (buffer.size() == buffer.capacity)
      buffer.alloc(buffer.capacity + _priv::growStep(buffer.capacity, minGrow, maxGrow), 0);
    buffer.insert(index, value);
  }

  bool Contains(const T& value) const { return FindIndex(value) >= 0; }

  int32_t FindIndex(const T& value) const {
    const int32_t index = LowerBound(value);
    return index < buffer.size() && buffer[index] == value ? index : -1;
  }

  void Erase(const T& value) {
    const int32_t index = FindIndex(value);
    if (index >= 0) buffer.erase(index);
  }

  // The first position whose value is not less than `value`.
  template <typename Key>
  int32_t LowerBound(const Key& value) const {
    int32_t first = 0;
    int32_t count = buffer.size();
    while (count > 0) {
      const int32_t half = count / 2;
      if (buffer[first + half] < value) {
        first += half + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return first;
  }

  const T& operator[](int32_t index) const { return buffer[index]; }
  void Clear() { buffer.clear(); }

  const T* begin() const { return buffer._begin(); }
  const T* end() const { return buffer._end(); }

 private:
  _priv::elementBuffer<T> buffer;
  int32_t minGrow = 16;
  int32_t maxGrow = 1 << 16;
};

}  // namespace qelengine
