#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_buffer.h"

namespace tvq {

struct SourceCacheInfo {
  int64_t filesize = 0;   // 0 while unknown.
  int32_t seekable = -1;  // 0 or 1; -1 while unknown.

  bool operator==(const SourceCacheInfo&) const = default;
};

// What `CachedSource2` consults before it reads the real source, and tells what it has read.
class AbstractSourceCache {
 public:
  virtual ~AbstractSourceCache() = default;

  // Copies the bytes at `offset` as far as one cached range reaches, and sets `*count`, to 0 on a
  // miss. Any result but 0 is a miss too; `FormatMemcache` gives one for a null `count`.
  virtual int ReadData(int64_t offset, chisel::ByteView destination, size_t* count) = 0;
  virtual int WriteData(int64_t offset, std::span<const uint8_t> data) = 0;

  virtual void SetSourceInfo(SourceCacheInfo info) = 0;
  // `FormatMemcache` ignores a null `info`.
  virtual void GetSourceInfo(SourceCacheInfo* info) = 0;

  // While this is false, callers use none of the operations above.
  virtual bool IsAvailable() { return false; }

  // Records that the cached bytes are not those of the real source.
  virtual void SetSourceError(int code) = 0;
};

}  // namespace tvq
