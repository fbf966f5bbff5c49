#pragma once

#include "media/ffmpeg/byte_io.h"
#include "media/ffmpeg/handles.h"
#include "media/iosource/io_source.h"

namespace tvq {

// Owns the byte I/O that a muxer writes to, one output at a time: an open while one is open is
// refused with AVERROR(EINVAL) and changes nothing, the bytes that it has buffered included.
// Results are 0 or a negative FFmpeg code.
class MuxOutput {
 public:
  // Writes and seeks go to `sink` as they come, so it follows the conventions of AVIO callbacks.
  // AVERROR(EINVAL) without a sink, AVERROR(EACCES) for one that cannot be written.
  [[nodiscard]] int OpenSink(IOSourcePtr sink);
  // `options` are those of `PrepareNetworkOptions` and of FFmpeg's protocols. A local FIFO is
  // opened as `ByteIO` opens it: once its reader has gone, writes fail with AVERROR(EPIPE).
  [[nodiscard]] int OpenUrl(const char* url, const AVIOInterruptCB& interrupt, Dictionary options);

  // Null unless open.
  AVIOContext* io() const { return sink_io_ ? sink_io_.get() : url_io_.get(); }

  // Flushes, and reports any write that failed. A sink is told nothing; it is only let go.
  [[nodiscard]] int Close();

 private:
  IOSourcePtr sink_;
  IOContextPtr sink_io_;
  ByteIO url_io_;
};

// A context for writing through the callbacks; null for a size below 1, or without memory.
IOContextPtr NewWriteContext(int buffer_size, void* opaque, int (*write)(void*, uint8_t*, int),
                             int64_t (*seek)(void*, int64_t, int));

}  // namespace tvq
