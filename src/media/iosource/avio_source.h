#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "media/ffmpeg/byte_io.h"
#include "media/iosource/io_source.h"

namespace tvq {

// Reads or writes a location through FFmpeg's byte I/O: a local file, or any protocol it knows.
// A failure to open, read or write is sticky; the end of the data, a failed seek and a read of a
// negative size are not. After `Interrupt`, what FFmpeg has buffered still comes before
// `AVERROR_EXIT`. A local FIFO is opened as `ByteIO` opens it, so an interrupt also ends the wait
// for its other end.
class AVIOSource final : public IOSource {
 public:
  // `flags` are `AVIO_FLAG_READ`, `AVIO_FLAG_WRITE` or both.
  AVIOSource(std::string uri, bool read_partial, int flags, int64_t network_id, bool reconnect);
  ~AVIOSource() override;

  bool IsSeekable() override;
  bool IsWritable() override { return (flags_ & AVIO_FLAG_WRITE) != 0; }
  int Read(uint8_t* buffer, int size) override;
  // Bytes may stay in FFmpeg's buffer: only `Close` can tell that all of them arrived.
  int Write(const uint8_t* buffer, int size) override;
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override { interrupted_ = true; }
  // Asked once, so it does not follow a file that grows.
  int64_t GetSize() override;
  int GetLastError() override { return last_error_; }

  // Flushes and closes. Returns 0 or the source's first error; later operations fail.
  [[nodiscard]] int Close();

 private:
  static int IOSourceInterruptCb(void* opaque);

  // Returns the sticky error.
  int SureOpen();
  int64_t CachedSize();
  bool IsHttp() const;
  // Returns `position`, unless the server now has a file of another size.
  int64_t CheckHttpSeek(int64_t position);

  const std::string uri_;
  const bool read_partial_;
  const int flags_;
  const int64_t network_id_;
  const bool reconnect_;
  std::atomic<bool> interrupted_ = false;
  std::atomic<int> last_error_ = 0;
  bool open_attempted_ = false;
  // After a seek to the end, FFmpeg's HTTP client would go on with the bytes of its last reply.
  bool past_http_end_ = false;
  std::optional<int64_t> cached_size_;
  ByteIO avio_;
};

}  // namespace tvq
