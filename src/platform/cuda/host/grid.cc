/*
 * Runs a kernel launch as a parallel loop over rows of threads. RunGrid checks the configuration,
 * then TBB splits the rows and the blocks along x into tasks. Each task sets the thread-local
 * sizes, and EnterRow derives the y and z indices before `run` covers the x range.
 */
#include "platform/cuda/host/grid.h"

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

#include "platform/cuda/host/state.h"

namespace hostcuda {
namespace {

// Rows shorter than this are not split between tasks.
constexpr unsigned kThreadsPerTask = 8192;

// Zero is refused too, because unsigned `0 - 1` wraps to the largest value.
bool IsWithin(dim3 size, dim3 limit) {
  return size.x - 1 < limit.x && size.y - 1 < limit.y && size.z - 1 < limit.z;
}

// Rows are numbered so that successive ones are neighbours in an image.
void EnterRow(uint64_t row) {
  // Peels off one mixed-radix digit per call, so the order of calls matters. With blockDim.y 8 and
  // gridDim.y 4, row 13 gives threadIdx.y 5 and blockIdx.y 1.
  const auto take = [&row](unsigned count) {
    const auto index = static_cast<unsigned>(row % count);
    row /= count;
    return index;
  };
  threadIdx.y = take(blockDim.y);
  blockIdx.y = take(gridDim.y);
  threadIdx.z = take(blockDim.z);
  blockIdx.z = take(gridDim.z);
}

}  // namespace

void RunGrid(dim3 grid, dim3 block, const std::function<void(const ThreadRow&)>& run) {
  Call("cudaLaunchKernel", [&] {
    const auto device = FindDevice(CurrentDeviceIndex());
    if (!device) return cudaErrorInvalidDevice;
    if (!IsWithin(grid, kMaxGridSize) || !IsWithin(block, kMaxBlockSize) ||
        static_cast<int>(block.x * block.y * block.z) > device->max_threads_per_block) {
      return cudaErrorInvalidConfiguration;
    }

    using Range = tbb::blocked_range2d<uint64_t, unsigned>;
    const uint64_t rows = uint64_t{grid.y} * grid.z * block.y * block.z;
    // The column grain counts blocks: for blocks 16 wide, 8192 / 16 = 512.
    tbb::parallel_for(Range(0, rows, 1, 0, grid.x, kThreadsPerTask / block.x),
                      [&](const Range& range) {
                        // These variables are thread-local, so each task sets them on whichever
                        // worker runs it.
                        gridDim = grid;
                        blockDim = block;
                        for (auto row = range.rows().begin(); row < range.rows().end(); ++row) {
                          EnterRow(row);
                          run({range.cols().begin(), range.cols().end()});
                        }
                      });
    return cudaSuccess;
  });
}

}  // namespace hostcuda
