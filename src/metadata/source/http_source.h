#pragma once

#include <cstdint>
#include <string>

#include "metadata/source/io_source.h"

namespace extra_info {

// A read-only URL. Each operation is one blocking request.
//
// A failure is libcurl's result code, the HTTP status of a reply outside 200-299, or -1 for a
// refused call and for a reply that is not what was asked for.
class HttpSource : public IOSource {
 public:
  // `network_id` is INT_MIN when the caller has none. Requests do not depend on it.
  HttpSource(std::string url, int64_t network_id);

  // A HEAD request, given up after 7 seconds. A reply without a length fails.
  int GetSize(int64_t* size) override;
  // A ranged GET request. Succeeds only if the reply is exactly the requested bytes. However long
  // it takes as a whole, it fails with CURLE_OPERATION_TIMEDOUT once 30 seconds pass without a
  // byte of the body.
  int Read(void* dst, int len, int64_t pos) override;
  int Write(const void* src, int len, int64_t pos) override;
  int Truncate(int64_t size) override;

  int64_t NetworkId() const { return network_id_; }

 private:
  std::string url_;
  int64_t network_id_;
};

}  // namespace extra_info
