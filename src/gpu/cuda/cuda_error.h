#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "base/status.h"

namespace hqc {

// For code that returns no status: logs a CUDA error, clears it and lets the caller carry on.
void HandleError(int error, const char* file, int line);

inline void HandleError(int error, std::source_location where = std::source_location::current()) {
  HandleError(error, where.file_name(), static_cast<int>(where.line()));
}

namespace cud {

std::string CudaErrorString(int error);

// Success for error 0. Any other is logged and becomes a kCudaError status that names `call`.
Status CudaStatus(int error, std::string_view call);

}  // namespace cud
}  // namespace hqc
