#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <vector>

#include "media/iosource/format_cache/abstract_source_cache.h"

namespace tvq {

// The byte ranges read from one location while its container was probed, so that the next probe
// needs no network. It is never available by itself: the demuxer puts a switch in front of it.
// Thread-safe.
//
// Its stored form, the blob, is little-endian:
//   u64  CRC-32 of all that follows
//   u32  version, 4
//   i32  length of the JSON text
//   i32  number of ranges
//   the JSON text: createTime, filesize, hashKey, seekable, and uri in Base64 with a final NUL
//   the ranges, each an i64 offset, an i32 size and the bytes
class FormatMemcache final : public AbstractSourceCache {
 public:
  FormatMemcache() = default;
  // An empty `hash_key` stands for the MD5 of the location without its query.
  FormatMemcache(const std::string& location, const std::string& hash_key);

  // Null for a blob that is damaged or of another version.
  static std::shared_ptr<FormatMemcache> CreateFromMemory(std::span<const uint8_t> blob);

  int ReadData(int64_t offset, chisel::ByteView destination, size_t* count) override;
  // Past 10 MiB in all, the cache drops what it holds and records nothing more. Bytes before offset
  // 0, or past the largest offset, are not recorded.
  int WriteData(int64_t offset, std::span<const uint8_t> data) override;
  void SetSourceInfo(SourceCacheInfo info) override;
  void GetSourceInfo(SourceCacheInfo* info) override;
  void SetSourceError(int code) override { sourceError_ = code; }
  // Anything but 0 means that the cache is stale and must be removed.
  int GetSourceError() const { return sourceError_; }

  // The location without its query.
  std::string GetUrl() const { return url_; }
  std::string GetHashKey() const { return hashKey_; }

  // Whether anything has changed since the cache was made, loaded or last cleared.
  bool IsDirty() const;
  void ClearDirty();

  // The blob, or null on failure. Also merges the ranges that touch.
  std::shared_ptr<chisel::ByteBuffer> SerializeToMemory();

 private:
  struct Range {
    Range(std::span<const uint8_t> bytes, int64_t offset);
    int64_t end() const { return offset + static_cast<int64_t>(data.size()); }

    chisel::ByteBuffer data;
    int64_t offset;
  };

  // These need the lock.
  void MergeBuffers();
  std::string SerializeToJson() const;
  void WriteBlob(const std::string& json, chisel::ByteBuffer& blob) const;

  // These run before the object is shared.
  bool DeserializeFromMemory(std::span<const uint8_t> blob);
  bool DeserializeJson(std::span<const uint8_t> text);
  bool ParseJson(nlohmann::json& object);
  // Consumes one range from the front of `rest`.
  bool DeserializeRange(std::span<const uint8_t>& rest);

  std::string url_;
  std::string hashKey_;
  std::atomic<int> sourceError_ = 0;

  mutable std::mutex mutex_;
  bool dirty_ = false;
  SourceCacheInfo sourceInfo_;
  std::vector<Range> bufferList_;  // They may overlap until they are merged.
  int64_t totalSize_ = 0;          // Of all that was ever recorded.
};

}  // namespace tvq
