/*
 * Reads a remote file through one libcurl transfer, driven by the reader's own thread. `Read` and
 * `GetSize` hand a step to `ReconnectablePerform`, which runs `Perform` until the step is
 * satisfied or an error is final. Meanwhile the transfer calls back with headers, verdict and
 * data, which fill the buffer and the known size. `readPosition_` is the file offset of the next
 * byte to receive, so the reader stands behind it by what is buffered. `Interrupt` may come from
 * another thread and wakes either wait.
 */
#include "media/iosource/net/curl_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/iosource/seek_mode.h"
#include "media/iosource/source_errors.h"

namespace tvq {
namespace {

constexpr long kReceiveBufferSize = 128 << 10;
constexpr int kReconnectDelayStepMs = 1000;

// Expects a code mapped with `kCurlErrorBase`. A refused status or a wrong range is not listed, so
// neither leads to a reconnect.
bool IsConnectionFailure(int error) {
  constexpr CURLcode kCodes[] = {CURLE_COULDNT_RESOLVE_HOST,
                                 CURLE_COULDNT_CONNECT,
                                 CURLE_PARTIAL_FILE,
                                 CURLE_OPERATION_TIMEDOUT,
                                 CURLE_SSL_CONNECT_ERROR,
                                 CURLE_SEND_ERROR,
                                 CURLE_RECV_ERROR};
  return std::ranges::any_of(kCodes, [&](int code) { return error == kCurlErrorBase - code; });
}

}  // namespace

int MapCurlCode(const std::string& uri, int code, bool multi) {
  if (code == 0) return 0;
  LOG(V) << (multi ? "libcurl multi get error: " : "libcurl get error: ") << code
         << " url: " << chisel::MaskUrlCredentials(uri);
  return (multi ? kCurlMultiErrorBase : kCurlErrorBase) - code;
}

int MapHttpCode(const std::string& uri, int status) {
  if (status >= 200 && status < 300) return 0;
  LOG(V) << "curl map http code: " << status << " url: " << chisel::MaskUrlCredentials(uri);
  return kHttpStatusErrorBase - status;
}

CurlSource::CurlSource(IOSourceParam param)
    : IOSource(NextId<CurlSource>()),
      param_(std::move(param)),
      logged_uri_(chisel::MaskUrlCredentials(param_.uri)) {
  // Overrides the record for https, which also shortens the default time-out from 8000 to 5000 ms.
  if (chisel::IsHttpsLocation(param_.uri)) param_.reconnect = true;
  LOG(I) << "use curl source: " << logged_uri_ << " this: " << this << " source id: " << id()
         << " reconnect: " << param_.reconnect;
}

CurlSource::~CurlSource() {
  transfer_.reset();
  LOG(I) << "curl source read: " << received_bytes_ << " url: " << logged_uri_ << " this: " << this
         << " source id: " << id();
}

void CurlSource::Interrupt() {
  LOG(I) << "CurlSource " << this << " interrupted, url: " << logged_uri_;
  // With the flag set under the lock, `WaitBeforeReconnect` cannot miss the notice between its
  // test and its sleep. A wakeup sent while nobody polls makes the next `curl_multi_poll` return
  // at once.
  const std::lock_guard lock(mutex_);
  interrupted_ = true;
  curl_multi_wakeup(multi_.get());
  cond_.notify_all();
}

// The interrupt outranks the stored error, so a seek that clears `last_error_` cannot undo it.
int CurlSource::GetLastError() { return interrupted_ ? AVERROR_EXIT : last_error_.load(); }

int CurlSource::Write(const uint8_t* /*buffer*/, int /*size*/) { return AVERROR(ENOTSUP); }

int CurlSource::Read(uint8_t* buffer, int size) {
  if (buffer == nullptr || size < 0) return last_error_ = AVERROR(EINVAL);
  int copied = 0;
  const int error = ReconnectablePerform([&] {
    // `copied` outlives a reconnect. If 60 of 100 bytes were taken when the connection broke, the
    // new transfer starts right after them and the step asks for the other 40.
    copied += buffer_.Take(buffer + copied, size - copied);
    return copied == size || (param_.read_partial && copied > 0);
  });
  // Bytes that came just before the end are delivered first.
  return error == 0 || (error == AVERROR_EOF && copied > 0) ? copied : error;
}

int64_t CurlSource::GetSize() {
  // A known end without a size means that a transfer has finished and the server gave no length,
  // so asking again is pointless.
  if (file_size_ >= 0 || file_end_ >= 0) return file_size_;
  // The body bytes that arrive meanwhile stay buffered for the next read. If no length comes, the
  // step never succeeds and the transfer runs to its end.
  const int error = ReconnectablePerform([&] { return file_size_ >= 0; });
  return error < 0 ? error : file_size_;
}

int64_t CurlSource::Seek(int64_t offset, int whence) {
  // The end of the file is the one error that a seek clears.
  if (const int error = GetLastError(); error != 0 && error != AVERROR_EOF) return error;
  last_error_ = 0;
  const int mode = SeekMode(whence);
  if (mode == AVSEEK_SIZE) return GetSize();
  if (mode == SEEK_END) {
    if (const int64_t size = GetSize(); size < 0) return size;
  }
  const auto target = SeekTarget(offset, whence, ReaderPosition(), file_size_);
  if (!target) {
    LOG(V) << "seek invalid whence: " << mode << " url: " << logged_uri_;
    return last_error_ = AVERROR(EINVAL);
  }
  if (SeekInBuffer(*target)) return *target;

  const int64_t size = GetSize();
  // `kUnknownSize` itself lets the seek go on; lower values are errors, of which only the end of
  // the file is tolerated.
  if (size < RangedTransfer::kUnknownSize && size != AVERROR_EOF) return size;
  last_error_ = 0;
  // Learning the size may have brought the target in.
  if (SeekInBuffer(*target)) return *target;
  RestartAt(*target);
  // Seeking past the end succeeds, and the reads after it fail. In a file of 1000 bytes, a seek to
  // 1500 returns 1500 and the next read gives `AVERROR_EOF`.
  if (IsOutsideFile(*target)) {
    LOG(V) << "invalid seet offset: " << *target << " file size: " << size << " treat as eof";
    last_error_ = AVERROR_EOF;
  }
  return *target;
}

// Works forwards only. With the reader at 100 and bytes received up to 300, a target of 250 drops
// 150 bytes and 300 empties the buffer, while 99 and 301 need a new transfer.
bool CurlSource::SeekInBuffer(int64_t target) {
  if (target < ReaderPosition() || target > readPosition_) return false;
  buffer_.Drop(target - ReaderPosition());
  return true;
}

// The old result must go with its transfer, or `Perform` would take the new one for finished. The
// size and end learnt so far are kept.
void CurlSource::RestartAt(int64_t position) {
  transfer_.reset();
  transfer_result_.reset();
  buffer_.Clear();
  readPosition_ = position;
}

bool CurlSource::IsOutsideFile(int64_t position) const {
  return position < 0 || (file_end_ >= 0 && position >= file_end_);
}

int CurlSource::ReconnectablePerform(const Step& step) {
  // The delays run 0, 1000, 3000 and so on, afresh in each call. With the default limit of 1000
  // ms, the third failure is returned, after two reconnects.
  for (int64_t delay_ms = 0;; delay_ms = 2 * delay_ms + kReconnectDelayStepMs) {
    if (const int error = GetLastError()) return error;
    const int error = Perform(step);
    if (error == 0) return 0;
    if (!param_.reconnect || delay_ms > param_.max_reconnect_delay_ms ||
        !IsConnectionFailure(error)) {
      return last_error_ = error;
    }
    if (!WaitBeforeReconnect(delay_ms)) return AVERROR_EXIT;
    RestartAt(ReaderPosition());
    CHECK(readPosition_ >= 0);
    LOG(W) << "connection lost, trigger reconnect. url: " << logged_uri_;
  }
}

bool CurlSource::WaitBeforeReconnect(int64_t delay_ms) {
  LOG(W) << "it will sleep " << delay_ms * 1000
         << " microseconds before reconnect, url: " << logged_uri_;
  std::unique_lock lock(mutex_);
  // `wait_for` returns the predicate, so true here means that the whole delay passed without an
  // interrupt.
  return !cond_.wait_for(lock, std::chrono::milliseconds(delay_ms),
                         [&] { return interrupted_.load(); });
}

int CurlSource::Perform(const Step& step) {
  if (!transfer_) {
    if (IsOutsideFile(readPosition_)) return AVERROR_EOF;
    if (const int error = PrepareRequest()) return error;
  }
  // Time that the reader spent between calls must not count as silence of the server.
  silence_.Restart();
  for (bool first_pass = true; !interrupted_; first_pass = false) {
    // The step comes before the result, so bytes left from a finished transfer are still handed
    // out. The first pass skips the poll to let libcurl work before any waiting.
    if (step()) return 0;
    if (transfer_result_) return FinishTransfer();
    if (const int error = first_pass ? 0 : Poll()) return error;

    int count = 0;
    if (const CURLMcode code = curl_multi_perform(multi_.get(), &count)) {
      return MapCurlCode(param_.uri, code, /*multi=*/true);
    }
    if (const CURLMsg* done = curl_multi_info_read(multi_.get(), &count)) {
      transfer_result_ = done->data.result;
    }
  }
  return AVERROR_EXIT;
}

int CurlSource::PrepareRequest() {
  transfer_.emplace(static_cast<Listener&>(*this), param_.uri, readPosition_, file_end_);
  transfer_->Set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
  transfer_->Set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  transfer_->FollowRedirects();
  transfer_->RequestRange();
  return MapCurlCode(param_.uri, transfer_->Start(multi_.get()), /*multi=*/true);
}

int CurlSource::Poll() {
  // The limit is on silence, not on the whole transfer, as `OnReceived` restarts the clock.
  // Rounding up turns 0.4 ms into a wait of 1 ms; cut to 0, the poll would return at once and the
  // loop would spin.
  const double left_ms = param_.GetTimeoutMs() - silence_.ElapsedMs();
  if (left_ms < 0) return MapCurlCode(param_.uri, CURLE_OPERATION_TIMEDOUT, /*multi=*/false);
  const CURLMcode code =
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::ceil(left_ms)), nullptr);
  return MapCurlCode(param_.uri, code, /*multi=*/true);
}

