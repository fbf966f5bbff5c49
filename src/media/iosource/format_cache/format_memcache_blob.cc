// The stored form of a `FormatMemcache`; its header gives the layout.

#include <zlib.h>

#include <limits>
#include <new>

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/intreadwrite.h>
}

#include "base/base64.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/iosource/cache/cache_clock.h"
#include "media/iosource/cache/stored_json.h"
#include "media/iosource/format_cache/format_memcache.h"

namespace tvq {
namespace {

constexpr uint32_t kVersion = 4;

// Places in the head of the blob.
constexpr size_t kVersionAt = 8;
constexpr size_t kJsonLengthAt = 12;
constexpr size_t kRangeCountAt = 16;
constexpr size_t kHeadSize = 20;

// Places in the head of a range.
constexpr size_t kRangeSizeAt = 8;
constexpr size_t kRangeHeadSize = 12;

// Skips the checksum's own 8 bytes, so the blob must be at least that long. The CRC has 32 bits,
// which leaves the upper half of the stored u64 zero.
uint64_t ChecksumOf(std::span<const uint8_t> blob) {
  return crc32_z(0, blob.data() + kVersionAt, blob.size() - kVersionAt);
}

// Leaves `uri` untouched on failure. Base64 turns 4 characters into at most 3 bytes, so a buffer
// as long as the text is large enough. Decoding stops at the final NUL, which c_str() passes along
// with the text.
bool DecodeUri(const std::string& base64, std::string& uri) {
  std::string decoded(base64.size(), '\0');
  const int length = av_base64_decode(reinterpret_cast<uint8_t*>(decoded.data()), base64.c_str(),
                                      static_cast<int>(decoded.size()));
  if (length < 0) {
    // Base64 hides no password: the part that decodes is masked, and shown encoded again.
    const std::string masked = chisel::MaskUrlCredentials(chisel::Base64Decode(base64));
    LOG(W) << "av_base64_decode failed, base64 url: "
           << chisel::Base64Encode(masked.data(), masked.size()) << " retVal: " << length;
    return false;
  }
  // Cuts off the part of the buffer that the decoder did not fill.
  uri = decoded.substr(0, length);
  return true;
}

}  // namespace

std::string FormatMemcache::SerializeToJson() const {
  return StoredJsonText({
      {"createTime", CacheClockNow()},
      {"filesize", sourceInfo_.filesize},
      {"hashKey", hashKey_},
      {"seekable", sourceInfo_.seekable},
      {"uri", chisel::Base64Encode(url_.data(), url_.size()) + '\0'},
  });
}

// Leaves the first 8 bytes for the checksum, which can only be computed once the rest is in place.
// The full size is added up first: a JSON text of 200 bytes with ranges of 100 and 50 bytes gives
// 20 + 200 + 112 + 62 = 394.
void FormatMemcache::WriteBlob(const std::string& json, chisel::ByteBuffer& blob) const {
  size_t size = kHeadSize + json.size();
  for (const Range& range : bufferList_) size += kRangeHeadSize + range.data.size();
  blob = chisel::ByteBuffer(kHeadSize, size);

  AV_WL32(blob.data() + kVersionAt, kVersion);
  AV_WL32(blob.data() + kJsonLengthAt, json.size());
  AV_WL32(blob.data() + kRangeCountAt, bufferList_.size());
  blob.AppendData(json.data(), json.size());
  for (const Range& range : bufferList_) {
    uint8_t head[kRangeHeadSize];
    AV_WL64(head, range.offset);
    AV_WL32(head + kRangeSizeAt, range.data.size());
    blob.AppendData(head, sizeof head);
    blob.AppendData(range.data.data(), range.data.size());
  }
}

// Merging, the JSON text and the copying share one hold of the lock, so the blob shows a single
// state of the cache. The checksum needs only the local blob and is computed after the lock is
// released. The dirty flag is left as it is.
std::shared_ptr<chisel::ByteBuffer> FormatMemcache::SerializeToMemory() {
  auto blob = std::make_shared<chisel::ByteBuffer>();
  try {
    const std::lock_guard lock(mutex_);
    MergeBuffers();
    WriteBlob(SerializeToJson(), *blob);
  } catch (const std::bad_alloc&) {
    LOG(E) << "!!oom";
    return nullptr;
  }
  AV_WL64(blob->data(), ChecksumOf({blob->data(), blob->size()}));
  return blob;
}

// The size is tested here because the fields of the head are then read at fixed places without
// further tests.
std::shared_ptr<FormatMemcache> FormatMemcache::CreateFromMemory(std::span<const uint8_t> blob) {
  if (blob.size() < kHeadSize) {
    LOG(W) << "invalid head";
    return nullptr;
  }
  auto cache = std::make_shared<FormatMemcache>();
  if (!cache->DeserializeFromMemory(blob)) {
    LOG(W) << "Deserialize failed. invalid data";
    return nullptr;
  }
  return cache;
}

bool FormatMemcache::DeserializeFromMemory(std::span<const uint8_t> blob) {
  CHECK(bufferList_.empty());
  // Tested before the version, so that a version mismatch is reported only for a blob that is
  // otherwise intact.
  if (AV_RL64(blob.data()) != ChecksumOf(blob)) {
    LOG(W) << "crc32 check failed";
    return false;
  }
  if (const uint32_t version = AV_RL32(blob.data() + kVersionAt); version != kVersion) {
    LOG(W) << "cache version not match, expect: " << kVersion << ", current: " << version;
    return false;
  }

  const auto json_length = static_cast<int32_t>(AV_RL32(blob.data() + kJsonLengthAt));
  const auto range_count = static_cast<int32_t>(AV_RL32(blob.data() + kRangeCountAt));
  std::span<const uint8_t> rest = blob.subspan(kHeadSize);
  // The signed lengths are tested before they are used: a negative one would turn into a huge size
  // in `first`. The JSON text may not be empty, but a cache without ranges is accepted.
  if (json_length <= 0 || range_count < 0 || json_length > std::ssize(rest)) return false;
  // The JSON text comes before the ranges because DeserializeRange checks their offsets against
  // the file size read from it.
  if (!DeserializeJson(rest.first(json_length))) {
    LOG(I) << "parse json failed, url:" << chisel::MaskUrlCredentials(url_);
    return false;
  }

  rest = rest.subspan(json_length);
  // Each call moves `rest` past one range. Bytes that remain after the last range do not fail the
  // load.
  for (int32_t i = 0; i < range_count; ++i) {
    if (!DeserializeRange(rest)) return false;
  }
  return true;
}

bool FormatMemcache::DeserializeRange(std::span<const uint8_t>& rest) {
  // At least one byte must follow the head, so 12 bytes are refused as well as 5. An empty range
  // therefore passes only when something comes after it.
  if (rest.size() <= kRangeHeadSize) {
    LOG(I) << "invalid size of buffer head, leftSize:" << rest.size();
    return false;
  }
  const auto offset = static_cast<int64_t>(AV_RL64(rest.data()));
  const auto size = static_cast<int32_t>(AV_RL32(rest.data() + kRangeSizeAt));
  if (offset < 0 || offset > sourceInfo_.filesize) {
    LOG(I) << "invalid offset:" << offset << " left:" << sourceInfo_.filesize;
    return false;
  }
  const std::span<const uint8_t> bytes = rest.subspan(kRangeHeadSize);
  // The last test keeps Range::end() from overflowing.
  if (size < 0 || size > std::ssize(bytes) || size > std::numeric_limits<int64_t>::max() - offset) {
    LOG(I) << "invalid size of buffer, expect:" << size << " left:" << rest.size();
    return false;
  }
  // An empty range holds nothing; kept, it would be written as a last range that no read takes.
  if (size > 0) bufferList_.emplace_back(bytes.first(size), offset);
  // The caller's view now starts at the next range: from 50 bytes, a range of 20 takes 12 + 20 and
  // leaves 18.
  rest = bytes.subspan(size);
  return true;
}

// A field that is missing or of the wrong type makes `get` throw, so ParseJson needs no test of
// its own for the strings. The exception ends here as a plain failure.
bool FormatMemcache::DeserializeJson(std::span<const uint8_t> text) {
  try {
    nlohmann::json object = nlohmann::json::parse(text.begin(), text.end());
    return ParseJson(object);
  } catch (const nlohmann::json::exception& error) {
    LOG(E) << "parse json failed, error: " << error.id << ", desc: " << error.what();
    return false;
  }
}

bool FormatMemcache::ParseJson(nlohmann::json& object) {
  // The location is decoded first, so that the caller can name it in the log when a later field is
  // refused.
  if (!DecodeUri(object["uri"].get<std::string>(), url_)) return false;
  hashKey_ = object["hashKey"].get<std::string>();
  sourceInfo_.filesize = StoredInteger<int64_t>(object["filesize"]);
  sourceInfo_.seekable = StoredInteger<int32_t>(object["seekable"]);

  const bool remote = chisel::StartsWithIgnoreCase(url_, "http://") ||
                      chisel::StartsWithIgnoreCase(url_, "https://");
  // Only a remote location needs a positive size; for others this test is skipped.
  if (remote && sourceInfo_.filesize <= 0) {
    LOG(E) << "invalid filesize:" << sourceInfo_.filesize;
    return false;
  }
  return true;
}

}  // namespace tvq
