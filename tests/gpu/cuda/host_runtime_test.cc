// The host runtime's own promises, which a device build takes from the toolkit.
#include <functional>
#include <vector>

#include "cuda_test.h"
#include "platform/cuda/kernel.h"

namespace hqc {
namespace {

using HostRuntime = CudaTest;

// A null pointer where a call writes its result, or reads what it is to make, fails the call and
// becomes the last error, as on a device.
TEST_F(HostRuntime, NullPointersAreInvalidValues) {
  // One unsigned channel of 8 bits, so a texel is one byte.
  const cudaChannelFormatDesc format =
      cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaArray_t array = nullptr;
  // The array is made fit for surfaces as well as textures, so that in the calls below only the
  // null pointer can be the reason for a refusal.
  ASSERT_EQ(cudaMallocArray(&array, &format, 4, 4, cudaArraySurfaceLoadStore), cudaSuccess);
  // Zero initialisation already selects the array as the resource type, so only the handle has to
  // be set.
  cudaResourceDesc resource{};
  resource.res.array.array = array;
  cudaTextureDesc sampler{};
  void* memory = nullptr;
  cudaArray_t made = nullptr;
  cudaTextureObject_t texture = 0;
  cudaSurfaceObject_t surface = 0;
  size_t pitch = 0;
  // Its address merely fills the argument for the kernel; the null result pointer has to be
  // refused.
  const int kernel = 0;
  // The table holds functions, not results, so that each call runs inside the loop and its last
  // error can be read before the next call replaces it.
  const std::vector<std::pair<const char*, std::function<cudaError_t()>>> calls = {
      {"cudaRuntimeGetVersion", [] { return cudaRuntimeGetVersion(nullptr); }},
      {"cudaGetDeviceCount", [] { return cudaGetDeviceCount(nullptr); }},
      {"cudaGetDevice", [] { return cudaGetDevice(nullptr); }},
      {"cudaGetDeviceProperties", [] { return cudaGetDeviceProperties(nullptr, 0); }},
      {"cudaDeviceGetAttribute",
       [] { return cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0); }},
      {"cudaDeviceGetLimit", [] { return cudaDeviceGetLimit(nullptr, cudaLimitStackSize); }},
      {"cudaFuncGetAttributes", [&] { return cudaFuncGetAttributes(nullptr, &kernel); }},
      {"cudaStreamCreate", [] { return cudaStreamCreate(nullptr); }},
      {"cudaMalloc", [] { return cudaMalloc(nullptr, 64); }},
      {"cudaMallocPitch result", [&] { return cudaMallocPitch(nullptr, &pitch, 64, 4); }},
      {"cudaMallocPitch pitch", [&] { return cudaMallocPitch(&memory, nullptr, 64, 4); }},
      {"cudaHostAlloc", [] { return cudaHostAlloc(nullptr, 64, 0); }},
      {"cudaMallocArray result", [&] { return cudaMallocArray(nullptr, &format, 4, 4, 0); }},
      {"cudaMallocArray format", [&] { return cudaMallocArray(&made, nullptr, 4, 4, 0); }},
      {"cudaMalloc3DArray format",
       [&] {
         // With the layered flag the third extent counts layers, here 2. The extent is valid,
         // which leaves the missing format as the only fault.
         return cudaMalloc3DArray(&made, nullptr, {4, 4, 2}, cudaArrayLayered);
       }},
      {"cudaMemcpy3D", [] { return cudaMemcpy3D(nullptr); }},
      {"cudaCreateTextureObject result",
       [&] { return cudaCreateTextureObject(nullptr, &resource, &sampler, nullptr); }},
      {"cudaCreateTextureObject resource",
       [&] { return cudaCreateTextureObject(&texture, nullptr, &sampler, nullptr); }},
      {"cudaCreateTextureObject sampler",
       [&] { return cudaCreateTextureObject(&texture, &resource, nullptr, nullptr); }},
      {"cudaCreateSurfaceObject result",
       [&] { return cudaCreateSurfaceObject(nullptr, &resource); }},
      {"cudaCreateSurfaceObject resource",
       [&] { return cudaCreateSurfaceObject(&surface, nullptr); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), cudaErrorInvalidValue);
    // Reading the last error also resets it to success, so each call has to set it anew to pass.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  }
  // The calls that were given a valid place for their result, but lacked something else, must not
  // have written to it.
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(made, nullptr);
  // The one live resource is the array from the top of the case. A higher count would mean that a
  // refused call had allocated something and kept it.
  EXPECT_EQ(hostcuda::LiveResourceCount(), 1u);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// A copy into more layers than the array has is refused whole.
TEST_F(HostRuntime, ALayeredCopyPastTheLastLayerChangesNothing) {
  const cudaChannelFormatDesc format =
      cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&array, &format, {4, 2, 2}, cudaArrayLayered), cudaSuccess);
  // Both sources hold three layers of 4 x 2 bytes, so the two layers of the array are the only
  // limit that a copy can exceed.
  std::vector<uint8_t> zeros(4 * 2 * 3, 0), ones(4 * 2 * 3, 1);
  const auto copy_in = [&](std::vector<uint8_t>& from, size_t first_layer, size_t layers) {
    cudaMemcpy3DParms copy{};
    // The fields are the address, a pitch of 4 bytes, and a width and height of 4 and 2, so layers
    // follow each other every 8 bytes.
    copy.srcPtr = {from.data(), 4, 4, 2};
    copy.dstArray = array;
    // For a layered array the z position is the first layer to write.
    copy.dstPos = {0, 0, first_layer};
    copy.extent = {4, 2, layers};
    copy.kind = cudaMemcpyHostToDevice;
    return cudaMemcpy3D(&copy);
  };
  ASSERT_EQ(copy_in(zeros, 0, 2), cudaSuccess);
  EXPECT_EQ(copy_in(ones, 0, 3), cudaErrorInvalidValue);
  // Layer 1 exists but 1 + 2 = 3 is past the end, so the first layer and the count have to be
  // checked together.
  EXPECT_EQ(copy_in(ones, 1, 2), cudaErrorInvalidValue);
  // The 9s differ from both the zeros and the ones, so a read that copied nothing cannot pass for
  // unchanged contents.
  std::vector<uint8_t> back(4 * 2 * 2, 9);
  cudaMemcpy3DParms read{};
  read.srcArray = array;
  read.dstPtr = {back.data(), 4, 4, 2};
  read.extent = {4, 2, 2};
  read.kind = cudaMemcpyDeviceToHost;
  ASSERT_EQ(cudaMemcpy3D(&read), cudaSuccess);
  // A copy that wrote layer by layer until it met the end would have left ones here.
  EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0));
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// Device memory that holds fewer layers than the copy names is found before any layer is copied,
// in either direction.
TEST_F(HostRuntime, ALayeredCopyPastTheEndOfDeviceMemoryChangesNothing) {
  const cudaChannelFormatDesc format =
      cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&array, &format, {4, 2, 2}, cudaArrayLayered), cudaSuccess);
  void* one_layer = nullptr;
  // Room for 8 bytes, one layer, while the copies below name two layers, or 16 bytes.
  ASSERT_EQ(cudaMalloc(&one_layer, 4 * 2), cudaSuccess);
  const std::vector<uint8_t> zeros(4 * 2 * 2, 0), ones(4 * 2, 1);
  ASSERT_EQ(cudaMemcpy(one_layer, ones.data(), ones.size(), cudaMemcpyHostToDevice), cudaSuccess);
  // Each side of the copy is either an array or a pointer. A null source address selects the array
  // as the source, and a null to_array selects the plain destination address.
  const auto copy = [&](void* from, cudaArray_t to_array, void* to, cudaMemcpyKind kind) {
    cudaMemcpy3DParms parameters{};
    parameters.srcArray = from ? nullptr : array;
    parameters.srcPtr = {from, 4, 4, 2};
    parameters.dstArray = to_array;
    parameters.dstPtr = {to, 4, 4, 2};
    parameters.extent = {4, 2, 2};
    parameters.kind = kind;
    return cudaMemcpy3D(&parameters);
  };
  // The pitched pointer has no const form; the copy only reads the zeros.
  ASSERT_EQ(copy(const_cast<uint8_t*>(zeros.data()), array, nullptr, cudaMemcpyHostToDevice),
            cudaSuccess);

  // The first layer alone would fit, so checking layer by layer would have put ones into layer 0
  // before the failure.
  EXPECT_EQ(copy(one_layer, array, nullptr, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
  std::vector<uint8_t> back(zeros.size(), 9);
  ASSERT_EQ(copy(nullptr, nullptr, back.data(), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, zeros);

  // Now the array is the source and the short block the destination. Its ones must survive,
  // although the first layer of zeros would have fitted.
  EXPECT_EQ(copy(nullptr, nullptr, one_layer, cudaMemcpyDeviceToDevice), cudaErrorInvalidValue);
  std::vector<uint8_t> kept(ones.size(), 9);
  ASSERT_EQ(cudaMemcpy(kept.data(), one_layer, kept.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(kept, ones);
  // Takes the error that the two refusals left behind, so that it does not outlast the case.
  cudaGetLastError();
  EXPECT_EQ(cudaFree(one_layer), cudaSuccess);
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

// A direction that is none of the three is refused, as a device refuses it, and copies nothing.
TEST_F(HostRuntime, ACopyInNoDirectionChangesNothing) {
  const auto kNoDirection = static_cast<cudaMemcpyKind>(77);
  void* memory = nullptr;
  ASSERT_EQ(cudaMalloc(&memory, 16), cudaSuccess);
  // Three values tell the outcomes apart: the destinations hold 0, a copy that went through would
  // bring 1, and 9 means that nothing was read back.
  std::vector<uint8_t> ones(16, 1), back(16, 9);
  ASSERT_EQ(cudaMemcpy(memory, std::vector<uint8_t>(16, 0).data(), 16, cudaMemcpyHostToDevice),
            cudaSuccess);
  const cudaChannelFormatDesc format =
      cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMalloc3DArray(&array, &format, {4, 4, 1}, cudaArrayLayered), cudaSuccess);
  // The 2D copy reaches the only layer of the array, with rows of 4 bytes and no padding. The
  // temporary vector lives until the end of the full statement, which is long enough for the copy.
  ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, std::vector<uint8_t>(16, 0).data(), 4, 4, 4,
                                cudaMemcpyHostToDevice),
            cudaSuccess);
  cudaMemcpy3DParms copy{};
  copy.srcPtr = {ones.data(), 4, 4, 4};
  copy.dstArray = array;
  copy.extent = {4, 4, 1};
  copy.kind = kNoDirection;
  // The calls run while this table is being filled, in the order written. All of them are over
  // before the loop compares their stored results, so the last error is left by the final one,
  // cudaMemcpy3D().
  const std::pair<const char*, cudaError_t> calls[] = {
      {"cudaMemcpy", cudaMemcpy(memory, ones.data(), 16, kNoDirection)},
      {"cudaMemcpyAsync", cudaMemcpyAsync(memory, ones.data(), 16, kNoDirection, nullptr)},
      {"cudaMemcpy2D", cudaMemcpy2D(memory, 4, ones.data(), 4, 4, 4, kNoDirection)},
      {"cudaMemcpy2DToArray", cudaMemcpy2DToArray(array, 0, 0, ones.data(), 4, 4, 4, kNoDirection)},
      {"cudaMemcpy3D", cudaMemcpy3D(&copy)},
  };
  for (const auto& [call, error] : calls) EXPECT_EQ(error, cudaErrorInvalidMemcpyDirection) << call;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidMemcpyDirection);
  ASSERT_EQ(cudaMemcpy(back.data(), memory, 16, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, std::vector<uint8_t>(16, 0));
  ASSERT_EQ(cudaMemcpy2DFromArray(back.data(), 4, array, 0, 0, 4, 4, cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(back, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
  EXPECT_EQ(cudaFree(memory), cudaSuccess);
}

// Values outside an enumeration's names are a caller's too: an attribute or a limit the device
// does not know is 0, a channel kind that hardware lacks is no format, and a resource type that
// is not an array makes no texture or surface.
TEST_F(HostRuntime, UnnamedEnumerationValuesAreAnsweredOrRefused) {
  // Starts at -1, and the limit below at 7, so that a 0 shows the call wrote its answer instead of
  // leaving the variable alone.
  int value = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(99999), 0), cudaSuccess);
  EXPECT_EQ(value, 0);
  size_t limit = 7;
  EXPECT_EQ(cudaDeviceGetLimit(&limit, static_cast<cudaLimit>(1234)), cudaSuccess);
  EXPECT_EQ(limit, 0u);
  // CUDA numbers the signed, unsigned and float kinds 0 to 2, so 3 is the first value after them;
  // the others lie far outside on either side.
  for (const int kind : {-1, 3, 77}) {
    SCOPED_TRACE(kind);
    const cudaChannelFormatDesc format =
        cudaCreateChannelDesc(8, 0, 0, 0, static_cast<cudaChannelFormatKind>(kind));
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &format, 4, 4, 0), cudaErrorInvalidChannelDescriptor);
    EXPECT_EQ(array, nullptr);
  }
  // The only resource is an array; another type would name memory that the handle is not.
  const cudaChannelFormatDesc format =
      cudaCreateChannelDesc(8, 0, 0, 0, cudaChannelFormatKindUnsigned);
  cudaArray_t array = nullptr;
  ASSERT_EQ(cudaMallocArray(&array, &format, 4, 4, cudaArraySurfaceLoadStore), cudaSuccess);
  // 0 is the array type and is left out. 1 and 3 are real resource types in CUDA, while -1 is none
  // at all.
  for (const int type : {-1, 1, 3}) {
    SCOPED_TRACE(type);
    cudaResourceDesc resource{};
    resource.resType = static_cast<cudaResourceType>(type);
    // The handle is valid, so the type alone must cause the refusal.
    resource.res.array.array = array;
    const cudaTextureDesc sampler{};
    cudaTextureObject_t texture = 0;
    cudaSurfaceObject_t surface = 0;
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampler, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateSurfaceObject(&surface, &resource), cudaErrorInvalidValue);
    // 0 stands for no object, and a refused call must leave it in place.
    EXPECT_EQ(texture, 0u);
    EXPECT_EQ(surface, 0u);
  }
  EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
  // Clears the error of the refused calls before the case ends.
  cudaGetLastError();
}

