#include <opencv2/core/cuda.hpp>

#include <array>

#include "gpu/cuda/cud_buffer_1d.h"
#include "kernel_test.h"
#include "stitch/cuda/transform_kernels.h"

namespace tvq::cudaTransform {
namespace {

using testing_cuda::Launch;
using testing_cuda::View;
using TransformKernels = testing_cuda::KernelTest;

TEST_F(TransformKernels, PackMapsForFramesOfBothLenses) {
  // Rows 0 and 1 are lens 0's, rows 2 to 4 lens 1's: the middle row of an odd height is the
  // second lens's.
  const cv::Mat map =
      (cv::Mat_<cv::Vec2f>(5, 3) << cv::Vec2f(0, 0), cv::Vec2f(0, 0.3f), cv::Vec2f(0.6f, 0.2f),
       cv::Vec2f(-0.1f, -0.2f), cv::Vec2f(0.4f, 0), cv::Vec2f(0.2f, 0.8f), cv::Vec2f(0, 0),
       cv::Vec2f(0, 0.3f), cv::Vec2f(0.6f, 0.2f), cv::Vec2f(0.1f, 0.1f), cv::Vec2f(0.4f, 0),
       cv::Vec2f(-0.2f, -0.2f), cv::Vec2f(1, 1), cv::Vec2f(0, 0.5f), cv::Vec2f(0.5f, 0.5f));
  const auto pack = [](cv::Vec2f v, float shift, int axis) {
    if (v[0] > 0 || v[1] > 0) v[axis] = v[axis] / 2 + shift;
    return v;
  };
  for (const int axis : {0, 1}) {
    hqc::CUMat device(map);
    cv::cuda::GpuMat header = device.toGpuMat();
    ASSERT_EQ(axis ? convertFisheye2SphereMap_57KTo4K_Vertical(header)
                   : convertFisheye2SphereMap_57KTo4K(header),
              cudaSuccess);
    const cv::Mat packed = device.download();
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(packed.at<cv::Vec2f>(y, x), pack(map.at<cv::Vec2f>(y, x), y < 2 ? 0 : 0.5f, axis))
            << y << " " << x << " " << axis;
      }
    }
  }
#ifndef TELVANOR_CUDA_DEVICE
  hqc::CUMat device(map);
  cv::cuda::GpuMat header = device.toGpuMat();
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  EXPECT_EQ(convertFisheye2SphereMap_57KTo4K(header), cudaErrorInvalidConfiguration);
  // A failed wait is reported once: the next conversion succeeds.
  hostcuda::FailNextCall("cudaDeviceSynchronize", cudaErrorInvalidDevicePointer);
  EXPECT_EQ(convertFisheye2SphereMap_57KTo4K(header), cudaErrorInvalidDevicePointer);
  EXPECT_EQ(convertFisheye2SphereMap_57KTo4K_Vertical(header), cudaSuccess);
#endif
}

// The separable filters, the map composition and the sampling through maps, after their
// definitions. Mirror(i) reflects about 0 on the left and about width - 1/2 on the right.
constexpr char kFilters[] = R"(
import sys, numpy as np
W, H = 37, 21
data = sys.stdin.buffer.read()
take = lambda count, dtype, at: (np.frombuffer(data, dtype, count, at), at + count * np.dtype(dtype).itemsize)
weights, at = take(15, np.float32, 0)
u8, at = take(W * H * 3, np.uint8, at)
u16, at = take(W * H, np.uint16, at)
f2, at = take(W * H * 2, np.float32, at)
narrow, at = take(5 * H * 3, np.uint8, at)
outer, at = take(W * H * 2, np.float32, at)
small, at = take(9 * 7 * 2, np.float32, at)
u8, u16, f2 = u8.reshape(H, W, 3), u16.reshape(H, W, 1), f2.reshape(H, W, 2)
narrow, outer, small = narrow.reshape(H, 5, 3), outer.reshape(H, W, 2), small.reshape(7, 9, 2)
out = []

def mirror(i, n):
    i = abs(i)
    while i > n - 1: i = abs(2 * n - 1 - i)
    return i

def gaussian(image, radius, axis, integer, rounding):
    n = image.shape[axis]
    w = weights[7 - radius:8 + radius].astype(np.float32)
    total = np.zeros(image.shape, np.float32)
    for k in range(-radius, radius + 1):
        index = [mirror(i + k, n) for i in range(n)]
        total += np.take(image, index, axis).astype(np.float32) * w[k + radius]
    return np.trunc(total + rounding) if integer else total

for image, integer in ((u8, True), (u16, True), (f2, False), (narrow, True)):
    for axis in (1, 0):
        radius = 7 if image is narrow else 3
        out.append(gaussian(image, radius, axis, integer, 0.5 if axis == 1 else 0))

