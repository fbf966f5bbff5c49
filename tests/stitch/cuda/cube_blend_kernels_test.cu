#include "stitch/cuda/cube_blend_kernels.h"

#include <gmock/gmock.h>

#include <opencv2/core.hpp>

#include <memory>
#include <tuple>
#include <vector>

#include "gpu/cuda/cud_buffer_2d.h"
#include "gpu/cuda/cud_texture.h"
#include "gpu/cuda/cumat/cumat.h"
#include "kernel_test.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "support/log_capture.h"

namespace tvq::stitcher {
namespace {

using hqc::cud::CudBuffer2D;
using hqc::cud::CudTexture;

constexpr int kMapWidth = 16, kMapHeight = 9, kFace = 6;

// Device buffers made from host images, and face textures that all show the given positions.
class CubeBlend : public testing_cuda::KernelTest {
 protected:
  template <typename T>
  hqc::cud::CudBuffer2DDev<T> Buffer(const cv::Mat& image) {
    auto& buffer = buffers_.emplace_back(std::make_unique<CudBuffer2D>());
    EXPECT_TRUE(buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize())).ok());
    EXPECT_TRUE(buffer->Upload(image).ok());
    return buffer->GetDev<T>();
  }

  // Every face texel of both planes shows `positions` at its face-local texel.
  Cube2PanoMap Faces(const cv::Mat& y_positions, const cv::Mat& uv_positions) {
    return FacesOf(std::vector<cv::Mat>(6, y_positions), std::vector<cv::Mat>(6, uv_positions));
  }

  // Face i of each plane shows the positions of entry i.
  Cube2PanoMap FacesOf(const std::vector<cv::Mat>& y_positions,
                       const std::vector<cv::Mat>& uv_positions) {
    Cube2PanoMap map{};
    for (int face = 0; face < 6; ++face) {
      for (const bool uv : {false, true}) {
        const cv::Mat& positions = (uv ? uv_positions : y_positions)[face];
        auto& texture = textures_.emplace_back(std::make_unique<CudTexture>());
        texture->SetTextureDesc(cudaAddressModeClamp, cudaFilterModePoint, cudaReadModeElementType,
                                0);
        EXPECT_TRUE(
            texture->Create(positions.cols, positions.rows, CV_32FC2, CudTexture::kSampled).ok());
        EXPECT_TRUE(texture->Upload(positions).ok());
        (uv ? map.uv : map.y)[face] = {positions.cols, positions.rows, texture->tex_obj()};
      }
    }
    return map;
  }

  // Lens data of constant alphas, tables, mask and gains.
  CubeBlendData Data(float alpha0, float alpha1, int mask, short y_gain, short uv_gain) {
    CubeBlendData data{};
    const cv::Size map(kMapWidth, kMapHeight);
    for (int lens = 0; lens < 2; ++lens) {
      data.alphas.lens[lens] = Buffer<float>(cv::Mat(map, CV_32FC1, lens ? alpha1 : alpha0));
      data.maps.lens[lens] = Buffer<float2>(cv::Mat(map, CV_32FC2, cv::Scalar(0.4, 0.6)));
      data.colorGain.y.lens[lens] = Buffer<int16_t>(cv::Mat(map, CV_16SC1, y_gain));
      data.colorGain.uv.lens[lens] =
          Buffer<short2>(cv::Mat(map, CV_16SC2, cv::Scalar::all(uv_gain)));
    }
    data.lensMask = Buffer<unsigned char>(cv::Mat(map, CV_8UC1, mask));
    data.sphereMap = Buffer<float4>(cv::Mat(map, CV_32FC4, cv::Scalar(1, 0, 0, 1)));
    data.rotation = nullptr;
    data.mapWidth = kMapWidth;
    data.mapHeight = kMapHeight;
    return data;
  }

