#include <opencv2/core/cuda.hpp>

#include <cstdio>

#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_texture.h"
#include "kernel_test.h"
#include "stitch/cuda/map_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "support/log_capture.h"

namespace tvq::cuda_tvq {
namespace {

using testing_cuda::Launch;
using testing_cuda::View;
using MapKernels = testing_cuda::KernelTest;

// A lens past the first dozen of the lens table, with the curve and field of view that the table
// gives it.
constexpr int kLensType = 23;
constexpr float kLensCurve[] = {0, 0.020237f, 1.2379e-5f, -6.4541e-7f, -4.954e-10f};
constexpr float kLensFov = 205;

// The lens maps from their definitions. Entries that are not written keep -7.
constexpr char kMaps[] = R"(
import sys, numpy as np
W, H, sw, sh, iw, ih = 37, 21, 37, 21, 300, 280
data = np.frombuffer(sys.stdin.buffer.read(), np.float32)
c, fov, rot, sphere = data[:5].astype(float), float(data[5]), data[6:15].reshape(3, 3).astype(float), data[15:].reshape(H, W, 4)
f32 = lambda v: np.float32(v).astype(float)
deg = np.degrees
poly = lambda a: c[0] + c[1] * a + c[2] * a**2 + c[3] * a**3 + c[4] * a**4
k = 140 / poly(fov / 2)
cx, cy = 151.5, 139.25
out = []

def project(p, view_fov, w, h, sx, sy, normalised):
    p = p / np.linalg.norm(p, axis=-1, keepdims=True)
    alpha = deg(np.arccos(np.clip(p[..., 2], -1, 1)))
    psi = np.arctan2(p[..., 1], p[..., 0])
    r = poly(alpha) * k
    px, py = (r * np.cos(psi) + cx) * sx, (r * np.sin(psi) + cy) * sy
    if normalised:
        px, py = px / w, py / h
        inside = (px >= 0) & (px < 1) & (py >= 0) & (py < 1)
    else:
        inside = (px >= 0) & (px < w - 1) & (py >= 0) & (py < h - 1)
    entry = np.where(inside[..., None], np.stack([px, py], -1), 0)
    return np.where((alpha <= view_fov / 2)[..., None], entry, -7), inside & (alpha <= view_fov / 2)

def equirect(region, view_fov, rows, normalised, sx=1, sy=1):
    rx, ry, rw, rh = region
    y, x = np.mgrid[0:rh, 0:rw].astype(float)
    theta, phi = f32(np.pi * (y + ry) / rows), f32(2 * np.pi - 2 * np.pi * (x + rx) / sw)
    d = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], -1)
    return project(d @ rot.T, view_fov, iw, ih, sx, sy, normalised)

whole, inside = equirect((0, 0, W, H), fov, sh - 1, True)
out += [whole, np.where(inside, 255, 0)]
out.append(equirect((5, 3, 20, 12), 180, sh - 1, True)[0])
out.append(equirect((0, 0, W, H), 190, sh, False, 1.5, 0.75)[0])

y, x = np.mgrid[0:H, 0:W].astype(float)
a, b = (2 * x - W) / 40, (H - 2 * y) / 40
ray = -rot[:, 0] + a[..., None] * rot[:, 1] + b[..., None] * rot[:, 2]
out.append(project(ray, 200, iw, ih, 1, 1, False)[0])

S = 15
y, x = np.mgrid[0:S, 0:S].astype(float)
a, b, one = (2 * x - S) / S, (S - 2 * y) / S, np.ones((S, S))
for d in ((a, one, b), (-a, -one, b), (b, a, one), (-b, a, -one), (-one, a, b), (one, -a, b)):
    p = np.stack(d, -1)
    p = (p / np.linalg.norm(p, axis=-1, keepdims=True)) @ rot.T
    phi = np.arctan2(p[..., 1], p[..., 0])
    out.append(np.stack([np.fmod(W * (2 - phi / (2 * np.pi)), W),
                         np.fmod(H * np.arccos(np.clip(p[..., 2], -1, 1)) / np.pi, H)], -1))
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

// The overload that also writes a mask.
constexpr void (*kMaskedMapNorm)(cv::cuda::PtrStepSz<float2>, cv::cuda::PtrStepSz<uchar>, float,
                                 float, int, int, float, int, int, int, int, int, int, float,
                                 LensPolynomial, cv::cuda::PtrStep<float>) = kernel_getMapNorm;

