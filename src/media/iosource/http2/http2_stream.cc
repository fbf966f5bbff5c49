/*
 * Carries the bytes of one remote file from libcurl's callbacks to blocking readers. Request
 * starts a transfer, OnVerdict publishes the file size, OnData fills the buffer and pauses, and
 * EndTransfer records how it ended. Read and Seek wait on `cond_` for these changes, take bytes
 * out and ask the service to resume. `mutex_` guards the buffer, the position and the state flags.
 * The reading side never touches `transfer_`; it goes through the service instead.
 */
#include "media/iosource/http2/http2_stream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "base/strings.h"
#include "base/url.h"
#include "media/iosource/http2/trace.h"
#include "media/iosource/net/net_rate_statistic.h"
#include "media/iosource/seek_mode.h"

namespace tvq {
namespace {

// A paused transfer resumes only while fewer unread bytes than this are buffered. It is no hard
// limit, as each delivery is appended whole.
constexpr int64_t kPauseMark = 16 << 10;
// A seek of less than this many bytes forwards reads on instead of asking again.
constexpr int64_t kNearSeek = 4096;
constexpr long kKeepAliveIdleSeconds = 5;
constexpr long kKeepAliveIntervalSeconds = 1;
constexpr int kRateIntervalMs = 1000;

}  // namespace

// The throughput of all streams, whose services each have a thread.
class Http2TransferService::Stream::RateCounter {
 public:
  void Add(size_t bytes) {
    const std::lock_guard lock(mutex_);
    statistic_.Add(bytes);
  }

