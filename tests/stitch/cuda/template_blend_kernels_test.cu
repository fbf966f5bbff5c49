#include <opencv2/core/cuda.hpp>

#include "base/status.h"
#include "gpu/cuda/cud_buffer_1d.h"
#include "kernel_test.h"
#include "stitch/cuda/template_blend_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"
#include "support/log_capture.h"

namespace tvq::cuda_tvq_template {
namespace {

using BlendKernels = testing_cuda::KernelTest;

constexpr int kMapWidth = 23, kMapHeight = 13;
const cv::Size kSource{41, 33};

// The blend from its definition: the map position of each output pixel, turned when there is a
// rotation, the lenses whose mask bits are set around it, their alphas, tables, gains and
// samples, then the cap, the cut-out and the + 0.5 truncation.
constexpr char kBlend[] = R"(
import sys, numpy as np
mw, mh, sw, sh, W, H = 23, 13, 41, 33, 37, 21
data = sys.stdin.buffer.read()
def take(count, dtype, shape):
    global data
    values, data = np.frombuffer(data, dtype, count), data[count * np.dtype(dtype).itemsize:]
    return values.reshape(shape).astype(float)
rot = take(9, np.float32, (3, 3))
sphere = take(mw * mh * 4, np.float32, (mh, mw, 4))
maps = take(2 * mw * mh * 2, np.float32, (2 * mh, mw, 2))
alphas = take(2 * mw * mh, np.float32, (2 * mh, mw))
mask = take(mw * mh, np.uint8, (mh, mw)).astype(int)
gains = take(2 * mw * mh * 3, np.float32, (2 * mh, mw, 3))
vr = take(mw * mh, np.float32, (mh, mw))
colour = [take(sw * sh * 3, np.uint8, (sh, sw, 3)) for _ in range(2)]
grey = [take(sw * sh, np.uint16, (sh, sw, 1)) for _ in range(2)]
logo = take(40 * 8 * 3, np.uint8, (8, 40, 3)), take(40 * 8, np.uint8, (8, 40))

def blend(sources, rotated, gain, vr180, top, fill, raw=False, logo=None):
    ch = sources[0].shape[2]
    y, x = np.mgrid[0:H, 0:W].astype(float)
    mx0 = (x + W // 2) * mw / (2 * W) if vr180 else x * mw / W
    my0 = y * (mh - 1) / (H - 1)
    mx, my = mx0, my0
    if rotated:
        d = sample(sphere[..., :3], taps(mx, my, mw, mh)) @ rot.T
        d /= np.linalg.norm(d, axis=-1, keepdims=True)
        mx = mw * (2 * np.pi - np.fmod(np.arctan2(d[..., 1], d[..., 0]) + 2 * np.pi, 2 * np.pi)) / (2 * np.pi)
        my = (mh - 1) * np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi
    x0, x1, y0, y1, _, _ = taps(mx, my, mw, mh)
    bits = mask[y0, x0] | mask[y0, x1] | mask[y1, x0] | mask[y1, x1]
    total, weight = np.zeros((H, W, ch)), np.zeros((H, W))
    for i, source in enumerate(sources):
        t = taps(mx, my + i * mh, mw, (i + 1) * mh)
        a = np.where((bits >> i) & 1, sample(alphas, t), 0)
        a = np.where(a > 0, a, 0)
        uv = sample(maps, t)
        sx, sy = np.clip(uv[..., 0] * sw, 0, sw - 1), np.clip(uv[..., 1] * sh, 0, sh - 1)
        s0, t0 = sx.astype(int), sy.astype(int)
        value = sample(source, (s0, np.minimum(s0 + 1, sw - 1), t0, np.minimum(t0 + 1, sh - 1), sx - s0, sy - t0))
        if gain:
            g = sample(gains[..., :ch], t)
            value = np.maximum(0, g * value) if raw else np.maximum(0, g * (value + top) - top)
        total += a[..., None] * value
        weight += a
    r = total / np.where(weight > 0, weight, 1)[..., None]
    if logo is not None:
        image, alpha = logo
        lh, lw = alpha.shape
        band = H * (1 - lh / (lw / 2))
        k = lw / W
        t = taps(x * k, (y - band) * k, lw, lh)
        a = (sample(alpha, t) / 255)[..., None]
        overlaid = sample(image, t) * a + r * (1 - a)
        r = np.where((y - band >= 0)[..., None], overlaid, r)
        return np.clip(np.rint(r + 0.5), 0, 255)
    if vr180:
        m = sample(vr, taps(mx0, my0, mw, mh))[..., None]
        r = r * m if raw else r * m + fill * (1 - m)
    return np.trunc(np.minimum(r, top) + 0.5)

def blend_list(sources):
    y, x = np.mgrid[0:H, 0:W].astype(float)
    mx, my = x * mw / W, y * mh / H
    d = sample(sphere[..., :3], taps(mx, my, mw, mh)) @ rot.T
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    mx = np.fmod(mw * (2 * np.pi - np.fmod(np.arctan2(d[..., 1], d[..., 0]) + 2 * np.pi, 2 * np.pi)) / (2 * np.pi), mw)
    my = np.fmod(mh * np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi, mh)
    bits = mask[np.clip(my.astype(int), 0, mh - 1), np.clip(mx.astype(int), 0, mw - 1)]
    total, weight = np.zeros((H, W, 3)), np.zeros((H, W))
    for i, source in enumerate(sources):
        t = taps(mx, my, mw, mh)
        a = np.where((bits >> i) & 1, sample(alphas[i * mh:(i + 1) * mh], t), 0)
        a = np.where(a > 0, a, 0)
        uv = sample(maps[i * mh:(i + 1) * mh] * [sw, sh], t)
        sx = np.fmod(np.fmod(uv[..., 0], sw) + sw, sw)
        sy = np.clip(uv[..., 1], 0, sh - 1)
        s0, t0 = sx.astype(int), sy.astype(int)
        value = sample(source, (s0, np.where(s0 + 1 < sw, s0 + 1, 0), t0, np.minimum(t0 + 1, sh - 1), sx - s0, sy - t0))
        total += a[..., None] * value
        weight += a
    return np.clip(np.rint(total / np.where(weight > 0, weight, 1)[..., None] + 0.5), 0, 255)

out = [blend(colour, True, True, False, 255, 0), blend(grey, False, False, True, 65535, 4000),
       blend([c * 257 for c in colour], True, True, True, 60000, 0, raw=True), blend_list(colour),
       blend(colour, True, False, False, 1e9, 0, logo=logo)]
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

struct Scene {
  cv::Mat rotation, maps, alphas, mask, gains, vr180;
  std::vector<cv::Mat> colour, grey;
};

class Blend : public BlendKernels {
 protected:
  Blend() {
    const double a = 0.5;
    scene_.rotation = (cv::Mat_<float>(3, 3) << cos(a), -sin(a), 0, sin(a), cos(a), 0, 0, 0, 1);
    scene_.maps = Noise({kMapWidth, 2 * kMapHeight}, CV_32FC2, -0.1, 1.1);
    scene_.alphas = Noise({kMapWidth, 2 * kMapHeight}, CV_32FC1, -0.5, 1);
    scene_.mask = Noise({kMapWidth, kMapHeight}, CV_8UC1, 0, 4);
    scene_.gains = Noise({kMapWidth, 2 * kMapHeight}, CV_32FC3, 0.5, 1.5);
    scene_.vr180 = Noise({kMapWidth, kMapHeight}, CV_32FC1, 0, 1);
    for (int i = 0; i < 2; ++i) {
      scene_.colour.push_back(Noise(kSource, CV_8UC3, 0, 256));
      scene_.grey.push_back(Noise(kSource, CV_16UC1, 0, 65536));
    }
    sphere_.create(kMapHeight, kMapWidth, CV_32FC4);
    cv::cuda::GpuMat header = sphere_.toGpuMat();
    EXPECT_EQ(getSphereMap(header, nullptr), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (const cv::Mat* m : {&scene_.rotation, &scene_.maps, &scene_.alphas, &scene_.mask,
                             &scene_.gains, &scene_.vr180}) {
      device_.emplace_back(*m);
    }
    for (const cv::Mat& m : scene_.colour) colour_.emplace_back(m);
    for (const cv::Mat& m : scene_.grey) grey_.emplace_back(m);
  }

  // Blends into `dst` with the scene's tables.
  int Run(const std::vector<hqc::CUMat>& sources, hqc::CUMat& dst, bool rotated, bool gain,
          bool vr180, double top, double fill) {
    std::vector<cv::cuda::GpuMat> headers;
    for (const hqc::CUMat& s : sources) headers.push_back(s.toGpuMat());
    cv::cuda::GpuMat out = dst.toGpuMat();
    const cv::cuda::GpuMat none;
    return alphaBlendAll(
        headers, out, device_[1].toGpuMat(), device_[2].toGpuMat(), device_[3].toGpuMat(),
        sphere_.toGpuMat(), rotated ? device_[0].toGpuMat() : none, device_[4].toGpuMat(), gain,
        vr180 ? device_[5].toGpuMat() : none, cv::Scalar::all(top), cv::Vec3d::all(fill), kMapWidth,
        kMapHeight, kSource.width, kSource.height, nullptr);
  }

  Scene scene_;
  hqc::CUMat sphere_;
  std::vector<hqc::CUMat> device_, colour_, grey_;
};

TEST_F(Blend, BlendsTheLensesAsDefined) {
  std::vector<cv::Mat> inputs = {scene_.rotation, sphere_.download(), scene_.maps, scene_.alphas,
                                 scene_.mask,     scene_.gains,       scene_.vr180};
  inputs.insert(inputs.end(), scene_.colour.begin(), scene_.colour.end());
  inputs.insert(inputs.end(), scene_.grey.begin(), scene_.grey.end());
  const cv::Mat logo = Noise({40, 8}, CV_8UC3, 0, 256),
                logo_alpha = Noise({40, 8}, CV_8UC1, 0, 256);
  inputs.push_back(logo);
  inputs.push_back(logo_alpha);
  const std::vector<cv::Mat> expected = testing_cuda::Split(
      support::RunPython(testing_cuda::MapSampling(kBlend), {}, testing_cuda::Bytes(inputs)),
      {{kSize, CV_32FC3},
       {kSize, CV_32FC1},
       {kSize, CV_32FC3},
       {kSize, CV_32FC3},
       {kSize, CV_32FC3}});
  ASSERT_EQ(expected.size(), 5u);

  hqc::CUMat colour(kSize.height, kSize.width, CV_8UC3), grey(kSize.height, kSize.width, CV_16UC1);
  ASSERT_EQ(Run(colour_, colour, true, true, false, 255, 0), 0);
  ASSERT_EQ(Run(grey_, grey, false, false, true, 65535, 4000), 0);
  // The raw member, on 16-bit copies of the colour sources.
  std::vector<hqc::CUMat> wide;
  std::vector<cv::cuda::PtrStepSz<ushort3>> views;
  for (const cv::Mat& m : scene_.colour) {
    cv::Mat w;
    m.convertTo(w, CV_16U, 257);
    views.push_back(cv::cuda::PtrStepSz<ushort3>(wide.emplace_back(w).toGpuMat()));
  }
  hqc::cud::CudBuffer1D list;
  ASSERT_TRUE(list.Create(sizeof(views[0]) * 2).ok());
  ASSERT_TRUE(list.Upload(views.data()).ok());
  hqc::CUMat raw(kSize.height, kSize.width, CV_16UC3);
  testing_cuda::Launch<kernel_alphaBlendAllRaw_ushort3>(
      kSize.width, kSize.height, static_cast<const cv::cuda::PtrStepSz<ushort3>*>(list.data()),
      testing_cuda::View<ushort3>(raw), testing_cuda::View<float2>(device_[1]),
      testing_cuda::View<float>(device_[2]), testing_cuda::View<uchar>(device_[3]),
      testing_cuda::View<float4>(sphere_), testing_cuda::View<float>(device_[0]),
      testing_cuda::View<float3>(device_[4]), true, testing_cuda::View<float>(device_[5]), true,
      60000.f, kMapWidth, kMapHeight, kSource.width, kSource.height, 2);

  // The list form, with tables in source pixels.
  std::vector<hqc::CUMat> tables;
  std::vector<cv::cuda::PtrStepSz<float2>> table_views;
  std::vector<cv::cuda::PtrStepSz<float>> alpha_views;
  std::vector<cv::cuda::PtrStepSz<uchar3>> source_views;
  for (int i = 0; i < 2; ++i) {
    const cv::Rect lens(0, i * kMapHeight, kMapWidth, kMapHeight);
    cv::Mat pixels = scene_.maps(lens).mul(cv::Scalar(kSource.width, kSource.height));
    table_views.push_back(cv::cuda::PtrStepSz<float2>(tables.emplace_back(pixels).toGpuMat()));
    alpha_views.push_back(cv::cuda::PtrStepSz<float>(device_[2](lens).toGpuMat()));
    source_views.push_back(cv::cuda::PtrStepSz<uchar3>(colour_[i].toGpuMat()));
  }
  hqc::cud::CudBuffer1D table_list, alpha_list, source_list;
  for (const auto& [buffer, bytes, data] :
       {std::tuple{&table_list, sizeof(table_views[0]),
                   static_cast<const void*>(table_views.data())},
        {&alpha_list, sizeof(alpha_views[0]), static_cast<const void*>(alpha_views.data())},
        {&source_list, sizeof(source_views[0]), static_cast<const void*>(source_views.data())}}) {
    ASSERT_TRUE(buffer->Create(static_cast<uint32_t>(2 * bytes)).ok());
    ASSERT_TRUE(buffer->Upload(data).ok());
  }
  hqc::CUMat listed(kSize.height, kSize.width, CV_8UC3);
  testing_cuda::Launch<kernel_alphaBlend>(
      kSize.width, kSize.height,
      static_cast<const cv::cuda::PtrStepSz<uchar3>*>(source_list.data()),
      testing_cuda::View<uchar3>(listed),
      static_cast<const cv::cuda::PtrStepSz<float2>*>(table_list.data()),
      static_cast<const cv::cuda::PtrStepSz<float>*>(alpha_list.data()),
      testing_cuda::View<uchar>(device_[3]), testing_cuda::View<float4>(sphere_),
      testing_cuda::View<float>(device_[0]), kMapWidth, kMapHeight, kSize.width, kSize.height, 2);

  // The logo member, over the scene's blend.
  hqc::CUMat logo_gpu(logo), logo_alpha_gpu(logo_alpha),
      with_logo(kSize.height, kSize.width, CV_8UC3);
  {
    std::vector<cv::cuda::PtrStepSz<uchar3>> views;
    for (const hqc::CUMat& m : colour_) views.push_back(cv::cuda::PtrStepSz<uchar3>(m.toGpuMat()));
    hqc::cud::CudBuffer1D list;
    ASSERT_TRUE(list.Create(sizeof(views[0]) * 2).ok());
    ASSERT_TRUE(list.Upload(views.data()).ok());
    testing_cuda::Launch<kernel_alphaBlendLogoUchar3>(
        kSize.width, kSize.height, static_cast<const cv::cuda::PtrStepSz<uchar3>*>(list.data()),
        testing_cuda::View<uchar3>(with_logo), testing_cuda::View<uchar3>(logo_gpu),
        testing_cuda::View<uchar>(logo_alpha_gpu), testing_cuda::View<float2>(device_[1]),
        testing_cuda::View<float>(device_[2]), testing_cuda::View<uchar>(device_[3]),
        testing_cuda::View<float4>(sphere_), testing_cuda::View<float>(device_[0]), kMapWidth,
        kMapHeight, kSource.width, kSource.height, 40, 8, 2);
  }

  const hqc::CUMat* results[] = {&colour, &grey, &raw, &listed, &with_logo};
  for (int i = 0; i < 5; ++i) {
    cv::Mat values;
    results[i]->download().convertTo(values, expected[i].type());
    // At the turned view's bottom pole the longitude is that of rounding noise.
    const cv::Range rows(i == 3, kSize.height - (i != 1));
    // Single precision may put a sum on either side of a whole number, and a position near a
    // cell's edge may see a different lens bit.
    EXPECT_LE(testing_cuda::CountDifferent(values.rowRange(rows), expected[i].rowRange(rows),
                                           i == 3   ? 0
                                           : i == 4 ? 1
                                           : i      ? 2
                                                    : 1),
              kSize.area() / 100)
        << i;
    EXPECT_GT(cv::countNonZero(expected[i].reshape(1) > 0), kSize.area() / 2) << i;
  }
}

// What an empty lens list leaves: the VR180 fill's share, trunc(fill (1 - m) + 0.5), m the cut-out
// mask read at the unturned position of the middle half of the longitudes.
constexpr char kFillOnly[] = R"(
import sys, numpy as np
mw, mh, W, H, fill = 23, 13, 37, 21, 4000
vr = np.frombuffer(sys.stdin.buffer.read(), np.float32).reshape(mh, mw).astype(float)
y, x = np.mgrid[0:H, 0:W].astype(float)
mx, my = (x + W // 2) * mw / (2 * W), y * (mh - 1) / (H - 1)
m = sample(vr, taps(mx, my, mw, mh))
sys.stdout.buffer.write(np.float32(np.trunc(fill * (1 - m) + 0.5)).tobytes()))";

TEST_F(Blend, AnEmptyLensListStillBlends) {
  // No lens reaches a pixel: black, and with a cut-out the fill's share.
  hqc::CUMat black(cv::Mat(kSize, CV_8UC3, cv::Scalar::all(7)));
  ASSERT_EQ(Run({}, black, true, false, false, 255, 0), 0);
  EXPECT_EQ(cv::countNonZero(black.download().reshape(1)), 0);

  const std::vector<cv::Mat> expected =
      testing_cuda::Split(support::RunPython(testing_cuda::MapSampling(kFillOnly), {},
                                             testing_cuda::Bytes({scene_.vr180})),
                          {{kSize, CV_32FC1}});
  ASSERT_EQ(expected.size(), 1u);
  hqc::CUMat filled(cv::Mat(kSize, CV_16UC1, cv::Scalar::all(7)));
  ASSERT_EQ(Run({}, filled, true, false, true, 65535, 4000), 0);
  cv::Mat values;
  filled.download().convertTo(values, CV_32F);
  EXPECT_LE(testing_cuda::CountDifferent(values, expected[0], 1), 0);
  EXPECT_GT(cv::countNonZero(expected[0] > 100), kSize.area() / 2);
}

TEST_F(Blend, RefusesWhatDoesNotFitAndReportsCudaErrors) {
  hqc::CUMat out(cv::Mat(kSize, CV_8UC3, cv::Scalar::all(7)));
  const support::LogCapture log;
  EXPECT_EQ(Run(grey_, out, true, true, false, 255, 0), -1);  // Sources of another type.
  hqc::CUMat floats(kSize.height, kSize.width, CV_32FC3);
  EXPECT_EQ(Run(colour_, floats, true, true, false, 255, 0), -1);
  std::vector<hqc::CUMat> three;
  for (int i = 0; i < 3; ++i) three.push_back(colour_[i % 2].clone());
  EXPECT_EQ(Run(three, out, true, true, false, 255, 0), -1);  // Tables for two lenses only.
#ifndef TELVANOR_CUDA_DEVICE
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  EXPECT_EQ(Run(colour_, out, true, true, false, 255, 0), hqc::kCudaError);
  hostcuda::FailNextCall("cudaMalloc", cudaErrorMemoryAllocation);
  EXPECT_EQ(Run(colour_, out, true, true, false, 255, 0), hqc::kCudaError);
  hostcuda::FailNextCall("cudaMemcpyAsync", cudaErrorInvalidValue);
  EXPECT_EQ(Run(colour_, out, true, true, false, 255, 0), hqc::kCudaError);
#endif
  EXPECT_EQ(cv::countNonZero(out.download().reshape(1) != 7), 0);
  // A failure is reported once: the next blend succeeds.
  EXPECT_EQ(Run(colour_, out, true, true, false, 255, 0), 0);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(Blend, RefusesLensPlanesThatStackPastAnInt) {
  // Eight lenses of 2^28 + 1 rows stack to more rows than an int counts; before, the product
  // wrapped to a negative height that tables of four rows covered, and the kernel read far past
  // them. The lens mask is a header over one flat block, as the blend reads only its rows.
  const int map_height = (1 << 28) + 1;
  void* block = nullptr;
  ASSERT_EQ(cudaMalloc(&block, static_cast<size_t>(map_height)), cudaSuccess);
  const cv::cuda::GpuMat mask(map_height, 1, CV_8UC1, block, 1);
  const hqc::CUMat maps(cv::Mat(4, 1, CV_32FC2, cv::Scalar::all(0.5)));
  const hqc::CUMat alphas(cv::Mat(4, 1, CV_32FC1, cv::Scalar(1)));
  std::vector<hqc::CUMat> lenses;
  std::vector<cv::cuda::GpuMat> sources;
  for (int i = 0; i < 8; ++i) lenses.emplace_back(cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)));
  for (const hqc::CUMat& lens : lenses) sources.push_back(lens.toGpuMat());
  hqc::CUMat out(cv::Mat(2, 2, CV_8UC1, cv::Scalar(7)));
  cv::cuda::GpuMat dst = out.toGpuMat();
  const cv::cuda::GpuMat none;
  EXPECT_EQ(
      alphaBlendAll(sources, dst, maps.toGpuMat(), alphas.toGpuMat(), mask, none, none, none, false,
                    none, cv::Scalar::all(255), cv::Vec3d::all(0), 1, map_height, 4, 4, nullptr),
      -1);
  EXPECT_EQ(cv::countNonZero(out.download() != 7), 0);
  EXPECT_EQ(cudaFree(block), cudaSuccess);
}

}  // namespace
}  // namespace tvq::cuda_tvq_template