def bilinear(table, x, y, wrap_x, wrap_neighbour=None):
    h, w = table.shape[:2]
    x = np.where(wrap_x, np.fmod(np.fmod(x, w) + w, w), np.clip(x, 0, w - 1))
    y = np.clip(y, 0, h - 1)
    x0, y0 = x.astype(int), y.astype(int)
    right = wrap_x if wrap_neighbour is None else wrap_neighbour
    x1 = np.where(x0 + 1 < w, x0 + 1, np.where(right, 0, w - 1))
    y1 = np.minimum(y0 + 1, h - 1)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    t = table.astype(float)
    return (t[y0, x0] * (1 - fx) * (1 - fy) + t[y0, x1] * fx * (1 - fy) +
            t[y1, x0] * (1 - fx) * fy + t[y1, x1] * fx * fy)

out.append(bilinear(small, outer[..., 0] * 9 - 4.5, outer[..., 1] * 9 - 1, True))

yy, xx = np.mgrid[0:H, 0:W].astype(float)
at = bilinear(small, xx * 8 / (W - 1), yy * 6 / (H - 1), False, True)
for source, wrap, normalised in ((u8[..., :1], False, False), (u8, True, True), (u16, False, True), (f2, True, False)):
    h, w = source.shape[:2]
    sx, sy = (at[..., 0] * (w - 1), at[..., 1] * (h - 1)) if normalised else (at[..., 0] * 4 - 3, at[..., 1] * 3 - 1)
    value = bilinear(source, sx, sy, wrap)
    out.append(value if source is f2 else np.clip(np.rint(value), 0, 65535))
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

template <typename T, auto kernel>
cv::Mat RunFilter(const cv::Mat& source, int radius, const float* weights) {
  hqc::CUMat in(source), out(source.rows, source.cols, source.type());
  Launch<kernel>(source.cols, source.rows, cv::cuda::PtrStep<T>(View<T>(in)),
                 cv::cuda::PtrStep<T>(View<T>(out)), source.cols, source.rows, radius, weights);
  return out.download();
}

// A map of another type would be packed as pairs of floats past its rows' ends: it is refused.
TEST_F(TransformKernels, PackingRefusesMapsOfAnotherType) {
  for (const int type : {CV_8UC1, CV_32FC1, CV_32FC4}) {
    SCOPED_TRACE(type);
    const cv::Mat map(6, 5, type, cv::Scalar::all(0.25));
    hqc::CUMat device(map);
    cv::cuda::GpuMat header = device.toGpuMat();
    EXPECT_EQ(convertFisheye2SphereMap_57KTo4K(header), cudaErrorInvalidValue);
    EXPECT_EQ(convertFisheye2SphereMap_57KTo4K_Vertical(header), cudaErrorInvalidValue);
    EXPECT_EQ(cv::norm(device.download(), map, cv::NORM_INF), 0);
  }
}

