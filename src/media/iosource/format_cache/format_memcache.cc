/*
 * Records the bytes a probe reads and replays them later by offset. Each recorded write becomes a
 * range of its own at the back of an unsorted list, and a read takes the first range that covers
 * its offset. Overlaps stay until MergeBuffers sorts and joins them. One lock guards the list, the
 * source info and the dirty flag.
 */
#include "media/iosource/format_cache/format_memcache.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/av.h"
#include "media/iosource/cache/md5.h"

namespace tvq {
namespace {

constexpr int64_t kRecordingCap = 10 << 20;

}  // namespace

FormatMemcache::Range::Range(std::span<const uint8_t> bytes, int64_t offset) : offset(offset) {
  data.SetData(bytes.data(), bytes.size());
}

// Members are initialized in the order of their declaration, so url_ is ready when the default key
// is computed from it.
FormatMemcache::FormatMemcache(const std::string& location, const std::string& hash_key)
    : url_(chisel::Url(location).WithoutQuery()),
      hashKey_(hash_key.empty() ? Md5Hex(url_) : hash_key) {}

int FormatMemcache::ReadData(int64_t offset, chisel::ByteView destination, size_t* count) {
  if (!count) return AVERROR(EINVAL);
  const std::lock_guard lock(mutex_);
  *count = 0;
  const auto range = std::ranges::find_if(
      bufferList_, [&](const Range& r) { return r.offset <= offset && offset < r.end(); });
  // One range serves the read, even if another continues it: offset 120 in a range from 100 to 150
  // gives at most 30 bytes. A miss also returns 0, with a count of 0.
  if (range != bufferList_.end()) {
    *count = std::min<size_t>(destination.size(), range->end() - offset);
    std::copy_n(range->data.data() + (offset - range->offset), *count, destination.data());
  }
  return 0;
}

int FormatMemcache::WriteData(int64_t offset, std::span<const uint8_t> data) {
  const std::lock_guard lock(mutex_);
  // A range must end where an offset can still tell.
  if (offset < 0 || data.empty() ||
      std::ssize(data) > std::numeric_limits<int64_t>::max() - offset) {
    return 0;
  }
  // Counted before it is kept, so that no single write takes the cache past its cap.
  totalSize_ += std::ssize(data);
  // The total is never reset, so once it is over the cap every later write ends here too.
  if (totalSize_ > kRecordingCap) {
    LOG(W) << "uri: " << chisel::MaskUrlCredentials(url_)
           << " memcached too much data, size:" << totalSize_ << ", maybe unexpected";
    bufferList_.clear();
    return 0;
  }
  bufferList_.emplace_back(data, offset);
  dirty_ = true;
  return 0;
}

void FormatMemcache::SetSourceInfo(SourceCacheInfo info) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(sourceInfo_, info) != info) dirty_ = true;
}

void FormatMemcache::GetSourceInfo(SourceCacheInfo* info) {
  if (!info) return;
  const std::lock_guard lock(mutex_);
  *info = sourceInfo_;
}

bool FormatMemcache::IsDirty() const {
  const std::lock_guard lock(mutex_);
  return dirty_;
}

void FormatMemcache::ClearDirty() {
  const std::lock_guard lock(mutex_);
  dirty_ = false;
}

// After the sort, a range can only overlap, touch or follow the last merged one. With 0 to 100 and
// 60 to 150, the second adds its 50 bytes from index 40 on; one that lies inside the last adds
// nothing.
void FormatMemcache::MergeBuffers() {
  std::ranges::sort(bufferList_, {}, &Range::offset);
  std::vector<Range> merged;
  for (Range& next : bufferList_) {
    if (merged.empty() || next.offset > merged.back().end()) {
      merged.push_back(std::move(next));
    } else if (Range& last = merged.back(); next.end() > last.end()) {
      last.data.AppendData(next.data.data() + (last.end() - next.offset), next.end() - last.end());
    }
  }
  bufferList_ = std::move(merged);
}

}  // namespace tvq
