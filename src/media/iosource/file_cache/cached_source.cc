/*
 * Reads one location through a disk cacher that other readers may share, and supplies the steps by
 * which the base class reads, stores and discards cached bytes. The cache is looked up first, and
 * the inner source is asked for size and seekability only if none is found. Without a cacher,
 * reads find nothing and stores do nothing.
 */
#include "media/iosource/file_cache/cached_source.h"

#include <utility>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/iosource/file_cache/file_cacher_manager.h"

namespace tvq {
namespace {

IOSourceParam WithoutFileCache(IOSourceParam param) {
  param.enable_file_cache = false;
  return param;
}

}  // namespace

CachedSource::CachedSource(const IOSourceParam& param)
    : ReadThroughSource(NextId<CachedSource>(), WithoutFileCache(param)),
      setting_(param.cache_setting) {}

int64_t CachedSource::GetSize() {
  const std::lock_guard lock(mutex_);
  SureInitInfo();
  return last_error_ < 0 ? last_error_.load() : file_size_;
}

void CachedSource::SureInitInfo() {
  // The flag is set before the work, so a failed lookup or size query is not repeated here.
  if (std::exchange(cache_inited_, true)) return;
  cacher_ = FileCacherMananger::ForSetting(setting_).GetCache(uri());
  if (!cacher_) CreateCache();
  // Even after `CreateCache`: another reader may have been quicker, with another version of the
  // file, and the comparison before the first fetch must see the cache's size.
  if (cacher_) {
    file_size_ = cacher_->GetCacheInfo()->filesize;
    seekable_ = cacher_->GetCacheInfo()->seekable;
  }
}

void CachedSource::CreateCache() {
  IOSource& source = SureInitSource();
  file_size_ = source.GetSize();
  seekable_ = source.IsSeekable() ? 1 : 0;
  if (file_size_ < 0) {
    last_error_ = SizeError(file_size_);
    LOG(E) << this << " url: " << LoggedUri() << " get filesize failed, ret:" << last_error_ << " "
           << AVErrorToString(last_error_);
    return;
  }
  cacher_ =
      FileCacherMananger::ForSetting(setting_).GetOrCreateCache(uri(), {file_size_, seekable_});
  LOG_IF(E, !cacher_) << this << " create cache failed for url:" << LoggedUri();
}

// A miss and a failure both give 0. If 40 of 100 requested bytes are cached from `offset`, the
// result is 40.
int CachedSource::ReadCached(int64_t offset, std::span<uint8_t> destination) {
  int64_t count = std::ssize(destination);
  const bool served = cacher_ && cacher_->ReadData(offset, destination.data(), &count) == 0;
  return served ? static_cast<int>(count) : 0;
}

void CachedSource::StoreFetched(int64_t offset, std::span<const uint8_t> bytes) {
  if (cacher_) cacher_->WriteData(offset, bytes.data(), std::ssize(bytes));
}

void CachedSource::DiscardCache() {
  // While this reader or another holds the cacher, this only marks the cache; a clean-up deletes
  // it once the last holder is gone.
  FileCacherMananger::ForSetting(setting_).RemoveCache(uri(), /*deferred=*/false);
  cacher_.reset();
}

std::string CachedSource::DescribeSeekError(int code) const { return AVErrorToString(code); }

}  // namespace tvq
