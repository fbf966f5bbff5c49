/*
 * Reads ahead from another source on a thread of its own and keeps the bytes in a ring, from which
 * callers are served. `mutex_` guards the ring, the position and the state flags, and `cond_`
 * wakes the other side when bytes, room, a seek or an interrupt arrive. The thread releases the
 * lock while it calls the inner source, so callers can go on draining the ring. A seek that the
 * ring cannot satisfy is handed over in `seek_target_` and answered in `seek_result_`.
 */
#include "media/iosource/buffered/buffered_io_source.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/iosource/seek_mode.h"

namespace tvq {
namespace {

// A seek has to wait for an inner read under way, so reads are kept to 16384 bytes.
constexpr int kMaxInnerRead = 16 << 10;

int Refusal(const IOSourcePtr& source, int buffer_size, int back_read_size) {
  if (source && CircleBuffer::CanHold(buffer_size, back_read_size)) return 0;
  LOG(E) << "invalid buffering, bufferSize:" << buffer_size << " backSize:" << back_read_size
         << (source ? "" : " without a source");
  return AVERROR(EINVAL);
}

}  // namespace

BufferedIOSource::BufferedIOSource(IOSourcePtr source, int buffer_size, int back_read_size,
                                   bool read_partial)
    : IOSource(NextId<BufferedIOSource>()),
      source_(std::move(source)),
      buffer_size_(buffer_size),
      back_read_size_(back_read_size),
      read_partial_(read_partial),
      refusal_(Refusal(source_, buffer_size, back_read_size)),
      buffer_(buffer_size, back_read_size) {
  // Started in the body, when the ring and the flags that the thread uses have been constructed.
  if (refusal_ == 0) {
    thread_ = std::thread(&BufferedIOSource::entry, this);
    return;
  }
  // No thread will run to set these flags. Without them, `GetSize` would wait forever for the
  // file's details.
  file_size_ = last_error_ = refusal_;
  info_ready_ = read_failed_ = true;
}

BufferedIOSource::~BufferedIOSource() {
  // Must precede the join: the thread may be blocked in the inner source or asleep on `cond_`, and
  // the join would not return.
  Interrupt();
  if (thread_.joinable()) thread_.join();
}

void BufferedIOSource::Interrupt() {
  // Ends the wait inside the inner source; the notification below ends those on `cond_`. The flag
  // is set under the lock so that no waiter can miss it between testing its condition and falling
  // asleep.
  if (source_) source_->Interrupt();
  const Lock lock(mutex_);
  interrupted_ = true;
  cond_.notify_all();
}

bool BufferedIOSource::WaitForInfo(Lock& lock) {
  cond_.wait(lock, [&] { return info_ready_ || interrupted_; });
  return !interrupted_;
}

bool BufferedIOSource::IsSeekable() {
  if (refusal_) return false;
  Lock lock(mutex_);
  return WaitForInfo(lock) && seekable_;
}

int64_t BufferedIOSource::GetSize() {
  // A size of 0 or more is final and needs no lock. A negative one may mean that it is not known
  // yet, so that case waits.
  if (file_size_ >= 0) return file_size_;
  Lock lock(mutex_);
  return WaitForInfo(lock) ? file_size_.load() : AVERROR_EXIT;
}

int BufferedIOSource::GetLastError() {
  const Lock lock(mutex_);
  return interrupted_ ? AVERROR_EXIT : last_error_;
}

IOSourceInfo BufferedIOSource::GetSourceInfo() {
  IOSourceInfo info;
  info.buffer_capacity = buffer_size_;
  const Lock lock(mutex_);
  if (interrupted_ || last_error_ != 0) return info;
  // With the end reached nothing is left to fetch, so the buffer counts as full however little it
  // holds. A pending seek makes that out of date.
  if (eof_ && !seek_target_) {
    info.buffered_bytes = buffer_size_;
    info.buffered_percent = 100.0;
  } else {
    info.buffered_bytes = buffer_.ReadableBytes();
    // The part kept for reading back does not count as room: with 1000 bytes, 200 of them for back
    // reads, 400 readable bytes are 50 percent.
    info.buffered_percent = buffer_.ReadableBytes() * 100.0 / (buffer_size_ - back_read_size_);
  }
  return info;
}

int BufferedIOSource::Write(const uint8_t* /*buffer*/, int /*size*/) { return AVERROR(EINVAL); }

int BufferedIOSource::Read(uint8_t* buffer, int size) {
  if (refusal_) return refusal_;
  // The ring would skip the bytes instead.
  if (IsBadBuffer(buffer, size)) return AVERROR(EINVAL);
  Lock lock(mutex_);
  if (read_partial_) return ReadAvailable(lock, buffer, size);
  int delivered = 0;
  while (delivered < size) {
    const int result = ReadAvailable(lock, buffer + delivered, size - delivered);
    // The end yields what was gathered: a request for 100 bytes with 60 left returns 60, and the
    // next returns 0. Partial mode passes `AVERROR_EOF` on instead.
    if (result == AVERROR_EOF) break;
    if (result < 0) return result;
    delivered += result;
  }
  return delivered;
}

int BufferedIOSource::ReadAvailable(Lock& lock, uint8_t* buffer, int size) {
  cond_.wait(lock,
             [&] { return buffer_.ReadableBytes() > 0 || interrupted_ || last_error_ || eof_; });
  if (interrupted_) return AVERROR_EXIT;
  // Reached with an empty ring, so bytes read before the end or a failure are delivered first. An
  // interrupt does not wait for them.
  if (buffer_.ReadableBytes() == 0) return eof_ ? AVERROR_EOF : last_error_;
  const int count = buffer_.Read(buffer, size);
  position_ += count;
  // Reading has made room, for which the thread may be waiting.
  cond_.notify_all();
  return count;
}

int64_t BufferedIOSource::Seek(int64_t offset, int whence) {
  if (refusal_) return refusal_;
  Lock lock(mutex_);
  if (!WaitForInfo(lock)) return AVERROR_EXIT;
  if (SeekMode(whence) == AVSEEK_SIZE) return file_size_;
  if (SeekMode(whence) == SEEK_END && file_size_ < 0) return AVERROR(ENOSYS);
  // A relative seek counts from `position_`, the next byte for the caller, and not from where the
  // thread has read ahead to.
  const auto target = SeekTarget(offset, whence, position_, file_size_);
  if (!target) return -1;
  if (*target < 0) return AVERROR(EINVAL);
  return SeekInRing(*target) ? *target : SeekThroughReader(lock, *target);
}

bool BufferedIOSource::SeekInRing(int64_t target) {
  const int64_t distance = target - position_;
  // At position 1000 with 100 bytes behind and 300 ahead, targets 900 to 1299 are served here.
  // 1300 is not in the ring yet and goes to the thread.
  if (distance < -buffer_.BackReadableBytes() || distance >= buffer_.ReadableBytes()) return false;
  if (distance < 0) {
    if (!buffer_.ReadPosBack(static_cast<int>(-distance))) return false;
  } else {
    buffer_.Read(nullptr, static_cast<int>(distance));
  }
  position_ = target;
  cond_.notify_all();
  return true;
}

int64_t BufferedIOSource::SeekThroughReader(Lock& lock, int64_t target) {
  seek_target_ = target;
  cond_.notify_all();
  // `read_failed_` must end the wait too: the thread has then left its loop, and nobody would
  // serve the seek.
  cond_.wait(lock, [&] { return !seek_target_ || read_failed_ || interrupted_; });
  if (interrupted_) return AVERROR_EXIT;
  // The thread may have gone on to a read that failed; that error is for a later `Read`.
  return seek_target_ ? last_error_ : seek_result_;
}

void BufferedIOSource::entry() {
  std::vector<uint8_t> staging(std::min(buffer_size_, kMaxInnerRead));
  std::span<uint8_t> staged;  // Read, and not yet in the ring.
  Lock lock(mutex_);
  FetchInfo(lock);
  // A failed read ends the thread for good. After a failed seek or the end of the data it just
  // sleeps, and another seek can set it going again.
  while (!read_failed_) {
    cond_.wait(lock, [&] {
      return interrupted_ || seek_target_ ||
             (buffer_.WritableBytes() > 0 && !eof_ && last_error_ == 0);
    });
    if (interrupted_) {
      last_error_ = AVERROR_EXIT;
      return;
    }
    if (seek_target_) {
      // These bytes belong to the old position and would otherwise enter the ring after the seek.
      staged = {};
      ServeSeek(lock);
    } else {
      if (staged.empty()) staged = ReadAhead(lock, staging);
      // The ring may take less than was read: with 16384 bytes staged and room for 10000, 6384
      // wait for the next round. If a seek arrived during the read, the next round discards them
      // all.
      staged = staged.subspan(buffer_.Write(staged.data(), static_cast<int>(staged.size())));
    }
    cond_.notify_all();
  }
}

void BufferedIOSource::FetchInfo(Lock& lock) {
  // Both questions can block on the inner source, so they are asked without the lock. The answers
  // are published together under it, before `info_ready_` lets callers see them.
  lock.unlock();
  const int64_t size = source_->Seek(0, AVSEEK_SIZE);
  const bool seekable = source_->IsSeekable();
  lock.lock();
  file_size_ = size;
  seekable_ = seekable;
  info_ready_ = true;
  cond_.notify_all();
}

void BufferedIOSource::ServeSeek(Lock& lock) {
  const int64_t target = *seek_target_;
  buffer_.Reset();
  LOG_IF(W, last_error_ != 0) << "recover source last error: " << last_error_ << " "
                              << AVErrorToString(last_error_);
  // Cleared before the lock is released: a read during the seek then finds an empty ring without
  // end or error, and waits for the new bytes.
  last_error_ = 0;
  eof_ = target == file_size_;

  lock.unlock();
  // A seek to the end does not reach the inner source. `eof_` keeps the thread from reading on
  // from the old place until another seek comes.
  const int64_t result = target == file_size_ ? target : source_->Seek(target, SEEK_SET);
  lock.lock();

  if (result == target) {
    position_ = target;
  } else {
    // A position other than the one asked for must not pass for a count or a position.
    last_error_ = result < 0 ? static_cast<int>(result) : AVERROR(EIO);
    LOG(E) << "seek fail, pos: " << target << ", ret: " << AVErrorToString(last_error_);
  }
  seek_result_ = result == target ? target : last_error_;
  // Reset last, with the result in place, because a cleared target tells the waiting caller that
  // the seek is done.
  seek_target_.reset();
}

std::span<uint8_t> BufferedIOSource::ReadAhead(Lock& lock, std::span<uint8_t> staging) {
  lock.unlock();
  // Filling `staging` without the lock is possible because no other thread uses it; the ring is
  // touched after locking again.
  const int result = source_->Read(staging.data(), static_cast<int>(staging.size()));
  lock.lock();
  if (result == AVERROR_EOF) {
    eof_ = true;
  } else if (result < 0) {
    last_error_ = result;
    read_failed_ = true;
  }
  // An error or the end gives an empty span, so nothing is written to the ring.
  return staging.first(std::max(result, 0));
}

}  // namespace tvq
