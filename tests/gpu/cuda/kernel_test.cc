/*
 * Launches kernels on buffers, textures and surfaces and compares their results with values worked
 * out on the host, by cv::remap() or by hand. Texture cases share one round trip: texels and
 * positions are uploaded, a kernel replaces each position with the value sampled there, and the
 * buffer is downloaded. The remaining cases check which launches run at all, and how
 * CudKernelHelper turns an image size and the launch limits into a grid of blocks. A refused size
 * must leave the helper's earlier configuration alone.
 */
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cuda_test.h"
#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "kernels.h"

namespace hqc::cud {
namespace {

// Gives the texture cases a one-call way to sample, so that each states only its texels, its
// sampler and its positions.
class Kernel : public CudaTest {
 protected:
  // What a texture of `texels` has at `positions`.
  static cv::Mat2f Sample(const cv::Mat& texels, const cudaTextureDesc& sampler,
                          const cv::Mat2f& positions) {
    CudTexture texture;
    // The settings must come before Create(), which makes the texture object from them. Only the
    // first address mode is passed on, which is why Sampler() fills in no other.
    texture.SetTextureDesc(sampler.addressMode[0], sampler.filterMode, sampler.readMode,
                           sampler.normalizedCoords);
    CudBuffer2D buffer;
    cv::Mat2f values(positions.size());
    // The chain stops at the first failure, so the kernel never gets a texture or buffer that is
    // only half set up.
    const bool ready =
        texture.Create(texels.cols, texels.rows, texels.type(), CudTexture::kSampled).ok() &&
        texture.Upload(texels).ok() &&
        buffer.Create(positions.cols, positions.rows, sizeof(float2)).ok() &&
        buffer.Upload(positions).ok();
    // The buffer is input and output at once: the kernel reads a position and writes the sampled
    // value in its place.
    if (ready) SampleTexture(texture.tex_obj(), buffer.GetDev<float2>());
    EXPECT_TRUE(ready && buffer.Download(values).ok());
    return values;
  }

