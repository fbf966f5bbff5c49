/*
 * Remembers one choice of device for the whole process, while CUDA itself keeps the current device
 * per thread. setDevice() binds the calling thread and publishes the index; other threads then
 * call useSelectedDevice() to bind themselves to it. The atomic index is the only state they
 * share, and -1 in it means no choice.
 */
#include "gpu/cuda/cuda_device.h"

#include <atomic>
#include <cstdio>

#include "base/log.h"
#include "gpu/cuda/cud_device.h"
#include "platform/cuda/runtime.h"

namespace tvq {
namespace {

constexpr int kNoDevice = -1;
std::atomic<int> selected_device = kNoDevice;

}  // namespace

std::vector<int> CudaDevice::getValidDevices() {
  std::vector<int> valid;
  for (int index = 0, count = hqc::cud::CudDevice::DeviceCount(); index < count; ++index) {
    cudaDeviceProp properties;
    if (cudaGetDeviceProperties(&properties, index) != cudaSuccess || properties.major < 1) {
      continue;
    }
    int max_grid_size = 0;
    cudaDeviceGetAttribute(&max_grid_size, cudaDevAttrMaxGridDimX, index);
    LOG(I) << "\n CUDA Device Info:"
           << "\n Name:              " << properties.name
           << "\n TotalGlobalMem:    " << (properties.totalGlobalMem >> 20) << "M"
           << "\n SharedMemPerBlock: " << (properties.sharedMemPerBlock >> 10) << "K"
           << "\n MaxGridSize:       " << max_grid_size;
    // Indices are the runtime's own, so if the second of three devices can't be read the list
    // holds 0 and 2.
    valid.push_back(index);
  }
  return valid;
}

bool CudaDevice::setDevice(int index) {
  const bool selected = cudaSetDevice(index) == cudaSuccess;
  // A failure also drops the earlier choice, so other threads can't bind to it any more.
  selected_device = selected ? index : kNoDevice;
  return selected;
}

bool CudaDevice::useSelectedDevice() {
  // Works on a copy: if this thread reads 1 and fails while another stores 0, the exchange below
  // finds 0 instead of 1 and leaves it.
  int index = selected_device;
  if (index < 0) return false;
  if (cudaSetDevice(index) == cudaSuccess) return true;
  // A choice that another thread has made meanwhile stands.
  selected_device.compare_exchange_strong(index, kNoDevice);
  return false;
}

float CudaDevice::printDeviceInfo() {
  // Describes the published choice without binding it to this thread; without a choice nothing is
  // printed.
  const int index = selected_device;
  cudaDeviceProp properties;
  if (index < 0 || cudaGetDeviceProperties(&properties, index) != cudaSuccess) return 0;

  int driver = 0, runtime = 0;
  cudaDriverGetVersion(&driver);
  cudaRuntimeGetVersion(&runtime);
  std::printf("\nDevice %d: \"%s\"\n", index, properties.name);
  std::printf("  CUDA Driver Version / Runtime Version          %d.%d / %d.%d\n", driver / 1000,
              driver % 100 / 10, runtime / 1000, runtime % 100 / 10);
  std::printf("  CUDA Capability Major/Minor version number:    %d.%d\n", properties.major,
              properties.minor);
  return hqc::cud::CapabilityOf(properties);
}

}  // namespace tvq
