#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/iosource/http2/http2_transfer_service.h"
#include "media/iosource/net/byte_queue.h"
#include "media/iosource/net/ranged_transfer.h"

namespace tvq {

// One remote file being read: the buffer between the loop's thread, which fills it, and the
// reader, who drains it. The transfer is paused while the buffer is full.
class Http2TransferService::Stream final : private RangedTransfer::Listener {
 public:
  Stream(Http2TransferService& service, uint32_t id, std::string url);

  // For the reader; these block.
  int Read(uint8_t* destination, int size, bool partial);
  int64_t Seek(int64_t offset, int whence);
  int64_t GetFileSize();

  // For the loop's thread.

  // Replaces the transfer with one from `start`, unless the stream is interrupted.
  void Request(CURLM* multi, int64_t start);
  void Resume();
  void Finish(CURL* easy_handle, CURLcode result);
  void ForceEnd();
  void Interrupt();

 private:
  class RateCounter;
  using Lock = std::unique_lock<std::mutex>;

  static std::shared_ptr<RateCounter> SharedRateCounter();

  // These need the lock.
  bool HasEnded() const { return done_ || error_ != 0; }
  void WaitStreamHeader(Lock& lock);
  // False if the stream ends first.
  bool WaitForBytes(Lock& lock);
  void NoteConsumed(int64_t count);
  void ResumeIfRoom();
  int64_t SkipTo(Lock& lock, int64_t target);

  void ConfigureTransfer();
  // Drops the transfer. `error` is 0 for its regular end.
  void EndTransfer(int error);

  void OnHeadersEnd(const std::string& timing) override;
  void OnVerdict() override;
  void OnData(std::string_view bytes) override;
  void OnReceived(size_t count, bool body) override;

  Http2TransferService& service_;
  const uint32_t id_;
  const std::string url_;
  const std::shared_ptr<RateCounter> rate_ = SharedRateCounter();

  std::mutex mutex_;  // Never held across a call into libcurl, which may call back.
  std::condition_variable cond_;
  ByteQueue buffer_;
  int64_t cur_pos_ = 0;  // In the file, of the buffer's first byte.
  int64_t file_size_ = kSizeNotDetermined;
  int error_ = 0;
  bool done_ = false;
  bool paused_ = false;

  // The loop's thread alone uses these.
  int64_t offset_ = 0;
  std::optional<RangedTransfer> transfer_;
};

}  // namespace tvq
