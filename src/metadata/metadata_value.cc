#include "metadata/metadata_value.h"

#include <new>
#include <utility>

namespace extra_info {

MetadataValue::MetadataValue(const void* data, size_t size, bool adopt) : size_(size) {
  if (adopt) {
    data_.reset(static_cast<char*>(const_cast<void*>(data)));
    // An empty value holds no block, but the adopted one is still this value's to release.
    if (size == 0) data_.reset();
    return;
  }
  if (size == 0) return;
  data_.reset(static_cast<char*>(std::malloc(size)));
  if (!data_) throw std::bad_alloc();
  std::memcpy(data_.get(), data, size);
}

MetadataValue::MetadataValue(MetadataValue&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

MetadataValue& MetadataValue::operator=(MetadataValue other) noexcept {
  data_ = std::move(other.data_);
  size_ = other.size_;
  return *this;
}

}  // namespace extra_info
