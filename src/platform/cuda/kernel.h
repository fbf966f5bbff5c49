// What a .cu file includes. Kernels are ordinary CUDA C++ and are started with LaunchKernel();
// nvcc compiles them for a device, or the C++ compiler for the host runtime.
//
// On the host the threads of a grid run in any order, each to its end: kernels cannot use shared
// memory, block synchronisation, atomics or warp operations.
#pragma once

#include "platform/cuda/runtime.h"

#ifndef TELVANOR_CUDA_DEVICE
#include "platform/cuda/host/grid.h"
#include "platform/cuda/host/sampling.h"
#endif

// Runs `kernel(arguments...)` once per thread. Learn the outcome from cudaGetLastError().
// The kernel is a template argument so that the host's loop can inline it.
template <auto kernel, typename... Arguments>
void LaunchKernel(dim3 grid, dim3 block, [[maybe_unused]] cudaStream_t stream,
                  Arguments... arguments) {
#ifdef TELVANOR_CUDA_DEVICE
  kernel<<<grid, block, 0, stream>>>(arguments...);
#else
  hostcuda::RunGrid(grid, block, [&](const hostcuda::ThreadRow& row) {
    hostcuda::RunThreadRow<kernel>(row, arguments...);
  });
#endif
}