  // The cube planes that the blend of lens 0 and lens 1 writes over planes filled with 9.
  struct Planes {
    int code;
    cv::Mat y, uv;
  };
  Planes BlendCube(hqc::cud::CudBuffer2DDev<unsigned char> y0, hqc::cud::CudBuffer2DDev<uchar2> uv0,
                   hqc::cud::CudBuffer2DDev<unsigned char> y1, hqc::cud::CudBuffer2DDev<uchar2> uv1,
                   const Cube2PanoMap& faces, const CubeBlendData& data) {
    Planes planes{0, cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(9)),
                  cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(9))};
    auto out_y = Buffer<unsigned char>(planes.y);
    auto out_uv = Buffer<uchar2>(planes.uv);
    CudBuffer2D& written_y = *buffers_[buffers_.size() - 2];
    CudBuffer2D& written_uv = *buffers_.back();
    planes.code =
        AlphaCubeBlend(y0, uv0, y1, uv1, out_y, out_uv, faces, data, y_helper_, uv_helper_).code;
    EXPECT_TRUE(written_y.Download(planes.y).ok());
    EXPECT_TRUE(written_uv.Download(planes.uv).ok());
    return planes;
  }

  // Source planes whose value grows by `step` a column.
  template <typename T>
  hqc::cud::CudBuffer2DDev<T> Ramp(cv::Size size, int step) {
    cv::Mat ramp(size, sizeof(T) == 1 ? CV_8UC1 : CV_8UC2);
    for (int x = 0; x < size.width; ++x) ramp.col(x).setTo(cv::Scalar::all(step * x));
    return Buffer<T>(ramp);
  }

  std::vector<std::unique_ptr<CudBuffer2D>> buffers_;
  std::vector<std::unique_ptr<CudTexture>> textures_;
  hqc::cud::CudKernelHelper y_helper_, uv_helper_;
};

TEST_F(CubeBlend, RoundsAndGainsAsDefined) {
  // Positions inside the map, and past its last row, whose mask row is clamped.
  cv::Mat y_positions(kFace, kFace, CV_32FC2, cv::Scalar(5.5, 3.25));
  y_positions.row(0).setTo(cv::Scalar(15.7, 20));
  const cv::Mat uv_positions(kFace / 2, kFace / 2, CV_32FC2, cv::Scalar(5.5, 3.25));
  const Cube2PanoMap faces = Faces(y_positions, uv_positions);
  struct Case {
    const char* name;
    float alpha0, alpha1;
    int mask, y0, y1, uv0, uv1;
    short y_gain, uv_gain;
    bool gain;
    int y, u;
  };
  const Case cases[] = {
      {"no lens", 1, 1, 0, 100, 100, 100, 100, 0, 0, false, 0, 0},
      {"lens 0 alone", 1, 1, 1, 77, 200, 77, 200, 0, 0, false, 77, 78},
      {"halves", 0.5f, 0.5f, 3, 100, 101, 100, 101, 0, 0, false, 100, 101},
      {"chroma 128", 0.5f, 0.5f, 3, 0, 0, 128, 128, 0, 0, false, 0, 128},
      {"chroma 129", 0.5f, 0.5f, 3, 0, 0, 129, 129, 0, 0, false, 0, 130},
      {"gain below", 1, 0, 1, 100, 100, 100, 100, -300, -300, true, 0, 0},
      {"gain above", 1, 0, 1, 100, 100, 100, 100, 200, 200, true, 255, 255},
      {"gain unread", 1, 0, 1, 100, 100, 100, 100, 200, 200, false, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CubeBlendData data = Data(c.alpha0, c.alpha1, c.mask, c.y_gain, c.uv_gain);
    auto left_y = Buffer<unsigned char>(cv::Mat(7, 10, CV_8UC1, c.y0));
    auto right_y = Buffer<unsigned char>(cv::Mat(7, 10, CV_8UC1, c.y1));
    auto left_uv = Buffer<uchar2>(cv::Mat(4, 5, CV_8UC2, cv::Scalar::all(c.uv0)));
    auto right_uv = Buffer<uchar2>(cv::Mat(4, 5, CV_8UC2, cv::Scalar::all(c.uv1)));
    CubeBlendData used = data;
    used.useColorGain = c.gain;
    const Planes out = BlendCube(left_y, left_uv, right_y, right_uv, faces, used);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(cv::countNonZero(out.y != c.y), 0) << out.y;
    EXPECT_EQ(cv::countNonZero(out.uv.reshape(1) != c.u), 0) << out.uv;
  }
}

TEST_F(CubeBlend, RefusesLayoutsWithoutTheirFacesAndReportsKernelErrors) {
  const cv::Mat positions(kFace, kFace, CV_32FC2, cv::Scalar(5.5, 3.25));
  const cv::Mat uv_positions(kFace / 2, kFace / 2, CV_32FC2, cv::Scalar(5.5, 3.25));
  const Cube2PanoMap faces = Faces(positions, uv_positions);
  const CubeBlendData data = Data(1, 1, 3, 0, 0);
  auto in_y = Buffer<unsigned char>(cv::Mat(7, 10, CV_8UC1, 50));
  auto in_uv = Buffer<uchar2>(cv::Mat(4, 5, CV_8UC2, cv::Scalar::all(50)));
  auto out_y = Buffer<unsigned char>(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(9)));
  auto out_uv = Buffer<uchar2>(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(9)));
  auto wide = Buffer<unsigned char>(cv::Mat(2 * kFace, 3 * kFace + 2, CV_8UC1, cv::Scalar(9)));
  const support::LogCapture log;
  EXPECT_EQ(
      AlphaCubeBlend(in_y, in_uv, in_y, in_uv, wide, out_uv, faces, data, y_helper_, uv_helper_)
          .code,
      hqc::kInvalidParam);
  Cube2PanoMap missing = faces;
  missing.uv[4].texture = 0;
  EXPECT_EQ(
      AlphaCubeBlend(in_y, in_uv, in_y, in_uv, out_y, out_uv, missing, data, y_helper_, uv_helper_)
          .code,
      hqc::kInvalidParam);
