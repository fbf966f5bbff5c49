#include <opencv2/core/cuda.hpp>

#include "kernel_test.h"
#include "stitch/cuda/template_mask_kernels.h"

namespace tvq::cuda_tvq_template {
namespace {

using testing_cuda::Launch;
using testing_cuda::View;
using MaskKernels = testing_cuda::KernelTest;

// The masks of the kernels, computed from their definitions over the cells' directions.
constexpr char kMasks[] = R"(
import sys, numpy as np
W, H = 37, 21
data = np.frombuffer(sys.stdin.buffer.read(), np.float32)
f0, f1 = data[:9].reshape(3, 3).astype(float), data[9:18].reshape(3, 3).astype(float)
maps = data[18:].reshape(2, H, W, 2)
y, x = np.mgrid[0:H, 0:W].astype(float)
theta = np.float32(y * np.pi / (H - 1)).astype(float)
phi = np.float32(2 * np.pi - x * 2 * np.pi / W).astype(float)
D = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], -1)
deg = lambda a: np.degrees(a)
lon = lambda a, b: np.fmod(deg(np.arctan2(a, b)) + 360, 360)
acos = lambda c: deg(np.arccos(np.clip(c, -1, 1)))
out = [np.concatenate([D, np.ones((H, W, 1))], -1)]

lam, psi, half, blend = 360 - x * 360 / (W - 1), y * 180 / (H - 1), 180 / 2 - 9, 9
d = abs(np.fmod(lam - 93, 360))
ring = np.where(d < half, 1, np.where(d < half + 2 * blend, 1 - (d - half) / (2 * blend), 0))
with np.errstate(divide='ignore', invalid='ignore'):
    t = np.tan(np.radians(30)) / D[..., 2]
    cap = abs(np.fmod(lon(D[..., 1] * t, D[..., 0] * t - 0.5) - 93, 360)) < half - 10
out.append(np.where((psi > 30) & (psi < 150), ring, np.where(psi >= 150, 0, cap)))

L = np.fmod(deg(np.arctan2(D[..., 1], D[..., 0])) + 360 + 15, 360)
a0, a1 = acos(-D @ f0[0]), acos(-D @ f1[0])
out.append(np.where(((L >= 180) & (a0 <= 85)) | ((L < 180) & (a1 <= 85)), 1, 0.25))
out.append(np.where((acos(D @ f0[1]) >= 95) & (acos(D @ f1[1]) <= 85), 1, 0.25))

e0, e1 = D @ f0[0], D @ f0[1]
a, l = acos(-e0), lon(e1, e0)
for c in (270, 90):
    out.append(np.where((l + 1e-5 >= c - 90) & (l < c + 90) & (a > 60) & (a < 120), 1, 0))

for lo, hi, down in ((40, 300, 0), (300, 60, 1)):
    alpha = np.full((H, W), 0.25)
    l = lon(-D[..., 1], D[..., 0])
    band = abs(acos(D @ f1[1]) - 90) <= 20
    inside = band & (((l >= lo) & (l < hi)) if lo <= hi else ((l >= lo) | (l < hi)))
    for row in range(1, H - 1):
        runs, start = [], None
        for col in range(W + 1):
            on = col < W and inside[row, col]
            if on and start is None: start = col
            if not on and start is not None: runs.append([start, col - 1]); start = None
        if len(runs) >= 2 and runs[0][0] == 0 and runs[-1][1] == W - 1:
            runs[0] = [runs[-1][0], runs[0][1] + W]; runs.pop()
        if not runs: continue
        s, e = runs[0]
        if len(runs) >= 2 and runs[1][1] - runs[1][0] >= e - s: s, e = runs[1]
        n = e - s + 1
        for k in range(n):
            ramp = (k + 1) / (n + 1)
            alpha[row, (s + k) % W] = 1 - ramp if down else ramp
    out.append(alpha)

band = int(H * 0.2)
tt = np.where(y < band, y / band, np.where(y > H - 1 - band, (H - 1 - y) / band, 1))[..., None]
out.append(tt * maps[0] + (1 - tt) * maps[1])
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

