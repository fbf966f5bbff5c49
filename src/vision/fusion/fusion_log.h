// Failed checks of the fusion library: one log line "hqc: <operation>: <condition>" and a status
// that carries the condition as its message.
#pragma once

#include <source_location>
#include <string_view>

#include "base/log.h"
#include "base/status.h"
#include "base/vision_enums.h"

namespace hqc {

using ePixelFormat = PixelFormat;
using eComputeType = DeviceType;

namespace fusion_internal {

inline Status Refuse(int code, std::string_view function, std::string_view condition,
                     int severity = tvq::log_internal::kE,
                     std::source_location where = std::source_location::current()) {
  tvq::LogMessage(where.file_name(), function, static_cast<int>(where.line()), severity)
      << "hqc: " << function << ": " << condition;
  return Status(code, std::string(condition));
}

inline void LogRefusal(std::string_view function, std::string_view condition,
                       int severity = tvq::log_internal::kE,
                       std::source_location where = std::source_location::current()) {
  tvq::LogMessage(where.file_name(), function, static_cast<int>(where.line()), severity)
      << "hqc: " << function << ": " << condition;
}

}  // namespace fusion_internal
}  // namespace hqc
