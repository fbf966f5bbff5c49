#include "render/stitcher/cuda_util.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_cuda.h>
#include <libavutil/pixfmt.h>
}

#include "base/log.h"
#include "media/toolbox/hwaccel/device_info_manager.h"

namespace qelrender {
namespace {

// The driver's flag for blocking synchronisation.
constexpr unsigned int kCtxSchedBlockingSync = 4;

struct Entry {
  const char* name;
  size_t slot;  // index into the table read as an array of pointers
};

// Lookup order: "cuCtxGetDevice" goes before "cuCtxDestroy_v2", which decides the name that a
// failure reports.
constexpr Entry kDriverEntries[] = {
    {"cuInit", 0},
    {"cuDeviceGetCount", 1},
    {"cuDeviceGet", 2},
    {"cuDeviceGetName", 3},
    {"cuDeviceComputeCapability", 4},
    {"cuCtxCreate_v2", 5},
    {"cuCtxSetLimit", 6},
    {"cuCtxPushCurrent_v2", 7},
    {"cuCtxPopCurrent_v2", 8},
    {"cuCtxGetCurrent", 9},
    {"cuCtxSetCurrent", 10},
    {"cuCtxGetDevice", 12},
    {"cuCtxDestroy_v2", 11},
    {"cuMemAlloc_v2", 13},
    {"cuMemFree_v2", 14},
    {"cuMemcpy2D_v2", 15},
    {"cuGetErrorName", 16},
    {"cuGetErrorString", 17},
};
constexpr Entry kRuntimeEntries[] = {
    {"cudaGraphicsUnregisterResource", 0},
    {"cudaGraphicsGLRegisterImage", 1},
    {"cudaGraphicsMapResources", 2},
    {"cudaGraphicsSubResourceGetMappedArray", 3},
    {"cudaGraphicsResourceGetMappedPointer", 4},
    {"cudaMalloc", 5},
    {"cudaMemcpy2DToArray", 6},
    {"cudaMemcpy2DFromArray", 7},
    {"cudaGraphicsUnmapResources", 8},
    {"cudaCreateTextureObject", 9},
    {"cudaDestroyTextureObject", 10},
    {"cudaGetDeviceProperties", 11},
    {"cudaMemGetInfo", 12},
};

static_assert(sizeof(CudaDriverFunctions) == 19 * sizeof(void*));
static_assert(sizeof(CudaRuntimeFunctions) == 14 * sizeof(void*));

template <typename Table>
void FreeTable(Table** table) {
  if (table == nullptr || *table == nullptr) return;
  if ((*table)->library != nullptr) dlclose((*table)->library);
  std::free(*table);
  *table = nullptr;
}

template <typename Table, size_t N>
int LoadTable(Table** table, const char* library, const Entry (&entries)[N]) {
  if (table == nullptr) return -1;
  FreeTable(table);
  *table = static_cast<Table*>(std::calloc(1, sizeof(Table)));
  if (*table == nullptr) return -1;
  (*table)->library = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if ((*table)->library == nullptr) {
    std::fprintf(stderr, "Cannot load %s\n", library);
    FreeTable(table);
    return -1;
  }
  void** slots = reinterpret_cast<void**>(*table);
  for (const Entry& entry : entries) {
    slots[entry.slot] = dlsym((*table)->library, entry.name);
    if (slots[entry.slot] == nullptr) {
      std::fprintf(stderr, "Cannot load %s\n", entry.name);
      FreeTable(table);
      return -1;
    }
  }
  return 0;
}

bool MachineHasNvidiaGpu() { return tvq::DeviceInfoManager::GetInstance().HasNvidiaGpu(); }

struct Loaded {
  std::string driverName = kCudaDriverLibrary;
  std::string runtimeName = kCudaRuntimeLibrary;
  std::once_flag loadOnce;
  std::once_flag initOnce;
  std::function<bool()> hasNvidiaGpu = MachineHasNvidiaGpu;
  CudaDriverFunctions* driver = nullptr;
  CudaRuntimeFunctions* runtime = nullptr;
};

Loaded& State() {
  static Loaded* state = new Loaded();  // lives for the process, like the tables
  return *state;
}

const CudaDriverFunctions* Driver() {
  CudaUtil::EnsureLoaded();
  return State().driver;
}

}  // namespace

int LoadCudaDriverFunctions(CudaDriverFunctions** table, const char* library) {
  return LoadTable(table, library, kDriverEntries);
}

int LoadCudaRuntimeFunctions(CudaRuntimeFunctions** table, const char* library) {
  return LoadTable(table, library, kRuntimeEntries);
}

void FreeCudaDriverFunctions(CudaDriverFunctions** table) { FreeTable(table); }
void FreeCudaRuntimeFunctions(CudaRuntimeFunctions** table) { FreeTable(table); }

void CudaUtil::SetLibraryNames(std::string driver, std::string runtime) {
  Loaded& state = State();
  // Taking the once-flag here keeps the names from changing under a load in progress.
  std::call_once(state.loadOnce, [&] {
    state.driverName = std::move(driver);
    state.runtimeName = std::move(runtime);
    LoadCudaDriverFunctions(&state.driver, state.driverName.c_str());
    LoadCudaRuntimeFunctions(&state.runtime, state.runtimeName.c_str());
  });
}

void CudaUtil::SetNvidiaProbe(std::function<bool()> hasNvidiaGpu) {
  State().hasNvidiaGpu = hasNvidiaGpu ? std::move(hasNvidiaGpu) : MachineHasNvidiaGpu;
}

void CudaUtil::EnsureLoaded() {
  Loaded& state = State();
  std::call_once(state.loadOnce, [&] {
    LoadCudaDriverFunctions(&state.driver, state.driverName.c_str());
    LoadCudaRuntimeFunctions(&state.runtime, state.runtimeName.c_str());
  });
}

bool CudaUtil::IsLoaded() {
  EnsureLoaded();
  return State().driver != nullptr && State().runtime != nullptr;
}

const CudaDriverFunctions* CudaUtil::DriverFunctions() { return Driver(); }

const CudaRuntimeFunctions* CudaUtil::RuntimeFunctions() {
  EnsureLoaded();
  return State().runtime;
}

bool CudaUtil::PushContext(CUcontext context) {
  const CudaDriverFunctions* driver = Driver();
  if (driver == nullptr) return false;
  return driver->cuCtxPushCurrent(context) == CUDA_SUCCESS;
}

void CudaUtil::PopContext() {
  const CudaDriverFunctions* driver = Driver();
  if (driver == nullptr) return;
  CUcontext popped = nullptr;
  driver->cuCtxPopCurrent(&popped);
}

CUcontext CudaUtil::GetCurrentContext() {
  const CudaDriverFunctions* driver = Driver();
  if (driver == nullptr) return nullptr;
  CUcontext current = nullptr;
  driver->cuCtxGetCurrent(&current);
  return current;
}

CUcontext CudaUtil::GetFrameCudaContext(const AVFrame* frame) {
  if (frame == nullptr || frame->format != AV_PIX_FMT_CUDA || frame->hw_frames_ctx == nullptr) {
    return nullptr;
  }
  const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
  if (frames->device_ctx == nullptr || frames->device_ctx->hwctx == nullptr) return nullptr;
  return static_cast<const AVCUDADeviceContext*>(frames->device_ctx->hwctx)->cuda_ctx;
}

void CudaUtil::SureInitCuda() {
  if (!State().hasNvidiaGpu()) {
    LOG(I) << "current has no nvidia graphic cards, skip cuda init";
    return;
  }
  const CudaDriverFunctions* driver = Driver();
  if (driver == nullptr) return;
  std::call_once(State().initOnce, [driver] {
    CUresult result = driver->cuInit(0);
    if (result != CUDA_SUCCESS) {
      LOG(E) << "cuInit error: 0x" << std::hex << static_cast<int>(result);
      return;
    }
    CUdevice device = 0;
    result = driver->cuDeviceGet(&device, 0);
    if (result != CUDA_SUCCESS) {
      LOG(E) << "cuDeviceGet error: 0x" << std::hex << static_cast<int>(result);
    }
  });
}

CUcontext CudaUtil::CreateCudaContext() {
  const CudaDriverFunctions* driver = Driver();
  if (driver == nullptr) return nullptr;
  CUdevice device = 0;
  CUresult result = driver->cuDeviceGet(&device, 0);
  if (result != CUDA_SUCCESS) {
    LOG(E) << "can't create cuda context, as device get met error: 0x" << std::hex
           << static_cast<int>(result);
    return nullptr;
  }
  CUcontext context = nullptr;
  result = driver->cuCtxCreate(&context, kCtxSchedBlockingSync, device);
  if (result != CUDA_SUCCESS) {
    LOG(E) << "create cuda context met error: 0x" << std::hex << static_cast<int>(result);
    return nullptr;
  }
  // The driver made the new context current; leave the caller's stack as it was.
  CUcontext popped = nullptr;
  driver->cuCtxPopCurrent(&popped);
  return context;
}

}  // namespace qelrender
