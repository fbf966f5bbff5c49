#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "media/ffmpeg/handles.h"
#include "media/iosource/net/transfer_timing.h"

namespace tvq {

using CurlMultiPtr = UniqueHandle<CURLM, curl_multi_cleanup>;

// Also sets libcurl up, once per process.
CurlMultiPtr NewCurlMulti();

// One HTTP(S) request for a file from some offset to its end. It judges the reply by its final
// status and its Content-Range, and passes on only bytes of the file from that offset on.
// Everything happens on the thread that drives the multi handle.
class RangedTransfer {
 public:
  static constexpr int64_t kUnknownSize = -1;

  enum class Verdict {
    kPending,     // No final reply yet.
    kAccepted,    // The body is the file's.
    kBadStatus,   // Outside 2xx.
    kWrongRange,  // A part of the file other than the one asked for.
    kSizeChanged,
  };

  // Called from inside libcurl; none of these may destroy the transfer.
  class Listener {
   public:
    // The end of each reply's headers, also those of redirects.
    virtual void OnHeadersEnd(const std::string& timing) = 0;
    // Once, unless the transfer fails before. Any verdict but `kAccepted` makes it fail.
    virtual void OnVerdict() = 0;
    virtual void OnData(std::string_view bytes) = 0;
    // The count of everything that arrives, in the headers or in a body.
    virtual void OnReceived(size_t count, bool body) = 0;

   protected:
    ~Listener() = default;
  };

  // `known_size` is what an earlier reply gave, or negative.
  RangedTransfer(Listener& listener, const std::string& url, int64_t offset, int64_t known_size);
  RangedTransfer(const RangedTransfer&) = delete;
  RangedTransfer& operator=(const RangedTransfer&) = delete;
  ~RangedTransfer();

  // Options, before `Start`. Without `RequestRange` the request names no range.
  template <typename Value>
  void Set(CURLoption option, Value value) {
    curl_easy_setopt(handle(), option, value);
  }
  void RequestRange();
  void FollowRedirects();

  // `multi` must outlive the transfer.
  [[nodiscard]] CURLMcode Start(CURLM* multi);

  // Pausing is for the listener's `OnData`. Resuming delivers at once what libcurl has held back
  // meanwhile, and is false if that fails.
  void Pause();
  [[nodiscard]] bool Resume();

  CURL* handle() const { return handle_.get(); }
  Verdict verdict() const { return verdict_; }
  // Of the last reply; 0 before any.
  int status() const { return status_; }
  // As the final reply gives it, or `kUnknownSize`.
  int64_t file_size() const { return file_size_; }
  // Whether the server answered a range with the whole file, whose start is then dropped.
  bool range_ignored() const { return range_ignored_; }
  // Whether the bytes passed on are known to stop before the end of the file.
  bool IsShort() const;

 private:
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* self);

  // Both are false to break the transfer off.
  bool OnHeaderLine(std::string_view line);
  bool OnBody(std::string_view bytes);
  bool IsFinalReply() const;
  Verdict Judge();

  Listener& listener_;
  const int64_t offset_;
  const int64_t known_size_;
  const UniqueHandle<CURL, curl_easy_cleanup> handle_;
  CURLM* multi_ = nullptr;
  bool follows_redirects_ = false;
  bool paused_ = false;
  bool abandoned_ = false;  // The listener is told nothing more.

  TransferTiming timing_;
  Verdict verdict_ = Verdict::kPending;
  int status_ = 0;
  int64_t file_size_ = kUnknownSize;
  bool range_ignored_ = false;
  int64_t body_position_ = 0;  // In the file, of the body's next byte.
};

}  // namespace tvq