TEST_F(TransformKernels, FilterComposeAndSampleAsDefined) {
  const int W = kSize.width, H = kSize.height;
  cv::Mat weights(1, 15, CV_32F);
  for (int k = 0; k < 15; ++k) weights.at<float>(k) = 0.02f + 0.01f * std::abs(7 - k) * (k % 3);
  const cv::Mat u8 = Noise(kSize, CV_8UC3, 0, 256), u16 = Noise(kSize, CV_16UC1, 0, 65536);
  const cv::Mat f2 = Noise(kSize, CV_32FC2, -50, 50), narrow = Noise({5, H}, CV_8UC3, 0, 256);
  // Positions from before the first column to past the last row, and a small table.
  const cv::Mat outer = Noise(kSize, CV_32FC2, -0.3, 1.3), small = Noise({9, 7}, CV_32FC2, 0, 1);
  const std::string bytes = support::RunPython(
      kFilters, {}, testing_cuda::Bytes({weights, u8, u16, f2, narrow, outer, small}));
  std::vector<std::pair<cv::Size, int>> shapes;
  for (const auto& [size, channels] :
       {std::pair{kSize, 3}, {kSize, 1}, {kSize, 2}, {cv::Size(5, H), 3}}) {
    shapes.insert(shapes.end(), 2, {size, CV_32FC(channels)});
  }
  for (const int channels : {2, 1, 3, 1, 2}) shapes.push_back({kSize, CV_32FC(channels)});
  const std::vector<cv::Mat> expected = testing_cuda::Split(bytes, shapes);
  ASSERT_EQ(expected.size(), shapes.size());

  hqc::cud::CudBuffer1D taps;
  ASSERT_TRUE(taps.Create(15 * sizeof(float)).ok());
  ASSERT_TRUE(taps.Upload(weights.data).ok());
  const auto* w = static_cast<const float*>(taps.data());
  const auto* w3 = w + 4;  // The seven middle taps.
  const std::vector<cv::Mat> filtered = {
      RunFilter<uchar3, cudaGaussianFilter_x_8UC3>(u8, 3, w3),
      RunFilter<uchar3, cudaGaussianFilter_y_8UC3>(u8, 3, w3),
      RunFilter<unsigned short, cudaGaussianFilter_x_16UC1>(u16, 3, w3),
      RunFilter<unsigned short, cudaGaussianFilter_y_16UC1>(u16, 3, w3),
      RunFilter<float2, cudaGaussianFilter_x_32FC2>(f2, 3, w3),
      RunFilter<float2, cudaGaussianFilter_y_32FC2>(f2, 3, w3),
      // A radius beyond the image's width mirrors back into it.
      RunFilter<uchar3, cudaGaussianFilter_x_8UC3>(narrow, 7, w),
      RunFilter<uchar3, cudaGaussianFilter_y_8UC3>(narrow, 7, w),
  };
  for (size_t i = 0; i < filtered.size(); ++i) {
    cv::Mat result;
    filtered[i].convertTo(result, expected[i].type());
    const bool integer = filtered[i].depth() != CV_32F;
    // A sum on a rounding edge may fall either way in single precision.
    EXPECT_LE(testing_cuda::CountDifferent(result, expected[i], integer ? 0 : 1e-3),
              integer ? 2 : 0)
        << i;
    EXPECT_LE(cv::norm(result, expected[i], cv::NORM_INF), integer ? 1 : 1e-3) << i;
  }

  hqc::CUMat positions(cv::Mat(outer.mul(cv::Scalar(9, 9)) - cv::Scalar(4.5, 1)));
  hqc::CUMat table(small), merged(kSize.height, kSize.width, CV_32FC2);
  Launch<kernel_mapMerge>(W, H, View<float2>(positions), View<float2>(table), View<float2>(merged),
                          W, H, 9, 7);
  EXPECT_LE(cv::norm(merged.download(), expected[8], cv::NORM_INF), 1e-4);

  cv::Mat grey;
  cv::extractChannel(u8, grey, 0);
  hqc::CUMat grey_in(grey), grey_out(kSize.height, kSize.width, CV_8UC1), colour_in(u8),
      colour_out(kSize.height, kSize.width, CV_8UC3);
  hqc::CUMat short_in(u16), short_out(kSize.height, kSize.width, CV_16UC1), float_in(f2),
      float_out(kSize.height, kSize.width, CV_32FC2);
  // The pixel members read the table's positions as (4u - 3, 3v - 1).
  hqc::CUMat pixels(cv::Mat(small.mul(cv::Scalar(4, 3)) - cv::Scalar(3, 1)));
  Launch<kernel_getImage_uchar_00>(W, H, View<uchar>(grey_in), View<uchar>(grey_out),
                                   View<float2>(pixels));
  Launch<kernel_getImage_uchar3_11>(W, H, View<uchar3>(colour_in), View<uchar3>(colour_out),
                                    View<float2>(table));
  Launch<kernel_getImage_ushort_01>(W, H, View<unsigned short>(short_in),
                                    View<unsigned short>(short_out), View<float2>(table));
  Launch<kernel_getImage_float2_10>(W, H, View<float2>(float_in), View<float2>(float_out),
                                    View<float2>(pixels));
  const hqc::CUMat* sampled[] = {&grey_out, &colour_out, &short_out, &float_out};
  for (int i = 0; i < 4; ++i) {
    cv::Mat result;
    sampled[i]->download().convertTo(result, expected[9 + i].type());
    const double tolerance = i == 3 ? 1e-3 : 1;
    EXPECT_LE(cv::norm(result, expected[9 + i], cv::NORM_INF), tolerance) << i;
    // Single precision leaves 16-bit sums near a half on either side.
    if (i < 2) {
      EXPECT_LE(testing_cuda::CountDifferent(result, expected[9 + i], 0), 2) << i;
    }
  }
}

