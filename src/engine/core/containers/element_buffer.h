// Raw element storage with spare room at both ends, under Array, Map, Set and Queue.
//
// The elements occupy the slots [start, end) of a block of `capacity` slots; the slots outside hold
// no object. Inserting or removing moves whichever side of the elements is cheaper.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/core/check.h"
#include "engine/core/memory.h"

namespace qelengine::_priv {

// The growth step for a container of capacity `capacity`: half of it, within [minGrow, maxGrow],
// and never less than one element, whatever grow strategy was set.
inline int32_t growStep(int32_t capacity, int32_t minGrow, int32_t maxGrow) {
  const int32_t half = capacity / 2;
  const int32_t step = half < minGrow ? minGrow : (half < maxGrow ? half : maxGrow);
  return step > 0 ? step : 1;
}

// The capacity that holds `size` elements and `count` more, at most INT32_MAX: a count past it
// reaches the allocation check as a capacity too large to hold.
inline int32_t reserved(int32_t size, int32_t count) {
  const int64_t wanted = int64_t{size} + count;
  return wanted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wanted);
}

template <typename T>
struct elementBuffer {
  T* buf = nullptr;
  int32_t capacity = 0;
  int32_t start = 0;
  int32_t end = 0;

  elementBuffer() = default;
  elementBuffer(const elementBuffer& rhs) { copyFrom(rhs); }
  elementBuffer(elementBuffer&& rhs) noexcept { takeFrom(rhs); }
  elementBuffer& operator=(const elementBuffer& rhs) {
    if (this != &rhs) {
      elementBuffer copy(rhs);
      destroyAll();
      takeFrom(copy);
    }
    return *this;
  }
  elementBuffer& operator=(elementBuffer&& rhs) noexcept {
    if (this != &rhs) {
      destroyAll();
      takeFrom(rhs);
    }
    return *this;
  }
  ~elementBuffer() { destroyAll(); }

  int32_t size() const { return end - start; }
  int32_t frontSpare() const { return start; }
  int32_t backSpare() const { return capacity - end; }
  T* _begin() const { return buf ? buf + start : nullptr; }
  T* _end() const { return buf ? buf + end : nullptr; }
  T& operator[](int32_t index) { return buf[start + index]; }
  const T& operator[](int32_t index) const { return buf[start + index]; }

  T& back() {
    QEL_ASSERT((this->start != this->end) && this->buf);
    return buf[end - 1];
  }
  const T& back() const {
    QEL_ASSERT((this->start != this->end) && this->buf);
    return buf[end - 1];
  }

  // Moves the elements into a new block of `newCapacity` slots, from slot `newStart` on.
  // The allocator counts bytes in 32 bits: a block it cannot count is fatal, where the wrapped
  // count would hand out a smaller block than the capacity recorded.
  void alloc(int32_t newCapacity, int32_t newStart) {
    QEL_ASSERT(newCapacity >= 0 && newCapacity <= INT32_MAX / static_cast<int32_t>(sizeof(T)));
    const int32_t n = size();
    const int32_t bytes = newCapacity * static_cast<int32_t>(sizeof(T));
    if constexpr (std::is_trivially_copyable_v<T>) {
      // The allocator can often grow the block in place, or move its pages without copying.
      if (start >= newStart) {
        if (n > 0 && start != newStart)
          Memory::Move(buf + start, buf + newStart, n * static_cast<int32_t>(sizeof(T)));
        buf = static_cast<T*>(Memory::Realloc(buf, bytes));
      } else {
        buf = static_cast<T*>(Memory::Realloc(buf, bytes));
        if (n > 0) Memory::Move(buf + start, buf + newStart, n * static_cast<int32_t>(sizeof(T)));
      }
    } else {
      T* block = static_cast<T*>(Memory::Alloc(bytes));
      for (int32_t i = 0; i < n; ++i) {
        new (block + newStart + i) T(std::move(buf[start + i]));
        buf[start + i].~T();
      }
      Memory::Free(buf);
      buf = block;
    }
    capacity = newCapacity;
    start = newStart;
    end = newStart + n;
  }