#ifndef TELVANOR_CUDA_DEVICE
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  const hqc::Status failed =
      AlphaCubeBlend(in_y, in_uv, in_y, in_uv, out_y, out_uv, faces, data, y_helper_, uv_helper_);
  EXPECT_EQ(failed.code, hqc::kCudaError);
  EXPECT_TRUE(log.Contains("kernel::AlphaBlendYNoRotate"));
#endif
  cv::Mat y(2 * kFace, 3 * kFace, CV_8UC1);
  ASSERT_TRUE(buffers_[buffers_.size() - 3]->Download(y).ok());
  EXPECT_EQ(cv::countNonZero(y != 9), 0);
#ifndef TELVANOR_CUDA_DEVICE
  // An error that shows only when the device has run the kernel names the kernel too.
  hostcuda::FailNextCall("cudaDeviceSynchronize", cudaErrorInvalidValue);
  const hqc::Status late =
      AlphaCubeBlend(in_y, in_uv, in_y, in_uv, out_y, out_uv, faces, data, y_helper_, uv_helper_);
  EXPECT_EQ(late.code, hqc::kCudaError);
  EXPECT_THAT(late.message, testing::EndsWith(" kernel::AlphaBlendYNoRotate"));
#endif
}

TEST_F(CubeBlend, RefusesPlanesAndTablesWithoutMemory) {
  // Before, each of these reached the kernel, which read or wrote through a null pointer or past
  // the rows.
  using Y = hqc::cud::CudBuffer2DDev<unsigned char>;
  using UV = hqc::cud::CudBuffer2DDev<uchar2>;
  const struct {
    const char* missing;
    void (*take)(CubeBlendData&, Y&, UV&, Y&);
  } cases[] = {
      {"the left Y plane", [](CubeBlendData&, Y& y, UV&, Y&) { y = {}; }},
      {"the left UV plane", [](CubeBlendData&, Y&, UV& uv, Y&) { uv = {}; }},
      {"the output's Y memory", [](CubeBlendData&, Y&, UV&, Y& out) { out.data = nullptr; }},
      {"a Y plane of no rows", [](CubeBlendData&, Y& y, UV&, Y&) { y.height = 0; }},
      {"a UV plane whose rows hold a byte a pixel",
       [](CubeBlendData&, Y&, UV& uv, Y&) { uv.pitch = uv.width; }},
      {"a table whose rows are short",
       [](CubeBlendData& d, Y&, UV&, Y&) { d.maps.lens[0].pitch = 8; }},
      {"the lens mask", [](CubeBlendData& d, Y&, UV&, Y&) { d.lensMask = {}; }},
      {"lens 0's alphas", [](CubeBlendData& d, Y&, UV&, Y&) { d.alphas.lens[0] = {}; }},
      {"lens 1's table", [](CubeBlendData& d, Y&, UV&, Y&) { d.maps.lens[1] = {}; }},
      {"gains that are applied",
       [](CubeBlendData& d, Y&, UV&, Y&) {
         d.useColorGain = true;
         d.colorGain.uv.lens[1] = {};
       }},
      {"the rotation of a turn",
       [](CubeBlendData& d, Y&, UV&, Y&) {
         d.useRotation = true;
         d.rotation = nullptr;
       }},
      {"the sphere map of a turn",
       [](CubeBlendData& d, Y&, UV&, Y&) {
         d.useRotation = true;
         d.sphereMap = {};
       }},
  };
  const cv::Mat positions(kFace, kFace, CV_32FC2, cv::Scalar(5.5, 3.25));
  const cv::Mat uv_positions(kFace / 2, kFace / 2, CV_32FC2, cv::Scalar(5.5, 3.25));
  const Cube2PanoMap faces = Faces(positions, uv_positions);
  const Y in_y = Buffer<unsigned char>(cv::Mat(7, 10, CV_8UC1, 50));
  const UV in_uv = Buffer<uchar2>(cv::Mat(4, 5, CV_8UC2, cv::Scalar::all(50)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    CubeBlendData data = Data(1, 1, 3, 0, 0);
    Y y = in_y, out_y = Buffer<unsigned char>(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, 9));
    UV uv = in_uv;
    const UV out_uv = Buffer<uchar2>(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(9)));
    c.take(data, y, uv, out_y);
    EXPECT_EQ(
        AlphaCubeBlend(y, uv, in_y, in_uv, out_y, out_uv, faces, data, y_helper_, uv_helper_).code,
        hqc::kInvalidParam);
    cv::Mat written(kFace, 3 * kFace / 2, CV_8UC2);
    ASSERT_TRUE(buffers_.back()->Download(written).ok());
    EXPECT_EQ(cv::countNonZero(written.reshape(1) != 9), 0);
  }
  // Gains and a turn that are not applied need no tables.
  CubeBlendData data = Data(1, 1, 3, 0, 0);
  data.colorGain = {};
  data.sphereMap = {};
  EXPECT_EQ(BlendCube(in_y, in_uv, in_y, in_uv, faces, data).code, 0);
}