TEST_F(MaskKernels, MatchTheirDefinitionsOverTheSphere) {
  const int W = kSize.width, H = kSize.height;
  const cv::Mat f0 = testing_cuda::Rotation(0.3, -0.2, 0.5),
                f1 = testing_cuda::Rotation(-0.4, 0.1, 2.0);
  const cv::Mat map = Noise(kSize, CV_32FC2, 0, 1), top = Noise(kSize, CV_32FC2, 0, 1);
  const std::string expected_bytes =
      support::RunPython(kMasks, {}, testing_cuda::Bytes({f0, f1, map, top}));
  std::vector<std::pair<cv::Size, int>> shapes = {{kSize, CV_32FC4}};
  for (int i = 0; i < 7; ++i) shapes.push_back({kSize, CV_32FC1});
  shapes.push_back({kSize, CV_32FC2});
  const std::vector<cv::Mat> expected = testing_cuda::Split(expected_bytes, shapes);
  ASSERT_EQ(expected.size(), shapes.size());

  hqc::CUMat sphere(H, W, CV_32FC4), frame0(f0), frame1(f1);
  cv::cuda::GpuMat sphere_header = sphere.toGpuMat();
  ASSERT_EQ(getSphereMap(sphere_header, nullptr), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_LE(cv::norm(sphere.download(), expected[0], cv::NORM_INF), 1e-5);

  const auto alpha = [&](auto&& run) {
    hqc::CUMat mask(cv::Mat(kSize, CV_32FC1, cv::Scalar(0.25)));
    run(View<float>(mask));
    return mask.download();
  };
  const auto spheres = View<float4>(sphere);
  const auto axes0 = View<float>(frame0), axes1 = View<float>(frame1);
  const std::vector<cv::Mat> masks = {
      alpha(
          [&](auto out) { Launch<kernel_getCylinderAlpha>(W, H, out, 0, 2, spheres, 93.f, 9.f); }),
      alpha([&](auto out) {
        Launch<kernel_getMidSphereAlpha>(W, H, out, 0, spheres, axes0, axes1, 15.f, 5.f);
      }),
      alpha([&](auto out) {
        Launch<kernel_getMidSphereAlpha1>(W, H, out, spheres, axes0, axes1, 5.f);
      }),
      alpha([&](auto out) {
        Launch<kernel_getLeftSphereAlpha0>(W, H, out, 0, spheres, axes0, 0.f, 30.f, 2);
      }),
      alpha([&](auto out) {
        Launch<kernel_getRightSphereAlpha0>(W, H, out, 0, spheres, axes0, 0.f, 30.f, 2);
      }),
      alpha([&](auto out) {
        Launch<kernel_getSphereAlpha1>(W, H, out, spheres, axes1, 40.f, 300.f, 20.f, 0);
      }),
      alpha([&](auto out) {
        Launch<kernel_getSphereAlpha1>(W, H, out, spheres, axes1, 300.f, 60.f, 20.f, 1);
      }),
  };
  const char* names[] = {"cylinder", "mid", "mid1", "left", "right", "ramp", "wrapped ramp"};
  for (size_t i = 0; i < masks.size(); ++i) {
    // A cell on a threshold may fall either way in single precision.
    EXPECT_LE(testing_cuda::CountDifferent(masks[i], expected[i + 1], 1e-4), 1) << names[i];
    EXPECT_GT(cv::countNonZero(expected[i + 1] == 1.0f) + cv::countNonZero(masks[i] < 0.25f) +
                  cv::countNonZero(masks[i] > 0.25f),
              0)
        << names[i];
  }

  hqc::CUMat blended(map), top_map(top);
  Launch<kernel_blendTopFisheyeMap>(W, H, View<float2>(blended), View<float2>(top_map), 0.2f);
  EXPECT_LE(cv::norm(blended.download(), expected.back(), cv::NORM_INF), 1e-5);
}

// A row of directions that are inside (along x) or outside (along y) of a ramp about the first
// axis, for the run rules.
cv::Mat Row(const std::string& pattern) {
  cv::Mat directions(3, static_cast<int>(pattern.size()), CV_32FC4, cv::Scalar(0, 1, 0, 1));
  for (size_t x = 0; x < pattern.size(); ++x) {
    if (pattern[x] == '#') directions.at<cv::Vec4f>(1, static_cast<int>(x)) = {1, 0, 0, 1};
  }
  return directions;
}

TEST_F(MaskKernels, RampsTheChosenRunOfARow) {
  struct Case {
    const char* pattern;
    std::vector<float> ramp;  // -1 for a cell left alone.
  };
  constexpr float k = -1;
  const Case cases[] = {
      {"....#.......", {k, k, k, k, 1 / 2.f, k, k, k, k, k, k, k}},
      // The runs that touch both ends are one, which is longer than the next.
      {"##.#.###.#.#", {2 / 4.f, 3 / 4.f, k, k, k, k, k, k, k, k, k, 1 / 4.f}},
      // Of the first two runs the longer wins, the second on a tie; more runs than a table
      // would hold change nothing.
      {".##.###.#.#.#.#.", {k, k, k, k, 1 / 4.f, 2 / 4.f, 3 / 4.f, k, k, k, k, k, k, k, k, k}},
      {".#.#.##.", {k, k, k, 1 / 2.f, k, k, k, k}},
      {"........", {k, k, k, k, k, k, k, k}},
  };
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
  for (const Case& c : cases) {
    const cv::Mat directions = Row(c.pattern);
    hqc::CUMat sphere(directions), frame(identity);
    hqc::CUMat alpha(cv::Mat(directions.size(), CV_32FC1, cv::Scalar(k)));
    Launch<kernel_getSphereAlpha1>(directions.cols, 3, View<float>(alpha), View<float4>(sphere),
                                   View<float>(frame), 300.f, 60.f, 10.f, 0);
    const cv::Mat result = alpha.download();
    EXPECT_THAT(std::vector<float>(result.row(1)), testing::Pointwise(testing::FloatEq(), c.ramp))
        << c.pattern;
    EXPECT_EQ(cv::countNonZero(result.row(0) != k) + cv::countNonZero(result.row(2) != k), 0);
  }
}

// Other types than the kernels' elements are refused before they write past the rows' ends.
TEST_F(MaskKernels, LaunchersRefuseMatricesOfAnotherType) {
  for (const int type : {CV_8UC1, CV_32FC1, CV_32FC3}) {
    SCOPED_TRACE(type);
    hqc::CUMat device(cv::Mat(kSize, type, cv::Scalar::all(3)));
    cv::cuda::GpuMat header = device.toGpuMat();
    EXPECT_EQ(flipLeftMap(header), cudaErrorInvalidValue);
    EXPECT_EQ(getSphereMap(header, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cv::norm(device.download(), cv::Mat(kSize, type, cv::Scalar::all(3)), cv::NORM_INF),
              0);
  }
  cv::cuda::GpuMat empty;
  EXPECT_EQ(flipLeftMap(empty), cudaErrorInvalidValue);
  EXPECT_EQ(getSphereMap(empty, nullptr), cudaErrorInvalidValue);
}

// A map of one row has no polar step: its cells lie at the pole, as the template blender's own
// map puts them, not at 0 / 0.
TEST_F(MaskKernels, ASphereMapOfOneRowLiesAtThePole) {
  for (const cv::Size size : {cv::Size(37, 1), cv::Size(1, 1)}) {
    SCOPED_TRACE(size);
    hqc::CUMat device(cv::Mat(size, CV_32FC4, cv::Scalar::all(3)));
    cv::cuda::GpuMat header = device.toGpuMat();
    ASSERT_EQ(getSphereMap(header, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const cv::Mat map = device.download();
    // The norm passes NaNs over.
    EXPECT_TRUE(cv::checkRange(map));
    EXPECT_EQ(cv::norm(map, cv::Mat(size, CV_32FC4, cv::Scalar(0, 0, 1, 1)), cv::NORM_INF), 0);
  }
}

TEST_F(MaskKernels, FlipsTheColumnOfLeftMaps) {
  const cv::Mat map = Noise(kSize, CV_32FC2, -1, 1);
  hqc::CUMat device(map);
  cv::cuda::GpuMat header = device.toGpuMat();
  ASSERT_EQ(flipLeftMap(header), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<cv::Mat> expected;
  cv::split(map, expected);
  expected[0] = 0.5 - expected[0];
  cv::Mat flipped;
  cv::merge(expected, flipped);
  EXPECT_EQ(cv::norm(device.download(), flipped, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace tvq::cuda_tvq_template