hqc::CUMat Filled(cv::Size size, int type, double value) {
  return hqc::CUMat(cv::Mat(size, type, cv::Scalar::all(value)));
}

TEST_F(MapKernels, LensMapsFollowTheLensTableCurve) {
  const int W = kSize.width, H = kSize.height;
  const float fov = kLensFov;
  const cv::Mat rotation = testing_cuda::Rotation(0.4, -0.3, 1.1);
  hqc::CUMat sphere(H, W, CV_32FC4), rotation_device(rotation);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat();
  ASSERT_EQ(cuda_tvq_template::getSphereMap(sphere_header, nullptr), cudaSuccess);
  cv::Mat head = (cv::Mat_<float>(1, 6) << kLensCurve[0], kLensCurve[1], kLensCurve[2],
                  kLensCurve[3], kLensCurve[4], fov);
  const std::string bytes =
      support::RunPython(kMaps, {}, testing_cuda::Bytes({head, rotation, sphere.download()}));
  std::vector<std::pair<cv::Size, int>> shapes = {{kSize, CV_32FC2},
                                                  {kSize, CV_32FC1},
                                                  {{20, 12}, CV_32FC2},
                                                  {kSize, CV_32FC2},
                                                  {kSize, CV_32FC2}};
  shapes.insert(shapes.end(), 6, {{15, 15}, CV_32FC2});
  const std::vector<cv::Mat> expected = testing_cuda::Split(bytes, shapes);
  ASSERT_EQ(expected.size(), shapes.size());
  const auto expect_near = [&](const cv::Mat& result, int index) {
    cv::Mat values;
    result.convertTo(values, expected[index].type());
    // An entry on the rim or the image's edge may fall either way in single precision.
    EXPECT_LE(testing_cuda::CountDifferent(values, expected[index], 1e-4), 2) << index;
    EXPECT_GT(cv::countNonZero(expected[index].reshape(1) > 0), 10) << index;
  };

  // The launcher: the whole sphere for a region without width, the lens's field of view for 0.
  hqc::CUMat whole = Filled(kSize, CV_32FC2, -7), region = Filled({20, 12}, CV_32FC2, -7);
  cv::cuda::GpuMat whole_header = whole.toGpuMat(), region_header = region.toGpuMat();
  ASSERT_EQ(getMapNorm(whole_header, 151.5f, 139.25f, 140, 300, 280, W, H, kLensType,
                       rotation_device.toGpuMat(), 9, 9, 0, 5, 0, 0, nullptr),
            cudaSuccess);
  ASSERT_EQ(getMapNorm(region_header, 151.5f, 139.25f, 140, 300, 280, W, H, kLensType,
                       rotation_device.toGpuMat(), 5, 3, 20, 12, 0, 180, nullptr),
            cudaSuccess);
  expect_near(whole.download(), 0);
  expect_near(region.download(), 2);

  const float k = 140 / lensRadiusFromAngle(fov / 2, kLensType);
  const LensPolynomial lens = LensPolynomialOf(kLensType);
  const auto rotation_view = cv::cuda::PtrStep<float>(View<float>(rotation_device));
  hqc::CUMat masked = Filled(kSize, CV_32FC2, -7), mask = Filled(kSize, CV_8UC1, 9);
  Launch<kMaskedMapNorm>(W, H, View<float2>(masked), View<uchar>(mask), 151.5f, 139.25f, 300, 280,
                         k, 0, 0, W, H, W, H, fov, lens, rotation_view);
  cv::Mat masked_expected = expected[0].clone();
  masked_expected.setTo(0, masked_expected == -7);  // Beyond the rim the mask form writes 0.
  cv::Mat masked_values = masked.download();
  EXPECT_LE(testing_cuda::CountDifferent(masked_values, masked_expected, 1e-4), 2);
  expect_near(mask.download(), 1);

  hqc::CUMat pixels = Filled(kSize, CV_32FC2, -7), rect = Filled(kSize, CV_32FC2, -7);
  Launch<kernel_getMap>(W, H, View<float2>(pixels), 1.5f, 0.75f, k, 151.5f, 139.25f, 0, 0, W, H,
                        300, 280, W, H, 190.f, lens, rotation_view);
  Launch<kernerl_getMapRect>(W, H, View<float2>(rect), 1.f, 1.f, k, 151.5f, 139.25f, 0.f, 0, 0,
                             200.f, lens, 300, 280, W, H, 40, rotation_view);
  expect_near(pixels.download(), 3);
  expect_near(rect.download(), 4);

  for (int face = 0; face < 7; ++face) {
    hqc::CUMat cube = Filled({15, 15}, CV_32FC2, -7);
    Launch<kernel_getMapCube>(15, 15, View<float2>(cube), W, H, 15, static_cast<CUBETYPE>(face), 0,
                              View<float>(rotation_device));
    const cv::Mat result = cube.download();
    if (face == 6) {  // No such face: nothing is written.
      EXPECT_EQ(cv::countNonZero(result.reshape(1) != -7), 0);
    } else {
      // Near the seam of the panorama a column may wrap to 0 or stay near W.
      cv::Mat difference = cv::abs(result - expected[5 + face]);
      EXPECT_EQ(
          cv::countNonZero((difference.reshape(1) > 1e-3) & (difference.reshape(1) < W - 1e-3)), 0)
          << face;
    }
  }
}

}  // namespace
}  // namespace tvq::cuda_tvq