  // Opens a slot at `index` (0 <= index <= size) and returns it. `mustAssign` tells whether the
  // slot still holds a moved-from element (assign into it) or is raw storage (construct into it).
  T* prepareInsert(int32_t index, bool& mustAssign) {
    const int32_t n = size();
    const int32_t front = frontSpare();
    const int32_t back = backSpare();
    mustAssign = false;
    if (index == n) {
      if (back > 0) return buf + end++;
      if (front > 0) {
        shiftFrontDown(n);
        mustAssign = n > 0;
        return buf + end - 1;
      }
      QEL_ASSERT(false);
    }
    if (index == 0) {
      if (front > 0) return buf + --start;
      if (back > 0) {
        shiftBackUp(0);
        mustAssign = true;
        return buf + start;
      }
      QEL_ASSERT(false);
    }
    if (front > back) {
      shiftFrontDown(index);
      mustAssign = true;
      return buf + start + index;
    }
    if (back > 0) {
      shiftBackUp(index);
      mustAssign = true;
      return buf + start + index;
    }
    QEL_ASSERT(false);
    return nullptr;
  }

  template <typename U>
  T& insert(int32_t index, U&& value) {
    bool mustAssign = false;
    T* slot = prepareInsert(index, mustAssign);
    if (mustAssign) {
      *slot = std::forward<U>(value);
    } else {
      new (slot) T(std::forward<U>(value));
    }
    return *slot;
  }

  void erase(int32_t index) {
    const int32_t n = size();
    if (index == n - 1) {
      buf[--end].~T();
    } else if (index == 0) {
      buf[start++].~T();
    } else if (index < n / 2) {
      for (int32_t i = start + index; i > start; --i) buf[i] = std::move(buf[i - 1]);
      buf[start++].~T();
    } else {
      for (int32_t i = start + index; i < end - 1; ++i) buf[i] = std::move(buf[i + 1]);
      buf[--end].~T();
    }
  }

  // Appends at `end`, which must be below `capacity`.
  template <typename U>
  T& pushBack(U&& value) {
    T* slot = new (buf + end) T(std::forward<U>(value));
    ++end;
    return *slot;
  }

  void clear() {
    for (int32_t i = start; i < end; ++i) buf[i].~T();
    end = start;
  }

  void destroyAll() {
    clear();
    Memory::Free(buf);
    buf = nullptr;
    capacity = start = end = 0;
  }

 private:
  // The first `count` elements move down one slot; `start` decrements.
  void shiftFrontDown(int32_t count) {
    if (count > 0) {
      new (buf + start - 1) T(std::move(buf[start]));
      for (int32_t i = start; i < start + count - 1; ++i) buf[i] = std::move(buf[i + 1]);
    }
    --start;
  }

  // The elements from position `index` on move up one slot; `end` increments.
  void shiftBackUp(int32_t index) {
    const int32_t first = start + index;
    if (end > first) {
      new (buf + end) T(std::move(buf[end - 1]));
      for (int32_t i = end - 1; i > first; --i) buf[i] = std::move(buf[i - 1]);
    }
    ++end;
  }

  void copyFrom(const elementBuffer& rhs) {
    const int32_t n = rhs.size();
    if (n == 0) return;
    buf = static_cast<T*>(Memory::Alloc(n * static_cast<int32_t>(sizeof(T))));
    for (int32_t i = 0; i < n; ++i) new (buf + i) T(rhs[i]);
    capacity = end = n;
  }

  void takeFrom(elementBuffer& rhs) {
    buf = std::exchange(rhs.buf, nullptr);
    capacity = std::exchange(rhs.capacity, 0);
    start = std::exchange(rhs.start, 0);
    end = std::exchange(rhs.end, 0);
  }
};

}  // namespace qelengine::_priv
