/*
 * Forwards calls to an inner source that is built on demand, and keeps the reader's position so
 * that the source can be dropped and replaced. Reads and seeks hold `read_mutex_` throughout,
 * while `state_mutex_` guards the pointers, so `Interrupt` can reach a source that is blocked in a
 * read. An interrupt is final: it is passed on to a source built later too.
 */
#include "media/iosource/rebuild_source_wrapper.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/iosource/io_source_factory.h"
#include "media/iosource/seek_mode.h"

namespace tvq {

using chisel::MaskUrlCredentials;

RebuildSourceWrapper::RebuildSourceWrapper(IOSourceParam param,
                                           std::shared_ptr<AbstractSourceCache> cache)
    : IOSource(NextId<RebuildSourceWrapper>()), param_(std::move(param)), cache_(std::move(cache)) {
  param_.enable_dispose = false;
  LOG(I) << "enable iosource dispose, uri: " << MaskUrlCredentials(param_.uri);
}

RebuildSourceWrapper::~RebuildSourceWrapper() { Interrupt(); }

bool RebuildSourceWrapper::HasSource() {
  const std::lock_guard lock(state_mutex_);
  return source_ != nullptr;
}

IOSourcePtr RebuildSourceWrapper::GetSource() {
  const std::lock_guard lock(state_mutex_);
  if (!source_) {
    source_ = IOSourceFactory::CreateWithCache(param_, cache_);
    // A new source stands at the start of the file, which is right only for a reader at 0.
    source_in_place_ = position_ == 0;
    // `Interrupt` sets the flag before it takes `state_mutex_`, so either it finds this source or
    // the flag is seen here.
    if (interrupted_) source_->Interrupt();
  }
  return source_;
}

bool RebuildSourceWrapper::IsSeekable() {
  const std::lock_guard lock(read_mutex_);
  return GetSource()->IsSeekable();
}

int RebuildSourceWrapper::Read(uint8_t* buffer, int size) {
  const std::lock_guard lock(read_mutex_);
  if (interrupted_) return AVERROR_EXIT;
  LOG_IF(W, !HasSource()) << this << " warn!! Seek is not called first after reconnected";
  const IOSourcePtr source = GetSource();
  if (const int error = RestorePosition(*source)) return error;
  if (interrupted_) return AVERROR_EXIT;
  const int result = source->Read(buffer, size);
  if (result > 0) position_ += result;
  return result;
}

// After 4096 bytes and a `Dispose`, the next `Read` gets a new source and seeks it to 4096 here.
// If that fails, the flag stays false and the next `Read` tries again.
int RebuildSourceWrapper::RestorePosition(IOSource& source) {
  if (source_in_place_) return 0;
  if (interrupted_) return AVERROR_EXIT;
  const int64_t result = source.Seek(position_, SEEK_SET);
  source_in_place_ = result >= 0;
  if (source_in_place_) return 0;
  const int error = static_cast<int>(result);
  LOG(E) << this << " warn!! BufferedIOSource seekPos: " << position_ << " whence: " << SEEK_SET
         << " failed!!! error: " << AVErrorToString(error)
         << " url:" << MaskUrlCredentials(param_.uri);
  return error;
}

int RebuildSourceWrapper::Write(const uint8_t* /*buffer*/, int /*size*/) { return AVERROR(EINVAL); }

int64_t RebuildSourceWrapper::Seek(int64_t offset, int whence) {
  const std::lock_guard lock(read_mutex_);
  if (interrupted_) return AVERROR_EXIT;
  const IOSourcePtr source = GetSource();
  if (SeekMode(whence) == AVSEEK_SIZE) return source->Seek(offset, whence);
  // The source's own position is not the reader's yet, so a relative seek is worked out here: from
  // 4096, an offset of 100 becomes `SEEK_SET` 4196.
  if (SeekMode(whence) == SEEK_CUR && !source_in_place_) {
    offset = *SeekTarget(offset, whence, position_, 0);
    whence = SEEK_SET;
  }
  const int64_t result = source->Seek(offset, whence);
  // After a failed seek `position_` keeps its old value, and the next `Read` first goes back
  // there.
  source_in_place_ = result >= 0;
  if (source_in_place_) position_ = result;
  return result;
}

void RebuildSourceWrapper::Interrupt() {
  if (interrupted_.exchange(true)) return;
  const std::lock_guard lock(state_mutex_);
  if (source_) source_->Interrupt();
  if (const IOSourcePtr disposed = disposed_source_.lock()) {
    disposed->Interrupt();
    LOG(V) << "Interrupt source in disposing";
  }
}

void RebuildSourceWrapper::Dispose() {
  IOSourcePtr disposed;
  {
    // This lock is released before `read_mutex_` is taken; holding it would deadlock with a `Read`
    // that is waiting in `GetSource`.
    const std::lock_guard lock(state_mutex_);
    if (!source_) return;
    disposed = std::move(source_);
    disposed_source_ = disposed;
  }
  const std::lock_guard lock(read_mutex_);
  // A running `Read` has its own reference and gives it up before its lock, so by now the wrapper
  // holds no other.
  disposed.reset();
  LOG(V) << this << " dispose connection, uri: " << MaskUrlCredentials(param_.uri);
}

IOSourceInfo RebuildSourceWrapper::GetSourceInfo() {
  if (interrupted_) return {};
  const std::lock_guard lock(state_mutex_);
  // Does not build a source, nor wait for a read in progress.
  return source_ ? source_->GetSourceInfo() : IOSourceInfo{};
}

int64_t RebuildSourceWrapper::GetSize() {
  if (interrupted_) return 0;
  const std::lock_guard lock(read_mutex_);
  // A negative result is not kept, so the next call asks again.
  if (cached_size_ < 0) cached_size_ = GetSource()->GetSize();
  return cached_size_;
}

int RebuildSourceWrapper::GetLastError() {
  if (interrupted_) return AVERROR_EXIT;
  const std::lock_guard lock(state_mutex_);
  return source_ ? source_->GetLastError() : 0;
}

}  // namespace tvq
