/*
 * Picks the CUDA device on which the calling thread works and logs what the devices can do.
 * ChooseDevice() is the main path: its first call logs the devices and finds the best one by
 * CapabilityOf(), later calls reuse that result, and the runtime is asked to switch only if the
 * target is not current already. The best device is the only state kept here; the current device
 * lives in the runtime, separately for each thread.
 */
#include "gpu/cuda/cud_device.h"

#include "base/log.h"
#include "base/vision_enums.h"
#include "gpu/cuda/cuda_error.h"
#include "platform/cuda/runtime.h"

namespace hqc::cud {
namespace {

Status ReadProperties(int device, cudaDeviceProp& properties) {
  return CudaStatus(cudaGetDeviceProperties(&properties, device), "cudaGetDeviceProperties fail");
}

// The first of the devices with the highest capability; 0 if there is none.
int FindBestDevice() {
  int best = 0;
  float best_capability = 0;
  // A count of -1 or 0 skips the loop and leaves 0 as the answer; ChooseDevice() checks the count
  // itself before it switches.
  for (int device = 0, count = CudDevice::DeviceCount(); device < count; ++device) {
    cudaDeviceProp properties;
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) continue;
    // Strictly greater keeps the first of equals: capabilities 7.5, 8.6 and 8.6 choose device 1.
    if (const float capability = CapabilityOf(properties); capability > best_capability) {
      best = device;
      best_capability = capability;
    }
  }
  return best;
}

void ShowDevice(int device, const cudaDeviceProp& properties) {
  const auto attribute = [device](cudaDeviceAttr which) {
    // The preset 0 is what gets logged if the runtime can't answer, so one failed attribute
    // doesn't stop the report.
    int value = 0;
    cudaDeviceGetAttribute(&value, which, device);
    return value;
  };
  LOG(I) << "device:" << device << " name:" << properties.name
         << " ComputeCapability:" << properties.major << "." << properties.minor;
  LOG(I) << "warpSize:" << attribute(cudaDevAttrWarpSize)
         << " clockRate:" << attribute(cudaDevAttrClockRate)
         << " concurrentKernels:" << properties.concurrentKernels
         << "  computeMode:" << attribute(cudaDevAttrComputeMode)
         << " asyncEngineCount:" << properties.asyncEngineCount
         << " overlap:" << attribute(cudaDevAttrGpuOverlap);
  // The shifts turn bytes into binary megabytes and kilobytes, rounded down: 8,589,934,592 bytes
  // print as 8192M.
  LOG(I) << "totalGlobalMem:" << (properties.totalGlobalMem >> 20) << "M"
         << " totalConstMem:" << (properties.totalConstMem >> 10) << "K"
         << " sharedMemPerBlock:" << (properties.sharedMemPerBlock >> 10) << "K"
         << " L2CacheSize:" << properties.l2CacheSize / 1024 << "K";
  LOG(I) << "globalL1CacheSupported:" << properties.globalL1CacheSupported
         << " localL1CacheSupported:" << properties.localL1CacheSupported
         << " canMapHostMemory:" << properties.canMapHostMemory
         << " supportManagedMemory:" << attribute(cudaDevAttrManagedMemory)
         << " managedMemAccessFromHost:" << attribute(cudaDevAttrDirectManagedMemAccessFromHost)
         << " memoryClockRate:" << attribute(cudaDevAttrMemoryClockRate);
  LOG(I) << "maxGridSize:" << attribute(cudaDevAttrMaxGridDimX) << " "
         << attribute(cudaDevAttrMaxGridDimY) << " " << attribute(cudaDevAttrMaxGridDimZ)
         << " maxBlockSie:" << attribute(cudaDevAttrMaxBlockDimX) << " "
         << attribute(cudaDevAttrMaxBlockDimY) << " " << attribute(cudaDevAttrMaxBlockDimZ)
         << " maxThreadsPerBlock:" << properties.maxThreadsPerBlock;
  LOG(I) << "MaxTexture2DWidth:" << attribute(cudaDevAttrMaxTexture2DWidth)
         << " MaxTexture2DHeight:" << attribute(cudaDevAttrMaxTexture2DHeight)
         << " MaxSurface2DWidth:" << attribute(cudaDevAttrMaxSurface2DWidth)
         << " MaxSurface2DHeight:" << attribute(cudaDevAttrMaxSurface2DHeight);
}

}  // namespace

