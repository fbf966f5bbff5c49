#pragma once

#include <string>

#include "base/unique_fd.h"
#include "media/ffmpeg/handles.h"

namespace tvq {

// FFmpeg's byte I/O on a location, opened as `avio_open2` opens it, with one difference. Opening a
// local FIFO only to read or only to write waits inside the system's open for the other end, where
// FFmpeg's interrupt callback cannot reach it. Such a FIFO is opened here without blocking: the
// wait for the other end polls the callback and ends with `AVERROR_EXIT`, and so do FFmpeg's waits
// for bytes or room later. The FIFO's size is unknown (AVERROR(ENOSYS)), as a pipe's is.
//
// Not thread-safe; the interrupt callback may be answered from any thread.
class ByteIO {
 public:
  ByteIO() = default;
  ByteIO(const ByteIO&) = delete;
  ByteIO& operator=(const ByteIO&) = delete;
  ~ByteIO() { Close(); }

  // Closes what was open first. `options` are consumed as `avio_open2` consumes them.
  [[nodiscard]] int Open(const std::string& url, int flags, const AVIOInterruptCB& interrupt,
                         AVDictionary** options);

  AVIOContext* get() const { return context_.get(); }
  AVIOContext* operator->() const { return context_.get(); }
  explicit operator bool() const { return context_ != nullptr; }

  // Returns `avio_close`'s result, 0 when nothing was open.
  int Close();

 private:
  UniqueHandle<AVIOContext, avio_closep> context_;
  // FFmpeg reads and writes it, but leaves it open.
  chisel::UniqueFd fifo_;
};

// Whether FFmpeg would open `url` as a local FIFO, which `ByteIO` opens in its own way.
bool IsLocalFifo(const std::string& url);

}  // namespace tvq
