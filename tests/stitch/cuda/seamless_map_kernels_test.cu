#include <opencv2/core/cuda.hpp>

#include <functional>

#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cuda_stream.h"
#include "kernel_test.h"
#include "stitch/cuda/seamless_map_kernels.h"

namespace tvq::cuda_tvq_seamless {
namespace {

using testing_cuda::Launch;
using testing_cuda::Rotation;
using testing_cuda::View;
using SeamlessKernels = testing_cuda::KernelTest;

constexpr int kBeltWidth = 13, kBeltHeight = 29;

// The belt maps and their corrections from their definitions.
constexpr char kBelts[] = R"(
import sys, numpy as np
W, H, bw, bh = 37, 21, 13, 29
data = np.frombuffer(sys.stdin.buffer.read(), np.float32)
def take(n, shape):
    global data
    values, data = data[:n].astype(float).reshape(shape), data[n:]
    return values
rot = take(9, (3, 3))
sphere = take(W * H * 4, (H, W, 4))[..., :3]
fish = take(W * H * 2, (H, W, 2))
s2l = take(bw * bh * 2, (bh, bw, 2))
f2l = take(bw * bh * 2, (bh, bw, 2))
disp = take(bw * bh * 2, (bh, bw, 2))
alpha = take(W * H, (H, W))
l2s = take(W * H * 2, (H, W, 2))
flow = take(W * H * 2, (H, W, 2))
coords = take(W * H * 2, (H, W, 2))
out = []

def bilinear(table, x, y, wrap):
    h, w = table.shape[:2]
    x = np.where(x < 0, np.fmod(x, w) + w, np.where(x >= w, np.fmod(x, w), x)) if wrap else np.clip(x, 0, w - 1)
    y = np.clip(y, 0, h - 1)
    x0, y0 = x.astype(int), y.astype(int)
    x1 = np.where(x0 + 1 < w, x0 + 1, 0 if wrap else w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx, fy = x - x0, y - y0
    if table.ndim == 3: fx, fy = fx[..., None], fy[..., None]
    taps = [table[y0, x0], table[y0, x1], table[y1, x0], table[y1, x1]]
    value = taps[0] * (1 - fx) * (1 - fy) + taps[1] * fx * (1 - fy) + taps[2] * (1 - fx) * fy + taps[3] * fx * fy
    return value, np.minimum.reduce([t[..., 0] for t in taps]) if table.ndim == 3 else None

out.append(bilinear(fish, s2l[..., 0], s2l[..., 1], True)[0])

inside = (alpha > 0) & (alpha < 1)
shift = bilinear(disp, l2s[..., 0], l2s[..., 1], False)[0]
a = alpha[..., None]
value, low = bilinear(f2l, l2s[..., 0] + (1 - a[..., 0]) * shift[..., 0], l2s[..., 1] + (1 - a[..., 0]) * shift[..., 1], False)
write = inside & (low >= 1e-8) & (value[..., 0] > 1e-8) & (value[..., 1] > 1e-8)
out.append(np.where(write[..., None], value, -7))

fx = bilinear(flow[..., 0], coords[..., 0], coords[..., 1], True)[0]
fy = bilinear(flow[..., 1], coords[..., 0], coords[..., 1], True)[0]
qx = np.clip(coords[..., 0] + (1 - alpha) * fx, 0, W - 1)
qy = np.clip(coords[..., 1] + (1 - alpha) * fy, 0, H - 1)
out.append(np.where(inside[..., None], bilinear(fish, qx, qy, True)[0], -7))

y, x = np.mgrid[0:bh, 0:bw].astype(float)
theta = np.radians(-40 + y * 3.5)
t = ((bw - 1) / 2 - x) / 6.5
s, c = np.sin(theta), np.cos(theta)
for v in ((s, t, c), (t, -s, c), (-t, s, c)):
    p = np.stack(v, -1) @ rot.T
    p /= np.linalg.norm(p, axis=-1, keepdims=True)
    phi = np.fmod(2 * np.pi - np.arctan2(p[..., 1], p[..., 0]) + 4 * np.pi, 2 * np.pi)
    out.append(np.stack([W * phi / (2 * np.pi), (H - 1) * np.arccos(np.clip(p[..., 2], -1, 1)) / np.pi], -1))

q = sphere @ rot.T
q /= np.linalg.norm(q, axis=-1, keepdims=True)
centre = (bw - 1) / 2
for side in range(3):
    if side == 0:
        theta, lx = np.arctan2(q[..., 0], q[..., 2]), centre - q[..., 1] / np.hypot(q[..., 0], q[..., 2]) * 6.5
    else:
        theta = np.arctan2(-q[..., 1] if side == 1 else q[..., 1], q[..., 2])
        t = q[..., 0] / np.hypot(q[..., 1], q[..., 2])
        lx = centre - t * 6.5 if side == 1 else centre + t * 6.5
    ly = (np.fmod(np.degrees(theta) + 360, 360) - 20) / 3.5
    ok = (lx >= 0) & (ly >= 0)
    out.append(np.where((inside & ok)[..., None], np.stack([lx, ly], -1), -7))
    out.append(np.where(inside & ~ok, 0, alpha))
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

hqc::CUMat Filled(cv::Size size, int type, double value) {
  return hqc::CUMat(cv::Mat(size, type, cv::Scalar::all(value)));
}

TEST_F(SeamlessKernels, BeltMapsAndTheirCorrectionFollowTheirDefinitions) {
  const int W = kSize.width, H = kSize.height;
  const cv::Size belt{kBeltWidth, kBeltHeight};
  const cv::Mat rotation = Rotation(0.2, 0.5, -0.7);
  hqc::CUMat sphere(H, W, CV_32FC4);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat();
  ASSERT_EQ(cuda_tvq_template::getSphereMap(sphere_header, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

  const cv::Mat fisheye = Noise(kSize, CV_32FC2, 0.01, 1);
  // Sphere positions a little past either side, so that they wrap and clamp.
  const cv::Mat sphere2line = Noise(belt, CV_32FC2, -3, 40);
  cv::Mat fisheye2line = Noise(belt, CV_32FC2, 0.01, 1);
  fisheye2line(cv::Rect(0, 5, 4, 3)).setTo(0);  // Cut entries.
  const cv::Mat displacement = Noise(belt, CV_32FC2, -2, 2);
  cv::Mat alpha = Noise(kSize, CV_32FC1, -0.3, 1.3);
  alpha.col(3).setTo(0);
  alpha.col(4).setTo(1);
  const cv::Mat line2sphere = Noise(kSize, CV_32FC2, -1, 14);
  const cv::Mat flow = Noise(kSize, CV_32FC2, -3, 3), coords = Noise(kSize, CV_32FC2, -2, 38);
  const std::string bytes = support::RunPython(
      kBelts, {},
      testing_cuda::Bytes({rotation, sphere.download(), fisheye, sphere2line, fisheye2line,
                           displacement, alpha, line2sphere, flow, coords}));
  std::vector<std::pair<cv::Size, int>> shapes = {{belt, CV_32FC2},  {kSize, CV_32FC2},
                                                  {kSize, CV_32FC2}, {belt, CV_32FC2},
                                                  {belt, CV_32FC2},  {belt, CV_32FC2}};
  for (int i = 0; i < 3; ++i) {
    shapes.push_back({kSize, CV_32FC2});
    shapes.push_back({kSize, CV_32FC1});
  }
  const std::vector<cv::Mat> expected = testing_cuda::Split(bytes, shapes);
  ASSERT_EQ(expected.size(), shapes.size());
  const auto expect_near = [&](const hqc::CUMat& result, int index, double tolerance) {
    EXPECT_LE(testing_cuda::CountDifferent(result.download(), expected[index], tolerance), 0)
        << index;
  };

  hqc::CUMat s2l(sphere2line), fish(fisheye), merged(belt.height, belt.width, CV_32FC2);
  cv::cuda::GpuMat s2l_header = s2l.toGpuMat(), fish_header = fish.toGpuMat();
  cv::cuda::GpuMat merged_header = merged.toGpuMat();
  ASSERT_EQ(mapMerge(s2l_header, fish_header, merged_header, kBeltWidth, kBeltHeight, W, H),
            cudaSuccess);
  expect_near(merged, 0, 1e-5);

  // The same on the null stream and on a stream of its own.
  for (const bool own_stream : {false, true}) {
    hqc::cud::CudaStream stream;
    if (own_stream) {
      ASSERT_TRUE(stream.Create().ok());
    }
    hqc::CUMat f2l(fisheye2line), shift(displacement), weights(alpha), l2s(line2sphere);
    hqc::CUMat refined = Filled(kSize, CV_32FC2, -7);
    cv::cuda::GpuMat headers[] = {f2l.toGpuMat(), shift.toGpuMat(), weights.toGpuMat(),
                                  l2s.toGpuMat(), refined.toGpuMat()};
    ASSERT_EQ(gpu_getLineSphereMap(headers[0], headers[1], headers[2], headers[3], headers[4],
                                   kBeltWidth, kBeltHeight, W, H, stream.get()),
              cudaSuccess);
    ASSERT_TRUE(stream.Synchronize().ok());
    expect_near(refined, 1, 1e-5);
    EXPECT_GT(cv::countNonZero(expected[1].reshape(1) == -7), 0);
    EXPECT_GT(cv::countNonZero(expected[1].reshape(1) > 0), 100);
  }

  hqc::CUMat flow_x(cv::Mat(kSize, CV_32FC1)), flow_y(cv::Mat(kSize, CV_32FC1));
  {
    std::vector<cv::Mat> planes;
    cv::split(flow, planes);
    flow_x.upload(planes[0]);
    flow_y.upload(planes[1]);
  }
  hqc::CUMat weights(alpha), sphere_coords(coords), moved = Filled(kSize, CV_32FC2, -7);
  Launch<kernel_getLineSphereMap>(W, H, View<float2>(fish), View<float>(flow_x),
                                  View<float>(flow_y), View<float>(weights),
                                  View<float2>(sphere_coords), View<float2>(moved), W, H, W, H);
  expect_near(moved, 2, 1e-5);

  hqc::CUMat rotation_device(rotation);
  const auto r = View<float>(rotation_device);
  hqc::CUMat middle(belt.height, belt.width, CV_32FC2), left(belt.height, belt.width, CV_32FC2);
  hqc::CUMat right(belt.height, belt.width, CV_32FC2);
  Launch<kernel_getSphere2LineMap>(kBeltWidth, kBeltHeight, View<float2>(middle), W, H, kBeltWidth,
                                   kBeltHeight, -40.f, 0.f, 3.5f, 6.5f, r);
  Launch<kernel_getLeftSphere2LineMap>(kBeltWidth, kBeltHeight, View<float2>(left), W, H,
                                       kBeltWidth, kBeltHeight, -40.f, 0.f, 0, 0, 3.5f, 6.5f, 0.f,
                                       0.f, r);
  Launch<kernel_getRightSphere2LineMap>(kBeltWidth, kBeltHeight, View<float2>(right), W, H,
                                        kBeltWidth, kBeltHeight, -40.f, 0.f, 0, 0, 3.5f, 6.5f, 0.f,
                                        0.f, r);
  // Columns near the panorama's seam may wrap to either end.
  for (int i = 0; i < 3; ++i) {
    const hqc::CUMat* maps[] = {&middle, &left, &right};
    cv::Mat difference = cv::abs(maps[i]->download() - expected[3 + i]);
    EXPECT_EQ(cv::countNonZero((difference.reshape(1) > 1e-3) & (difference.reshape(1) < W - 1e-3)),
              0)
        << i;
  }

  const auto spheres = View<float4>(sphere);
  for (int side = 0; side < 3; ++side) {
    hqc::CUMat lines = Filled(kSize, CV_32FC2, -7), band(alpha);
    const auto out = View<float2>(lines);
    const auto a = View<float>(band);
    if (side == 0) {
      Launch<kernel_getLine2SphereMap>(W, H, out, a, spheres, kBeltWidth, 0, W, H, 0.f, 20.f, 0.f,
                                       3.5f, 6.5f, r);
    } else if (side == 1) {
      Launch<kernel_getLeftLine2SphereMap>(W, H, out, a, spheres, kBeltWidth, 0, W, H, 20.f, 0.f, 0,
                                           0, 3.5f, 6.5f, r);
    } else {
      Launch<kernel_getRightLine2SphereMap>(W, H, out, a, spheres, kBeltWidth, 0, W, H, 20.f, 0.f,
                                            0, 0, 3.5f, 6.5f, r);
    }
    // A cell on the belt's first row or column may fall either way in single precision.
    EXPECT_LE(testing_cuda::CountDifferent(lines.download(), expected[6 + 2 * side], 1e-3), 2)
        << side;
    EXPECT_LE(testing_cuda::CountDifferent(band.download(), expected[7 + 2 * side], 0), 1) << side;
    EXPECT_GT(cv::countNonZero(band.download() != alpha), 0) << side;
  }
}

TEST_F(SeamlessKernels, FilterCutsBeltRowsAtTheFirstJump) {
  constexpr float k = 0.005f;
  // Rows of u; the centre column is 4.
  const std::vector<std::vector<float>> rows = {
      {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
      {0.5f, 0.3f, 0.3f, 0.3f, 0, k, 2 * k, 0.5f, 0.5f},  // Steps of exactly the threshold.
      {0.2f, 0.2f, 0.9f, 0.2f, 0.2f, 0.2f, 0.7f, 0.2f, 0.2f},
  };
  cv::Mat map(3, 9, CV_32FC2);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 9; ++x) map.at<cv::Vec2f>(y, x) = {rows[y][x], 0.4f};
  }
  hqc::CUMat left(map), right(map);
  cv::cuda::GpuMat left_header = left.toGpuMat(), right_header = right.toGpuMat();
  ASSERT_EQ(filterFisheye2LineMaps(left_header, right_header), cudaSuccess);
  const auto kept = [](const cv::Mat& result, int y) {
    std::string marks;
    for (int x = 0; x < 9; ++x) marks += result.at<cv::Vec2f>(y, x) == cv::Vec2f(0, 0) ? '.' : '#';
    return marks;
  };
  const cv::Mat l = left.download(), r = right.download();
  EXPECT_EQ(kept(l, 0), "#########");
  EXPECT_EQ(kept(r, 0), "#########");
  EXPECT_EQ(kept(l, 1), "#######..");
  EXPECT_EQ(kept(r, 1), "....#####");  // 0.3 to 0 jumps.
  EXPECT_EQ(kept(l, 2), "######...");
  EXPECT_EQ(kept(r, 2), "...######");  // The entry that jumps is cut too.
}

#ifndef TELVANOR_CUDA_DEVICE
TEST_F(SeamlessKernels, LaunchersReturnTheirLaunchErrors) {
  const cv::Size belt{kBeltWidth, kBeltHeight};
  hqc::CUMat belt_map = Filled(belt, CV_32FC2, 0.5), other = Filled(belt, CV_32FC2, 0.5);
  hqc::CUMat sphere = Filled(kSize, CV_32FC2, 0.5), alpha = Filled(kSize, CV_32FC1, 0.5);
  cv::cuda::GpuMat b = belt_map.toGpuMat(), o = other.toGpuMat(), s = sphere.toGpuMat();
  cv::cuda::GpuMat a = alpha.toGpuMat();
  hqc::cud::CudaStream stream;
  ASSERT_TRUE(stream.Create().ok());
  const std::function<cudaError_t()> launchers[] = {
      [&] { return mapMerge(b, s, o, kBeltWidth, kBeltHeight, kSize.width, kSize.height); },
      [&] { return filterFisheye2LineMaps(b, o); },
      [&] {
        return gpu_getLineSphereMap(b, o, a, s, s, kBeltWidth, kBeltHeight, kSize.width,
                                    kSize.height, stream.get());
      },
  };
  for (const auto& launch : launchers) {
    hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
    EXPECT_EQ(launch(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // Taken by the launcher.
    EXPECT_EQ(launch(), cudaSuccess);
  }
}
#endif

// Matrices of another type, or smaller than the sizes a launch is given, are refused before any
// kernel runs and keep what they hold; before, the kernels read and wrote past their ends.
TEST_F(SeamlessKernels, LaunchersRefuseMatricesThatDoNotFit) {
  const cv::Size belt{kBeltWidth, kBeltHeight}, short_belt{kBeltWidth, kBeltHeight - 1};
  const struct {
    const char* fault;
    cv::Size belt_map, sphere_map, alpha;
    int map_type, alpha_type;
  } cases[] = {
      {"belt maps of one channel", belt, kSize, kSize, CV_32FC1, CV_32FC1},
      {"belt maps a row short", short_belt, kSize, kSize, CV_32FC2, CV_32FC1},
      {"sphere maps a column short",
       belt,
       {kSize.width - 1, kSize.height},
       kSize,
       CV_32FC2,
       CV_32FC1},
      {"alphas of two channels", belt, kSize, kSize, CV_32FC2, CV_32FC2},
      {"alphas a row short", belt, kSize, {kSize.width, kSize.height - 1}, CV_32FC2, CV_32FC1},
      {"8-bit maps", belt, kSize, kSize, CV_8UC1, CV_32FC1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    hqc::CUMat belt_map = Filled(c.belt_map, c.map_type, 0.5);
    hqc::CUMat other = Filled(c.belt_map, c.map_type, 0.25);
    hqc::CUMat sphere = Filled(c.sphere_map, c.map_type, 0.5);
    hqc::CUMat out = Filled(c.sphere_map, c.map_type, 0.75);
    hqc::CUMat alpha = Filled(c.alpha, c.alpha_type, 0.5);
    cv::cuda::GpuMat b = belt_map.toGpuMat(), o = other.toGpuMat(), s = sphere.toGpuMat();
    cv::cuda::GpuMat a = alpha.toGpuMat(), r = out.toGpuMat();
    const cv::Mat before[] = {other.download(), out.download()};
    const bool maps_fit = c.map_type == CV_32FC2 && c.belt_map == belt;
    if (!maps_fit || c.sphere_map != kSize) {
      EXPECT_EQ(mapMerge(b, s, o, kBeltWidth, kBeltHeight, kSize.width, kSize.height),
                cudaErrorInvalidValue);
    }
    if (c.map_type != CV_32FC2) {
      EXPECT_EQ(filterFisheye2LineMaps(b, o), cudaErrorInvalidValue);
    }
    EXPECT_EQ(gpu_getLineSphereMap(b, b, a, s, r, kBeltWidth, kBeltHeight, kSize.width,
                                   kSize.height, nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cv::norm(other.download(), before[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.download(), before[1], cv::NORM_INF), 0);
  }
}

TEST_F(SeamlessKernels, LaunchersRefuseSizesThatAreNotPositive) {
  // Before, a view of no columns or rows made the kernels read before and past their matrices,
  // and a negative belt asked for a grid of billions of blocks.
  const struct {
    const char* sizes;
    int belt_width, belt_height, width, height;
  } cases[] = {
      {"a view of no size", kBeltWidth, kBeltHeight, 0, 0},
      {"a view of no rows", kBeltWidth, kBeltHeight, kSize.width, 0},
      {"a view of no columns", kBeltWidth, kBeltHeight, 0, kSize.height},
      {"a negative view", kBeltWidth, kBeltHeight, -3, -3},
      {"a belt of no size", 0, 0, kSize.width, kSize.height},
      {"a negative belt", -100, -100, kSize.width, kSize.height},
  };
  hqc::CUMat belt_map = Filled({kBeltWidth, kBeltHeight}, CV_32FC2, 0.5);
  hqc::CUMat other = Filled({kBeltWidth, kBeltHeight}, CV_32FC2, 0.25);
  hqc::CUMat sphere = Filled(kSize, CV_32FC2, 0.5);
  hqc::CUMat out = Filled(kSize, CV_32FC2, 0.75);
  hqc::CUMat alpha = Filled(kSize, CV_32FC1, 0.5);
  cv::cuda::GpuMat b = belt_map.toGpuMat(), o = other.toGpuMat(), s = sphere.toGpuMat();
  cv::cuda::GpuMat a = alpha.toGpuMat(), r = out.toGpuMat();
  const cv::Mat before[] = {other.download(), out.download()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizes);
    EXPECT_EQ(mapMerge(b, s, o, c.belt_width, c.belt_height, c.width, c.height),
              cudaErrorInvalidValue);
    EXPECT_EQ(gpu_getLineSphereMap(b, b, a, s, r, c.belt_width, c.belt_height, c.width, c.height,
                                   nullptr),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cv::norm(other.download(), before[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(out.download(), before[1], cv::NORM_INF), 0);
  }
  // One pixel of each is taken.
  EXPECT_EQ(mapMerge(b, s, o, 1, 1, 1, 1), cudaSuccess);
  EXPECT_EQ(gpu_getLineSphereMap(b, b, a, s, r, 1, 1, 1, 1, nullptr), cudaSuccess);
}

TEST_F(SeamlessKernels, ConvertLearnedFlowInputs) {
  const cv::Size size{21, 11};
  const cv::Mat image0 = Noise(size, CV_8UC1, 0, 256), image1 = Noise(size, CV_8UC1, 0, 256);
  const cv::Mat mask = Noise(size, CV_8UC1, 0, 2);
  const cv::Mat flow0 = Noise(size, CV_32FC2, -12, 12), flow1 = Noise(size, CV_32FC2, -12, 12);
  hqc::CUMat in0(image0), in1(image1);
  hqc::cud::CudBuffer2D mask_buffer, out0, out1, out_mask;
  ASSERT_TRUE(mask_buffer.Create(size.width, size.height, 1).ok());
  ASSERT_TRUE(mask_buffer.Upload(mask).ok());
  for (auto* buffer : {&out0, &out1, &out_mask}) {
    ASSERT_TRUE(buffer->Create(size.width, size.height, 4).ok());
  }
  const int plane = size.area();
  hqc::cud::CudBuffer1D f0, f1, o0, o1;
  ASSERT_TRUE(f0.Create(plane * 8).ok());
  ASSERT_TRUE(f1.Create(plane * 8).ok());
  ASSERT_TRUE(f0.Upload(flow0.data).ok());
  ASSERT_TRUE(f1.Upload(flow1.data).ok());
  ASSERT_TRUE(o0.Create(plane * 8).ok());
  ASSERT_TRUE(o1.Create(plane * 8).ok());
  Launch<kernel_dataConvertMatInit>(
      size.width, size.height, cv::cuda::PtrStep<uchar>(View<uchar>(in0)),
      cv::cuda::PtrStep<uchar>(View<uchar>(in1)), mask_buffer.GetDev<uchar>(), out0.GetDev<float>(),
      out1.GetDev<float>(), out_mask.GetDev<float>(), f0.GetDev<float>(), f1.GetDev<float>(),
      o0.GetDev<float>(), o1.GetDev<float>(), plane);

  cv::Mat result0(size, CV_32FC1), result1(size, CV_32FC1), result_mask(size, CV_32FC1);
  ASSERT_TRUE(out0.Download(result0).ok());
  ASSERT_TRUE(out1.Download(result1).ok());
  ASSERT_TRUE(out_mask.Download(result_mask).ok());
  cv::Mat expected0, expected1, expected_mask;
  image0.convertTo(expected0, CV_32F, 0.0039216, -110.1753 * 0.0039216);
  image1.convertTo(expected1, CV_32F, 0.0039216, -110.1753 * 0.0039216);
  mask.convertTo(expected_mask, CV_32F);
  EXPECT_LE(cv::norm(result0, expected0, cv::NORM_INF), 1e-5);
  EXPECT_LE(cv::norm(result1, expected1, cv::NORM_INF), 1e-5);
  EXPECT_EQ(cv::norm(result_mask, expected_mask, cv::NORM_INF), 0);

  for (const auto& [in, out] : {std::pair{&flow0, &o0}, {&flow1, &o1}}) {
    cv::Mat planar(2, plane, CV_32FC1);
    ASSERT_EQ(cudaMemcpy(planar.data, out->data(), plane * 8, cudaMemcpyDeviceToHost), cudaSuccess);
    std::vector<cv::Mat> xy;
    cv::split(in->reshape(2, 1), xy);
    for (int c = 0; c < 2; ++c) {
      cv::Mat clamped = cv::max(cv::min(xy[c], 8), -8);
      EXPECT_EQ(cv::norm(planar.row(c), clamped, cv::NORM_INF), 0) << c;
    }
  }
}

}  // namespace
}  // namespace tvq::cuda_tvq_seamless