float CapabilityOf(const cudaDeviceProp& properties) {
  return static_cast<float>(properties.major) + static_cast<float>(properties.minor) / 10;
}

Status CudDevice::ChooseDevice(int device) {
  // Initialised once per process, even if the first call names a device; threads that arrive
  // meanwhile wait for it. The best device is not looked for again afterwards.
  static const int best_device = [] {
    ShowDeviceInfo();
    return FindBestDevice();
  }();
  const int target = device >= 0 ? device : best_device;
  // A thread that has chosen nothing has device 0 by default, so asking for 0 there ends here
  // without a switch. CurrentDevice() gives -1 on failure, which matches no target, and the checks
  // below then run.
  if (CurrentDevice() == target) return {};

  const int count = DeviceCount();
  if (count < 1) {
    LOG(E) << "hqc: cuda device count:" << count;
    return Status(kCudaError, "no cuda device");
  }
  // Tests the argument and not the target, because the best device comes from the same enumeration
  // or is 0, which exists once the count is at least 1. With two devices, 2 is refused.
  if (device >= count) {
    LOG(E) << "hqc: device count:" << count << " < choose dev:" << device;
    return Status(kCudaError, "choose not exist device");
  }

  cudaDeviceProp properties;
  Status status = CudaStatus(cudaSetDevice(target), "cudaSetDevice fail");
  if (status.ok()) status = ReadProperties(target, properties);
  if (!status.ok()) return status;

  // Preset for the log, as a failed query of the cache preference doesn't count as a failed
  // choice.
  cudaFuncCache preference = cudaFuncCachePreferNone;
  cudaDeviceGetCacheConfig(&preference);
  LOG(I) << "choose device:" << target << " compute capability:" << CapabilityOf(properties)
         << " cache config:" << CudaCacheConfigName(preference);
  return {};
}

int CudDevice::CurrentDevice() {
  int device = -1;
  return cudaGetDevice(&device) == cudaSuccess ? device : -1;
}

int CudDevice::DeviceCount() {
  // The result code is dropped: callers loop up to the count or compare it with 1, so -1 and 0
  // both mean that there is no device to use.
  int count = -1;
  cudaGetDeviceCount(&count);
  return count;
}

float CudDevice::ComputeCapability() {
  const int device = CurrentDevice();
  if (device < 0) {
    LOG(E) << "hqc: cudaGetDevice error";
    return 0;
  }
  cudaDeviceProp properties;
  return ReadProperties(device, properties).ok() ? CapabilityOf(properties) : 0;
}

void CudDevice::ResetDevice() { CudaStatus(cudaDeviceReset(), "cudaDeviceReset fail"); }

void CudDevice::ShowDeviceInfo() {
  int runtime = 0, driver = 0;
  if (!CudaStatus(cudaRuntimeGetVersion(&runtime), "cudaRuntimeGetVersion fail").ok()) return;
  if (!CudaStatus(cudaDriverGetVersion(&driver), "cudaDriverGetVersion fail").ok()) return;
  // The runtime packs a version as 1000 times the major plus 10 times the minor, so 11080 prints
  // as 11.8.
  LOG(I) << "driver version:" << driver / 1000 << "." << driver % 1000 / 10
         << " runtime version:" << runtime / 1000 << "." << runtime % 1000 / 10;

  size_t stack = 0, heap = 0;
  cudaDeviceGetLimit(&stack, cudaLimitStackSize);
  cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize);
  int count = 0;
  if (!CudaStatus(cudaGetDeviceCount(&count), "cudaGetDeviceCount fail").ok()) return;
  LOG(I) << "cuda device count:" << count << " stack size:" << (stack >> 10)
         << "K heap size:" << (heap >> 10) << "K";

  for (int device = 0; device < count; ++device) {
    cudaDeviceProp properties;
    // The first device that can't be read ends the listing, whereas FindBestDevice() passes over
    // it.
    if (!ReadProperties(device, properties).ok()) return;
    ShowDevice(device, properties);
  }
}

}  // namespace hqc::cud
