/*
 * Presents an FFmpeg byte stream as an `IOSource` and opens it on first use. Reads, writes, seeks
 * and size queries pass through `SureOpen`, which tries once and from then on returns the stored
 * error. `Interrupt` may come from another thread: it sets an atomic flag that FFmpeg polls while
 * it blocks. The open flag and the cached size have no lock, so the other calls must not overlap.
 * Over HTTP, the size learnt at opening is compared again after each successful seek.
 */
#include "media/iosource/avio_source.h"

#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/network_options.h"
#include "media/iosource/seek_mode.h"
#include "media/iosource/source_errors.h"

namespace tvq {
namespace {

using chisel::MaskUrlCredentials;

constexpr int64_t kTimeoutUs = 8'000'000;
constexpr int64_t kTimeoutWithReconnectUs = 5'000'000;
constexpr int kMaxReconnectDelaySeconds = 1;

Dictionary OpenOptions(const std::string& uri, int64_t network_id, bool reconnect) {
  Dictionary options;
  if (reconnect) {
    options.SetInt("reconnect", 1);
    options.SetInt("reconnect_delay_max", kMaxReconnectDelaySeconds);
  }
  options.SetInt("timeout", reconnect ? kTimeoutWithReconnectUs : kTimeoutUs);
  options.SetInt("network_id", network_id);
  // Comes last because it rewrites the options set above: for an RTMP URL, the 8000000 under
  // "timeout" ends up as `rw_timeout`.
  PrepareNetworkOptions(uri, options);
  return options;
}

}  // namespace

AVIOSource::AVIOSource(std::string uri, bool read_partial, int flags, int64_t network_id,
                       bool reconnect)
    : IOSource(NextId<AVIOSource>()),
      uri_(std::move(uri)),
      read_partial_(read_partial),
      flags_(flags),
      network_id_(network_id),
      reconnect_(reconnect) {}

AVIOSource::~AVIOSource() {
  // A writer that its owner did not close may still hold buffered bytes. The result can no longer
  // be returned, so it is logged.
  if (!avio_ || !IsWritable()) return;
  const int result = Close();
  LOG_IF(E, result < 0) << "avio close fail, uri:" << MaskUrlCredentials(uri_)
                        << " error: " << AVErrorToString(result);
}

int AVIOSource::IOSourceInterruptCb(void* opaque) {
  // A result other than 0 makes FFmpeg give up a blocking call. `opaque` is the source itself,
  // which must therefore stay at its address while the stream is open.
  return static_cast<AVIOSource*>(opaque)->interrupted_ ? 1 : 0;
}

int AVIOSource::SureOpen() {
  // Marked before the attempt, so a failed open is not repeated: later calls get its error.
  if (std::exchange(open_attempted_, true)) return last_error_;
  InitFFmpeg();
  Dictionary options = OpenOptions(uri_, network_id_, reconnect_);
  const AVIOInterruptCB interrupt_cb = {IOSourceInterruptCb, this};
  last_error_ = avio_.Open(uri_, flags_, interrupt_cb, options.address());
  // The first reply has told it, and later ones are held against it.
  if (avio_ && IsHttp()) CachedSize();
  return last_error_;
}

bool AVIOSource::IsHttp() const {
  return chisel::StartsWithIgnoreCase(uri_, "http:") ||
         chisel::StartsWithIgnoreCase(uri_, "https:");
}

int64_t AVIOSource::CachedSize() {
  // A failed query is cached as well, as a negative number, and is not repeated.
  if (!cached_size_) cached_size_ = avio_size(avio_.get());
  return *cached_size_;
}

bool AVIOSource::IsSeekable() { return SureOpen() == 0 && avio_->seekable != 0; }

int AVIOSource::Read(uint8_t* buffer, int size) {
  if (const int error = SureOpen()) return error;
  // Refused before FFmpeg sees it, which would fail the source for good, report nothing read, or
  // write through the null pointer.
  if (IsBadBuffer(buffer, size)) return AVERROR(EINVAL);
  if (past_http_end_) return AVERROR_EOF;
  const int result = (read_partial_ ? avio_read_partial : avio_read)(avio_.get(), buffer, size);
  // The end leaves `last_error_` alone, so a seek back can make the source readable again. A stop
  // before the known size gives a warning, and the caller still gets `AVERROR_EOF`.
  if (result == AVERROR_EOF) {
    LOG_IF(W, cached_size_ && avio_->pos != *cached_size_)
        << "!! avio maybe got unexpected EOF, avio->pos: " << avio_->pos
        << " filesize: " << *cached_size_ << " uri:" << MaskUrlCredentials(uri_);
  } else if (result < 0) {
    // A failure after an interrupt was asked for, so it is not logged, but it sticks like others.
    LOG_IF(E, !interrupted_) << "avio read fail, uri:" << MaskUrlCredentials(uri_)
                             << " error: " << AVErrorToString(result);
    last_error_ = result;
  }
  return result;
}

int AVIOSource::Write(const uint8_t* buffer, int size) {
  if (const int error = SureOpen()) return error;
  // FFmpeg would put the bytes into its read buffer.
  if (!IsWritable() || IsBadBuffer(buffer, size)) return AVERROR(EINVAL);
  // Returns nothing: FFmpeg records a failure in the context's `error` field, which is read next.
  avio_write(avio_.get(), buffer, size);
  last_error_ = avio_->error;
  return avio_->error < 0 ? avio_->error : size;
}

int64_t AVIOSource::Seek(int64_t offset, int whence) {
  if (const int error = SureOpen()) return error;
  whence = SeekMode(whence);
  if (whence == AVSEEK_SIZE) return CachedSize();
  // `avio_seek` takes no `SEEK_END`, so the target is worked out here: offset -100 in 1000 bytes
  // becomes position 900. An unknown size returns its error.
  if (whence == SEEK_END) {
    const int64_t size = CachedSize();
    if (size < 0) return size;
    offset = *SeekTarget(offset, whence, 0, size);
    whence = SEEK_SET;
  }
  const int64_t result = avio_seek(avio_.get(), offset, whence);
  // A failed seek to exactly the cached size is returned without being logged as an error.
  LOG_IF(E, result < 0 && offset != cached_size_)
      << "avio seek fail, uri:" << MaskUrlCredentials(uri_)
      << " error: " << AVErrorToString(static_cast<int>(result)) << " offset: " << offset
      << " whence:" << whence;
  return result >= 0 && IsHttp() ? CheckHttpSeek(result) : result;
}

int64_t AVIOSource::CheckHttpSeek(int64_t position) {
  // A seek may have sent a new request, whose reply can name another size. If 1000 bytes have
  // become 1200, going on would mix two versions of the file, so the mismatch is stored and later
  // calls fail. A negative size on either side skips the comparison.
  const int64_t known_size = CachedSize(), size = avio_size(avio_.get());
  if (known_size >= 0 && size >= 0 && size != known_size) {
    LOG(E) << "avio seek fail, uri:" << MaskUrlCredentials(uri_) << " size changed from "
           << known_size << " to " << size;
    return last_error_ = kSourceSizeMismatch;
  }
  // At 1000 of 1000 bytes, reads report the end without asking FFmpeg. A successful seek back to
  // 900 clears the flag.
  past_http_end_ = known_size >= 0 && position >= known_size;
  return position;
}

int64_t AVIOSource::GetSize() {
  if (const int error = SureOpen()) return error;
  return CachedSize();
}

int AVIOSource::Close() {
  // Keeps a source that is closed before its first use from being opened later.
  open_attempted_ = true;
  int result = last_error_;
  if (avio_) {
    // The order matters: the flush brings out pending write errors, and `error` must be read while
    // the context exists. The first error is the one returned.
    avio_flush(avio_.get());
    if (result == 0) result = avio_->error;
    const int closed = avio_.Close();
    if (result == 0) result = closed;
  }
  // After a faultless close, later operations fail with `EBADF`, and so does a second `Close`.
  last_error_ = result < 0 ? result : AVERROR(EBADF);
  return result;
}

}  // namespace tvq
