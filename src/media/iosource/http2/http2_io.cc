/*
 * Passes the calls of an IOSource on to one stream of the transfer service. The stream is opened
 * by the first read, seek or size query and closed by the destructor. Interrupt can come from
 * another thread at any time; after it, those calls return AVERROR_EXIT without asking the
 * service.
 */
#include "media/iosource/http2/http2_io.h"

#include <utility>

#include "media/ffmpeg/av.h"
#include "media/iosource/http2/trace.h"
#include "media/iosource/io_source_param.h"

namespace tvq {

Http2IO::Http2IO(std::shared_ptr<Http2TransferService> service, std::string uri, bool read_partial,
                 int64_t /*network_id*/)
    : IOSource(NextId<Http2IO>()),
      service_(service ? std::move(service) : Http2TransferService::GetShared()),
      uri_(std::move(uri)),
      read_partial_(read_partial) {}

Http2IO::Http2IO(std::string uri, bool read_partial)
    : Http2IO(nullptr, std::move(uri), read_partial, kNoNetworkId) {}

Http2IO::~Http2IO() {
  if (stream_id_ != Http2TransferService::kNoStream) service_->CloseStream(stream_id_);
}

bool Http2IO::SureInitStream() {
  if (!interrupted_ && stream_id_ == Http2TransferService::kNoStream) {
    stream_id_ = service_->NewStream(uri_);
    HTTP2_TRACE_INFO << "new stream: " << stream_id_;
  }
  // Tested again: an interrupt during `NewStream` found no stream to wake.
  return !interrupted_;
}

int Http2IO::Read(uint8_t* buffer, int size) {
  if (!SureInitStream()) return AVERROR_EXIT;
  const int result = service_->ReadStream(stream_id_, buffer, size, read_partial_);
  HTTP2_TRACE_VERBOSE << "read stream " << stream_id_ << ", ret: " << result;
  return result;
}

int64_t Http2IO::Seek(int64_t offset, int whence) {
  if (!SureInitStream()) return AVERROR_EXIT;
  const int64_t result = service_->SeekStream(stream_id_, offset, whence);
  if (whence != AVSEEK_SIZE) HTTP2_TRACE_INFO << "seek stream " << stream_id_ << " ret: " << result;
  return result;
}

int64_t Http2IO::GetSize() {
  if (!SureInitStream()) return AVERROR_EXIT;
  const int64_t size = service_->GetStreamFileSize(stream_id_);
  // A failure that an interrupt caused is reported as such, while a size that was already known is
  // still returned.
  return size < 0 && interrupted_ ? AVERROR_EXIT : size;
}

// The flag is set before the stream is looked up, and SureInitStream stores the stream before it
// tests the flag again. Whichever comes second sees the other, so an interrupt is not lost. Only
// the first call reaches the service.
void Http2IO::Interrupt() {
  if (interrupted_.exchange(true)) return;
  if (stream_id_ != Http2TransferService::kNoStream) service_->InterruptStream(stream_id_);
}

}  // namespace tvq
