#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/elapsed_timer.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"
#include "media/iosource/net/byte_queue.h"
#include "media/iosource/net/ranged_transfer.h"

namespace tvq {

// The errors of source_errors.h for a code of libcurl's easy or multi interface, and for an HTTP
// status; 0 for success. A failure is logged.
int MapCurlCode(const std::string& uri, int code, bool multi);
int MapHttpCode(const std::string& uri, int status);

// Reads an HTTP(S) location with open-ended range requests over HTTP/1.1. It has no thread: data
// moves only inside its calls, and between them TCP holds the server back. With `reconnect`, which
// is always on for HTTPS, a lost connection is made again from the reader's position, after waits
// of 0, 1, 3, 7... seconds up to the record's limit. A failure that remains is sticky.
class CurlSource final : public IOSource, private RangedTransfer::Listener {
 public:
  explicit CurlSource(IOSourceParam param);
  ~CurlSource() override;

  bool IsSeekable() override { return true; }
  bool IsWritable() override { return false; }
  // The read that runs into the end may return 0; those after it return `AVERROR_EOF`.
  int Read(uint8_t* buffer, int size) override;
  int Write(const uint8_t* buffer, int size) override;
  // A target outside the file is no error: reading there finds the end.
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  // If the server gives no length, this takes in the whole file and returns -1.
  int64_t GetSize() override;
  int GetLastError() override;

 private:
  // Takes what it needs from the bytes at hand, and tells whether the caller's goal is reached.
  using Step = std::function<bool()>;

  // Both drive the network until `step` is content or the file ends, and return 0 or an error.
  int ReconnectablePerform(const Step& step);
  int Perform(const Step& step);
  int PrepareRequest();
  // Waits for the network, though no longer than the time-out after the last byte.
  int Poll();
  int FinishTransfer();
  // False if interrupted.
  bool WaitBeforeReconnect(int64_t delay_ms);

  int64_t ReaderPosition() const { return readPosition_ - buffer_.size(); }
  bool SeekInBuffer(int64_t target);
  // Drops the transfer and the buffer; the next request starts at `position`.
  void RestartAt(int64_t position);
  bool IsOutsideFile(int64_t position) const;

  void OnHeadersEnd(const std::string& timing) override;
  void OnVerdict() override;
  void OnData(std::string_view bytes) override;
  void OnReceived(size_t count, bool body) override;

  IOSourceParam param_;
  const std::string logged_uri_;
  const CurlMultiPtr multi_ = NewCurlMulti();
  std::optional<RangedTransfer> transfer_;   // Empty when a new request is due.
  std::optional<CURLcode> transfer_result_;  // Set once the transfer has ended.

  ByteQueue buffer_;
  int64_t readPosition_ = 0;  // In the file, just after the buffer's last byte.
  int64_t file_size_ = RangedTransfer::kUnknownSize;
  int64_t file_end_ = RangedTransfer::kUnknownSize;  // The size, or where a body without one ended.
  int64_t received_bytes_ = 0;                       // Headers included.
  ElapsedTimer silence_;
  std::atomic<int> last_error_ = 0;

  std::atomic<bool> interrupted_ = false;
  std::mutex mutex_;  // Only for the wait before a reconnect.
  std::condition_variable cond_;
};

}  // namespace tvq
