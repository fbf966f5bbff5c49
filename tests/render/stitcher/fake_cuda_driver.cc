// A stand-in CUDA driver for the loader's tests: a per-thread context stack and call counters.
// Built with FAKE_CUDA_OMIT_CONTEXT_QUERIES it lacks cuCtxGetDevice and cuCtxDestroy_v2.
#include <cstring>
#include <vector>

extern "C" {

using CUresult = int;
using CUcontext = void*;
using CUdevice = int;

constexpr CUresult kSuccess = 0;
// Answered for a refused push and for a pop from an empty stack.
constexpr CUresult kInvalidContext = 201;

// A context that the fake refuses to push.
void* const kRefusedContext = reinterpret_cast<void*>(0xBAD);

namespace {
// The last element is the current context. Being per thread, it does not show one thread what
// another has pushed.
thread_local std::vector<CUcontext> stack;
// The counters are not reset anywhere, so tests rely on a fresh process for their totals.
int initCalls = 0;
int pushCalls = 0;
int popCalls = 0;
int createdContexts = 0;
}  // namespace

// Makes the named entry point answer `code` from now on; 0 restores success.
struct Failure {
  // Kept as a pointer and compared by text, so the string has to stay alive.
  const char* name;
  CUresult code;
};
namespace {
std::vector<Failure> failures;
// A name that was not registered answers kSuccess. Just cuInit, cuDeviceGet and cuCtxCreate_v2 ask
// here, so registering another name has no effect.
CUresult FailureOf(const char* name) {
  for (const Failure& failure : failures) {
    if (std::strcmp(failure.name, name) == 0) return failure.code;
  }
  return kSuccess;
}
}  // namespace
__attribute__((visibility("default"))) void FakeCudaFail(const char* name, CUresult code) {
  failures.push_back({name, code});
}

__attribute__((visibility("default"))) int FakeCudaInitCalls() { return initCalls; }
__attribute__((visibility("default"))) int FakeCudaPushCalls() { return pushCalls; }
__attribute__((visibility("default"))) int FakeCudaPopCalls() { return popCalls; }
// Gives the depth for the calling thread, so ask from the thread that pushed.
__attribute__((visibility("default"))) int FakeCudaStackDepth() {
  return static_cast<int>(stack.size());
}

// Default visibility and the surrounding extern "C" let dlsym find each function under its plain
// name.
#define FAKE_ENTRY(name, ...) __attribute__((visibility("default"))) CUresult name(__VA_ARGS__)

FAKE_ENTRY(cuInit, unsigned int) {
  // Counted before the failure is looked up, so failed calls count too.
  ++initCalls;
  return FailureOf("cuInit");
}
FAKE_ENTRY(cuDeviceGetCount, int* count) {
  *count = 1;
  return kSuccess;
}
FAKE_ENTRY(cuDeviceGet, CUdevice* device, int ordinal) {
  *device = ordinal;
  if (const CUresult failure = FailureOf("cuDeviceGet"); failure != kSuccess) return failure;
  // Matches the count of one device: ordinal 0 exists, others answer 101.
  return ordinal == 0 ? kSuccess : 101;
}
FAKE_ENTRY(cuDeviceGetName, char* name, int length, CUdevice) {
  if (length > 0) name[0] = '\0';
  return kSuccess;
}
FAKE_ENTRY(cuDeviceComputeCapability, int* major, int* minor, CUdevice) {
  *major = 7;
  *minor = 5;
  return kSuccess;
}
FAKE_ENTRY(cuCtxCreate_v2, CUcontext* context, unsigned int, CUdevice) {
  // Fails before touching the stack or the output.
  if (const CUresult failure = FailureOf("cuCtxCreate_v2"); failure != kSuccess) return failure;
  *context = reinterpret_cast<CUcontext>(0x1000 + ++createdContexts);
  // A new context becomes current, as with the real driver, so the caller has to pop it.
  stack.push_back(*context);
  return kSuccess;
}
FAKE_ENTRY(cuCtxSetLimit, int, unsigned long) { return kSuccess; }
FAKE_ENTRY(cuCtxPushCurrent_v2, CUcontext context) {
  // Counts attempts, including the one refused below.
  ++pushCalls;
  if (context == kRefusedContext) return kInvalidContext;
  stack.push_back(context);
  return kSuccess;
}
FAKE_ENTRY(cuCtxPopCurrent_v2, CUcontext* context) {
  // Counted even when the stack is empty, which makes an unmatched pop visible to the tests.
  ++popCalls;
  if (stack.empty()) return kInvalidContext;
  if (context != nullptr) *context = stack.back();
  stack.pop_back();
  return kSuccess;
}
// An empty stack gives null and success, not an error.
FAKE_ENTRY(cuCtxGetCurrent, CUcontext* context) {
  *context = stack.empty() ? nullptr : stack.back();
  return kSuccess;
}
// Leaves the stack alone, so just create, push and pop change the current context.
FAKE_ENTRY(cuCtxSetCurrent, CUcontext) { return kSuccess; }
#ifndef FAKE_CUDA_OMIT_CONTEXT_QUERIES
FAKE_ENTRY(cuCtxDestroy_v2, CUcontext) { return kSuccess; }
FAKE_ENTRY(cuCtxGetDevice, CUdevice* device) {
  *device = 0;
  return kSuccess;
}
#endif
// Fails on each call, so no device memory can be had from this driver.
FAKE_ENTRY(cuMemAlloc_v2, void**, unsigned long) { return 2; }
FAKE_ENTRY(cuMemFree_v2, void*) { return kSuccess; }
FAKE_ENTRY(cuMemcpy2D_v2, const void*) { return kSuccess; }
FAKE_ENTRY(cuGetErrorName, CUresult, const char** text) {
  *text = "CUDA_ERROR";
  return kSuccess;
}
FAKE_ENTRY(cuGetErrorString, CUresult, const char** text) {
  *text = "error";
  return kSuccess;
}

// The runtime's names, so that one library serves as both.
#define FAKE_RUNTIME(name) \
  __attribute__((visibility("default"))) int name() { return 0; }
// The loader needs these names to exist; the functions answer 0 and write no output.
FAKE_RUNTIME(cudaGraphicsUnregisterResource)
FAKE_RUNTIME(cudaGraphicsGLRegisterImage)
FAKE_RUNTIME(cudaGraphicsMapResources)
FAKE_RUNTIME(cudaGraphicsSubResourceGetMappedArray)
FAKE_RUNTIME(cudaGraphicsResourceGetMappedPointer)
FAKE_RUNTIME(cudaMalloc)
FAKE_RUNTIME(cudaMemcpy2DToArray)
FAKE_RUNTIME(cudaMemcpy2DFromArray)
FAKE_RUNTIME(cudaGraphicsUnmapResources)
FAKE_RUNTIME(cudaCreateTextureObject)
FAKE_RUNTIME(cudaDestroyTextureObject)
FAKE_RUNTIME(cudaGetDeviceProperties)
FAKE_RUNTIME(cudaMemGetInfo)

}  // extern "C"
