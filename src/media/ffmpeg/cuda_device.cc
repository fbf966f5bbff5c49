/*
 * Creates an FFmpeg CUDA device, either around a context that the caller names in the options or
 * around one that FFmpeg obtains. A named context must first pass a trial with the driver; if it
 * fails, control falls through to ordinary creation with the same options.
 */
#include "media/ffmpeg/cuda_device.h"

// Declares the driver's types, which FFmpeg's header would otherwise look for in the toolkit.
#include <ffnvcodec/dynlink_loader.h>

#include <cstdlib>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_cuda.h>
}

namespace tvq {
namespace {

CUcontext ContextToAdopt(const Dictionary& options) {
  // A non-zero `primary_ctx` wins over a named context and leads to FFmpeg's own creation.
  if (std::atoi(options.Get("primary_ctx").value_or("0").c_str()) != 0) return nullptr;
  const std::string handle = options.Get(kCudaContextOption).value_or("0");
  // "4096" gives the address 0x1000; text that does not start with a number gives 0, which counts
  // as no context.
  return reinterpret_cast<CUcontext>(std::strtoll(handle.c_str(), nullptr, 10));
}

bool CanMakeCurrent(CUcontext context) {
  CudaFunctions* functions = nullptr;
  if (cuda_load_functions(&functions, nullptr) < 0) return false;
  const UniqueHandle<CudaFunctions, cuda_free_functions> driver(functions);
  CUcontext popped = nullptr;
  // Popping straight after the push leaves the calling thread's context stack as it was.
  return driver->cuInit(0) == CUDA_SUCCESS && driver->cuCtxPushCurrent(context) == CUDA_SUCCESS &&
         driver->cuCtxPopCurrent(&popped) == CUDA_SUCCESS;
}

// FFmpeg destroys only the contexts that it created itself.
int AdoptContext(CUcontext context, BufferRef& device) {
  BufferRef adopted(av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_CUDA));
  if (!adopted) return AVERROR(ENOMEM);
  auto* hardware = reinterpret_cast<AVHWDeviceContext*>(adopted->data);
  av_log(hardware, AV_LOG_INFO, "Use external CUDA context: %p\n", static_cast<void*>(context));
  static_cast<AVCUDADeviceContext*>(hardware->hwctx)->cuda_ctx = context;
  const int ret = av_hwdevice_ctx_init(adopted.get());
  if (ret >= 0) device = std::move(adopted);
  return ret;
}

}  // namespace

int CreateCudaDevice(const char* device_name, const Dictionary& options, BufferRef& device) {
  if (const CUcontext context = ContextToAdopt(options)) {
    if (CanMakeCurrent(context)) return AdoptContext(context, device);
    av_log(nullptr, AV_LOG_ERROR, "Error use external CUDA context, won't use it\n");
  }
  AVBufferRef* created = nullptr;
  const int ret =
      av_hwdevice_ctx_create(&created, AV_HWDEVICE_TYPE_CUDA, device_name, options.get(), 0);
  // On failure `created` is null and empties `device`, whereas a failed adoption leaves `device`
  // untouched.
  device.reset(created);
  return ret;
}

}  // namespace tvq