// Panorama positions at the right edge, or turned onto the +x axis, read the first column.
TEST_F(CubeBlend, ThePanoramaSeamWrapsToTheFirstColumn) {
  CubeBlendData data = Data(1, 0, 1, 0, 0);  // Every direction is +x.
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
  hqc::CUMat rotation(identity.reshape(3, 1));
  data.rotation = reinterpret_cast<const float3*>(rotation.data());
  cv::Mat table(kMapHeight, kMapWidth, CV_32FC2, cv::Scalar(0.75, 0.5));
  table.col(0).setTo(cv::Scalar(0.125, 0.5));
  table.col(kMapWidth - 1).setTo(cv::Scalar(0.375, 0.5));
  data.maps.lens[0] = Buffer<float2>(table);
  const auto in_y = Ramp<unsigned char>({64, 7}, 2);
  const auto in_uv = Ramp<uchar2>({32, 4}, 4);
  const Cube2PanoMap faces =
      Faces(cv::Mat(kFace, kFace, CV_32FC2, cv::Scalar(kMapWidth - 0.5, 4)),
            cv::Mat(kFace / 2, kFace / 2, CV_32FC2, cv::Scalar(kMapWidth - 0.5, 4)));
  // Unturned: halfway between the last column (0.375) and the first (0.125). Turned: the first.
  for (const auto& [rotate, y, uv] : {std::tuple{false, 32, 32}, {true, 16, 16}}) {
    SCOPED_TRACE(rotate);
    data.useRotation = rotate;
    const Planes out = BlendCube(in_y, in_uv, in_y, in_uv, faces, data);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(cv::countNonZero(out.y != y), 0) << out.y;
    EXPECT_EQ(cv::countNonZero(out.uv.reshape(1) != uv), 0) << out.uv;
  }
}

