/*
 * Answers reads from the cache first and gets what is missing from an inner source that is built
 * on the first miss. `Read2` asks `ReadCached`, then `Fetch`, which checks the size once, moves
 * the inner source if it is elsewhere, reads, and hands the bytes to `StoreFetched`. `Seek`
 * changes only `position_` and `whence_`, which the next miss applies. `mutex_` serialises these
 * operations, while `Interrupt` works without it so that it can break into a blocked read.
 */
#include "media/iosource/cache/read_through_source.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/iosource/io_source_factory.h"
#include "media/iosource/seek_mode.h"
#include "media/iosource/source_errors.h"

namespace tvq {

ReadThroughSource::ReadThroughSource(int32_t id, IOSourceParam param)
    : IOSource(id), param_(std::move(param)) {
  param_.enable_dispose = false;
}

ReadThroughSource::~ReadThroughSource() { Interrupt(); }

std::string ReadThroughSource::LoggedUri() const { return chisel::MaskUrlCredentials(uri()); }

// An error code that fits an `int` passes unchanged; a value too large for one becomes
// `AVERROR(EIO)`.
int ReadThroughSource::SizeError(int64_t size) {
  return std::in_range<int>(size) ? static_cast<int>(size) : AVERROR(EIO);
}

IOSource& ReadThroughSource::SureInitSource() {
  // Needs no `source_mutex_`: the pointer is written only below, by a caller that holds `mutex_`.
  if (source_) return *source_;
  {
    const std::lock_guard lock(source_mutex_);
    source_ = IOSourceFactory::Create(param_);
  }
  CHECK(source_ != nullptr);
  // `Interrupt` sets the flag before it looks at the pointer. If it came too early to find the
  // source, the flag is seen here, so the interrupt is not lost.
  if (interrupted_) source_->Interrupt();
  return *source_;
}

void ReadThroughSource::Interrupt() {
  interrupted_ = true;
  std::unique_lock lock(source_mutex_);
  // The copy allows the call below to be made without the lock.
  const IOSourcePtr source = source_;
  lock.unlock();
  if (source) source->Interrupt();
}

bool ReadThroughSource::IsSeekable() {
  if (interrupted_) return false;
  const std::lock_guard lock(mutex_);
  SureInitInfo();
  // Still -1 if the information could not be settled, which counts as not seekable.
  return seekable_ > 0;
}

int ReadThroughSource::Write(const uint8_t* /*buffer*/, int /*size*/) { return AVERROR(ENOSYS); }

int ReadThroughSource::Read2(uint8_t* buffer, int size, int64_t* cached_count) {
  if (interrupted_) return AVERROR_EXIT;
  const std::lock_guard lock(mutex_);
  SureInitInfo();
  if (last_error_ < 0) return last_error_;
  if (position_ >= file_size_) return AVERROR_EOF;
  if (position_ < 0 || IsBadBuffer(buffer, size)) return AVERROR(EINVAL);

  const std::span<uint8_t> wanted(buffer, std::min<int64_t>(size, file_size_ - position_));
  int count = cache_discarded_ ? 0 : ReadCached(position_, wanted);
  if (count > 0 && cached_count) *cached_count = count;
  // If 40 of 100 wanted bytes are cached, `read_partial` returns those 40; otherwise the other 60
  // are fetched from `position_` + 40. On a complete miss both modes fetch.
  if (count < std::ssize(wanted) && (count == 0 || !param_.read_partial)) {
    const int fetched = Fetch(position_ + count, wanted.subspan(count));
    // Cached bytes already copied are not reported and `position_` stays put. After a size
    // mismatch they belong to another version of the file.
    if (fetched < 0) return fetched;
    count += fetched;
  }
  position_ += count;
  return count;
}

int ReadThroughSource::Fetch(int64_t offset, std::span<uint8_t> destination) {
  IOSource& source = SureInitSource();
  if (interrupted_) return AVERROR_EXIT;
  if (const int error = CheckSizeOnce(source)) return error;
  if (const int error = MoveSource(source, offset)) return error;
  if (interrupted_) return AVERROR_EXIT;

  const int result = source.Read(destination.data(), static_cast<int>(destination.size()));
  if (result < 0) {
    LOG(E) << "source read failed with " << result;
    return last_error_ = result;
  }
  // The inner source may deliver less than was asked for, so only the part it filled is stored.
  if (!cache_discarded_) StoreFetched(offset, destination.first(result));
  source_position_ += result;
  return result;
}

int ReadThroughSource::CheckSizeOnce(IOSource& source) {
  // The flag is cleared before the sizes are compared, so an inner source that reports no size is
  // not asked again.
  if (!std::exchange(check_size_once_, false)) return 0;
  const int64_t source_size = source.GetSize();
  if (source_size <= 0 || source_size == file_size_) return 0;
  LOG(E) << this << " filesize not match. filesize: " << file_size_
         << " sourceFileSize:" << source_size << " uri: " << LoggedUri();
  DiscardCache();
  cache_discarded_ = true;
  // `position_` is kept; if it now lies at or past the new end, the next read gives `AVERROR_EOF`.
  file_size_ = source_size;
  return kSourceSizeMismatch;
}

int ReadThroughSource::MoveSource(IOSource& source, int64_t offset) {
  // Sequential misses need no seek. A changed `whence_` forces one even at the same offset, so
  // that its flags reach the inner source.
  if (source_position_ == offset && source_whence_ == whence_) return 0;
  if (const int64_t result = source.Seek(offset, whence_); result < 0) {
    last_error_ = static_cast<int>(result);
    LOG(E) << this << " seek failed, offset: " << offset << " whence: " << whence_
           << " filesize:" << file_size_ << " error: " << DescribeSeekError(last_error_)
           << " url:" << LoggedUri();
    return last_error_;
  }
  source_position_ = offset;
  source_whence_ = whence_;
  return 0;
}

int64_t ReadThroughSource::Seek(int64_t offset, int whence) {
  if (interrupted_) return AVERROR_EXIT;
  const std::lock_guard lock(mutex_);
  SureInitInfo();
  if (last_error_ < 0) return last_error_;
  if (SeekMode(whence) == AVSEEK_SIZE) {
    LOG_IF(W, file_size_ == 0) << this << " !!AVSEEK_SIZE url: " << LoggedUri()
                               << " can't get filesize";
    return file_size_;
  }
  const auto target = SeekTarget(offset, whence, position_, file_size_);
  if (!target) {
    LOG(E) << this << " unknown seek whence: " << whence;
    return AVERROR(EINVAL);
  }
  // The end itself is a valid target; a read from there returns `AVERROR_EOF`.
  if (*target > file_size_) return AVERROR_EOF;
  // A position before the start would read as an error code.
  if (*target < 0) return AVERROR(EINVAL);
  // The target is absolute by now, so a relative `whence` must not reach the inner source. From
  // position 100, `SEEK_CUR` with 20 is stored as 120 with `SEEK_SET`; an original `SEEK_SET`
  // keeps its flags.
  whence_ = SeekMode(whence) == SEEK_SET ? whence : SEEK_SET;
  return position_ = *target;
}

}  // namespace tvq
