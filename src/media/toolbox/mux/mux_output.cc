/*
 * Gives a muxer its byte output, through callbacks around a sink or from a URL that FFmpeg opens.
 * Both ways of opening test `io()` first, so the two never coexist, and closing lets go of
 * whichever is there.
 */
#include "media/toolbox/mux/mux_output.h"

#include "media/ffmpeg/network_options.h"

namespace tvq {
namespace {

constexpr int kSinkBufferSize = 4096;

int WriteToSink(void* sink, uint8_t* bytes, int size) {
  return static_cast<IOSource*>(sink)->Write(bytes, size);
}

int64_t SeekInSink(void* sink, int64_t offset, int whence) {
  return static_cast<IOSource*>(sink)->Seek(offset, whence);
}

}  // namespace

IOContextPtr NewWriteContext(int buffer_size, void* opaque, int (*write)(void*, uint8_t*, int),
                             int64_t (*seek)(void*, int64_t, int)) {
  // FFmpeg would wait for room in a buffer of no bytes for ever.
  if (buffer_size < 1) return nullptr;
  auto* buffer = static_cast<uint8_t*>(av_malloc(buffer_size));
  if (buffer == nullptr) return nullptr;
  IOContextPtr io(
      avio_alloc_context(buffer, buffer_size, /*write_flag=*/1, opaque, nullptr, write, seek));
  // Without a context nothing has taken the buffer, so it is still ours to free.
  if (!io) av_free(buffer);
  return io;
}

int MuxOutput::OpenSink(IOSourcePtr sink) {
  if (!sink || io() != nullptr) return AVERROR(EINVAL);
  // Without a write callback FFmpeg would drop every byte and report success.
  if (!sink->IsWritable()) return AVERROR(EACCES);
  // The context keeps a bare pointer to the sink, so `Close` frees the context first. A null seek
  // callback marks the output as not seekable.
  sink_io_ = NewWriteContext(kSinkBufferSize, sink.get(), WriteToSink,
                             sink->IsSeekable() ? SeekInSink : nullptr);
  if (!sink_io_) return AVERROR(ENOMEM);
  sink_ = std::move(sink);
  return 0;
}

int MuxOutput::OpenUrl(const char* url, const AVIOInterruptCB& interrupt, Dictionary options) {
  if (url == nullptr || io() != nullptr) return AVERROR(EINVAL);
  PrepareNetworkOptions(url, options);
  return url_io_.Open(url, AVIO_FLAG_WRITE, interrupt, options.address());
}

int MuxOutput::Close() {
  if (io() == nullptr) return 0;
  avio_flush(io());
  // Read after the flush, which may itself fail, and before the context that holds it is freed.
  const int write_error = io()->error;
  const int close_error = url_io_.Close();
  sink_io_.reset();
  sink_.reset();
  return write_error < 0 ? write_error : close_error;
}

}  // namespace tvq
