#pragma once

#include <string>

#include "base/unique_fd.h"
#include "media/ffmpeg/handles.h"

namespace tvq {

// FFmpeg's byte I/O on a location, opened as `avio_open2` opens it, with one difference. Opening a
// local FIFO only to read or only to write waits inside the system's open for the other end, where
// FFmpeg's interrupt callback cannot reach it. Such a FIFO is opened here without blocking and read
// or written through callbacks of our own: the wait for the other end, and every later wait for
// bytes or room, sleeps in `poll` between looks at the interrupt callback and ends with
// `AVERROR_EXIT`. A write after the reader has gone fails with AVERROR(EPIPE) and raises no
// SIGPIPE, which would end the program; so does one to FFmpeg's "pipe:" protocol, which is written
// here too, through a copy of its descriptor. Otherwise the FIFO answers as FFmpeg answers for a
// pipe: not seekable, its size unknown (AVERROR(ENOSYS)). A demuxer that reads it may open the
// files it names, as it may from a file.
//
// Not thread-safe; the interrupt callback may be answered from any thread.
class ByteIO {
 public:
  ByteIO() = default;
  ByteIO(const ByteIO&) = delete;
  ByteIO& operator=(const ByteIO&) = delete;
  ~ByteIO() { Close(); }

  // Closes what was open first. `options` are consumed as `avio_open2` consumes them; a FIFO takes
  // none.
  [[nodiscard]] int Open(const std::string& url, int flags, const AVIOInterruptCB& interrupt,
                         AVDictionary** options);

  AVIOContext* get() const { return fifo_context_ ? fifo_context_.get() : context_.get(); }
  AVIOContext* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

  // Returns `avio_close`'s result, 0 when nothing was open.
  int Close();

 private:
  static int ReadFifo(void* opaque, uint8_t* buffer, int size);
  static int WriteFifo(void* opaque, uint8_t* buffer, int size);

  UniqueHandle<AVIOContext, avio_closep> context_;
  // Reads or writes `fifo_`, which it holds through `this`.
  IOContextPtr fifo_context_;
  chisel::UniqueFd fifo_;
  AVIOInterruptCB interrupt_ = {};
};

// Whether FFmpeg would open `url` as a local FIFO, which `ByteIO` opens in its own way.
bool IsLocalFifo(const std::string& url);

}  // namespace tvq
