// Typed reads and searches over record buffers. Reads from an untyped buffer whose items are not of
// the size of `Item` fail, for they would write past the end of `Item`, or leave part of it unread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"

namespace qelrender {

template <typename Item>
std::optional<Item> ItemAt(RawDataBufferBase& buffer, uint64_t index) {
  Item item{};
  if (buffer.ElementSize() != sizeof(Item)) return std::nullopt;
  return buffer.ReadItem(&item, index) ? std::optional(item) : std::nullopt;
}

template <typename Item>
std::optional<Item> ItemAt(RawDataBuffer<Item>& buffer, uint64_t index) {
  Item item{};
  return buffer.ReadItem(item, index) ? std::optional(item) : std::nullopt;
}

// A failure leaves `items` empty.
template <typename Item>
[[nodiscard]] bool ReadAllItems(RawDataBufferBase& buffer, std::vector<Item>& items) {
  items.clear();
  if (buffer.ElementSize() != sizeof(Item)) return false;
  items.resize(buffer.Count());
  if (buffer.Read(0, items.size(), items.data())) return true;
  items.clear();
  return false;
}

struct TimestampOf {
  auto operator()(const auto& item) const { return item.timestamp; }
};

// The index of the first item whose key, converted to a `Key`, is not below `value`: the item count
// if there is none, and nothing if an item cannot be read.
template <typename Item, typename Buffer, typename Key, typename KeyOf = TimestampOf>
std::optional<uint64_t> LowerBound(Buffer& buffer, Key value, KeyOf key_of = {}) {
  uint64_t low = 0;
  uint64_t high = buffer.Count();
  while (low < high) {
    const uint64_t middle = (low + high) / 2;
    const std::optional<Item> item = ItemAt<Item>(buffer, middle);
    if (!item) return std::nullopt;
    if (static_cast<Key>(std::invoke(key_of, *item)) < value) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// The same, answering the item count after a failed read too.
template <typename Item, typename KeyOf = TimestampOf>
uint64_t LowerBoundByKey(RawDataBufferBase& buffer, double value, KeyOf key_of = {}) {
  return LowerBound<Item>(buffer, value, key_of).value_or(buffer.Count());
}

// The first item whose key is not below `value`, or else the last item. 0 for an empty buffer.
template <typename Item, typename KeyOf = TimestampOf>
uint64_t IndexAtOrAfter(RawDataBufferBase& buffer, double value, KeyOf key_of = {}) {
  const uint64_t index = LowerBoundByKey<Item>(buffer, value, key_of);
  return index > 0 && index == buffer.Count() ? index - 1 : index;
}

}  // namespace qelrender