// With the identity rotation the turning kernels read the positions that the faces give.
TEST_F(CubeBlend, TheIdentityRotationKeepsThePositions) {
  CubeBlendData data = Data(1, 0, 1, 0, 0);
  hqc::CUMat sphere(kMapHeight, kMapWidth, CV_32FC4);
  cv::cuda::GpuMat header = sphere.toGpuMat();
  ASSERT_EQ(cuda_tvq_template::getSphereMap(header, nullptr), cudaSuccess);
  data.sphereMap = Buffer<float4>(sphere.download());
  const cv::Mat identity = cv::Mat::eye(3, 3, CV_32F);
  hqc::CUMat rotation(identity.reshape(3, 1));
  ASSERT_FALSE(rotation.empty());
  data.rotation = reinterpret_cast<const float3*>(rotation.data());
  // The lens table follows the column, so that a wrong column shows.
  cv::Mat table(kMapHeight, kMapWidth, CV_32FC2);
  table.forEach<cv::Vec2f>([](cv::Vec2f& p, const int* at) {
    p = {0.05f + 0.9f * at[1] / kMapWidth, 0.5f};
  });
  data.maps.lens[0] = Buffer<float2>(table);
  cv::Mat y_positions(kFace, kFace, CV_32FC2), uv_positions(kFace / 2, kFace / 2, CV_32FC2);
  y_positions.forEach<cv::Vec2f>([](cv::Vec2f& p, const int* at) {
    p = {1.5f + 2.0f * at[1], 2.0f + 0.5f * at[0]};
  });
  uv_positions.forEach<cv::Vec2f>([](cv::Vec2f& p, const int* at) {
    p = {3.0f + 3.5f * at[1], 3.0f + 1.0f * at[0]};
  });
  const Cube2PanoMap faces = Faces(y_positions, uv_positions);
  const auto in_y = Ramp<unsigned char>({100, 7}, 2);
  const auto in_uv = Ramp<uchar2>({50, 4}, 4);
  cv::Mat results[2][2];
  for (const bool rotate : {false, true}) {
    data.useRotation = rotate;
    const Planes out = BlendCube(in_y, in_uv, in_y, in_uv, faces, data);
    ASSERT_EQ(out.code, 0);
    results[rotate][0] = out.y;
    results[rotate][1] = out.uv;
  }
  EXPECT_LE(cv::norm(results[0][0], results[1][0], cv::NORM_INF), 2);
  EXPECT_LE(cv::norm(results[0][1], results[1][1], cv::NORM_INF), 2);
  EXPECT_GT(cv::norm(results[0][0], cv::NORM_INF), 50);

  // The kernels that take the rotation as a flag write what the launched ones wrote.
  const CudBufferArray<unsigned char> y_sources{{in_y, in_y}};
  const CudBufferArray<uchar2> uv_sources{{in_uv, in_uv}};
  for (const bool rotate : {false, true}) {
    SCOPED_TRACE(rotate);
    auto out_y = Buffer<unsigned char>(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(0)));
    auto out_uv = Buffer<uchar2>(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(0)));
    testing_cuda::Launch<cuda_kernel::AlphaBlendY>(
        3 * kFace, 2 * kFace, y_sources, out_y, data.alphas, data.maps, data.lensMask,
        data.sphereMap, faces, data.colorGain, data.rotation, 3 * kFace, 2 * kFace, kMapWidth,
        kMapHeight, rotate, false);
    testing_cuda::Launch<cuda_kernel::AlphaBlendUV>(
        3 * kFace / 2, kFace, uv_sources, out_uv, data.alphas, data.maps, data.lensMask,
        data.sphereMap, faces, data.colorGain, data.rotation, 3 * kFace / 2, kFace, kMapWidth,
        kMapHeight, rotate, false);
    cv::Mat y(2 * kFace, 3 * kFace, CV_8UC1), uv(kFace, 3 * kFace / 2, CV_8UC2);
    ASSERT_TRUE(buffers_[buffers_.size() - 2]->Download(y).ok());
    ASSERT_TRUE(buffers_.back()->Download(uv).ok());
    EXPECT_EQ(cv::norm(y, results[rotate][0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(uv, results[rotate][1], cv::NORM_INF), 0);
  }
}