// The verdict on the reply goes before libcurl's own result. A body that ends early becomes
// `CURLE_PARTIAL_FILE`, which allows a reconnect. One result may be handled again, when a later
// read empties the buffer.
int CurlSource::FinishTransfer() {
  CURLcode result = *transfer_result_;
  switch (transfer_->verdict()) {
    case RangedTransfer::Verdict::kBadStatus:
      return MapHttpCode(param_.uri, transfer_->status());
    case RangedTransfer::Verdict::kSizeChanged:
      return kSourceSizeMismatch;
    case RangedTransfer::Verdict::kWrongRange:
      result = CURLE_RANGE_ERROR;
      break;
    case RangedTransfer::Verdict::kPending:
    case RangedTransfer::Verdict::kAccepted:
      if (result == CURLE_OK && transfer_->IsShort()) result = CURLE_PARTIAL_FILE;
      break;
  }
  if (result != CURLE_OK) return MapCurlCode(param_.uri, result, /*multi=*/false);
  file_end_ = readPosition_;
  // Set only once the buffer is empty, because `ReconnectablePerform` stops at a stored error
  // before it runs the step.
  if (buffer_.empty()) last_error_ = AVERROR_EOF;
  return 0;
}

void CurlSource::OnHeadersEnd(const std::string& timing) { LOG(I) << timing; }

// Only an accepted reply may set the size, which also satisfies a waiting `GetSize`.
void CurlSource::OnVerdict() {
  if (transfer_->verdict() == RangedTransfer::Verdict::kAccepted && transfer_->file_size() >= 0) {
    file_end_ = file_size_ = transfer_->file_size();
  }
}

void CurlSource::OnData(std::string_view bytes) {
  buffer_.Append(bytes);
  readPosition_ += std::ssize(bytes);
  if (param_.info_callback) {
    param_.info_callback({.source_id = id(), .received_bytes = received_bytes_, .uri = param_.uri});
  }
}

// Header bytes count as well as body bytes, so either kind keeps the time-out away.
void CurlSource::OnReceived(size_t count, bool /*body*/) {
  received_bytes_ += static_cast<int64_t>(count);
  silence_.Restart();
}

}  // namespace tvq
