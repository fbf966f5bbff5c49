#include "media/ffmpeg/byte_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

#include "base/fd_write.h"

namespace tvq {
namespace {

using chisel::UniqueFd;

// How long a wait goes between two looks at the interrupt callback.
constexpr int kWaitSliceMs = 20;
// The buffers that FFmpeg gives a pipe: twice its usual size for reading a stream.
constexpr int kFifoWriteBufferSize = 32768;
constexpr int kFifoReadBufferSize = 2 * kFifoWriteBufferSize;

bool IsInterrupted(const AVIOInterruptCB& interrupt) {
  return interrupt.callback != nullptr && interrupt.callback(interrupt.opaque) != 0;
}

// The path of the local FIFO that FFmpeg's file protocol would open for `url`, if it is one.
std::optional<std::string> LocalFifo(const std::string& url) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  if (protocol == nullptr || std::string_view(protocol) != "file") return std::nullopt;
  std::string_view path = url;
  if (path.starts_with("file:")) path.remove_prefix(std::string_view("file:").size());
  struct stat status = {};
  if (stat(std::string(path).c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) {
    return std::nullopt;
  }
  return std::string(path);
}

// The descriptor that FFmpeg's pipe protocol would write for `url`, if it names that protocol:
// "pipe:" and a number, or standard output without one (or with text that is no number). One
// given as an option, or out of range, is left to FFmpeg.
std::optional<int> PipeDescriptor(const std::string& url, AVDictionary** options) {
  const char* protocol = avio_find_protocol_name(url.c_str());
  if (protocol == nullptr || std::string_view(protocol) != "pipe") return std::nullopt;
  const std::string_view prefix = "pipe:";
  if (!url.starts_with(prefix) ||
      (options != nullptr && av_dict_get(*options, "fd", nullptr, 0) != nullptr)) {
    return std::nullopt;
  }
  const char* digits = url.c_str() + prefix.size();
  char* end = nullptr;
  errno = 0;
  const long descriptor = std::strtol(digits, &end, 10);
  if (end == digits || *end != '\0') return STDOUT_FILENO;
  if (errno != 0 || descriptor < 0 || descriptor > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(descriptor);
}

// Waits up to one slice for `events`, or for the other end's going. Above 0 when either came, 0
// when the slice ran out or a signal came, else an error.
int AwaitSlice(int fifo, short events) {
  pollfd ready = {.fd = fifo, .events = events, .revents = 0};
  const int count = poll(&ready, 1, kWaitSliceMs);
  return count >= 0 || errno == EINTR ? std::max(count, 0) : AVERROR(errno);
}

// Opening to read does not wait. The writer has come once there are bytes, or once it has gone
// again; a FIFO that never had one shows neither.
int WaitForWriter(int fifo, const AVIOInterruptCB& interrupt) {
  for (;;) {
    const int ready = AwaitSlice(fifo, POLLIN);
    if (ready != 0) return ready > 0 ? 0 : ready;
    if (IsInterrupted(interrupt)) return AVERROR_EXIT;
  }
}

// Opening to write without waiting fails with ENXIO until a reader has come.
int OpenForWriting(const std::string& path, const AVIOInterruptCB& interrupt, UniqueFd& fifo) {
  for (;;) {
    fifo = UniqueFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (fifo) return 0;
    if (errno != ENXIO && errno != EINTR) return AVERROR(errno);
    if (IsInterrupted(interrupt)) return AVERROR_EXIT;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
  }
}

int OpenFifo(const std::string& path, int flags, const AVIOInterruptCB& interrupt, UniqueFd& fifo) {
  if (flags == AVIO_FLAG_WRITE) return OpenForWriting(path, interrupt, fifo);
  fifo = UniqueFd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fifo ? WaitForWriter(fifo.get(), interrupt) : AVERROR(errno);
}

// As FFmpeg answers a seek on a pipe, the size included.
int64_t RefuseSeek(void*, int64_t, int) { return AVERROR(ENOSYS); }

}  // namespace

bool IsLocalFifo(const std::string& url) { return LocalFifo(url).has_value(); }

// Like FFmpeg's own transfers, each look at the interrupt comes before the next try.
int ByteIO::ReadFifo(void* opaque, uint8_t* buffer, int size) {
  const auto& self = *static_cast<const ByteIO*>(opaque);
  for (;;) {
    if (IsInterrupted(self.interrupt_)) return AVERROR_EXIT;
    const ssize_t count = read(self.fifo_.get(), buffer, size);
    if (count > 0) return static_cast<int>(count);
    if (count == 0) return AVERROR_EOF;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return AVERROR(errno);
    if (const int ret = AwaitSlice(self.fifo_.get(), POLLIN); ret < 0) return ret;
  }
}

// FFmpeg takes a write as whole, so this returns only once every byte is written. A reader that
// has gone gives AVERROR(EPIPE), and the program goes on.
int ByteIO::WriteFifo(void* opaque, uint8_t* buffer, int size) {
  const auto& self = *static_cast<const ByteIO*>(opaque);
  int written = 0;
  while (written < size) {
    if (IsInterrupted(self.interrupt_)) return AVERROR_EXIT;
    const ssize_t count =
        chisel::WriteWithoutSigpipe(self.fifo_.get(), buffer + written, size - written);
    if (count >= 0) {
      written += static_cast<int>(count);
    } else if (errno == EAGAIN) {
      if (const int ret = AwaitSlice(self.fifo_.get(), POLLOUT); ret < 0) return ret;
    } else if (errno != EINTR) {
      return AVERROR(errno);
    }
  }
  return written;
}

int ByteIO::Open(const std::string& url, int flags, const AVIOInterruptCB& interrupt,
                 AVDictionary** options) {
  Close();
  // Opened to read and write, a FIFO is its own other end and does not wait.
  const auto fifo =
      flags == AVIO_FLAG_READ || flags == AVIO_FLAG_WRITE ? LocalFifo(url) : std::nullopt;
  // A pipe that FFmpeg would write raises SIGPIPE too; the descriptor stays the caller's.
  const auto pipe = flags == AVIO_FLAG_WRITE ? PipeDescriptor(url, options) : std::nullopt;
  if (!fifo && !pipe) {
    AVIOContext* context = nullptr;
    const int ret = avio_open2(&context, url.c_str(), flags, &interrupt, options);
    context_.reset(context);
    if (ret < 0) Close();
    return ret;
  }

  interrupt_ = interrupt;
  if (pipe) {
    fifo_ = chisel::UniqueFd(fcntl(*pipe, F_DUPFD_CLOEXEC, 0));
    if (!fifo_) {
      const int ret = AVERROR(errno);
      Close();
      return ret;
    }
  } else if (const int ret = OpenFifo(*fifo, flags, interrupt_, fifo_); ret < 0) {
    Close();
    return ret;
  }
  const bool writing = flags == AVIO_FLAG_WRITE;
  const int size = writing ? kFifoWriteBufferSize : kFifoReadBufferSize;
  auto* buffer = static_cast<uint8_t*>(av_malloc(size));
  if (buffer != nullptr) {
    fifo_context_.reset(avio_alloc_context(buffer, size, writing, this,
                                           writing ? nullptr : ReadFifo,
                                           writing ? WriteFifo : nullptr, RefuseSeek));
    if (!fifo_context_) av_free(buffer);
  }
  if (!fifo_context_) {
    Close();
    return AVERROR(ENOMEM);
  }
  // The seek callback only gives FFmpeg a pipe's answers; the FIFO itself is a stream.
  fifo_context_->seekable = 0;
  return 0;
}

int ByteIO::Close() {
  int ret = 0;
  if (context_) {
    ret = avio_close(context_.release());
  } else if (fifo_context_) {
    avio_flush(fifo_context_.get());
    ret = fifo_context_->error;
    fifo_context_.reset();
  }
  fifo_.Close();
  interrupt_ = {};
  return ret;
}

}  // namespace tvq
