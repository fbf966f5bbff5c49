// Runs a kernel's grid on the CPU's cores.
#pragma once

#include <functional>

#include "platform/cuda/host/types.h"

// Where a kernel's thread is. The TLS model makes each read a plain load.
[[gnu::tls_model("initial-exec")]] inline thread_local constinit uint3 threadIdx{}, blockIdx{};
[[gnu::tls_model("initial-exec")]] inline thread_local constinit dim3 blockDim, gridDim;

namespace hostcuda {

// The threads along x of some neighbouring blocks: in an image kernel, a run of one row's pixels.
struct ThreadRow {
  unsigned first_block, end_block;
};

// Calls `run` for every row of threads, in parallel, with all of the above set but the x indices.
// A configuration that a device would refuse runs nothing and becomes the thread's last error.
void RunGrid(dim3 grid, dim3 block, const std::function<void(const ThreadRow&)>& run);

// The arguments are copies, so that the compiler knows that the kernel's writes leave them alone.
template <auto kernel, typename... Arguments>
[[gnu::flatten]] void RunThreadRow(const ThreadRow row, const Arguments... arguments) {
  const unsigned threads = blockDim.x;
  for (unsigned block = row.first_block; block < row.end_block; ++block) {
    for (unsigned thread = 0; thread < threads; ++thread) {
      blockIdx.x = block;
      threadIdx.x = thread;
      kernel(arguments...);
    }
  }
}

}  // namespace hostcuda
