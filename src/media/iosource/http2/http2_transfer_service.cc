/*
 * Keeps a table of streams by id and makes every change to it on one loop thread. Reads and seeks
 * look up the stream and call it on the reader's own thread. Creating, restarting, ending and
 * closing go through `RunAndWait`, so the caller returns once the loop has done them, while
 * interrupts and resumes are only posted. Lookups from other threads need `streams_mutex_`; the
 * pending resumes and the start of the loop have locks of their own.
 */
#include "media/iosource/http2/http2_transfer_service.h"

#include <utility>

#include "base/url.h"
#include "media/iosource/http2/curl_event_loop.h"
#include "media/iosource/http2/http2_stream.h"
#include "media/iosource/http2/trace.h"
#include "media/iosource/io_source_param.h"

namespace tvq {
namespace {

std::mutex shared_mutex;
std::shared_ptr<Http2TransferService> shared_service;

}  // namespace

std::shared_ptr<Http2TransferService> Http2TransferService::Create(int64_t network_id) {
  return std::make_shared<Http2TransferService>(network_id);
}

std::shared_ptr<Http2TransferService> Http2TransferService::GetShared() {
  const std::lock_guard lock(shared_mutex);
  if (!shared_service) shared_service = Create(kNoNetworkId);
  return shared_service;
}

void Http2TransferService::DestroyShared() {
  const std::lock_guard lock(shared_mutex);
  shared_service.reset();
}

void Http2TransferService::SetTraceMask(uint32_t mask) { http2_trace_mask = mask; }

Http2TransferService::Http2TransferService(int64_t network_id) : network_id_(network_id) {}

Http2TransferService::~Http2TransferService() { Release(); }

// The destructor comes here too, so a second call does nothing. Setting `released_` first makes
// `AllocateStreamId` refuse new streams. The table's lock is dropped before the loop goes, since a
// task still running there may need it in `FindStream`.
void Http2TransferService::Release() {
  {
    const std::lock_guard lock(streams_mutex_);
    if (std::exchange(released_, true)) return;
    CHECK(streams_.empty());
  }
  const std::lock_guard lock(start_mutex_);
  loop_.reset();
}

CurlEventLoop& Http2TransferService::SureStart() {
  const std::lock_guard lock(start_mutex_);
  if (!loop_) {
    // The loop reports only the easy handle, so its private pointer must be the `Stream` that owns
    // the transfer.
    loop_ = std::make_unique<CurlEventLoop>([](CURL* handle, CURLcode result) {
      void* stream = nullptr;
      curl_easy_getinfo(handle, CURLINFO_PRIVATE, &stream);
      static_cast<Stream*>(stream)->Finish(handle, result);
    });
  }
  return *loop_;
}

// The counter may wrap: after 4294967294 it stands at `kNoStream`, which the loop skips, so the
// next id is 0 unless that stream is still open.
uint32_t Http2TransferService::AllocateStreamId() {
  const std::lock_guard lock(streams_mutex_);
  if (released_) return kNoStream;
  while (next_stream_id_ == kNoStream || streams_.contains(next_stream_id_)) ++next_stream_id_;
  return next_stream_id_++;
}

// The pointer is used after the lock is gone, so it holds only until `CloseStream` erases the
// entry. A reader must be done with the stream before it is closed.
Http2TransferService::Stream* Http2TransferService::FindStream(uint32_t id) {
  const std::lock_guard lock(streams_mutex_);
  const auto itr = streams_.find(id);
  return itr == streams_.end() ? nullptr : itr->second.get();
}

uint32_t Http2TransferService::NewStream(const std::string& url) {
  const uint32_t id = AllocateStreamId();
  if (id == kNoStream) {
    LOG(E) << this << " new stream after release, url: " << chisel::MaskUrlCredentials(url);
    return kNoStream;
  }
  HTTP2_TRACE_INFO << "new stream, id: " << id << ", url: " << chisel::MaskUrlCredentials(url);
  CurlEventLoop& loop = SureStart();
  loop.RunAndWait([&] {
    std::unique_lock lock(streams_mutex_);
    Stream& stream = *(streams_[id] = std::make_unique<Stream>(*this, id, url));
    // Only the loop erases streams, so the reference stays good without the lock, and lookups by
    // other threads need not wait for the request.
    lock.unlock();
    HTTP2_TRACE_INFO << this << " add stream: " << id;
    // An interrupt that came before the stream existed left its id here. It is applied before
    // `Request`, which then starts no transfer.
    if (interrupted_ids_.erase(id) > 0) stream.Interrupt();
    stream.Request(loop.multi(), 0);
  });
  return id;
}

// `loop_` is read without `start_mutex_`: a stream exists only after `SureStart`, and `Release`
// demands an empty table.
void Http2TransferService::RequestStream(Stream& stream, int64_t start) {
  loop_->RunAndWait([&] { stream.Request(loop_->multi(), start); });
}

int Http2TransferService::ReadStream(uint32_t id, uint8_t* destination, int size, bool partial) {
  // Tested first, so a size of 0 gives 0 even for a null destination or an unknown id.
  if (size < 1) return 0;
  if (destination == nullptr) return AVERROR(EINVAL);
  Stream* stream = FindStream(id);
  return stream ? stream->Read(destination, size, partial) : AVERROR(EINVAL);
}

int64_t Http2TransferService::SeekStream(uint32_t id, int64_t offset, int whence) {
  if (whence != AVSEEK_SIZE) {
    HTTP2_TRACE_INFO << "seek stream: " << id << ",seek offset: " << offset
                     << ", whence: " << whence;
  }
  Stream* stream = FindStream(id);
  return stream ? stream->Seek(offset, whence) : AVERROR(EINVAL);
}

int64_t Http2TransferService::GetStreamFileSize(uint32_t id) {
  Stream* stream = FindStream(id);
  return stream ? stream->GetFileSize() : AVERROR(EINVAL);
}

void Http2TransferService::ForceEndStream(uint32_t id) {
  // A stream in the table was made on the loop, which therefore runs.
  if (Stream* stream = FindStream(id)) loop_->RunAndWait([&] { stream->ForceEnd(); });
}

void Http2TransferService::InterruptStream(uint32_t id) {
  // The lookup is made on the loop, where streams are also added. So the id is either in the table
  // already or is remembered before `NewStream`'s task looks for it.
  SureStart().PostTask([this, id] {
    if (Stream* stream = FindStream(id)) {
      stream->Interrupt();
    } else {
      interrupted_ids_.insert(id);
    }
  });
}

void Http2TransferService::CloseStream(uint32_t id) {
  SureStart().RunAndWait([&] {
    HTTP2_TRACE_INFO << this << " close stream: " << id;
    // A mark left behind would interrupt a later stream that gets the same id.
    interrupted_ids_.erase(id);
    const std::lock_guard lock(streams_mutex_);
    streams_.erase(id);
  });
}

void Http2TransferService::ResumeStream(uint32_t id) {
  const std::lock_guard lock(resume_mutex_);
  // Only the first id posts a task, which cannot take the set before this lock is released. Ids 3,
  // 5 and 3 in a row cost one task that resumes 3 and 5.
  if (resume_ids_.empty()) loop_->PostTask([this] { ResumeRequestedStreams(); });
  resume_ids_.insert(id);
}

void Http2TransferService::ResumeRequestedStreams() {
  std::unique_lock lock(resume_mutex_);
  // Emptying the set under the lock lets the next `ResumeStream` post a new task.
  const auto ids = std::exchange(resume_ids_, {});
  // Resuming can deliver data, which takes the stream's mutex.
  lock.unlock();
  for (const uint32_t id : ids) {
    if (Stream* stream = FindStream(id)) stream->Resume();
  }
}

}  // namespace tvq
