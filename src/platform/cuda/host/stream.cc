/*
 * Streams of the host runtime are registered handles that hold only a device index. No work is
 * queued on them, so synchronising just checks the handle.
 */
#include "platform/cuda/host/api.h"
#include "platform/cuda/host/state.h"

namespace hostcuda {

struct Stream {
  int device;
};

}  // namespace hostcuda

inline namespace hostcuda_api {

using namespace hostcuda;

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  // Taken outside the lambda, __func__ is "cudaStreamCreate", the name that FailNextCall matches.
  return Call(__func__, [&] {
    if (!stream) return cudaErrorInvalidValue;
    *stream = static_cast<Stream*>(
        Register(ResourceKind::kStream, std::make_shared<Stream>(Stream{CurrentDeviceIndex()})));
    return cudaSuccess;
  });
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  return Call(__func__, [&] {
    // Release would answer null with success.
    if (!stream) return cudaErrorInvalidValue;  // The default stream cannot be destroyed.
    return Release(ResourceKind::kStream, stream);
  });
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  return Call(__func__, [&] {
    if (stream && !Find(ResourceKind::kStream, stream)) return cudaErrorInvalidValue;
    return cudaSuccess;
  });
}

}  // namespace hostcuda_api
