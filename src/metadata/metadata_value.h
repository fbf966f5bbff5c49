#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace extra_info {

// A number, flag or plain record, stored in its little-endian in-memory form.
template <typename T>
concept PlainValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> &&
                     !std::is_convertible_v<T, std::string_view>;

// An untyped block of bytes. The key under which it is stored decides what they mean; the forms are
// listed in docs/trailer-format.md. Copies are deep.
class MetadataValue {
 public:
  MetadataValue() = default;
  // The text's bytes, without a terminator.
  explicit MetadataValue(std::string_view text) : MetadataValue(text.data(), text.size()) {}
  template <PlainValue T>
  explicit MetadataValue(const T& value) : MetadataValue(&value, sizeof(T)) {}
  // Copies the bytes, or with `adopt` takes over the block, which must come from malloc.
  MetadataValue(const void* data, size_t size, bool adopt = false);

  MetadataValue(const MetadataValue& other) : MetadataValue(other.Data(), other.Size()) {}
  MetadataValue(MetadataValue&& other) noexcept;
  MetadataValue& operator=(MetadataValue other) noexcept;
  virtual ~MetadataValue() = default;

  // Null exactly when the size is 0.
  const void* Data() const { return data_.get(); }
  size_t Size() const { return size_; }

  // The first bytes as a T. A shorter value is padded with zeros, without sign extension.
  template <PlainValue T>
  T Get() const {
    if constexpr (std::is_same_v<T, bool>) {
      return Get<unsigned char>() != 0;
    } else {
      T value{};
      if (size_ > 0) std::memcpy(static_cast<void*>(&value), Data(), std::min(size_, sizeof(T)));
      return value;
    }
  }

  // The first bytes as a T if there are enough of them, otherwise a zero T.
  template <PlainValue T>
  T GetWhole() const {
    return size_ >= sizeof(T) ? Get<T>() : T{};
  }

  std::string GetString() const { return std::string(View()); }
  std::string_view View() const { return {data_.get(), size_}; }

  bool operator==(const MetadataValue& other) const { return View() == other.View(); }

 private:
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };

  std::unique_ptr<char, Free> data_;
  size_t size_ = 0;
};

using MetadataMap = std::map<std::string, MetadataValue>;

}  // namespace extra_info
