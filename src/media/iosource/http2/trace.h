#pragma once

#include <atomic>
#include <cstdint>

#include "base/log.h"

namespace tvq {

// The bits of `Http2TransferService::SetTraceMask`.
enum Http2Trace : uint32_t {
  kHttp2TraceInfo = 1,     // Streams and seeks.
  kHttp2TraceVerbose = 2,  // Every read.
  kHttp2TraceCurl = 4,     // libcurl's own output, for new transfers.
};

inline std::atomic<uint32_t> http2_trace_mask = 0;

inline bool IsTraced(Http2Trace bit) { return (http2_trace_mask & bit) != 0; }

}  // namespace tvq

#define HTTP2_TRACE_INFO LOG_IF(I, ::tvq::IsTraced(::tvq::kHttp2TraceInfo))
#define HTTP2_TRACE_VERBOSE LOG_IF(V, ::tvq::IsTraced(::tvq::kHttp2TraceVerbose))
