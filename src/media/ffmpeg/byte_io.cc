#include "media/ffmpeg/byte_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace tvq {
namespace {

using chisel::UniqueFd;

// How long a wait for the other end goes between two looks at the interrupt callback.
constexpr int kWaitSliceMs = 20;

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

// Opening to read does not wait. The writer has come once there are bytes, or once it has gone
// again; a FIFO that never had one shows neither.
int WaitForWriter(int fifo, const AVIOInterruptCB& interrupt) {
  pollfd readable = {.fd = fifo, .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = poll(&readable, 1, kWaitSliceMs);
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return AVERROR(errno);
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

}  // namespace

bool IsLocalFifo(const std::string& url) { return LocalFifo(url).has_value(); }

int ByteIO::Open(const std::string& url, int flags, const AVIOInterruptCB& interrupt,
                 AVDictionary** options) {
  Close();
  // Opened to read and write, a FIFO is its own other end and does not wait.
  const auto fifo =
      flags == AVIO_FLAG_READ || flags == AVIO_FLAG_WRITE ? LocalFifo(url) : std::nullopt;
  std::string opened = url;
  if (fifo) {
    if (const int ret = OpenFifo(*fifo, flags, interrupt, fifo_); ret < 0) {
      fifo_.Close();
      return ret;
    }
    opened = "pipe:" + std::to_string(fifo_.get());
  }
  AVIOContext* context = nullptr;
  const int ret = avio_open2(&context, opened.c_str(), flags, &interrupt, options);
  context_.reset(context);
  if (ret < 0) Close();
  return ret;
}

int ByteIO::Close() {
  const int ret = context_ ? avio_close(context_.release()) : 0;
  fifo_.Close();
  return ret;
}

}  // namespace tvq
