// What needs a choice of devices, or a runtime that fails on demand.
#include <future>

#include "cuda_test.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_device.h"
#include "gpu/cuda/cud_kernel_helper.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cuda_device.h"
#include "gpu/cuda/cumat/cumat.h"

namespace hqc::cud {
namespace {

using hostcuda::FailNextCall;
using hostcuda::SetDevices;
using testing::EndsWith;
using testing::HasSubstr;

using Emulation = CudaTest;

// The best device is searched once per process, so these cases need one of their own.
void InNewProcess(const std::function<void()>& body) {
  // The threadsafe style starts the test binary afresh for the child, so nothing remembered by
  // earlier cases in this process reaches the body.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    body();
    // A failed expectation in the child is visible to the parent only through the exit code, 1
    // instead of 0. _Exit() also skips the destructors of static objects.
    std::_Exit(testing::Test::HasFailure());
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

TEST(CudDevice, ThereIsNoneUntilEmulationIsSwitchedOn) {
  // No SetDevices() call comes first. Each wrapper must then answer in its own way, with a count
  // of -1, a capability of 0, false, an empty list or an error status.
  InNewProcess([] {
    EXPECT_EQ(CudDevice::DeviceCount(), -1);
    EXPECT_EQ(CudDevice::ChooseDevice(-1).message, "no cuda device");
    EXPECT_EQ(CudDevice::ComputeCapability(), 0);
    EXPECT_FALSE(tvq::CudaDevice().useSelectedDevice());
    EXPECT_FALSE(tvq::CudaDevice().setDevice(0));
    EXPECT_THAT(tvq::CudaDevice().getValidDevices(), testing::IsEmpty());
    EXPECT_EQ(CudBuffer2D().Create(1, 1, 1).code, kCudaError);
  });
}

TEST(CudDevice, ChoosesTheFirstOfTheMostCapableAndDescribesThemOnce) {
  InNewProcess([] {
    // Devices 1 and 2 tie at 7.5, and the lower index wins. A negative request such as -5 leaves
    // the choice to the search.
    SetDevices({{"old", 6, 1}, {"new", 7, 5}, {"twin", 7, 5}});
    const support::LogCapture log;
    ASSERT_TRUE(CudDevice::ChooseDevice(-5).ok());
    EXPECT_EQ(CudDevice::CurrentDevice(), 1);
    EXPECT_EQ(CudDevice::ComputeCapability(), 7.5F);
    const std::string first = log.text();
    EXPECT_THAT(first, HasSubstr("driver version:10.2 runtime version:10.2"));
    EXPECT_THAT(first, HasSubstr("device:2 name:twin ComputeCapability:7.5"));
    EXPECT_THAT(first, HasSubstr("choose device:1 compute capability:7.5 cache config:"));

    EXPECT_TRUE(CudDevice::ChooseDevice(1).ok());
    // The log is unchanged, so a second choice does not describe the devices again.
    EXPECT_EQ(log.text(), first);
    EXPECT_EQ(CudDevice::ChooseDevice(3).message, "choose not exist device");
    // The injected error hits one call only, and the message joins its text with the name of the
    // function that failed.
    FailNextCall("cudaSetDevice", cudaErrorInvalidValue);
    EXPECT_EQ(CudDevice::ChooseDevice(0).message, "invalid argument cudaSetDevice fail");
    EXPECT_TRUE(log.Contains("hqc: cuda error 1 :invalid argument cudaSetDevice fail"));
  });
}

TEST_F(Emulation, WorkersRepeatTheRememberedChoice) {
  // The first device reports major version 0, which keeps index 0 out of the valid devices.
  SetDevices({{"unusable", 0, 9}, {"first", 6, 1}, {"second", 8, 6}});
  tvq::CudaDevice device;
  EXPECT_THAT(device.getValidDevices(), testing::ElementsAre(1, 2));
  ASSERT_TRUE(device.setDevice(2));
  EXPECT_EQ(device.printDeviceInfo(), 8.6F);
  // CUDA keeps the current device per host thread, so the worker starts on device 0 although this
  // thread chose 2. useSelectedDevice() has to apply the remembered choice there again.
  std::async(std::launch::async, [] {
    EXPECT_EQ(CudDevice::CurrentDevice(), 0);
    EXPECT_TRUE(tvq::CudaDevice().useSelectedDevice());
    EXPECT_EQ(CudDevice::CurrentDevice(), 2);
  }).get();

  FailNextCall("cudaSetDevice", cudaErrorInvalidDevice);
  EXPECT_FALSE(device.useSelectedDevice());
  // Only one failure was injected, yet the second call is refused too: a choice that failed is
  // forgotten, not tried again.
  EXPECT_FALSE(device.useSelectedDevice());
  EXPECT_EQ(device.printDeviceInfo(), 0);
}

TEST_F(Emulation, AResetFreesTheCurrentDevicesMemory) {
  void* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, 16), cudaSuccess);
  // One byte more than the block holds is refused.
  EXPECT_EQ(cudaMemcpy(block, "more than sixteen bytes", 17, cudaMemcpyHostToDevice),
            cudaErrorInvalidValue);
  CudDevice::ResetDevice();
  // The reset has already released the block, so its old address is no longer an allocation to
  // free.
  EXPECT_EQ(cudaFree(block), cudaErrorInvalidValue);
}

TEST_F(Emulation, FailedCreationsNameTheCallAndLeakNothing) {
  CudBuffer2D buffer;
  FailNextCall("cudaMallocPitch", cudaErrorMemoryAllocation);
  EXPECT_EQ(buffer.Create(5, 3, 1).message, "out of memory cudaMallocPitch");
  // The requested width is kept even though the allocation failed; it is data() that tells whether
  // there is memory.
  EXPECT_EQ(buffer.width(), 5);
  EXPECT_EQ(buffer.data(), nullptr);

  const struct {
    const char *function, *text;
  } cases[] = {
      {"cudaMalloc3DArray", " cudaMalloc3DArray"},
      {"cudaCreateTextureObject", " cudaCreateTextureObject fail"},
      {"cudaCreateSurfaceObject", " create read surface fail"},
  };
  CudTexture texture;
  // The same texture goes through all three failures, so a failed Create() must leave it fit for
  // the next attempt.
  for (const auto& c : cases) {
    FailNextCall(c.function, cudaErrorMemoryAllocation);
    EXPECT_THAT(texture.Create(4, 4, CV_8UC1, 7, 2).message, EndsWith(c.text));
  }
  // CUDA filters linearly only when a read returns floats, and 8-bit texels read as their element
  // type stay integers.
  texture.SetTextureDesc(cudaAddressModeClamp, cudaFilterModeLinear, cudaReadModeElementType, 0);
  EXPECT_FALSE(texture.Create(4, 4, CV_8UC1, CudTexture::kSampled).ok());
}

TEST_F(Emulation, AMatrixWithoutMemoryOnlyLogs) {
  const CUMat good(Noise(kSize, CV_8UC1));
  FailNextCall("cudaMallocPitch", cudaErrorMemoryAllocation);
  CUMat failed(kSize.height, kSize.width, CV_8UC1);
  EXPECT_THAT(log_.text(), testing::ContainsRegex("out of memory in .*cumatimpl.cc at line"));
  // The constructor has already taken the error it logged, so a later caller cannot mistake it for
  // its own.
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  add(good, good, failed);
  EXPECT_TRUE(log_.Contains("invalid device pointer"));
}

void SomeKernel(int) {}

TEST_F(Emulation, TheLaunchHelperRemembersOnlyASizeThatSucceeded) {
  CudKernelHelper helper;
  const auto shape = [&] {
    return std::array{helper.block.x, helper.block.y, helper.grid.x, helper.grid.y};
  };
  // Whichever query fails, the block and the grid stay all zero, so nothing half computed can be
  // launched.
  for (const char* query : {"cudaFuncGetAttributes", "cudaGetDevice", "cudaDeviceGetAttribute"}) {
    FailNextCall(query, cudaErrorInvalidValue);
    EXPECT_THAT(helper.Init(SomeKernel, 1000, 500).message, EndsWith(query));
    EXPECT_THAT(shape(), testing::Each(0));
  }
  // The size is the one that just failed three times. Had a failure been remembered, this call
  // would return early with an empty shape. Blocks of 32 x 32 need 1000 / 32 = 31.25, so 32
  // columns, and 500 / 32 = 15.6, so 16 rows.
  ASSERT_TRUE(helper.Init(SomeKernel, 1000, 500).ok());
  EXPECT_THAT(shape(), testing::ElementsAre(32, 32, 32, 16));

  // The new limit goes unnoticed while the size stays 1000 x 500, because the remembered shape is
  // reused. One more row forces a new computation: 512 / 32 = 16 rows per block, and 501 / 16 =
  // 31.3 gives 32 blocks.
  SetDevices({{.max_threads_per_block = 512}});
  ASSERT_TRUE(helper.Init(SomeKernel, 1000, 500).ok());
  EXPECT_THAT(shape(), testing::ElementsAre(32, 32, 32, 16));
  ASSERT_TRUE(helper.Init(SomeKernel, 1000, 501).ok());
  EXPECT_THAT(shape(), testing::ElementsAre(32, 16, 32, 32));
}

TEST_F(Emulation, StreamsAreHandlesThatMustExist) {
  const size_t before = hostcuda::LiveResourceCount();
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  // Null names the default stream, which can be waited for but, as checked below, not destroyed.
  EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(hostcuda::LiveResourceCount(), before);
  // The variable still holds the old handle value, which must no longer be accepted.
  EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamDestroy(nullptr), cudaErrorInvalidValue);
  FailNextCall("cudaStreamCreate", cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaStreamCreate(&stream), cudaErrorMemoryAllocation);
  // The refusals above left their errors unread; the newest failure is the one reported.
  EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}

}  // namespace
}  // namespace hqc::cud
