// The CUDA driver and runtime, opened by name at run time so that the library runs without them.
// When the driver or one of its entry points is missing, every operation answers as if there were
// no CUDA: nothing fails harder than that.
//
// Threads: the tables are loaded once per process under a once-flag and read without locks after.
// Context push and pop act on the calling thread's context stack; pair them in one call.
#pragma once

#include <functional>
#include <memory>
#include <string>

// Declares the driver's types without the toolkit.
#include <ffnvcodec/dynlink_cuda.h>

struct AVFrame;

namespace qelrender {

using tcuCtxGetCurrent = CUresult CUDAAPI(CUcontext* pctx);
using tcuCtxSetCurrent = CUresult CUDAAPI(CUcontext ctx);

// Entry points of the driver, in table order, then the library handle.
struct CudaDriverFunctions {
  tcuInit* cuInit;
  tcuDeviceGetCount* cuDeviceGetCount;
  tcuDeviceGet* cuDeviceGet;
  tcuDeviceGetName* cuDeviceGetName;
  tcuDeviceComputeCapability* cuDeviceComputeCapability;
  tcuCtxCreate_v2* cuCtxCreate;
  tcuCtxSetLimit* cuCtxSetLimit;
  tcuCtxPushCurrent_v2* cuCtxPushCurrent;
  tcuCtxPopCurrent_v2* cuCtxPopCurrent;
  tcuCtxGetCurrent* cuCtxGetCurrent;
  tcuCtxSetCurrent* cuCtxSetCurrent;
  tcuCtxDestroy_v2* cuCtxDestroy;
  tcuCtxGetDevice* cuCtxGetDevice;
  tcuMemAlloc_v2* cuMemAlloc;
  tcuMemFree_v2* cuMemFree;
  tcuMemcpy2D_v2* cuMemcpy2D;
  tcuGetErrorName* cuGetErrorName;
  tcuGetErrorString* cuGetErrorString;
  void* library;
};

// Entry points of the runtime's graphics interop and texture calls, then the library handle.
// Nothing here calls through them yet.
struct CudaRuntimeFunctions {
  void* cudaGraphicsUnregisterResource;
  void* cudaGraphicsGLRegisterImage;
  void* cudaGraphicsMapResources;
  void* cudaGraphicsSubResourceGetMappedArray;
  void* cudaGraphicsResourceGetMappedPointer;
  void* cudaMalloc;
  void* cudaMemcpy2DToArray;
  void* cudaMemcpy2DFromArray;
  void* cudaGraphicsUnmapResources;
  void* cudaCreateTextureObject;
  void* cudaDestroyTextureObject;
  void* cudaGetDeviceProperties;
  void* cudaMemGetInfo;
  void* library;
};

inline constexpr const char* kCudaDriverLibrary = "libcuda.so.1";
inline constexpr const char* kCudaRuntimeLibrary = "libcudart.so";

// Each replaces a table already in `*table` and returns 0, or -1 with `*table` null after writing
// "Cannot load <name>" to standard error for the library or the first missing entry point. A null
// `table` loads nothing: -1, and the frees do nothing.
int LoadCudaDriverFunctions(CudaDriverFunctions** table, const char* library = kCudaDriverLibrary);
int LoadCudaRuntimeFunctions(CudaRuntimeFunctions** table,
                             const char* library = kCudaRuntimeLibrary);
void FreeCudaDriverFunctions(CudaDriverFunctions** table);
void FreeCudaRuntimeFunctions(CudaRuntimeFunctions** table);

class CudaUtil {
 public:
  // The libraries that the first load opens; later calls change nothing.
  static void SetLibraryNames(std::string driver, std::string runtime);
  // Replaces the machine's adapter list in `SureInitCuda`'s question for an NVIDIA adapter; an
  // empty function gives the question back to the machine. Set it before the first call.
  static void SetNvidiaProbe(std::function<bool()> hasNvidiaGpu);

  static void EnsureLoaded();
  // Both tables loaded.
  static bool IsLoaded();
  // The driver's answer: false without a driver or when the push failed. Pop only after true.
  [[nodiscard]] static bool PushContext(CUcontext context);
  static void PopContext();
  static CUcontext GetCurrentContext();
  // The context behind a decoded CUDA frame; null for any other frame.
  static CUcontext GetFrameCudaContext(const AVFrame* frame);
  // Initialises the driver on device 0, once per process.
  static void SureInitCuda();
  // A new context on device 0, not left current; the caller owns it. Null on failure.
  static CUcontext CreateCudaContext();

  // The process-wide tables, null when not loaded.
  static const CudaDriverFunctions* DriverFunctions();
  static const CudaRuntimeFunctions* RuntimeFunctions();
};

// Pushes a context for its lifetime and pops it only if the push succeeded. A null context is
// not pushed.
class CudaContextScope {
 public:
  explicit CudaContextScope(CUcontext context)
      : pushed_(context != nullptr && CudaUtil::PushContext(context)) {}
  ~CudaContextScope() {
    if (pushed_) CudaUtil::PopContext();
  }
  CudaContextScope(const CudaContextScope&) = delete;
  CudaContextScope& operator=(const CudaContextScope&) = delete;

  bool pushed() const { return pushed_; }

 private:
  bool pushed_;
};

}  // namespace qelrender
