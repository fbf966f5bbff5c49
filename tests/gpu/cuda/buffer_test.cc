/*
 * Sends images and bytes to device memory through buffers and textures, reads them back and
 * compares, and moves stream handles between owners. Refused calls are checked by status, message
 * and log text, and by the old contents still being there. Buffer and Texture are two names for
 * one fixture, so a test gets its own log and freshly seeded noise under either. On the host build
 * the fixture also expects no live resource once a test's locals are gone, so these tests check
 * release as well.
 */
#include "cuda_test.h"
#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cuda_stream.h"

namespace hqc::cud {
namespace {

using Buffer = CudaTest;

TEST_F(Buffer, RoundTripsARegionOfAHostImage) {
  // The view's rows are 150 bytes apart but hold 37 × 3 = 111 bytes, so a copy that ignored the
  // step would skew the image.
  const cv::Mat source = Noise({50, 30}, CV_8UC3)(cv::Rect({3, 2}, kSize));
  for (const bool sync : {true, false}) {
    CudBuffer2D buffer;
    ASSERT_TRUE(buffer.Create(kSize.width, kSize.height, 3).ok());
    cv::Mat result(kSize, CV_8UC3);
    ASSERT_TRUE(buffer.Upload(source, sync).ok());
    ASSERT_TRUE(buffer.Download(result, sync).ok());
    // With sync false a copy may still be running when the call returns, so the host waits before
    // it reads the result.
    cudaDeviceSynchronize();
    EXPECT_EQ(Difference(result, source), 0);
  }
}

TEST_F(Buffer, RefusesAnImageThatIsTooSmall) {
  CudBuffer2D buffer;
  ASSERT_TRUE(buffer.Create(8, 8, 4).ok());
  // Seven columns of this matrix keep its step of 256 bytes but hold 28, fewer than the buffer's 8
  // × 4 = 32, so a check of the step alone would let them through.
  const cv::Mat wide(8, 64, CV_32FC1);
  for (cv::Mat image : {cv::Mat(), cv::Mat(7, 8, CV_32FC1), wide.colRange(0, 7)}) {
    EXPECT_EQ(buffer.Upload(image).code, kCudaError);
    EXPECT_EQ(buffer.Download(image).code, kCudaError);
  }
  // 2^30 elements of 4 bytes make 2^32 bytes, which wraps to 0 in 32-bit arithmetic.
  EXPECT_EQ(buffer.Create(1 << 30, 1, 4).code, kCudaError);
}

TEST_F(Buffer, PinnedMemoryIsDenseAndNeedsNoCopies) {
  CudBuffer2D rows;
  CudBuffer1D block;
  ASSERT_TRUE(rows.Create(100, 10, 3, /*host=*/true).ok());
  ASSERT_TRUE(block.Create(4, /*host=*/true).ok());
  cv::Mat image(10, 100, CV_8UC3);

  // 100 elements of 3 bytes with no padding between rows.
  EXPECT_EQ(rows.pitch(), 300);
  EXPECT_EQ(rows.Download(image).message, "cuda host memeor needn't download");
  EXPECT_EQ(block.Upload("abcd").message, "cuda host memeor needn't upload");
  EXPECT_EQ(log_.text(), "");
}

TEST_F(Buffer, FreesWhatItOwnsAndNothingElse) {
  CudBuffer1D memory;
  ASSERT_TRUE(memory.Create(16, /*host=*/true).ok());
  // Creating again replaces pinned memory with device memory, and CUDA frees the two kinds by
  // different calls.
  ASSERT_TRUE(memory.Create(4).ok());
  ASSERT_TRUE(memory.Upload("abcd").ok());
  {
    CudBuffer2D buffer;
    // The buffer now borrows the block of `memory`, so the Create calls below must not free it.
    buffer.Set(memory.data(), 4, 1, 1, 4, false);
    EXPECT_EQ(log_.text(), "");
    ASSERT_TRUE(buffer.Create(8, 8, 1, /*host=*/true).ok());
    ASSERT_TRUE(buffer.Create(8, 8, 1).ok());
    // This time the buffer owns an allocation when it is pointed elsewhere, which is what gets
    // logged.
    buffer.Set(memory.data(), 4, 1, 1, 4, false);
    EXPECT_TRUE(log_.Contains("Error: this will lead to a memory leak"));
  }
  // The buffer was borrowing again when it went out of scope, so reading the block shows that its
  // destructor left it alone. The fifth byte stays zero and ends the string.
  char bytes[5] = {};
  EXPECT_EQ(cudaMemcpy(bytes, memory.data(), 4, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_STREQ(bytes, "abcd");
}

using Texture = CudaTest;

TEST_F(Texture, RoundTripsEveryFormatThatDevicesHave) {
  for (const int format : {CV_8UC1, CV_8SC1, CV_32SC1, CV_32FC1, CV_16FC1, CV_8UC2, CV_8SC2,
                           CV_32SC2, CV_32FC2, CV_16FC2, CV_8UC4, CV_8SC4, CV_32FC4, CV_16FC4}) {
    SCOPED_TRACE(format);
    CudTexture texture;
    ASSERT_TRUE(texture.Create(kSize.width, kSize.height, format, CudTexture::kSampled).ok());
    const cv::Mat source = Noise(kSize, format);
    cv::Mat result(kSize, format);
    // The parity of a type is that of its depth, so CV_8S, CV_32F and CV_16F copy synchronously
    // and CV_8U and CV_32S do not.
    ASSERT_TRUE(texture.Upload(source, /*sync=*/format % 2).ok());
    ASSERT_TRUE(texture.Download(result, /*sync=*/format % 2).ok());
    cudaDeviceSynchronize();
    EXPECT_TRUE(std::equal(source.datastart, source.dataend, result.data));
  }
}

TEST_F(Texture, RefusesOtherFormats) {
  CudTexture texture;
  for (const int format : {-1, CV_16UC1, CV_64FC1, CV_32SC3, CV_8UC(5)}) {
    EXPECT_EQ(texture.Create(4, 4, format, 0).message, "unsupport cuda texture format");
  }
  EXPECT_EQ(log_.text(), "");
  // Three channels pass the format check and fail at the allocation instead, as CUDA arrays have
  // one, two or four.
  EXPECT_THAT(texture.Create(4, 4, CV_8UC3, 0).message, testing::EndsWith(" cudaMallocArray"));
  EXPECT_EQ(texture.array(), nullptr);
}

TEST_F(Texture, RefusedSizeLeavesTheTextureAsItWas) {
  CudTexture texture;
  const cv::Mat image = Noise(kSize, CV_8UC1);
  ASSERT_TRUE(texture.Create(kSize.width, kSize.height, CV_8UC1, CudTexture::kSampled).ok());
  ASSERT_TRUE(texture.Upload(image).ok());
  const cudaArray_t array = texture.array();
  const cudaTextureObject_t sampled = texture.tex_obj();
  const struct {
    int width, height, depth;
  } refused[] = {{0, 4, 1}, {-1, 4, 1}, {4, -1, 1}, {1 << 30, 1 << 30, 1}, {4, 4, 1 << 30}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.depth);
    // Format and usage differ from the existing texture's too, so a field changed before the
    // failure would show below.
    EXPECT_EQ(texture.Create(c.width, c.height, CV_32FC1, CudTexture::kSurfaceWrite, c.depth).code,
              kCudaError);
    EXPECT_EQ(texture.array(), array);
    EXPECT_EQ(texture.tex_obj(), sampled);
    EXPECT_EQ(texture.surf_obj(), 0U);
    EXPECT_EQ(cv::Vec4i(texture.width(), texture.height(), texture.format(), texture.depth()),
              cv::Vec4i(kSize.width, kSize.height, CV_8UC1, 1));
  }
  cv::Mat downloaded(kSize, CV_8UC1);
  ASSERT_TRUE(texture.Download(downloaded).ok());
  EXPECT_EQ(Difference(downloaded, image), 0);
}

TEST_F(Texture, MakesTheObjectsThatTheUsageAsksFor) {
  for (const int depth : {1, 3}) {
    for (int usage = 0; usage < 8; ++usage) {
      CudTexture texture;
      ASSERT_TRUE(texture.Create(4, 4, CV_8UC1, usage, depth).ok());
      // Bit 0 of the usage asks for the texture object and either higher bit for the surface
      // object: 3 gives both, 4 just the surface.
      EXPECT_EQ(texture.tex_obj() != 0, usage % 2 == 1);
      EXPECT_EQ(texture.surf_obj() != 0, usage >= 2);
    }
  }
}

TEST_F(Texture, CopiesOneLayerAtATime) {
  CudTexture texture;
  ASSERT_TRUE(texture.Create(kSize.width, kSize.height, CV_32FC2, 0, 3).ok());
  const cv::Mat layers[] = {Noise(kSize, CV_32FC2), Noise(kSize, CV_32FC2), Noise(kSize, CV_32FC2)};
  // Uploading out of order shows that the index, not the sequence of calls, picks the layer.
  for (const int layer : {2, 0, 1}) {
    ASSERT_TRUE(texture.Upload(layers[layer], layer, layer != 0, nullptr).ok());
  }
  cv::Mat result(kSize, CV_32FC2);
  for (const int layer : {0, 1, 2}) {
    ASSERT_TRUE(texture.Download(result, layer, true, nullptr).ok());
    EXPECT_EQ(Difference(result, layers[layer]), 0);
  }

  EXPECT_FALSE(texture.Download(result, 3, true, nullptr).ok());
  // The size is right but a pixel has 1 byte instead of 8. Even a wrongly accepted copy of 37 × 8
  // = 296 bytes a row would stay inside the 400-byte rows of the parent.
  cv::Mat narrower = cv::Mat(100, 400, CV_8UC1)(cv::Rect({}, kSize));
  EXPECT_FALSE(texture.Download(narrower, 0, true, nullptr).ok());
  EXPECT_FALSE(texture.Upload(Noise(kSize + cv::Size(1, 0), CV_32FC2)).ok());
}

TEST_F(Buffer, StreamsAreOwnedAndMoved) {
  CudaStream first;
  EXPECT_TRUE(first.is_default());
  EXPECT_TRUE(first.Synchronize().ok());  // The whole device.
  ASSERT_TRUE(first.Create().ok());
  const cudaStream_t handle = first.get();
  EXPECT_NE(handle, nullptr);
  // The handle must change owner without being destroyed, and the source falls back to the default
  // stream.
  CudaStream second = std::move(first);
  EXPECT_TRUE(first.is_default());
  EXPECT_EQ(second.get(), handle);
  EXPECT_TRUE(second.Synchronize().ok());
  first = std::move(second);
  first.Destroy();
  EXPECT_TRUE(first.is_default());
#ifndef TELVANOR_CUDA_DEVICE
  EXPECT_EQ(SyncStream(handle).code, kCudaError);  // Destroyed, so no longer a stream.
  // A failed Create must leave the object on the default stream, with no stale handle.
  hostcuda::FailNextCall("cudaStreamCreate", cudaErrorMemoryAllocation);
  EXPECT_EQ(first.Create().code, kCudaError);
  EXPECT_TRUE(first.is_default());
#endif
}

}  // namespace
}  // namespace hqc::cud
