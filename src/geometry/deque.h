/*
 * Keeps the elements in one heap array and names them by logical index, 0 being the oldest. Slot
 * maps that index to an array position counted from head_, and element access, pushes and
 * iterators all reach it through operator[]. Storage is obtained in reserve alone, which lays the
 * elements out again from slot 0. Between calls size_ is at most capacity_, and head_ is below
 * capacity_ once there is storage.
 */
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace tvq {

// A growable ring buffer for time and orientation series: append at the back, remove at the front,
// read by index. It doubles as soon as a push fills it and never shrinks. Any change invalidates
// iterators and references. Not thread-safe.
template <typename T>
class Deque {
  template <typename Ring, typename Value>
  class Iterator;

 public:
  using value_type = T;
  using iterator = Iterator<Deque, T>;
  using const_iterator = Iterator<const Deque, const T>;

  Deque() { reserve(kInitialCapacity); }
  Deque(std::initializer_list<T> values) : Deque() {
    for (const T& value : values) push_back(value);
  }
  // Copies in logical order, so the copy starts at slot 0 wherever the other ring's head_ is.
  Deque(const Deque& other) {
    reserve(other.capacity_);
    std::copy(other.begin(), other.end(), slots_.get());
    size_ = other.size_;
  }
  // The source is left without storage, at capacity 0, and its next push allocates again.
  Deque(Deque&& other) noexcept { swap(other); }
  // Taking the argument by value serves copy and move alike; a copy that throws does so before
  // this ring is touched.
  Deque& operator=(Deque other) noexcept {
    swap(other);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return capacity_; }

  // Not checked against size_, because push_back and resize use it to write slots past the last
  // element.
  T& operator[](size_t index) { return slots_[Slot(index)]; }
  const T& operator[](size_t index) const { return slots_[Slot(index)]; }

  // These, and pop_front, throw std::out_of_range when there is no such element.
  T& at(size_t index) { return (*this)[Checked(index)]; }
  const T& at(size_t index) const { return (*this)[Checked(index)]; }
  T& front() { return (*this)[Existing(0)]; }
  const T& front() const { return (*this)[Existing(0)]; }
  // On an empty ring size_ - 1 wraps round, but Existing throws before the result is used.
  T& back() { return (*this)[Existing(size_ - 1)]; }
  const T& back() const { return (*this)[Existing(size_ - 1)]; }

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, static_cast<ptrdiff_t>(size_)}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, static_cast<ptrdiff_t>(size_)}; }

  void push_back(T value) {
    // The ring can be full here after a resize to its exact capacity, or have no storage after a
    // move. Index size_ of a full ring would wrap onto the oldest element.
    GrowIfFull();
    (*this)[size_++] = std::move(value);
    GrowIfFull();
  }

  void pop_front() {
    // The removed element is not destroyed; it stays in its slot until a later write replaces it.
    head_ = Slot(Existing(0) + 1);
    --size_;
  }

  void clear() { size_ = head_ = 0; }

  // Grows to exactly `count` slots. Throws std::bad_alloc with the ring unchanged.
  void reserve(size_t count) {
    if (count <= capacity_) return;
    auto slots = std::make_unique_for_overwrite<T[]>(count);
    // Reads through the old slots_, capacity_ and head_, so these may change only afterwards.
    std::move(begin(), end(), slots.get());
    slots_ = std::move(slots);
    capacity_ = count;
    head_ = 0;
  }

  // Appends copies of `fill`, or drops elements from the back.
  void resize(size_t count, T fill) {
    reserve(count);
    for (size_t i = size_; i < count; ++i) (*this)[i] = fill;
    size_ = count;
  }

  void swap(Deque& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
    std::swap(head_, other.head_);
  }

 private:
  static constexpr size_t kInitialCapacity = 64;

  // With 64 slots and head_ at 60, index 10 gives 70 - 64 = 6. One subtraction is enough while
  // index is at most capacity_.
  size_t Slot(size_t index) const {
    const size_t slot = head_ + index;
    return slot < capacity_ ? slot : slot - capacity_;
  }

  void GrowIfFull() {
    if (size_ == capacity_) reserve(std::max(2 * capacity_, kInitialCapacity));
  }

  size_t Existing(size_t end_index) const {
    if (empty()) throw std::out_of_range("Deque: cannot access element in empty deque");
    return end_index;
  }

  size_t Checked(size_t index) const {
    if (index >= size_) {
      throw std::out_of_range("Deque: index (which is " + std::to_string(index) +
                              ") >= this->size() (which is " + std::to_string(size_) + ")");
    }
    return index;
  }

  std::unique_ptr<T[]> slots_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t head_ = 0;
};

// Holds a logical index instead of a slot, so wrapping stays the ring's concern. Ring is const for
// const_iterator, which selects the const operator[].
template <typename T>
template <typename Ring, typename Value>
class Deque<T>::Iterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::remove_const_t<Value>;
  using difference_type = ptrdiff_t;
  using pointer = Value*;
  using reference = Value&;

  Iterator() = default;
  Iterator(Ring* ring, ptrdiff_t index) : ring_(ring), index_(index) {}

  reference operator*() const { return (*ring_)[index_]; }
  pointer operator->() const { return &**this; }
  reference operator[](ptrdiff_t n) const { return (*ring_)[index_ + n]; }

  Iterator& operator+=(ptrdiff_t n) { return *this = *this + n; }
  Iterator& operator-=(ptrdiff_t n) { return *this = *this - n; }
  Iterator& operator++() { return *this += 1; }
  Iterator& operator--() { return *this -= 1; }
  Iterator operator++(int) { return std::exchange(*this, *this + 1); }
  Iterator operator--(int) { return std::exchange(*this, *this - 1); }

  friend Iterator operator+(Iterator it, ptrdiff_t n) { return {it.ring_, it.index_ + n}; }
  friend Iterator operator+(ptrdiff_t n, Iterator it) { return it + n; }
  friend Iterator operator-(Iterator it, ptrdiff_t n) { return it + -n; }
  friend ptrdiff_t operator-(Iterator a, Iterator b) { return a.index_ - b.index_; }
  // Compares the ring pointer before the index, so the order has meaning only within one ring. It
  // also supplies ==.
  friend auto operator<=>(const Iterator&, const Iterator&) = default;

 private:
  Ring* ring_ = nullptr;
  ptrdiff_t index_ = 0;
};

}  // namespace tvq
