/*
 * Serves reads and seeks from a string and fails in ways that tests choose through its public
 * fields, which may be changed between calls. An interrupt outranks the other outcomes of a read,
 * then comes the failing byte, then the data and at last the end result. Seeks move the same
 * position that reads advance.
 */
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "media/ffmpeg/av.h"
#include "media/iosource/io_source.h"

namespace tvq {

// A source over bytes in memory, with faults that a test can switch on.
class MemoryInput final : public IOSource {
 public:
  explicit MemoryInput(std::string content)
      : IOSource(NextId<MemoryInput>()), bytes(std::move(content)) {}

  bool IsSeekable() override { return seekable; }
  bool IsWritable() override { return false; }
  int Write(const uint8_t*, int) override { return AVERROR(ENOSYS); }
  void Interrupt() override { interrupted = true; }
  int GetLastError() override { return last_error_; }

  int Read(uint8_t* buffer, int size) override {
    if (interrupted) return AVERROR_EXIT;
    if (position == fail_at) return last_error_ = AVERROR(ECONNRESET);
    // A read that starts before the failing byte stops there: with fail_at 500, a read of 4096
    // from 0 gives 500 bytes and the next one fails. The clamp turns a position past the end into
    // 0 bytes.
    const int64_t end = position < fail_at ? fail_at : std::ssize(bytes);
    const int count = static_cast<int>(std::clamp<int64_t>(end - position, 0, size));
    if (count == 0) return end_result;
    std::copy_n(bytes.begin() + position, count, buffer);
    position += count;
    return count;
  }

  int64_t Seek(int64_t offset, int whence) override {
    if (!seekable) return AVERROR(ENOSYS);
    // Asking for the size moves nothing and does not run the hook.
    if (whence == AVSEEK_SIZE) return std::ssize(bytes);
    position = offset + (whence == SEEK_CUR   ? position
                         : whence == SEEK_END ? std::ssize(bytes)
                                              : 0);
    if (after_seek) after_seek(whence);
    return position;
  }

  std::string bytes;
  int64_t position = 0;
  bool seekable = true;
  int end_result = AVERROR_EOF;
  int64_t fail_at = -1;  // The byte that cannot be read.
  std::function<void(int whence)> after_seek;
  std::atomic<bool> interrupted = false;

 private:
  int last_error_ = 0;
};

}  // namespace tvq
