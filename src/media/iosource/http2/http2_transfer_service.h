#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tvq {

class CurlEventLoop;

// Downloads remote files for many readers at once on one thread, so that the streams to one HTTPS
// server share an HTTP/2 connection. It follows no redirect, retries nothing and has no time-out.
//
// Any thread may call it; one stream has one reader at a time. Except for `InterruptStream`, the
// operations block. An id that names no open stream fails with `AVERROR(EINVAL)`, or changes
// nothing where there is no result.
// A stream's mutex is taken before `resume_mutex_`, and that before the loop's task list.
class Http2TransferService {
 public:
  static constexpr uint32_t kNoStream = std::numeric_limits<uint32_t>::max();
  // The result of a failed transfer, a status outside 2xx, and an impossible seek.
  static constexpr int kFailed = -1;
  // The size of a stream that ended before any reply was accepted.
  static constexpr int64_t kSizeNotDetermined = std::numeric_limits<int64_t>::min();

  static std::shared_ptr<Http2TransferService> Create(int64_t network_id);
  // The process's own service. After `DestroyShared` it lasts as long as its sources do, and
  // `GetShared` makes another.
  static std::shared_ptr<Http2TransferService> GetShared();
  static void DestroyShared();

  // `Http2Trace` bits, for all services.
  static void SetTraceMask(uint32_t mask);

  explicit Http2TransferService(int64_t network_id);
  ~Http2TransferService();

  // Stops the thread for good. Every stream must be closed.
  void Release();

  int64_t network_id() const { return network_id_; }

  // Requests the file from its start. The first stream starts the thread. `kNoStream` after
  // `Release`.
  uint32_t NewStream(const std::string& url);
  // Buffered bytes come before `AVERROR_EOF` or an error. 0 for a size below 1, and
  // AVERROR(EINVAL) for a null destination.
  int ReadStream(uint32_t id, uint8_t* destination, int size, bool partial);
  // As `IOSource::Seek`. A stream that has failed, or has no known size, cannot seek.
  int64_t SeekStream(uint32_t id, int64_t offset, int whence);
  // -1 if the server gives no length.
  int64_t GetStreamFileSize(uint32_t id);
  // Ends the transfer, and puts the reader at the end of the file.
  void ForceEndStream(uint32_t id);
  // Makes the stream fail with `AVERROR_EXIT`, also one that is yet to be made.
  void InterruptStream(uint32_t id);
  void CloseStream(uint32_t id);

 private:
  class Stream;

  // The loop, started on the first call.
  CurlEventLoop& SureStart();
  uint32_t AllocateStreamId();
  // Null for an id that is not in the table.
  Stream* FindStream(uint32_t id);

  void RequestStream(Stream& stream, int64_t start);
  // Does not wait. Requests that pile up cost one task.
  void ResumeStream(uint32_t id);
  void ResumeRequestedStreams();

  const int64_t network_id_;

  std::mutex streams_mutex_;
  std::unordered_map<uint32_t, std::unique_ptr<Stream>> streams_;  // Changed only by the loop.
  uint32_t next_stream_id_ = 0;
  bool released_ = false;

  std::mutex resume_mutex_;
  std::unordered_set<uint32_t> resume_ids_;

  std::unordered_set<uint32_t> interrupted_ids_;  // Of streams not in the table; the loop's own.

  std::mutex start_mutex_;
  std::unique_ptr<CurlEventLoop> loop_;
};

}  // namespace tvq
