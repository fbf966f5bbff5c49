#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "media/iosource/http2/http2_transfer_service.h"
#include "media/iosource/io_source.h"

namespace tvq {

// Reads a remote file through one stream of an HTTP/2 transfer service, which it keeps alive.
// Results are the service's; the source has no sticky error of its own.
class Http2IO final : public IOSource {
 public:
  // A null `service` stands for the shared one. `network_id` is not used.
  Http2IO(std::shared_ptr<Http2TransferService> service, std::string uri, bool read_partial,
          int64_t network_id);
  Http2IO(std::string uri, bool read_partial);
  ~Http2IO() override;

  bool IsSeekable() override { return true; }
  bool IsWritable() override { return false; }
  int Read(uint8_t* buffer, int size) override;
  int Write(const uint8_t* /*buffer*/, int /*size*/) override { return -1; }
  int64_t Seek(int64_t offset, int whence) override;
  void Interrupt() override;
  int64_t GetSize() override;
  // Only an interrupt is for good.
  int GetLastError() override { return interrupted_ ? AVERROR_EXIT : 0; }

 private:
  // False after an interrupt.
  bool SureInitStream();

  const std::shared_ptr<Http2TransferService> service_;
  const std::string uri_;
  const bool read_partial_;
  std::atomic<uint32_t> stream_id_ = Http2TransferService::kNoStream;
  std::atomic<bool> interrupted_ = false;
};

}  // namespace tvq
