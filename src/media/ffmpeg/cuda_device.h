#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// The option of `CreateCudaDevice` that holds a `CUcontext` as a decimal number.
inline constexpr char kCudaContextOption[] = "cuda_context";

// `av_hwdevice_ctx_create` for CUDA, which can also adopt the caller's context. That context stays
// the caller's, and must outlive the device and every frame and codec on it; one that the driver
// rejects is replaced by a context of the device's own. Returns 0 or a negative FFmpeg code.
[[nodiscard]] int CreateCudaDevice(const char* device_name, const Dictionary& options,
                                   BufferRef& device);

}  // namespace tvq