TEST_F(TransformKernels, AdjustBrightnessAndStageTextures) {
  const cv::Mat image = Noise(kSize, CV_8UC3, 0, 256);
  hqc::CUMat device(image);
  Launch<kernel_AdjustBrightness>(kSize.width * 3, kSize.height, View<uchar>(device),
                                  kSize.width * 3, 0, kSize.height, 1.3f, -20);
  cv::Mat expected(image.size(), image.type());
  image.forEach<cv::Vec3b>([&](const cv::Vec3b& in, const int* at) {
    for (int c = 0; c < 3; ++c) {
      const float value = std::trunc(in[c] * 1.3f - 20);
      expected.at<cv::Vec3b>(at[0], at[1])[c] = static_cast<uchar>(std::clamp(value, 0.f, 255.f));
    }
  });
  EXPECT_EQ(cv::norm(device.download(), expected, cv::NORM_INF), 0);

  hqc::CUMat colour(image), bytes4(kSize.height, kSize.width, CV_8UC4),
      floats4(kSize.height, kSize.width, CV_32FC4);
  Launch<cudaTexture::kernel_uchar3ToUchar4>(kSize.width, kSize.height, View<uchar3>(colour),
                                             cv::cuda::PtrStep<uchar4>(View<uchar4>(bytes4)));
  Launch<cudaTexture::kernel_uchar3Tofloat4>(kSize.width, kSize.height, View<uchar3>(colour),
                                             cv::cuda::PtrStep<float4>(View<float4>(floats4)));
  cv::Mat four, four_f;
  cv::merge(std::vector<cv::Mat>{image, cv::Mat(kSize, CV_8UC1, cv::Scalar(1))}, four);
  four.convertTo(four_f, CV_32F);
  EXPECT_EQ(cv::norm(bytes4.download(), four, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(floats4.download(), four_f, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tvq::cudaTransform

namespace tvq::cudaTransform {
namespace {

// The panorama position of each pixel of a 3 x 2 cube layout, faces widened by 1 %.
constexpr char kCube[] = R"(
import sys, numpy as np
cw, ch, sw, sh = 49, 31, 64, 32
rot = np.frombuffer(sys.stdin.buffer.read(), np.float32).reshape(3, 3).astype(float)
s = cw // 3
y, x = np.mgrid[0:ch, 0:cw].astype(float)
col, row = (x // s).astype(int), (y // s).astype(int)
u = ((x - col * s + 0.5) / s - 0.5) * 1.01 + 0.5
v = ((y - row * s + 0.5) / s - 0.5) * 1.01 + 0.5
faces = [(u - 0.5, 0.5 + 0 * u, 0.5 - v), (0.5 - u, -0.5 + 0 * u, 0.5 - v), (0.5 - v, u - 0.5, 0.5 + 0 * u),
         (v - 0.5, u - 0.5, -0.5 + 0 * u), (-0.5 + 0 * u, u - 0.5, 0.5 - v), (0.5 + 0 * u, 0.5 - u, 0.5 - v)]
index = np.clip(row * 3 + col, 0, 5)
d = np.choose(index[None], [np.stack(f) for f in faces]).transpose(1, 2, 0) @ rot.T
d /= np.linalg.norm(d, axis=-1, keepdims=True)
mu = np.arctan2(-d[..., 1], d[..., 0]) / (2 * np.pi) - 0.5 / (sw - 1)
mu = np.where(mu < 0, mu + 1, mu)
mv = np.maximum(np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi - 0.5 / (sh - 1), 0)
inside = (col < 3) & (row < 2)
out = np.where(inside[..., None], np.stack([mu, mv], -1), -7)
sys.stdout.buffer.write(np.float32(out).tobytes()))";

TEST_F(TransformKernels, MapsCubeFacesToThePanorama) {
  const double a = 0.6;
  const cv::Mat rotation =
      (cv::Mat_<float>(3, 3) << 1, 0, 0, 0, cos(a), -sin(a), 0, sin(a), cos(a));
  const cv::Size cube{49, 31};
  const std::vector<cv::Mat> expected = testing_cuda::Split(
      support::RunPython(kCube, {}, testing_cuda::Bytes({rotation})), {{cube, CV_32FC2}});
  ASSERT_EQ(expected.size(), 1u);
  hqc::CUMat r(rotation);
  for (const MAPTYPE type : {MAPTYPE::NORMALIZED, MAPTYPE::PIXEL}) {
    hqc::CUMat map(cv::Mat(cube, CV_32FC2, cv::Scalar::all(-7)));
    Launch<kernel_sphere2Cube>(cube.width, cube.height, View<float2>(map), 64, 32, cube.width,
                               cube.height, cv::cuda::PtrStep<float>(View<float>(r)), type);
    cv::Mat want = expected[0].clone();
    if (type == MAPTYPE::PIXEL) {
      want.forEach<cv::Vec2f>([](cv::Vec2f& p, const int*) {
        if (p[0] != -7) p = {p[0] * 64, p[1] * 32};
      });
    }
    // A column on the panorama's seam may come out at either end.
    cv::Mat difference = cv::abs(map.download() - want);
    const double period = type == MAPTYPE::PIXEL ? 64 : 1;
    EXPECT_EQ(cv::countNonZero((difference.reshape(1) > 1e-4 * period) &
                               (difference.reshape(1) < period - 1e-4 * period)),
              0);
  }
}

}  // namespace
}  // namespace tvq::cudaTransform