namespace tvq::cuda_tvq {
namespace {

// Remapping through normalised and pixel tables, after the definitions: bilinear reads with
// floor, clamped neighbours (the pixel form wraps them), truncated results.
constexpr char kRemaps[] = R"(
import sys, numpy as np
W, H, sw, sh = 37, 21, 29, 23
data = sys.stdin.buffer.read()
def take(count, dtype):
    global data
    values, data = np.frombuffer(data, dtype, count), data[count * np.dtype(dtype).itemsize:]
    return values
norm = take(W * H * 2, np.float32).reshape(H, W, 2).astype(float)
small = take(9 * 7 * 2, np.float32).reshape(7, 9, 2).astype(float)
pixels = take(W * H * 2, np.float32).reshape(H, W, 2).astype(float)
u8 = take(sw * sh * 3, np.uint8).reshape(sh, sw, 3).astype(float)
u16 = take(sw * sh, np.uint16).reshape(sh, sw, 1).astype(float)

def bilinear(table, x, y, wrap=False):
    h, w = table.shape[:2]
    x, y = np.clip(x, 0, w - 1), np.clip(y, 0, h - 1)
    x0, y0 = np.floor(x).astype(int), np.floor(y).astype(int)
    x1 = np.where(x0 + 1 < w, x0 + 1, 0 if wrap else w - 1)
    y1 = np.where(y0 + 1 < h, y0 + 1, 0 if wrap else h - 1)
    fx, fy = (x - x0)[..., None], (y - y0)[..., None]
    return (table[y0, x0] * (1 - fx) * (1 - fy) + table[y0, x1] * fx * (1 - fy) +
            table[y1, x0] * (1 - fx) * fy + table[y1, x1] * fx * fy)

yy, xx = np.mgrid[0:H, 0:W].astype(float)
resampled = bilinear(small, xx * 9 / W, yy * 7 / H)
out = []
def remap(source, table):
    h, w = source.shape[:2]
    return np.trunc(bilinear(source, table[..., 0] * w, table[..., 1] * h))
first = remap(u8[..., :1], norm)
out.append(np.where(((norm[..., 0] > 0) & (norm[..., 1] > 0))[..., None], first, 0))
out.append(remap(u8, resampled))
out.append(np.minimum(255, np.trunc(remap(u16, norm) * (255 / 65535) + 0.5)))
out.append(np.trunc(bilinear(u8, pixels[..., 0], pixels[..., 1], True)))
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

// The kernel reads three rows of three floats of the rotation and writes pairs of floats: another
// rotation or map is refused before it runs, and the map keeps what it holds.
TEST_F(MapKernels, LensMapLauncherRefusesARotationOrMapThatDoesNotFit) {
  const cv::Size sphere(24, 12);
  const struct {
    const char* fault;
    cv::Mat rotation;
    int map_type;
  } cases[] = {
      {"no rotation", cv::Mat(), CV_32FC2},
      {"a 2 x 3 rotation", cv::Mat::zeros(2, 3, CV_32F), CV_32FC2},
      {"a double rotation", cv::Mat::eye(3, 3, CV_64F), CV_32FC2},
      {"a one-channel map", cv::Mat::eye(3, 3, CV_32F), CV_32FC1},
      {"an 8-bit map", cv::Mat::eye(3, 3, CV_32F), CV_8UC1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    hqc::CUMat rotation;
    if (!c.rotation.empty()) rotation = hqc::CUMat(c.rotation);
    hqc::CUMat map = Filled(sphere, c.map_type, 7);
    const cv::Mat before = map.download();
    cv::cuda::GpuMat header = map.toGpuMat();
    EXPECT_EQ(getMapNorm(header, 150, 140, 140, 300, 280, sphere.width, sphere.height, kLensType,
                         rotation.empty() ? cv::cuda::GpuMat() : rotation.toGpuMat(), 0, 0, 0, 0, 0,
                         0, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cv::norm(map.download(), before, cv::NORM_INF), 0);
  }
}

TEST_F(MapKernels, RemapThroughTables) {
  const int W = kSize.width, H = kSize.height;
  const cv::Size source_size{29, 23};
  cv::Mat norm = Noise(kSize, CV_32FC2, -0.1, 1.1);
  // Entries without a source, and entries that are 0 in one coordinate only.
  norm.at<cv::Vec2f>(0, 0) = {0, 0};
  norm.at<cv::Vec2f>(3, 4) = {0, 0.5f};
  norm.at<cv::Vec2f>(5, 6) = {0.5f, 0};
  const cv::Mat small = Noise({9, 7}, CV_32FC2, 0, 1);
  // Pixel positions also outside the source, which are clamped into it.
  const cv::Mat pixels = Noise(kSize, CV_32FC2, -3, 32);
  const cv::Mat u8 = Noise(source_size, CV_8UC3, 0, 256);
  const cv::Mat u16 = Noise(source_size, CV_16UC1, 0, 65536);
  const std::string bytes =
      support::RunPython(kRemaps, {}, testing_cuda::Bytes({norm, small, pixels, u8, u16}));
  const std::vector<cv::Mat> expected = testing_cuda::Split(
      bytes, {{kSize, CV_32FC1}, {kSize, CV_32FC3}, {kSize, CV_32FC1}, {kSize, CV_32FC3}});
  ASSERT_EQ(expected.size(), 4u);

  cv::Mat grey;
  cv::extractChannel(u8, grey, 0);
  hqc::CUMat grey_in(grey), colour_in(u8), short_in(u16), table(norm), coarse(small);
  hqc::CUMat grey_out(H, W, CV_8UC1), colour_out(H, W, CV_8UC3), narrowed(H, W, CV_8UC1);
  cv::cuda::GpuMat grey_header = grey_out.toGpuMat(), colour_header = colour_out.toGpuMat();
  cv::cuda::GpuMat narrowed_header = narrowed.toGpuMat();
  EXPECT_EQ(mapImageNorm(grey_in.toGpuMat(), grey_header, table.toGpuMat(), 1, nullptr),
            cudaSuccess);
  EXPECT_EQ(mapImageNorm(colour_in.toGpuMat(), colour_header, coarse.toGpuMat(), 1, nullptr),
            cudaSuccess);
  EXPECT_EQ(
      mapImageNorm(short_in.toGpuMat(), narrowed_header, table.toGpuMat(), 255 / 65535.f, nullptr),
      cudaSuccess);
  hqc::CUMat pixel_table(pixels), wrapped(H, W, CV_8UC3);
  Launch<kernel_mapImage_uchar3>(W, H, View<uchar3>(colour_in), View<uchar3>(wrapped),
                                 View<float2>(pixel_table));
  const hqc::CUMat* results[] = {&grey_out, &colour_out, &narrowed, &wrapped};
  for (int i = 0; i < 4; ++i) {
    cv::Mat values;
    results[i]->download().convertTo(values, expected[i].type());
    // A sum just below a whole number may truncate either way in single precision.
    EXPECT_LE(cv::norm(values, expected[i], cv::NORM_INF), 1) << i;
    EXPECT_LE(testing_cuda::CountDifferent(values, expected[i], 0), kSize.area() / 50) << i;
  }
  const cv::Mat grey_result = grey_out.download();
  EXPECT_EQ(grey_result.at<uchar>(3, 4), 0);
  EXPECT_EQ(grey_result.at<uchar>(5, 6), 0);

  // The colour member samples an entry without a source at the top-left pixel.
  hqc::CUMat zero(cv::Mat(kSize, CV_32FC2, cv::Scalar(0, 0))), corner(H, W, CV_8UC3);
  cv::cuda::GpuMat corner_header = corner.toGpuMat();
  EXPECT_EQ(mapImageNorm(colour_in.toGpuMat(), corner_header, zero.toGpuMat(), 1, nullptr),
            cudaSuccess);
  EXPECT_EQ(corner.download().at<cv::Vec3b>(H - 1, W - 1), u8.at<cv::Vec3b>(0, 0));

  // Other source types, and outputs of the wrong type, launch nothing.
  const support::LogCapture log;
  hqc::CUMat floats(H, W, CV_32FC1);
  EXPECT_EQ(mapImageNorm(floats.toGpuMat(), grey_header, table.toGpuMat(), 1, nullptr),
            cudaErrorNotSupported);
  EXPECT_EQ(mapImageNorm(colour_in.toGpuMat(), grey_header, table.toGpuMat(), 1, nullptr),
            cudaErrorInvalidValue);
#ifndef TELVANOR_CUDA_DEVICE
  // A failed wait is reported once: the next remap succeeds.
  hostcuda::FailNextCall("cudaDeviceSynchronize", cudaErrorInvalidDevicePointer);
  EXPECT_EQ(mapImageNorm(grey_in.toGpuMat(), grey_header, table.toGpuMat(), 1, nullptr),
            cudaErrorInvalidDevicePointer);
  EXPECT_EQ(mapImageNorm(grey_in.toGpuMat(), grey_header, table.toGpuMat(), 1, nullptr),
            cudaSuccess);
#endif
}

// Each source type that the launcher takes reaches its own member, channel by channel: 8 bits as
// they are, 16 bits narrowed to 8 through trunc(value * scale + 0.5), capped at 255.
TEST_F(MapKernels, RemapChoosesItsMemberBySourceType) {
  const cv::Size source_size{5, 4};
  const hqc::CUMat table(cv::Mat(kSize, CV_32FC2, cv::Scalar(0.5, 0.5)));
  const struct {
    int source_type;
    cv::Scalar source;
    float scale;
    int output_type;
    cv::Scalar output;
  } cases[] = {
      {CV_8UC1, {201}, 1, CV_8UC1, {201}},
      {CV_8UC2, {17, 230}, 1, CV_8UC2, {17, 230}},
      {CV_8UC3, {3, 99, 250}, 1, CV_8UC3, {3, 99, 250}},
      {CV_16UC1, {1000}, 0.01f, CV_8UC1, {10}},
      {CV_16UC2, {649, 30000}, 0.01f, CV_8UC2, {6, 255}},
      {CV_16UC3, {651, 1000, 25449}, 0.01f, CV_8UC3, {7, 10, 254}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source_type);
    const hqc::CUMat source(cv::Mat(source_size, c.source_type, c.source));
    hqc::CUMat output(cv::Mat(kSize, c.output_type, cv::Scalar::all(7)));
    cv::cuda::GpuMat header = output.toGpuMat();
    ASSERT_EQ(mapImageNorm(source.toGpuMat(), header, table.toGpuMat(), c.scale, nullptr),
              cudaSuccess);
    const cv::Mat expected(kSize, c.output_type, c.output);
    EXPECT_EQ(cv::norm(output.download(), expected, cv::NORM_INF), 0);
  }
  // Every other source type says so on standard output and launches nothing.
  for (const int type : {CV_8UC4, CV_16UC4, CV_8SC1, CV_16SC2, CV_32FC1, CV_64FC3}) {
    SCOPED_TRACE(type);
    const hqc::CUMat source(cv::Mat(source_size, type, cv::Scalar::all(1)));
    hqc::CUMat output(cv::Mat(kSize, CV_8UC1, cv::Scalar(7)));
    cv::cuda::GpuMat header = output.toGpuMat();
    testing::internal::CaptureStdout();
    const cudaError_t refused =
        mapImageNorm(source.toGpuMat(), header, table.toGpuMat(), 1, nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not supported mapImageNorm type\n");
    EXPECT_EQ(refused, cudaErrorNotSupported);
    EXPECT_EQ(cv::norm(output.download(), cv::Mat(kSize, CV_8UC1, cv::Scalar(7)), cv::NORM_INF), 0);
  }
}

TEST_F(MapKernels, MarkLensesAndReaimForParallax) {
  const int W = kSize.width, H = kSize.height;
  const cv::Mat a0 = Noise(kSize, CV_32FC1, -1, 1), a1 = Noise(kSize, CV_32FC1, -1, 1);
  hqc::CUMat alpha0(a0), alpha1(a1), mask(cv::Mat(kSize, CV_8UC1, cv::Scalar(4)));
  const cv::cuda::PtrStepSz<float> views[] = {View<float>(alpha0), View<float>(alpha1)};
  hqc::cud::CudBuffer1D list;
  ASSERT_TRUE(list.Create(sizeof views).ok());
  ASSERT_TRUE(list.Upload(views).ok());
  Launch<kernel_getAlphaIndex>(W, H, static_cast<const cv::cuda::PtrStepSz<float>*>(list.data()),
                               View<uchar>(mask), 2);
  cv::Mat bits = cv::Mat(kSize, CV_8UC1, cv::Scalar(4)) | ((a0 > 0) & 1) | ((a1 > 0) & 2);
  EXPECT_EQ(cv::norm(mask.download(), bits, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tvq::cuda_tvq

namespace tvq::cuda_tvq {
namespace {

// The parallax map: the sphere point at the row's distance, seen from the offset lens, read from
// the map bilinearly with the column wrapped and the row clamped.
constexpr char kRealMap[] = R"(
import sys, numpy as np
W, H = 37, 21
data = np.frombuffer(sys.stdin.buffer.read(), np.float32)
inmap, D = data[:W * H * 2].reshape(H, W, 2).astype(float), data[W * H * 2:].reshape(H, W, 4)[..., :3].astype(float)
y = np.mgrid[0:H, 0:W][0]
t = np.where(y / (H - 1) < 0.5, 2.0, 3.0)
P = D * (t / abs(D[..., 2]))[..., None] - [0.1, -0.05, 0.02]
P /= np.linalg.norm(P, axis=-1, keepdims=True)
phi = np.arctan2(P[..., 1], P[..., 0])
phi = np.where(phi < 0, phi + 2 * np.pi, phi)
mx = np.fmod(W * (1 - phi / (2 * np.pi)), W)
my = np.clip((H - 1) * np.arccos(np.clip(P[..., 2], -1, 1)) / np.pi, 0, H - 1)
x0, y0 = np.floor(mx).astype(int), np.floor(my).astype(int)
x1, y1 = np.where(x0 + 1 >= W, 0, x0 + 1), np.minimum(y0 + 1, H - 1)
fx, fy = (mx - x0)[..., None], (my - y0)[..., None]
out = (inmap[y0, x0] * (1 - fx) * (1 - fy) + inmap[y0, x1] * fx * (1 - fy) +
       inmap[y1, x0] * (1 - fx) * fy + inmap[y1, x1] * fx * fy)
sys.stdout.buffer.write(np.float32(out).tobytes()))";

TEST_F(MapKernels, ReaimsForParallaxAsDefined) {
  const int W = kSize.width, H = kSize.height;
  hqc::CUMat sphere(H, W, CV_32FC4);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat();
  ASSERT_EQ(cuda_tvq_template::getSphereMap(sphere_header, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cv::Mat in = Noise(kSize, CV_32FC2, 0, 1);
  const std::vector<cv::Mat> expected = testing_cuda::Split(
      support::RunPython(kRealMap, {}, testing_cuda::Bytes({in, sphere.download()})),
      {{kSize, CV_32FC2}});
  ASSERT_EQ(expected.size(), 1u);
  hqc::CUMat in_map(in), out(H, W, CV_32FC2);
  Launch<kernel_getRealMap>(W, H, View<float2>(in_map), View<float2>(out), View<float4>(sphere), H,
                            W, float3{0.1f, -0.05f, 0.02f}, 2.f, 3.f);
  // At the equator the direction's z is rounding noise; the poles' longitude too.
  const cv::Range rows(1, H - 1);
  cv::Mat difference = cv::abs(out.download() - expected[0]);
  difference.row(H / 2).setTo(0);
  EXPECT_LE(cv::norm(difference.rowRange(rows), cv::NORM_INF), 1e-4);
}

TEST_F(MapKernels, RemapThroughTextures) {
  const cv::Size source_size{41, 33};
  const cv::Mat source = Noise(source_size, CV_8UC4, 0, 256);
  hqc::cud::CudTexture texture;
  texture.SetTextureDesc(cudaAddressModeClamp, cudaFilterModeLinear, cudaReadModeNormalizedFloat,
                         1);
  ASSERT_TRUE(
      texture.Create(source_size.width, source_size.height, CV_8UC4, hqc::cud::CudTexture::kSampled)
          .ok());
  ASSERT_TRUE(texture.Upload(source).ok());
  const cv::Mat table = Noise(kSize, CV_32FC2, 0.02, 0.95);
  hqc::CUMat map(table), out(kSize.height, kSize.width, CV_8UC4);
  Launch<kernel_mapImageTextureUchar4>(kSize.width, kSize.height, texture.tex_obj(),
                                       View<uchar4>(out), View<float2>(map), source_size.width,
                                       source_size.height);
  // The texel's bilinear value at (u W, v H), + 0.5, rounded: within the filter's 8-bit weights
  // of a level.
  const auto expect_remapped = [&](const cv::Mat& result, const cv::Mat& image) {
    int checked = 0, exact = 0;
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const cv::Vec2f uv = table.at<cv::Vec2f>(y, x);
        const float sx = uv[0] * source_size.width, sy = uv[1] * source_size.height;
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const int x1 = std::min(x0 + 1, source_size.width - 1);
        const int y1 = std::min(y0 + 1, source_size.height - 1);
        const float fx = sx - x0, fy = sy - y0;
        for (int c = 0; c < image.channels(); ++c) {
          const auto at = [&](int r, int q) {
            return image.ptr<uchar>(r)[q * image.channels() + c];
          };
          const float value = (1 - fx) * (1 - fy) * at(y0, x0) + fx * (1 - fy) * at(y0, x1) +
                              (1 - fx) * fy * at(y1, x0) + fx * fy * at(y1, x1);
          const float expected = std::min(255.f, std::rint(value + 0.5f));
          const uchar got = result.ptr<uchar>(y)[x * image.channels() + c];
          EXPECT_NEAR(got, expected, 1.5) << x << " " << y;
          exact += got == expected;
          ++checked;
        }
      }
    }
    EXPECT_EQ(checked, kSize.area() * image.channels());
    EXPECT_GT(exact, checked * 8 / 10);
  };
  expect_remapped(out.download(), source);

  // With the table as a texture too, read at the centre of the output's own cell: a table of the
  // output's size gives its entries back, so the result is the same remap.
  const cv::Mat grey = Noise(source_size, CV_8UC1, 0, 256);
  hqc::cud::CudTexture grey_texture, table_texture;
  for (const auto& [t, m] : {std::pair{&grey_texture, &grey}, {&table_texture, &table}}) {
    t->SetTextureDesc(cudaAddressModeClamp, cudaFilterModeLinear,
                      m->depth() == CV_8U ? cudaReadModeNormalizedFloat : cudaReadModeElementType,
                      1);
    ASSERT_TRUE(t->Create(m->cols, m->rows, m->type(), hqc::cud::CudTexture::kSampled).ok());
    ASSERT_TRUE(t->Upload(*m).ok());
  }
  hqc::CUMat grey_out(kSize.height, kSize.width, CV_8UC1);
  Launch<kernel_mapImageTexUchar>(kSize.width, kSize.height, grey_texture.tex_obj(),
                                  View<uchar>(grey_out), table_texture.tex_obj(), source_size.width,
                                  source_size.height, kSize.width, kSize.height);
  expect_remapped(grey_out.download(), grey);

  // The float copy reads texel centres.
  const cv::Mat floats = Noise({9, 7}, CV_32FC4, -5, 5);
  hqc::cud::CudTexture point;
  ASSERT_TRUE(point.Create(9, 7, CV_32FC4, hqc::cud::CudTexture::kSampled).ok());
  ASSERT_TRUE(point.Upload(floats).ok());
  hqc::CUMat copy(7, 9, CV_32FC4);
  Launch<cuda_tvq_template::kernel_textureImage>(9, 7, point.tex_obj(), View<float4>(copy));
  EXPECT_EQ(cv::norm(copy.download(), floats, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tvq::cuda_tvq
