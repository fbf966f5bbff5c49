/*
 * Turns CUDA error codes into log lines or a Status, with CudaErrorString() supplying the text for
 * both.
 */
#include "gpu/cuda/cuda_error.h"

#include "base/log.h"
#include "base/string_printf.h"
#include "platform/cuda/runtime.h"

namespace hqc {

void HandleError(int error, const char* file, int line) {
  if (error == cudaSuccess) return;
  const std::string text =
      StringPrintf("%s in %s at line %d\n", cud::CudaErrorString(error).c_str(), file, line);
  // Takes the recorded error off the runtime, so that a later cudaGetLastError() does not blame
  // other work for it.
  cudaGetLastError();
  LOG(E) << text;
}

std::string cud::CudaErrorString(int error) {
  return cudaGetErrorString(static_cast<cudaError_t>(error));
}

Status cud::CudaStatus(int error, std::string_view call) {
  if (error == cudaSuccess) return {};
  const std::string message = CudaErrorString(error) + " " + std::string(call);
  LOG(E) << "hqc: cuda error " << error << " :" << message;
  return Status(kCudaError, message);
}

}  // namespace hqc