// Every input varies from cell to cell: alphas (some not positive), lens tables, masks, gains,
// directions, a rotation, sources and a position per face texel. numpy follows the per-texel
// rule in double precision and leaves out texels where a floor, truncation or rounding lies
// within 1e-3 of its boundary (and not on it), which float arithmetic may decide either way.
constexpr char kPythonCubeBlend[] = R"(
import sys
data, at = sys.stdin.buffer.read(), 0
def take(dtype, shape):
    global at
    values = np.frombuffer(data, dtype, int(np.prod(shape)), at)
    at += values.nbytes
    return values.reshape(shape).astype(np.float64)
rotate, gain, f, mw, mh, yw, yh = take(np.int32, (7,)).astype(int)
uvw, uvh = yw // 2, yh // 2
ys = [take(np.uint8, (yh, yw)) for _ in range(2)]
uvs = [take(np.uint8, (uvh, uvw, 2)) for _ in range(2)]
alphas = [take(np.float32, (mh, mw)) for _ in range(2)]
maps = [take(np.float32, (mh, mw, 2)) for _ in range(2)]
ygains = [take(np.int16, (mh, mw)) for _ in range(2)]
uvgains = [take(np.int16, (mh, mw, 2)) for _ in range(2)]
mask = take(np.uint8, (mh, mw)).astype(int)
sphere = take(np.float32, (mh, mw, 4))
R = take(np.float32, (3, 3))
yfaces = [take(np.float32, (f, f, 2)) for _ in range(6)]
uvfaces = [take(np.float32, (f // 2, f // 2, 2)) for _ in range(6)]
ours = [take(np.uint8, (2 * f, 3 * f)), take(np.uint8, (f, 3 * f // 2, 2))]
M = 1e-3
def near_integer(x):
    distance = np.abs(x - np.round(x))
    return (distance > 0) & (distance < M)
def blend(uv, x, y):
    fs = f // 2 if uv else f
    face = (y // fs) * 3 + x // fs
    u, v = (uvfaces if uv else yfaces)[face][y % fs, x % fs]
    unclear = False
    if rotate:
        d = sample(sphere, taps(np.array(u), np.array(v), mw, mh))[:3]
        p = R @ d
        theta = np.arccos(np.clip(p[2] / np.linalg.norm(p), -1, 1))
        phi = np.fmod(np.arctan2(p[1], p[0]) + 2 * np.pi, 2 * np.pi)
        u, v = mw * (2 * np.pi - phi) / (2 * np.pi), (mh - 1) * theta / np.pi
    wrapped = np.fmod(np.fmod(u, mw) + mw, mw)
    unclear |= near_integer(wrapped) or near_integer(v)
    mx0, my0 = int(wrapped), min(max(int(np.floor(v)), 0), mh - 1)
    mx1, my1 = (mx0 + 1) % mw, (my0 + 1) % mh
    bits = mask[my0, mx0] | mask[my0, mx1] | mask[my1, mx0] | mask[my1, mx1]
    n = 2 if uv else 1
    total, weights = np.zeros(n), 0.0
    t = taps(np.array(u), np.array(v), mw, mh)
    for i in range(2):
        if not bits & (1 << i):
            continue
        a = float(sample(alphas[i], t))
        weights += a
        unclear |= abs(a) < M
        if not a > 0:
            continue
        source = (uvs if uv else ys)[i]
        h, w = source.shape[:2]
        m = sample(maps[i], t)
        sx, sy = np.clip(w * m[0], 0, w - 1), np.clip(h * m[1], 0, h - 1)
        x0, y0 = int(sx), int(sy)
        x1, y1 = min(x0 + 1, w - 1), min(y0 + 1, h - 1)
        fx, fy = sx - x0, sy - y0
        value = ((1 - fx) * (1 - fy) * source[y0, x0] + fx * (1 - fy) * source[y0, x1]
                 + (1 - fx) * fy * source[y1, x0] + fx * fy * source[y1, x1])
        value = np.atleast_1d(value)
        unclear |= any(near_integer(value))
        pv = np.trunc(value)
        if gain:
            g = np.atleast_1d(sample((uvgains if uv else ygains)[i], t))
            unclear |= any(near_integer(g))
            pv = np.trunc(np.clip(pv + np.trunc(g), 0, 255))
        total += a * pv
    unclear |= abs(weights) < M
    mean = total / (weights if weights > 0 else 1) + (0.5 if uv else 0)
    unclear |= any(np.abs(mean - np.floor(mean) - 0.5) < M)
    return np.clip(np.round(mean), 0, 255), unclear
results = []
for uv, plane in ((False, ours[0]), (True, ours[1])):
    differ = clear = 0
    rows, cols = plane.shape[:2]
    for y in range(rows):
        for x in range(cols):
            expected, unclear = blend(uv, x, y)
            if unclear:
                continue
            clear += 1
            differ += int(np.any(np.atleast_1d(plane[y, x]) != expected))
    results += [differ, clear]
print(*results)
)";

TEST_F(CubeBlend, BlendsVaryingInputsLikeNumpy) {
  cv::RNG rng(23);
  const cv::Size map(kMapWidth, kMapHeight), y_size(40, 30), uv_size(20, 15);
  const auto noise = [&](cv::Size size, int type, double low, double high) {
    cv::Mat m(size, type);
    rng.fill(m, cv::RNG::UNIFORM, low, high);
    return m;
  };
  const cv::Mat y0 = noise(y_size, CV_8UC1, 0, 256), y1 = noise(y_size, CV_8UC1, 0, 256);
  const cv::Mat uv0 = noise(uv_size, CV_8UC2, 0, 256), uv1 = noise(uv_size, CV_8UC2, 0, 256);
  const cv::Mat alphas[2] = {noise(map, CV_32FC1, -0.3, 1), noise(map, CV_32FC1, -0.3, 1)};
  const cv::Mat tables[2] = {noise(map, CV_32FC2, -0.1, 1.1), noise(map, CV_32FC2, -0.1, 1.1)};
  const cv::Mat y_gains[2] = {noise(map, CV_16SC1, -90, 90), noise(map, CV_16SC1, -90, 90)};
  const cv::Mat uv_gains[2] = {noise(map, CV_16SC2, -90, 90), noise(map, CV_16SC2, -90, 90)};
  const cv::Mat mask = noise(map, CV_8UC1, 0, 4);
  cv::Mat sphere(map, CV_32FC4);
  sphere.forEach<cv::Vec4f>([](cv::Vec4f& d, const int* at) {
    const cv::Vec3f v(std::sin(at[1] * 1.7f + at[0]), std::cos(at[0] * 2.3f), 0.4f + at[1] % 3);
    const cv::Vec3f n = v / cv::norm(v);
    d = {n[0], n[1], n[2], 1};
  });
  const cv::Mat rotation = testing_cuda::Rotation(0.3, -0.5, 1.1);
  std::vector<cv::Mat> y_faces, uv_faces;
  for (int face = 0; face < 6; ++face) {
    cv::Mat y(kFace, kFace, CV_32FC2), uv(kFace / 2, kFace / 2, CV_32FC2);
    for (cv::Mat* m : {&y, &uv}) {
      cv::Mat planes[2] = {noise(m->size(), CV_32FC1, 0, 2 * kMapWidth),
                           noise(m->size(), CV_32FC1, 0, kMapHeight - 1)};
      cv::merge(planes, 2, *m);
    }
    y_faces.push_back(y);
    uv_faces.push_back(uv);
  }
  const Cube2PanoMap faces = FacesOf(y_faces, uv_faces);
  hqc::CUMat device_rotation(rotation.reshape(3, 1));
  CubeBlendData data{};
  for (int lens = 0; lens < 2; ++lens) {
    data.alphas.lens[lens] = Buffer<float>(alphas[lens]);
    data.maps.lens[lens] = Buffer<float2>(tables[lens]);
    data.colorGain.y.lens[lens] = Buffer<int16_t>(y_gains[lens]);
    data.colorGain.uv.lens[lens] = Buffer<short2>(uv_gains[lens]);
  }
  data.lensMask = Buffer<unsigned char>(mask);
  data.sphereMap = Buffer<float4>(sphere);
  data.rotation = reinterpret_cast<const float3*>(device_rotation.data());
  data.mapWidth = kMapWidth;
  data.mapHeight = kMapHeight;
  const auto in_y0 = Buffer<unsigned char>(y0), in_y1 = Buffer<unsigned char>(y1);
  const auto in_uv0 = Buffer<uchar2>(uv0), in_uv1 = Buffer<uchar2>(uv1);
  for (const auto& [rotate, gain] : {std::pair{false, true}, {true, true}, {true, false}}) {
    SCOPED_TRACE(testing::Message() << "rotate " << rotate << ", gain " << gain);
    data.useRotation = rotate;
    data.useColorGain = gain;
    const Planes out = BlendCube(in_y0, in_uv0, in_y1, in_uv1, faces, data);
    ASSERT_EQ(out.code, 0);
    const int32_t header[] = {rotate,     gain,         kFace,        kMapWidth,
                              kMapHeight, y_size.width, y_size.height};
    std::vector<cv::Mat> parts = {cv::Mat(1, 7, CV_32SC1, const_cast<int32_t*>(header)),
                                  y0,
                                  y1,
                                  uv0,
                                  uv1,
                                  alphas[0],
                                  alphas[1],
                                  tables[0],
                                  tables[1],
                                  y_gains[0],
                                  y_gains[1],
                                  uv_gains[0],
                                  uv_gains[1],
                                  mask,
                                  sphere,
                                  rotation};
    parts.insert(parts.end(), y_faces.begin(), y_faces.end());
    parts.insert(parts.end(), uv_faces.begin(), uv_faces.end());
    parts.push_back(out.y);
    parts.push_back(out.uv);
    const std::vector<double> results = support::ParseNumbers(support::RunPython(
        testing_cuda::MapSampling(kPythonCubeBlend), {}, testing_cuda::Bytes(parts)));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], 0) << "Y texels unlike numpy's";
    EXPECT_GT(results[1], 0.85 * out.y.total()) << "Y texels clear of a boundary";
    EXPECT_EQ(results[2], 0) << "UV texels unlike numpy's";
    // One lens alone gives its sample plus a half, a tie that a / a in float may tip.
    EXPECT_GT(results[3], 0.6 * out.uv.total()) << "UV texels clear of a boundary";
  }
}

}  // namespace
}  // namespace tvq::stitcher
