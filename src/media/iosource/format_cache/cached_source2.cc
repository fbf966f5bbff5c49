/*
 * Puts a cache in front of an inner source. Size and seekability come from the cache if it knows
 * both, else from the source, whose answer is then stored. The cache is only an aid: its failed
 * reads count as misses, and the results of its writes are dropped.
 */
#include "media/iosource/format_cache/cached_source2.h"

#include <utility>

#include "media/ffmpeg/ffmpeg_util.h"
#include "media/iosource/source_errors.h"

namespace tvq {

CachedSource2::CachedSource2(IOSourceParam param, std::shared_ptr<AbstractSourceCache> cache)
    : ReadThroughSource(NextId<CachedSource2>(), std::move(param)), cache_(std::move(cache)) {
  SureInitSource();
}

int64_t CachedSource2::GetSize() {
  const std::lock_guard lock(mutex_);
  // `SureInitInfo` takes no lock itself, so `mutex_` must be held here.
  SureInitInfo();
  return file_size_;
}

void CachedSource2::SureInitInfo() {
  if (IsInfoKnown()) return;
  const bool available = IsCacheAvailable();
  if (available) {
    SourceCacheInfo info;
    cache_->GetSourceInfo(&info);
    file_size_ = info.filesize;
    seekable_ = info.seekable;
    // Half an answer is not enough: a size of 500 with seekability -1 goes on to the source, which
    // overwrites both.
    if (IsInfoKnown()) return;
  }

  IOSource& source = SureInitSource();
  seekable_ = source.IsSeekable() ? 1 : 0;
  file_size_ = source.GetSize();
  // A negative size is not cached, and as it counts as unknown, the next call asks the source
  // again.
  if (file_size_ < 0) {
    // Not every source keeps its error, and without one the failure would read as an empty file.
    const int error = source.GetLastError();
    last_error_ = error < 0 ? error : SizeError(file_size_);
  } else if (available) {
    cache_->SetSourceInfo({file_size_, seekable_});
  }
}

int CachedSource2::ReadCached(int64_t offset, std::span<uint8_t> destination) {
  size_t count = 0;
  const bool answered =
      IsCacheAvailable() &&
      cache_->ReadData(offset, {destination.data(), destination.size()}, &count) == 0;
  return answered ? static_cast<int>(count) : 0;
}

void CachedSource2::StoreFetched(int64_t offset, std::span<const uint8_t> bytes) {
  if (IsCacheAvailable()) cache_->WriteData(offset, bytes);
}

void CachedSource2::DiscardCache() {
  // Reported even while the cache is unavailable, unlike reads and writes.
  if (cache_) cache_->SetSourceError(kSourceSizeMismatch);
}

std::string CachedSource2::DescribeSeekError(int code) const {
  return std::to_string(code) + " " + AVErrorToString(code);
}

}  // namespace tvq
