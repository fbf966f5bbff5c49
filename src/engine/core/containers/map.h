// A map kept as a sorted array of key/value pairs, searched by binary search. Duplicate keys are
// kept, the newest first. Grows by half its capacity when full and centres its pairs in the new
// block, leaving room at both ends. No locks: one thread at a time.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/core/containers/element_buffer.h"

namespace qelengine {

template <typename K, typename V>
struct KeyValuePair {
  K key;
  V value;

  bool operator<(const KeyValuePair& rhs) const { return key < rhs.key; }
  bool operator==(const KeyValuePair& rhs) const { return key == rhs.key; }
};

template <typename K, typename V>
class Map {
 public:
  using Pair = KeyValuePair<K, V>;

  int32_t Size() const { return buffer.size(); }
  bool Empty() const { return buffer.size() == 0; }
  int32_t Capacity() const { return buffer.capacity; }
  const _priv::elementBuffer<Pair>& Storage() const { return buffer; }

  void SetGrowStrategy(int32_t minGrow, int32_t maxGrow) {
    this->minGrow = minGrow;
    this->maxGrow = maxGrow;
  }

  // Goes in front of any pair with an equal key.
  void Add(const K& key, const V& value) { Add(Pair{key, value}); }
  void Add(Pair pair) {
    if (buffer.size() == buffer.capacity) {
      const int32_t newCapacity =
          buffer.capacity + _priv::growStep(buffer.capacity, minGrow, maxGrow);
      buffer.alloc(newCapacity, (newCapacity - buffer.size()) / 2);
    }
    buffer.insert(lowerBound(pair.key), std::move(pair));
  }

  // The position of the first pair with `key`, or -1.
  int32_t FindIndex(const K& key) const {
    QEL_ASSERT(!this->inBulkMode);
    const int32_t index = lowerBound(key);
    return index < buffer.size() && buffer[index].key == key ? index : -1;
  }

  bool Contains(const K& key) const {
    const int32_t index = lowerBound(key);
    return index < buffer.size() && buffer[index].key == key;
  }

  // The value of the first pair with `key`, which must exist; never inserts.
  V& operator[](const K& key) { return findPair(key)->value; }
  const V& operator[](const K& key) const { return findPair(key)->value; }

  // Removes every pair with `key`.
  void Erase(const K& key) {
    const int32_t index = lowerBound(key);
    while (index < buffer.size() && buffer[index].key == key) buffer.erase(index);
  }
  void EraseIndex(int32_t index) { buffer.erase(index); }

  const K& KeyAtIndex(int32_t index) const { return buffer[index].key; }
  V& ValueAtIndex(int32_t index) { return buffer[index].value; }
  const V& ValueAtIndex(int32_t index) const { return buffer[index].value; }

  void Reserve(int32_t count) {
    const int32_t n = buffer.size();
    if (count > buffer.capacity - n) buffer.alloc(_priv::reserved(n, count), count / 2);
  }

  void Clear() { buffer.clear(); }

  // The first position whose key is not less than `key`.
  int32_t LowerBound(const K& key) const { return lowerBound(key); }

  Pair* begin() { return buffer._begin(); }
  Pair* end() { return buffer._end(); }
  const Pair* begin() const { return buffer._begin(); }
  const Pair* end() const { return buffer._end(); }

 private:
  int32_t lowerBound(const K& key) const {
    const int32_t n = buffer.size();
    if (n == 0) return 0;
    // Halving without branches on the comparison.
    const Pair* const first = buffer._begin();
    const Pair* base = first;
    for (int32_t length = n; length > 1;) {
      const int32_t half = length / 2;
      base = base[half - 1].key < key ? base + half : base;
      length -= half;
    }
    return static_cast<int32_t>(base - first) + (base->key < key ? 1 : 0);
  }

  Pair* findPair(const K& key) const {
    Pair* kvp = buffer._begin() + lowerBound(key);
    QEL_ASSERT((kvp != this->buffer._end()) && (key == kvp->key));
    return kvp;
  }

  _priv::elementBuffer<Pair> buffer;
  int32_t minGrow = 16;
  int32_t maxGrow = 1 << 16;
  bool inBulkMode = false;
};

}  // namespace qelengine