// Adds one to the cell that belongs to the calling thread. The cell comes from the thread's place
// in the whole grid, with 4 rows fixed for each z, so the launch must be exactly 4 threads high
// and width threads wide. Adding instead of setting makes a second run visible as 2. No two
// threads share a cell, so the addition needs no atomic.
__global__ void MarkThread(int* marks, unsigned width) {
  const unsigned x = blockIdx.x * blockDim.x + threadIdx.x;
  const unsigned y = blockIdx.y * blockDim.y + threadIdx.y;
  const unsigned z = blockIdx.z * blockDim.z + threadIdx.z;
  marks[(z * 4 + y) * width + x] += 1;
}

// Every thread of a grid runs once; a configuration past a device's limits runs none.
TEST_F(HostRuntime, ALaunchRunsEveryThreadOnceOrNone) {
  // 3 blocks of 5 threads are 15 across, and 2 blocks of 2 are 4 in y and in z. The last thread
  // has x = 14, y = 3 and z = 3, which gives (3 * 4 + 3) * 15 + 14 = 239, the last of the 240
  // cells.
  std::vector<int> marks(15 * 4 * 4, 0);
  LaunchKernel<MarkThread>(dim3(3, 2, 2), dim3(5, 2, 2), nullptr, marks.data(), 15u);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(marks, std::vector<int>(marks.size(), 1));
  // In turn: an empty grid, a block 1025 wide where 1024 is the limit, a grid of 65536 where 65535
  // is, and 32 * 32 * 2 = 2048 threads in a block that may have 1024. In the last, 65536 * 65536
  // wraps to 0 in 32 bits, so a check of the product alone would let it pass.
  for (const auto& [grid, block] :
       {std::pair{dim3(0, 1, 1), dim3(1, 1, 1)}, std::pair{dim3(1, 1, 1), dim3(1025, 1, 1)},
        std::pair{dim3(1, 65536, 1), dim3(1, 1, 1)}, std::pair{dim3(1, 1, 1), dim3(32, 32, 2)},
        std::pair{dim3(1, 1, 1), dim3(65536, 65536, 1)}}) {
    LaunchKernel<MarkThread>(grid, block, nullptr, marks.data(), 15u);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << grid.x << " " << block.x;
  }
  // Still the ones of the first launch: a refused launch that ran even a few threads would have
  // left a 2 or written past the marks.
  EXPECT_EQ(marks, std::vector<int>(marks.size(), 1));
}

}  // namespace
}  // namespace hqc