  static cudaTextureDesc Sampler(cudaTextureAddressMode address, cudaTextureFilterMode filter,
                                 bool normalised) {
    // What stays zero means reading texels as their element type.
    cudaTextureDesc sampler{};
    sampler.addressMode[0] = address;
    sampler.filterMode = filter;
    sampler.normalizedCoords = normalised;
    return sampler;
  }
};

TEST_F(Kernel, RunsEveryThreadOnce) {
  // Extents left out are 1. The first case has 30 blocks of 84 threads, 2520 in all; the second is
  // one long row of 3000 * 33 = 99000.
  const struct { dim3 grid, block; } cases[] = {{{5, 3, 2}, {7, 4, 3}}, {{3000}, {33}}};
  for (const auto& [grid, block] : cases) {
    std::vector<int> counts(grid.x * grid.y * grid.z * block.x * block.y * block.z);
    CudBuffer1D buffer;
    ASSERT_TRUE(buffer.Create(counts.size() * sizeof(int)).ok());
    // Uploads the zeros of the new vector, since the kernel adds to what is already there.
    ASSERT_TRUE(buffer.Upload(counts.data()).ok());
    CountThreads(grid, block, buffer.GetDev<int>());
    cudaMemcpy(counts.data(), buffer.data(), buffer.size(), cudaMemcpyDeviceToHost);
    EXPECT_THAT(counts, testing::Each(1));
  }
}

TEST_F(Kernel, DoesNotRunInAnImpossibleConfiguration) {
  // An empty grid, 65536 blocks in y where 65535 is the limit, and 32 * 33 = 1056 threads in a
  // block that may have 1024.
  const std::pair<dim3, dim3> cases[] = {{{0}, {1}}, {{1, 65536}, {1}}, {{1}, {32, 33}}};
  for (const auto& [grid, block] : cases) {
    CountThreads(grid, block, {0, nullptr});
    // The first read returns the error and clears it, so the second must find success.
    EXPECT_NE(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

TEST_F(Kernel, SamplesLikeRemapInEveryAddressMode) {
  const cv::Size size(8, 4);
  const cv::Mat texels = Noise(size, CV_32FC2);
  // From two texture widths before it to two behind, on odd 32nds of a texel: cv::remap() is exact
  // there, and no position is halfway between two texels.
  cv::Mat2f in_texels(40, 40);
  cv::RNG random(2);
  for (cv::Vec2f& p : in_texels) {
    // k runs from -256 to 383, so (2k + 1) / 32 runs from -15.97 to 23.97 texels.
    for (const int axis : {0, 1}) p[axis] = (2 * random.uniform(-256, 384) + 1) / 32.0F;
  }
  // Width and height are powers of two, so scaling the positions rounds nothing.
  const cv::Mat2f normalised = in_texels.mul(cv::Scalar(1.0 / size.width, 1.0 / size.height));

  // CUDA wraps and mirrors only normalised coordinates; in texel coordinates wrap acts like clamp,
  // hence BORDER_REPLICATE in the fifth row. Border mode reads zero outside, which is also the
  // default constant of remap().
  const struct {
    cudaTextureAddressMode mode;
    bool normalised;
    cv::BorderTypes border;
  } cases[] = {
      {cudaAddressModeWrap, true, cv::BORDER_WRAP},
      {cudaAddressModeClamp, true, cv::BORDER_REPLICATE},
      {cudaAddressModeMirror, true, cv::BORDER_REFLECT},
      {cudaAddressModeBorder, true, cv::BORDER_CONSTANT},
      {cudaAddressModeWrap, false, cv::BORDER_REPLICATE},
      {cudaAddressModeBorder, false, cv::BORDER_CONSTANT},
  };
  for (const auto& c : cases) {
    for (const auto filter : {cudaFilterModePoint, cudaFilterModeLinear}) {
      SCOPED_TRACE(testing::Message() << c.mode << " " << c.normalised << " " << filter);
      cv::Mat expected;
      // A texture has the centre of texel i at i + 0.5, remap() has it at i.
      cv::remap(texels, expected, in_texels - cv::Scalar(0.5, 0.5), cv::noArray(),
                filter == cudaFilterModeLinear ? cv::INTER_LINEAR : cv::INTER_NEAREST, c.border);
      const cv::Mat actual = Sample(texels, Sampler(c.mode, filter, c.normalised),
                                    c.normalised ? normalised : in_texels);
      EXPECT_LE(Difference(actual, expected), 1e-3);
    }
  }
}

TEST_F(Kernel, FiltersWithWeightsOfEightBits) {
  const cv::Mat2f ramp({1, 2}, {cv::Vec2f(0, 0), cv::Vec2f(256, 0)});
  // The sample lies 0.3 of the way from 0 to 256. The weight is rounded to 256ths, and 0.3 * 256 =
  // 76.8 becomes 77.
  const cv::Mat2f value = Sample(ramp, Sampler(cudaAddressModeClamp, cudaFilterModeLinear, false),
                                 cv::Mat2f(1, 1, cv::Vec2f(0.5F + 0.3F, 0.5F)));
  EXPECT_EQ(value(0)[0], 77);  // Not 76.8.
}

TEST_F(Kernel, ReadsNarrowTexelsAsFloats) {
  // Normalised reads divide by the largest value of the type: 51 / 255 = 0.2. -128 / 127 would be
  // below -1 and is clamped. 2 to the power of -20 is a subnormal half, which must not be flushed
  // to zero.
  const struct {
    int type;
    cudaTextureReadMode read;
    cv::Vec2f stored, expected;
  } cases[] = {
      {CV_8UC2, cudaReadModeNormalizedFloat, {255, 51}, {1, 0.2F}},
      {CV_8SC2, cudaReadModeNormalizedFloat, {-128, 127}, {-1, 1}},
      {CV_16FC2, cudaReadModeElementType, {-1.5F, 0x1p-20F}, {-1.5F, 0x1p-20F}},
  };
  for (const auto& c : cases) {
    cv::Mat texel;
    cv::Mat2f(1, 1, c.stored).convertTo(texel, c.type);
    cudaTextureDesc sampler{};
    sampler.readMode = c.read;
    EXPECT_EQ(Sample(texel, sampler, cv::Mat2f(1, 1, cv::Vec2f(0.5F, 0.5F)))(0), c.expected);
  }
}

TEST_F(Kernel, TheHelpersGridCoversASurface) {
  CudTexture texture;
  // Neither side is a multiple of 32, so the last blocks reach over the edge of the image.
  ASSERT_TRUE(texture.Create(70, 45, CV_8UC1, CudTexture::kSurfaceWrite).ok());
  CudKernelHelper helper;
  ASSERT_TRUE(PaintSurface(helper, texture.surf_obj(), 70, 45).ok());

  cv::Mat1b painted(45, 70), expected(45, 70);
  // at[0] is the row and at[1] the column. The largest value is 69 + 2 * 44 = 157, which still
  // fits a byte.
  expected.forEach([](uchar& value, const int* at) { value = at[1] + 2 * at[0]; });
  ASSERT_TRUE(texture.Download(painted).ok());
  EXPECT_EQ(Difference(painted, expected), 0);
}

TEST_F(Kernel, TheHelperRefusesANegativeSize) {
  CudTexture texture;
  ASSERT_TRUE(texture.Create(70, 45, CV_8UC1, CudTexture::kSurfaceWrite).ok());
  CudKernelHelper helper;
  ASSERT_TRUE(PaintSurface(helper, texture.surf_obj(), 70, 45).ok());
  const auto configuration = [&] {
    return std::vector<int>{int(helper.grid.x),  int(helper.grid.y), int(helper.block.x),
                            int(helper.block.y), helper.width,       helper.height};
  };
  const auto sound = configuration();
  // Each side is negative alone, then both together, so the product's sign cannot be what gives
  // them away.
  for (const auto& [width, height] : {std::pair{-100, 45}, {70, -1}, {INT_MIN, INT_MIN}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    const Status status = PaintSurface(helper, texture.surf_obj(), width, height);
    EXPECT_EQ(status.code, kCudaError);
    EXPECT_EQ(status.message, "invalid argument image size");
    EXPECT_EQ(configuration(), sound);
    // Cover() returns no status, so its refusal shows only in the unchanged configuration and the
    // log.
    helper.Cover(width, height);
    EXPECT_EQ(configuration(), sound);
  }
  EXPECT_TRUE(log_.Contains("hqc: negative image size -100 x 45"));
  // Zero is a valid size, unlike a negative one: the launch succeeds with no blocks to run.
  ASSERT_TRUE(PaintSurface(helper, texture.surf_obj(), 0, 0).ok());
  EXPECT_EQ(helper.grid.x * helper.grid.y, 0U);
}

TEST_F(Kernel, TheHelperCoversNothingWithoutLimits) {
  CudKernelHelper helper;
  // Without Init() the helper knows no limits, and must produce an empty shape instead of dividing
  // by them.
  helper.Cover(70, 45);
  EXPECT_EQ(helper.grid.x * helper.grid.y * helper.block.x * helper.block.y, 0U);
  EXPECT_EQ(helper.width, 0);
  // A kernel limit below the warp would make a block without rows.
  helper.warpSize = 32;
  // Blocks are one warp wide, so 16 threads at a width of 32 leave 16 / 32 = 0 rows.
  helper.maxThreadsPerBlock = 16;
  helper.Cover(70, 45);
  EXPECT_EQ(helper.grid.x * helper.grid.y * helper.block.x * helper.block.y, 0U);
  EXPECT_TRUE(log_.Contains("no launch limits"));

  // Now 512 / 32 = 16 rows fit a block: 70 columns need 3 blocks of 32, and 45 rows need 3 of 16.
  helper.maxThreadsPerBlock = 512;
  helper.Cover(70, 45);
  EXPECT_EQ(cv::Vec3i(helper.grid.x, helper.grid.y, helper.grid.z), cv::Vec3i(3, 3, 1));
  EXPECT_EQ(cv::Vec3i(helper.block.x, helper.block.y, helper.block.z), cv::Vec3i(32, 16, 1));
}

}  // namespace
}  // namespace hqc::cud
