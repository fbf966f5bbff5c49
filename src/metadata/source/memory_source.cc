/*
 * Keeps a byte store in a vector that grows on writes, with its size held within int so that
 * GetData can report it as one.
 */
#include "metadata/source/memory_source.h"

#include <algorithm>
#include <limits>

namespace extra_info {
namespace {

constexpr int kFailed = -1;
constexpr int64_t kMaxSize = std::numeric_limits<int>::max();

}  // namespace

MemorySource::MemorySource(const char* data, int len) : bytes_(data, data + std::max(len, 0)) {}

int MemorySource::GetSize(int64_t* size) {
  *size = std::ssize(bytes_);
  return 0;
}

int MemorySource::Read(void* dst, int len, int64_t pos) {
  // Subtracting from the size avoids the overflow that pos + len could cause. With 10 bytes held
  // and len 4, the last accepted position is 6.
  if (pos < 0 || len < 0 || pos > std::ssize(bytes_) - len) return kFailed;
  std::copy_n(bytes_.data() + pos, len, static_cast<uint8_t*>(dst));
  return 0;
}

int MemorySource::Write(const void* src, int len, int64_t pos) {
  if (pos < 0) pos = std::ssize(bytes_);
  if (len < 0 || pos > kMaxSize - len) return kFailed;
  // Existing bytes behind the written range stay. A position beyond the end grows the content even
  // when len is 0.
  if (pos + len > std::ssize(bytes_)) bytes_.resize(pos + len);
  std::copy_n(static_cast<const uint8_t*>(src), len, bytes_.data() + pos);
  return 0;
}

int MemorySource::Truncate(int64_t size) {
  if (size < 0 || size > std::ssize(bytes_)) return kFailed;
  bytes_.resize(size);
  return 0;
}

void MemorySource::GetData(uint8_t** data, int* len) const {
  *len = static_cast<int>(bytes_.size());
  if (bytes_.empty()) return;
  *data = new uint8_t[bytes_.size()];
  std::ranges::copy(bytes_, *data);
}

}  // namespace extra_info
