// Switches the host runtime's devices on, for tests and for callers who want kernels on the CPU.
// Nothing in the libraries does: probes must never prefer emulated CUDA to the real CPU path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/cuda/host/types.h"

namespace hostcuda {

struct Device {
  std::string name = "Host emulation";
  int major = 7;
  int minor = 5;
  int max_threads_per_block = 1024;
  size_t memory = size_t{8} << 30;  // No single allocation may exceed it.
};

// Replaces the devices, forgets pending failures and makes device 0 current on this thread.
void SetDevices(std::vector<Device> devices);

// Makes the next call of the named function fail, on any thread. A launch is "cudaLaunchKernel".
void FailNextCall(std::string function, cudaError_t error);

// Allocations, arrays, textures and surfaces that have not been freed.
size_t LiveResourceCount();

}  // namespace hostcuda
