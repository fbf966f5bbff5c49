#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "media/iosource/buffered/circle_buffer.h"
#include "media/iosource/io_source.h"

namespace tvq {

// Reads ahead of its consumer: a thread of its own, started at once, opens the inner source and
// fills a ring from it. Seeks inside the ring cost no I/O.
//
// After a failed inner read, the bytes in the ring are still delivered and then the error is, for
// good. A failed inner seek stands only until the next seek.
//
// Only that thread uses the inner source, and never with `mutex_` held.
class BufferedIOSource final : public IOSource {
 public:
  // `back_read_size`, which must be less than `buffer_size` minus one, is kept behind the consumer.
  // Sizes that the ring cannot hold, or no `source`, make every operation fail with
  // `AVERROR(EINVAL)`.
  BufferedIOSource(IOSourcePtr source, int buffer_size, int back_read_size, bool read_partial);
  ~BufferedIOSource() override;

  bool IsSeekable() override;
  bool IsWritable() override { return false; }
  // Without `read_partial` the end of the data is a short count, or 0.
  int Read(uint8_t* buffer, int size) override;
  int Write(const uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  IOSourceInfo GetSourceInfo() override;
  int64_t GetSize() override;
  int GetLastError() override;

 private:
  using Lock = std::unique_lock<std::mutex>;

  // The consumer's side. False after an interrupt.
  bool WaitForInfo(Lock& lock);
  int ReadAvailable(Lock& lock, uint8_t* buffer, int size);
  bool SeekInRing(int64_t target);
  int64_t SeekThroughReader(Lock& lock, int64_t target);

  // The reader thread's side. All but `entry` release the lock around the inner source's call.
  void entry();
  void FetchInfo(Lock& lock);
  void ServeSeek(Lock& lock);
  // Returns the part of `staging` that was filled.
  std::span<uint8_t> ReadAhead(Lock& lock, std::span<uint8_t> staging);

  const IOSourcePtr source_;
  const int buffer_size_;
  const int back_read_size_;
  const bool read_partial_;
  const int refusal_;  // 0, or the error of a source that cannot work.
  std::atomic<int64_t> file_size_ = -1;

  std::mutex mutex_;
  std::condition_variable cond_;  // Broadcast for every change, in either direction.
  CircleBuffer buffer_;
  int64_t position_ = 0;                // Of the ring's next readable byte.
  std::optional<int64_t> seek_target_;  // Set until the reader thread has carried the seek out.
  int64_t seek_result_ = 0;
  int last_error_ = 0;
  bool info_ready_ = false;
  bool seekable_ = false;
  bool eof_ = false;
  bool interrupted_ = false;
  bool read_failed_ = false;  // The reader thread has ended.

  std::thread thread_;  // Not started for a refusal.
};

}  // namespace tvq