 private:
  std::mutex mutex_;
  NetRateStatistic statistic_{"-profile-io", kRateIntervalMs};
};

auto Http2TransferService::Stream::SharedRateCounter() -> std::shared_ptr<RateCounter> {
  static const auto counter = std::make_shared<RateCounter>();
  return counter;
}

Http2TransferService::Stream::Stream(Http2TransferService& service, uint32_t id, std::string url)
    : service_(service), id_(id), url_(std::move(url)) {}

// Also returns when the stream ends before a size is known, so callers must expect `file_size_` to
// be still undetermined.
void Http2TransferService::Stream::WaitStreamHeader(Lock& lock) {
  cond_.wait(lock, [&] { return file_size_ != kSizeNotDetermined || HasEnded(); });
}

// Buffered bytes count even after the stream has ended, so a reader gets what had arrived before
// it learns of the end or the error.
bool Http2TransferService::Stream::WaitForBytes(Lock& lock) {
  cond_.wait(lock, [&] { return !buffer_.empty() || HasEnded(); });
  return !buffer_.empty();
}

void Http2TransferService::Stream::NoteConsumed(int64_t count) {
  cur_pos_ += count;
  HTTP2_TRACE_VERBOSE << "update buffer_offset:" << cur_pos_;
  ResumeIfRoom();
}

// Needs the lock, which Resume takes as well, so the resume itself has to come later. Resume
// repeats these tests because the state can change in between.
void Http2TransferService::Stream::ResumeIfRoom() {
  if (paused_ && buffer_.size() < kPauseMark && !HasEnded()) service_.ResumeStream(id_);
}

int64_t Http2TransferService::Stream::GetFileSize() {
  Lock lock(mutex_);
  WaitStreamHeader(lock);
  return file_size_;
}

int Http2TransferService::Stream::Read(uint8_t* destination, int size, bool partial) {
  Lock lock(mutex_);
  HTTP2_TRACE_VERBOSE << "read stream " << id_ << " cur_pos: " << cur_pos_
                      << ", read size: " << size << ", partion: " << partial;
  int copied = 0;
  // A partial read stops after the first bytes it gets; a full one waits until `size` is reached
  // or the stream ends. With 30 bytes buffered and 100 wanted, the first returns 30 and the second
  // waits for 70 more.
  while (copied < size && !(partial && copied > 0) && WaitForBytes(lock)) {
    const int count = buffer_.Take(destination + copied, size - copied);
    copied += count;
    NoteConsumed(count);
  }
  // An error after some bytes is held back: this call returns the bytes, and a later one finds the
  // buffer empty and reports it.
  if (copied > 0) return copied;
  return done_ ? AVERROR_EOF : error_;
}

int64_t Http2TransferService::Stream::Seek(int64_t offset, int whence) {
  Lock lock(mutex_);
  // The target is checked against the file size, so a seek waits for the first response.
  WaitStreamHeader(lock);
  if (error_ != 0) return error_;
  if (SeekMode(whence) == AVSEEK_SIZE) return file_size_;
  const int64_t target = SeekTarget(offset, whence, cur_pos_, file_size_).value_or(-1);
  if (target < 0 || target > file_size_) return kFailed;
  HTTP2_TRACE_VERBOSE << "seek stream: " << id_ << " to pos: " << target
                      << ", cur_pos: " << cur_pos_;

  const bool to_end = target == file_size_;
  // At position 1000, targets from 1000 to 5095 read on in the running transfer, while 999 and
  // 5096 need a new one. The end of the file is handled apart, as no bytes are left to ask for
  // there.
  if (!to_end && target >= cur_pos_ && target - cur_pos_ < kNearSeek) return SkipTo(lock, target);
  // ForceEnd and Request take the lock themselves, so it must be free before the service is asked.
  lock.unlock();
  if (to_end) {
    service_.ForceEndStream(id_);
  } else {
    service_.RequestStream(*this, target);
    HTTP2_TRACE_VERBOSE << "update buffer_offset:" << target;
  }
  return target;
}

// Drops at most the remaining distance each time, so the position stops exactly at the target. If
// the stream ends first, the position stays where the bytes ran out.
int64_t Http2TransferService::Stream::SkipTo(Lock& lock, int64_t target) {
  while (cur_pos_ < target) {
    if (!WaitForBytes(lock)) return error_ != 0 ? error_ : AVERROR_EOF;
    const int64_t count = std::min(buffer_.size(), target - cur_pos_);
    buffer_.Drop(count);
    NoteConsumed(count);
  }
  return target;
}

void Http2TransferService::Stream::Request(CURLM* multi, int64_t start) {
  // The old transfer goes first, so that it cannot add bytes to the buffer once that is cleared.
  transfer_.reset();
  offset_ = start;
  {
    const Lock lock(mutex_);
    buffer_.Clear();
    cur_pos_ = start;
    done_ = paused_ = false;
    // An interrupt outlasts a seek: no transfer is started and the error stays. Any other error is
    // cleared for the new attempt.
    if (error_ == AVERROR_EXIT) return;
    error_ = 0;
    transfer_.emplace(static_cast<Listener&>(*this), url_, start, file_size_);
  }
  ConfigureTransfer();
  // A transfer that did not start gets no completion message, so it is ended here; otherwise
  // readers would wait on.
  if (transfer_->Start(multi) != CURLM_OK) EndTransfer(kFailed);
}

void Http2TransferService::Stream::ConfigureTransfer() {
  // Lets the stream be found again from the easy handle.
  transfer_->Set(CURLOPT_PRIVATE, this);
  transfer_->Set(CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE});
  if (chisel::StartsWithIgnoreCase(url_, "https://")) {
    // Waits to share a connection that is still being set up instead of opening another one.
    transfer_->Set(CURLOPT_PIPEWAIT, 1L);
  } else {
    // libcurl 7.88 fails every transfer that reuses a cleartext HTTP/2 connection.
    transfer_->Set(CURLOPT_FRESH_CONNECT, 1L);
    transfer_->Set(CURLOPT_FORBID_REUSE, 1L);
  }
  transfer_->Set(CURLOPT_TCP_KEEPALIVE, 1L);
  transfer_->Set(CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
  transfer_->Set(CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
  if (IsTraced(kHttp2TraceCurl)) transfer_->Set(CURLOPT_VERBOSE, 1L);
  if (offset_ > 0) transfer_->RequestRange();
}

void Http2TransferService::Stream::Resume() {
  {
    const Lock lock(mutex_);
    // The flag is cleared only if the other tests pass, so a stream above the mark stays paused
    // until a reader makes room. HasEnded also protects `transfer_`, which is gone after the end.
    if (HasEnded() || buffer_.size() >= kPauseMark || !std::exchange(paused_, false)) return;
  }
  // Called without the lock, because libcurl can deliver data while it unpauses and OnData takes
  // the lock.
  if (!transfer_->Resume()) EndTransfer(kFailed);
}

void Http2TransferService::Stream::Finish(CURL* easy_handle, CURLcode result) {
  CHECK(transfer_ && easy_handle == transfer_->handle());
  // A transfer that libcurl calls complete still counts as failed when bytes are missing, so
  // readers do not take the gap for the end of the file.
  if (result == CURLE_OK && transfer_->IsShort()) result = CURLE_PARTIAL_FILE;
  const std::string name =
      chisel::MaskUrlCredentials(url_) + " (stream=" + std::to_string(id_) + ")";
  if (result == CURLE_OK) {
    HTTP2_TRACE_VERBOSE << name << " DONE\n";
  } else if (transfer_->verdict() == RangedTransfer::Verdict::kBadStatus) {
    LOG(V) << name << " met error: HTTP status " << transfer_->status() << "\n";
  } else {
    LOG(V) << name << " met error: " << curl_easy_strerror(result) << "\n";
  }
  EndTransfer(result == CURLE_OK ? 0 : kFailed);
}

// The first error wins: after an interrupt, a normal end leaves AVERROR_EXIT in place and `done_`
// false. The buffer is kept, so readers can still take what has arrived.
void Http2TransferService::Stream::EndTransfer(int error) {
  transfer_.reset();
  const Lock lock(mutex_);
  paused_ = false;
  if (error_ == 0) error_ = error;
  done_ = error_ == 0;
  cond_.notify_all();
}

// Puts the stream at the end of the file without a request, so the next Read returns AVERROR_EOF.
// A later seek back clears `done_` through Request.
void Http2TransferService::Stream::ForceEnd() {
  transfer_.reset();
  const Lock lock(mutex_);
  buffer_.Clear();
  cur_pos_ = file_size_;
  LOG(I) << "update buffer_offset:" << cur_pos_;
  done_ = true;
  paused_ = false;
  error_ = 0;
  cond_.notify_all();
}

// Only records the error and wakes the waiters; the transfer itself is left alone.
void Http2TransferService::Stream::Interrupt() {
  const Lock lock(mutex_);
  error_ = AVERROR_EXIT;
  cond_.notify_all();
}

void Http2TransferService::Stream::OnHeadersEnd(const std::string& timing) {
  LOG(I) << timing << " stream: " << id_;
}

void Http2TransferService::Stream::OnVerdict() {
  const Lock lock(mutex_);
  if (transfer_->verdict() == RangedTransfer::Verdict::kSizeChanged) {
    std::fprintf(stderr,
                 "stream %u size unexpected, initial file size: %" PRId64
                 ", size from content-length: %" PRId64 ", http range %" PRId64 "-\n",
                 id_, file_size_, transfer_->file_size(), offset_);
  }
  // Any other verdict publishes no size; those who wait for one are woken when the transfer ends.
  if (transfer_->verdict() != RangedTransfer::Verdict::kAccepted) return;
  if (transfer_->range_ignored()) {
    std::fprintf(stderr,
                 "seems stream %u doesn't support seek request, will skip %" PRId64
                 " bytes to reach the seek position\n",
                 id_, offset_);
  }
  // The size is set once, by the first accepted response, and later requests are given it to
  // compare with.
  if (file_size_ < 0) file_size_ = transfer_->file_size();
  cond_.notify_all();
}

void Http2TransferService::Stream::OnData(std::string_view bytes) {
  Lock lock(mutex_);
  buffer_.Append(bytes);
  // Also below the mark: libcurl 7.88 can leave the last frames in its own buffer and wait for the
  // socket. Resuming makes it read once more, so each delivery is followed by a resume.
  const bool pause = !std::exchange(paused_, true);
  if (pause) ResumeIfRoom();
  lock.unlock();
  cond_.notify_all();
  if (pause) transfer_->Pause();
}

void Http2TransferService::Stream::OnReceived(size_t count, bool body) {
  if (body) rate_->Add(count);
}

}  // namespace tvq
