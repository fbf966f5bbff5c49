// The blend's VR180, look-up-table, top-adjustment, cube and texture members against a numpy
// model of their definitions.
#include <opencv2/core/cuda.hpp>

#include <opencv2/imgproc.hpp>

#include <memory>

#include "gpu/cuda/cud_buffer_1d.h"
#include "gpu/cuda/cud_texture.h"
#include "kernel_test.h"
#include "stitch/cuda/template_blend_kernels.h"
#include "stitch/cuda/template_mask_kernels.h"

namespace tvq::cuda_tvq_template {
namespace {

using cv::cuda::PtrStepSz;
using hqc::CUMat;
using hqc::cud::CudTexture;
using testing_cuda::View;

constexpr int kMapWidth = 23, kMapHeight = 13, kLogoWidth = 40, kLogoHeight = 8;
const cv::Size kSource{41, 33}, kCube{38, 25}, kMap{kMapWidth, kMapHeight};
constexpr float kTopRatio = 0.4f, kFill = 40;

constexpr char kModel[] = R"(
import sys, numpy as np
mw, mh, sw, sh = 23, 13, 41, 33
W, H, CW, CH = 37, 21, 38, 25
lw, lh = 40, 8
data = sys.stdin.buffer.read()
def take(dtype, *shape):
    global data
    count = int(np.prod(shape))
    values, data = np.frombuffer(data, dtype, count), data[count * np.dtype(dtype).itemsize:]
    return values.reshape(shape).astype(float)
rot = take(np.float32, 3, 3)
sphere = take(np.float32, mh, mw, 4)
maps = take(np.float32, 2 * mh, mw, 2)
alphas = take(np.float32, 2 * mh, mw)
mask = take(np.uint8, mh, mw).astype(int)
vr = take(np.float32, mh, mw)
weight = take(np.float32, mh, mw)
top = take(np.float32, mh, mw, 3)
lutA, lutB = take(np.uint8, 2, 256, 3), take(np.uint8, 2, 256, 3)
colour = [take(np.uint8, sh, sw, 3) for _ in range(2)]
colour4 = [take(np.uint8, sh, sw, 4) for _ in range(2)]
wide = [take(np.uint16, sh, sw, 1) for _ in range(2)]
logo, logo_alpha = take(np.uint8, lh, lw, 3), take(np.uint8, lh, lw)
logo16, logo16_alpha = take(np.uint16, lh, lw, 1), take(np.float32, lh, lw)

def saturate(value, top=255):
    return np.clip(np.rint(value), 0, top)

def turn(mx, my):
    d = sample(sphere[..., :3], taps(mx, my, mw, mh)) @ rot.T
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    return (mw * (2 * np.pi - np.fmod(np.arctan2(d[..., 1], d[..., 0]) + 2 * np.pi, 2 * np.pi)) / (2 * np.pi),
            (mh - 1) * np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi)

def position(vr180, rotated, rows=H, cols=W):
    y, x = np.mgrid[0:rows, 0:cols].astype(float)
    mx0 = (x + cols // 2) * mw / (2 * cols) if vr180 else x * mw / cols
    my0 = y * (mh - 1) / (rows - 1)
    mx, my = turn(mx0, my0) if rotated else (mx0, my0)
    return mx0, my0, mx, my

def source_sample(source, uv):
    sx, sy = np.clip(uv[..., 0] * sw, 0, sw - 1), np.clip(uv[..., 1] * sh, 0, sh - 1)
    s0, t0 = sx.astype(int), sy.astype(int)
    return sample(source, (s0, np.minimum(s0 + 1, sw - 1), t0, np.minimum(t0 + 1, sh - 1), sx - s0, sy - t0))

def look_up(i, value, w):
    level = saturate(value + 0.5).astype(int)
    a = np.stack([lutA[i][level[..., c], c] for c in range(3)], -1)
    b = np.stack([lutB[i][level[..., c], c] for c in range(3)], -1)
    return w[..., None] * a + (1 - w[..., None]) * b

def lens_mean(sources, mx, my, adjust=lambda i, v: v):
    x0, x1, y0, y1, _, _ = taps(mx, my, mw, mh)
    bits = mask[y0, x0] | mask[y0, x1] | mask[y1, x0] | mask[y1, x1]
    total, wsum = np.zeros(mx.shape + (sources[0].shape[2],)), np.zeros(mx.shape)
    for i, source in enumerate(sources):
        t = taps(mx, my + i * mh, mw, (i + 1) * mh)
        a = np.where((bits >> i) & 1, sample(alphas, t), 0)
        a = np.where(a > 0, a, 0)
        total += a[..., None] * adjust(i, source_sample(source, sample(maps, t)))
        wsum += a
    return total / np.where(wsum > 0, wsum, 1)[..., None]

def vr180(sources):
    four = sources[0].shape[2] == 4
    mx0, my0, mx, my = position(not four, True)
    r = lens_mean(sources, mx, my)
    m = sample(vr, taps(mx0, my0, mw, mh))[..., None]
    out = r * m + kFill * (1 - m)
    if four: out[..., 3] = r[..., 3] * m[..., 0]
    return saturate(out)

def width_colour(with_top, with_vr):
    mx0, my0, mx, my = position(with_vr, True)
    t = taps(mx, my, mw, mh)
    r = lens_mean(colour, mx, my, lambda i, v: look_up(i, v, sample(weight, t)))
    if with_top: r = r * sample(top, t)
    if with_vr: r = r * sample(vr, taps(mx0, my0, mw, mh))[..., None]
    return saturate(r + 0.5)

def top_adjust():
    out = np.full((mh, mw, 3), 7.0)
    rows = int(np.float32(mh) * np.float32(kTopRatio))
    for y in range(rows):
        for x in range(mw):
            total, wsum = np.zeros(3), 0.0
            for i in range(2):
                a = alphas[y + i * mh, x]
                if not (mask[y, x] >> i) & 1 or not a > 0: continue
                value = source_sample(colour[i], maps[y + i * mh, x][None])[0]
                total += a * look_up(i, value[None], weight[y:y + 1, x])[0]
                wsum += a
            if wsum > 0: out[y, x] = saturate(total / wsum + 0.5)
    return out

def cube_directions():
    s = CW // 3
    y, x = np.mgrid[0:CH, 0:CW].astype(float)
    col, row = x // s, y // s
    u = ((x - col * s + 0.5) / s - 0.5) * 1.01 + 0.5
    v = ((y - row * s + 0.5) / s - 0.5) * 1.01 + 0.5
    h = np.full_like(u, 0.5)
    faces = [(u - h, h, h - v), (h - u, -h, h - v), (h - v, u - h, h),
             (v - h, u - h, -h), (-h, u - h, h - v), (h, h - u, h - v)]
    index = (row * 3 + col).astype(int)
    d = np.zeros(u.shape + (3,)) + [1, 0, 0]
    for f, face in enumerate(faces):
        d[index == f] = np.stack(face, -1)[index == f]
    return (col <= 2) & (row <= 1), d

def cube_angles(rotated):
    inside, d = cube_directions()
    p = d @ rot.T if rotated else d
    p = p / np.linalg.norm(p, axis=-1, keepdims=True)
    u = np.arctan2(-p[..., 1], p[..., 0]) / (2 * np.pi)
    return inside, np.where(u < 0, u + 1, u), np.arccos(np.clip(p[..., 2], -1, 1)) / np.pi

def with_logo(r, image, alpha, scale, rows, cols):
    y, x = np.mgrid[0:rows, 0:cols].astype(float)
    band = np.float32(rows) * (np.float32(1) - np.float32(lh) / np.float32(lw // 2))  # as the kernel does
    k = lw / cols
    t = taps(x * k, (y - band) * k, lw, lh)
    a = (sample(alpha, t) * scale)[..., None]
    return np.where((y - band >= 0)[..., None], sample(image, t) * a + r * (1 - a), r)

def cube(sources, image, alpha, rotated, is_wide):
    inside, u, polar = cube_angles(rotated)
    mx, my = mw * u, np.minimum((mh - 1) * polar, mh - 1)
    r = lens_mean(sources, mx, my, lambda i, v: v * (255 if is_wide else 1))
    r = with_logo(r, image, alpha, 1 if is_wide else 1 / 255, CH, CW)
    out = saturate(r + 0.5, 65535 if is_wide else 255)
    return np.where(inside[..., None], out, 7)

# Texture reads: texel centres at + 0.5, weights of 8 fractional bits, clamped addresses.
def tex(image, x, y, normalised=True, linear=True):
    if image.ndim == 2: image = image[..., None]
    rows, cols = image.shape[:2]
    def axis(c, size):
        p = (c * size if normalised else c) - (0.5 if linear else 0)
        first = np.floor(p)
        w = np.floor((p - first) * 256 + 0.5) / 256 if linear else np.zeros_like(p)
        i = first.astype(int)
        return np.clip(i, 0, size - 1), np.clip(i + 1, 0, size - 1), w[..., None]
    x0, x1, wx = axis(x, cols)
    y0, y1, wy = axis(y, rows)
    return (image[y0, x0] * (1 - wx) * (1 - wy) + image[y0, x1] * wx * (1 - wy) +
            image[y1, x0] * (1 - wx) * wy + image[y1, x1] * wx * wy)

def textured(mx, my, row, sources, is_wide, image, alpha):
    column = mx + 0.5 / mw
    bits = tex(mask, column, row, linear=False)[..., 0].astype(int) & 0xFF
    total, wsum = np.zeros(mx.shape + (sources[0].shape[2],)), np.zeros(mx.shape)
    for i, source in enumerate(sources):
        stacked = (row + i) / 2
        a = np.where((bits >> i) & 1, tex(alphas, column, stacked)[..., 0], 0)
        a = np.where(a > 0, a, 0)
        uv = tex(maps, column, stacked)
        level = 65535 if is_wide else 255
        s = tex(source / level, uv[..., 0] * sw + 0.5, uv[..., 1] * sh + 0.5, normalised=False)
        total += a[..., None] * s * (65536 if is_wide else 255)
        wsum += a
    r = total / np.where(wsum > 0, wsum, 1)[..., None]
    if not is_wide:
        q = my * (mh - 1) / mh
        h = 2 * lh / lw
        lx, ly = mx + 0.5 / lw, (q - (1 - h)) / h + 0.5 / lh
        a = tex(alpha / 255, lx, ly)
        r = np.where((q - (1 - h) >= 0)[..., None], r * (1 - a) + 255 * tex(image / 255, lx, ly) * a, r)
    return saturate(r + 0.5, 65535 if is_wide else 255)

def panorama_textured(sources, is_wide):
    y, x = np.mgrid[0:H, 0:W].astype(float)
    mx, my = x / W, y / (H - 1)
    d = tex(sphere, mx + 0.5 / mw, my * (mh - 1) / mh + 0.5 / mh)[..., :3] @ rot.T
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    mx = (2 * np.pi - np.fmod(np.arctan2(d[..., 1], d[..., 0]) + 2 * np.pi, 2 * np.pi)) / (2 * np.pi)
    my = np.arccos(np.clip(d[..., 2], -1, 1)) / np.pi
    return textured(mx, my, my * (mh - 1) / mh + 0.5 / mh, sources, is_wide, logo, logo_alpha)

def cube_textured():
    inside, u, my = cube_angles(True)
    row = np.minimum(my * (mh - 1) / mh, (mh - 1) / mh) + 0.5 / mh
    return np.where(inside[..., None], textured(u, my, row, colour, False, logo, logo_alpha), 7)

kFill, kTopRatio = 40, 0.4
out = [vr180(colour), vr180(colour4)]
out += [width_colour(t, v) for t, v in ((False, False), (False, True), (True, False), (True, True))]
out += [top_adjust(), cube(colour, logo, logo_alpha, True, False),
        cube(wide, logo16, logo16_alpha, False, True), panorama_textured(colour, False),
        panorama_textured(wide, True), cube_textured()]
sys.stdout.buffer.write(b''.join(np.float32(o).tobytes() for o in out)))";

// A device array of the given elements.
template <typename T>
std::unique_ptr<hqc::cud::CudBuffer1D> DeviceList(const std::vector<T>& elements) {
  auto list = std::make_unique<hqc::cud::CudBuffer1D>();
  EXPECT_TRUE(list->Create(static_cast<uint32_t>(elements.size() * sizeof(T))).ok());
  EXPECT_TRUE(list->Upload(elements.data()).ok());
  return list;
}

template <typename T>
const PtrStepSz<T>* Views(const std::vector<CUMat>& matrices,
                          std::vector<std::unique_ptr<hqc::cud::CudBuffer1D>>& keep) {
  std::vector<PtrStepSz<T>> views;
  for (const CUMat& m : matrices) views.push_back(PtrStepSz<T>(m.toGpuMat()));
  keep.push_back(DeviceList(views));
  return static_cast<const PtrStepSz<T>*>(keep.back()->data());
}

class BlendVariants : public testing_cuda::KernelTest {
 protected:
  BlendVariants() {
    const double a = 0.5;
    rotation_ = (cv::Mat_<float>(3, 3) << cos(a), -sin(a), 0, sin(a), cos(a), 0, 0, 0, 1);
    maps_ = Noise({kMapWidth, 2 * kMapHeight}, CV_32FC2, -0.1, 1.1);
    alphas_ = Noise({kMapWidth, 2 * kMapHeight}, CV_32FC1, -0.5, 1);
    mask_ = Noise(kMap, CV_8UC1, 0, 4);
    vr180_ = Noise(kMap, CV_32FC1, 0, 1);
    weight_ = Noise(kMap, CV_32FC1, 0, 1);
    top_ = Noise(kMap, CV_32FC3, 0.5, 1.5);
    lut_a_ = Noise({256, 2}, CV_8UC3, 0, 256);
    lut_b_ = Noise({256, 2}, CV_8UC3, 0, 256);
    for (int i = 0; i < 2; ++i) {
      colour_.push_back(Noise(kSource, CV_8UC3, 0, 256));
      colour4_.push_back(Noise(kSource, CV_8UC4, 0, 256));
      wide_.push_back(Noise(kSource, CV_16UC1, 0, 300));
    }
    logo_ = Noise({kLogoWidth, kLogoHeight}, CV_8UC3, 0, 256);
    logo_alpha_ = Noise({kLogoWidth, kLogoHeight}, CV_8UC1, 0, 256);
    logo16_ = Noise({kLogoWidth, kLogoHeight}, CV_16UC1, 0, 60000);
    logo16_alpha_ = Noise({kLogoWidth, kLogoHeight}, CV_32FC1, 0, 1);
    sphere_.create(kMapHeight, kMapWidth, CV_32FC4);
    cv::cuda::GpuMat header = sphere_.toGpuMat();
    EXPECT_EQ(getSphereMap(header, nullptr), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }

  std::vector<cv::Mat> Inputs() {
    std::vector<cv::Mat> inputs = {
        rotation_, sphere_.download(), maps_, alphas_, mask_, vr180_, weight_, top_, lut_a_,
        lut_b_};
    for (const auto* list : {&colour_, &colour4_, &wide_}) {
      inputs.insert(inputs.end(), list->begin(), list->end());
    }
    for (const cv::Mat* m : {&logo_, &logo_alpha_, &logo16_, &logo16_alpha_}) {
      inputs.push_back(*m);
    }
    return inputs;
  }

  // A texture over `image`: normalised coordinates unless `texels`, linear unless `point`, 8- and
  // 16-bit data read as normalised floats.
  cudaTextureObject_t Texture(const cv::Mat& image, bool texels = false, bool point = false) {
    const bool integer = image.depth() == CV_8U || image.depth() == CV_16U;
    cudaTextureDesc sampler{};
    sampler.addressMode[0] = sampler.addressMode[1] = cudaAddressModeClamp;
    sampler.filterMode = point ? cudaFilterModePoint : cudaFilterModeLinear;
    sampler.readMode = integer ? cudaReadModeNormalizedFloat : cudaReadModeElementType;
    sampler.normalizedCoords = texels ? 0 : 1;
    if (image.type() == CV_16UC1) return WideTexture(image, sampler);
    auto& texture = textures_.emplace_back(std::make_unique<CudTexture>());
    texture->SetTextureDesc(sampler.addressMode[0], sampler.filterMode, sampler.readMode,
                            sampler.normalizedCoords);
    EXPECT_TRUE(texture->Create(image.cols, image.rows, image.type(), CudTexture::kSampled).ok());
    EXPECT_TRUE(texture->Upload(image).ok());
    return texture->tex_obj();
  }

  // CudTexture holds no 16-bit data: the array and its texture object straight from the runtime.
  cudaTextureObject_t WideTexture(const cv::Mat& image, const cudaTextureDesc& sampler) {
    const cudaChannelFormatDesc format =
        cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindUnsigned);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &format, image.cols, image.rows, cudaArrayDefault),
              cudaSuccess);
    arrays_.push_back(array);
    EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, image.data, image.step[0], image.cols * 2,
                                  image.rows, cudaMemcpyHostToDevice),
              cudaSuccess);
    cudaResourceDesc resource{};
    resource.resType = cudaResourceTypeArray;
    resource.res.array.array = array;
    cudaTextureObject_t texture = 0;
    EXPECT_EQ(cudaCreateTextureObject(&texture, &resource, &sampler, nullptr), cudaSuccess);
    objects_.push_back(texture);
    return texture;
  }

  ~BlendVariants() override {
    for (const cudaTextureObject_t texture : objects_) cudaDestroyTextureObject(texture);
    for (const cudaArray_t array : arrays_) cudaFreeArray(array);
  }

  // Three-channel images staged as four.
  static cv::Mat Staged(const cv::Mat& image) {
    if (image.channels() != 3) return image;
    cv::Mat four;
    cv::cvtColor(image, four, cv::COLOR_BGR2BGRA);
    return four;
  }

  cv::Mat rotation_, maps_, alphas_, mask_, vr180_, weight_, top_, lut_a_, lut_b_;
  cv::Mat logo_, logo_alpha_, logo16_, logo16_alpha_;
  std::vector<cv::Mat> colour_, colour4_, wide_;
  CUMat sphere_;
  std::vector<std::unique_ptr<CudTexture>> textures_;
  std::vector<cudaArray_t> arrays_;
  std::vector<cudaTextureObject_t> objects_;
};

TEST_F(BlendVariants, MatchTheirDefinitions) {
  const std::vector<cv::Mat> expected = testing_cuda::Split(
      support::RunPython(testing_cuda::MapSampling(kModel), {}, testing_cuda::Bytes(Inputs())),
      {{kSize, CV_32FC3},
       {kSize, CV_32FC4},
       {kSize, CV_32FC3},
       {kSize, CV_32FC3},
       {kSize, CV_32FC3},
       {kSize, CV_32FC3},
       {kMap, CV_32FC3},
       {kCube, CV_32FC3},
       {kCube, CV_32FC1},
       {kSize, CV_32FC3},
       {kSize, CV_32FC1},
       {kCube, CV_32FC3}});
  ASSERT_EQ(expected.size(), 12u);

  const CUMat rotation(rotation_), maps(maps_), alphas(alphas_), mask(mask_), vr180(vr180_),
      weight(weight_), top(top_), lut_a(lut_a_), lut_b(lut_b_), logo(logo_),
      logo_alpha(logo_alpha_), logo16(logo16_), logo16_alpha(logo16_alpha_);
  std::vector<CUMat> colour, colour4, wide;
  for (int i = 0; i < 2; ++i) {
    colour.emplace_back(colour_[i]);
    colour4.emplace_back(colour4_[i]);
    wide.emplace_back(wide_[i]);
  }
  std::vector<std::unique_ptr<hqc::cud::CudBuffer1D>> lists;
  const auto* colour_list = Views<uchar3>(colour, lists);
  const int w = kSize.width, h = kSize.height;
  std::vector<CUMat> results;
  const auto output = [&](cv::Size size, int type) -> CUMat& {
    return results.emplace_back(cv::Mat(size, type, cv::Scalar::all(7)));
  };

  testing_cuda::Launch<kernel_alphaBlendUchar3AndVR180>(
      w, h, colour_list, View<uchar3>(output(kSize, CV_8UC3)), View<float2>(maps),
      View<float>(alphas), View<uchar>(mask), View<float4>(sphere_), View<float>(rotation),
      View<float>(vr180), kMapWidth, kMapHeight, kSource.width, kSource.height, 0, 0, 2, kFill);
  testing_cuda::Launch<kernel_alphaBlendUchar4AndVR180>(
      w, h, Views<uchar4>(colour4, lists), View<uchar4>(output(kSize, CV_8UC4)), View<float2>(maps),
      View<float>(alphas), View<uchar>(mask), View<float4>(sphere_), View<float>(rotation),
      View<float>(vr180), kMapWidth, kMapHeight, kSource.width, kSource.height, 0, 0, 2, kFill);

  const auto common = [&](CUMat& dst) {
    return std::tuple{colour_list,           View<uchar3>(dst),   View<float2>(maps),
                      View<float>(alphas),   View<uchar>(mask),   View<float4>(sphere_),
                      View<float>(rotation), View<float>(weight), View<uchar3>(lut_a),
                      View<uchar3>(lut_b)};
  };
  std::apply(
      [&](auto... a) {
        testing_cuda::Launch<kernel_alphaBlendWidthColorAdjustUchar3>(
            w, h, a..., kMapWidth, kMapHeight, kSource.width, kSource.height, 2);
      },
      common(output(kSize, CV_8UC3)));
  std::apply(
      [&](auto... a) {
        testing_cuda::Launch<kernel_alphaBlendWidthColorAdjustUchar3AndVR180>(
            w, h, a..., View<float>(vr180), kMapWidth, kMapHeight, kSource.width, kSource.height,
            2);
      },
      common(output(kSize, CV_8UC3)));
  std::apply(
      [&](auto... a) {
        testing_cuda::Launch<kernel_alphaBlendWidthColorAdjustUchar3AndTop>(
            w, h, a..., View<float3>(top), kMapWidth, kMapHeight, kSource.width, kSource.height, 2);
      },
      common(output(kSize, CV_8UC3)));
  std::apply(
      [&](auto... a) {
        testing_cuda::Launch<kernel_alphaBlendWidthColorAdjustUchar3AndTopAndVR180>(
            w, h, a..., View<float3>(top), View<float>(vr180), kMapWidth, kMapHeight, kSource.width,
            kSource.height, 2);
      },
      common(output(kSize, CV_8UC3)));

  testing_cuda::Launch<kernel_topColorAdjustGetImage>(
      kMapWidth, kMapHeight, colour_list, View<uchar3>(output(kMap, CV_8UC3)), View<float2>(maps),
      View<float>(alphas), View<uchar>(mask), View<uchar3>(lut_a), View<uchar3>(lut_b),
      View<float>(weight), kTopRatio, kMapWidth, kMapHeight, kSource.width, kSource.height, 2);

  testing_cuda::Launch<kernel_cubeAlphaBlendLogoUchar3>(
      kCube.width, kCube.height, colour_list, View<uchar3>(output(kCube, CV_8UC3)),
      View<uchar3>(logo), View<uchar>(logo_alpha), View<float2>(maps), View<float>(alphas),
      View<uchar>(mask), View<float>(rotation), kMapWidth, kMapHeight, kSource.width,
      kSource.height, kLogoWidth, kLogoHeight, 2);
  testing_cuda::Launch<kernel_cubeAlphaBlendLogoUshort>(
      kCube.width, kCube.height, Views<unsigned short>(wide, lists),
      View<unsigned short>(output(kCube, CV_16UC1)), View<unsigned short>(logo16),
      View<float>(logo16_alpha), View<float2>(maps), View<float>(alphas), View<uchar>(mask),
      cv::cuda::PtrStepSz<float>(), kMapWidth, kMapHeight, kSource.width, kSource.height,
      kLogoWidth, kLogoHeight, 2);

  // The texture members, over textures of the same data.
  cv::Mat mask32;
  mask_.convertTo(mask32, CV_32S);
  const cudaTextureObject_t map_textures[] = {Texture(maps_), Texture(alphas_),
                                              Texture(mask32, false, true)};
  const cudaTextureObject_t sphere = Texture(sphere_.download());
  const cudaTextureObject_t logo_textures[] = {Texture(Staged(logo_)), Texture(logo_alpha_)};
  std::vector<cudaTextureObject_t> colour_textures, wide_textures;
  for (int i = 0; i < 2; ++i) {
    colour_textures.push_back(Texture(Staged(colour_[i]), true));
    wide_textures.push_back(Texture(wide_[i], true));
  }
  lists.push_back(DeviceList(colour_textures));
  const auto* colour_texture_list = static_cast<const cudaTextureObject_t*>(lists.back()->data());
  lists.push_back(DeviceList(wide_textures));
  const auto* wide_texture_list = static_cast<const cudaTextureObject_t*>(lists.back()->data());
  testing_cuda::Launch<kernel_alphaBlendLogoTextureUchar3>(
      w, h, colour_texture_list, View<uchar3>(output(kSize, CV_8UC3)), logo_textures[0],
      logo_textures[1], map_textures[0], map_textures[1], map_textures[2], sphere,
      View<float>(rotation), kMapWidth, kMapHeight, kSource.width, kSource.height, kLogoWidth,
      kLogoHeight, 2);
  testing_cuda::Launch<kernel_alphaBlendLogoTextureUshort>(
      w, h, wide_texture_list, View<unsigned short>(output(kSize, CV_16UC1)), logo_textures[0],
      logo_textures[1], map_textures[0], map_textures[1], map_textures[2], sphere,
      View<float>(rotation), kMapWidth, kMapHeight, kSource.width, kSource.height, kLogoWidth,
      kLogoHeight, 2);
  testing_cuda::Launch<kernel_cubeAlphaBlendLogoTextureUchar3>(
      kCube.width, kCube.height, colour_texture_list, View<uchar3>(output(kCube, CV_8UC3)),
      logo_textures[0], logo_textures[1], map_textures[0], map_textures[1], map_textures[2],
      View<float>(rotation), kMapWidth, kMapHeight, kSource.width, kSource.height, kLogoWidth,
      kLogoHeight, 2);

  ASSERT_EQ(results.size(), expected.size());
  for (size_t i = 0; i < results.size(); ++i) {
    cv::Mat values;
    results[i].download().convertTo(values, expected[i].type());
    // At a turned view's bottom pole the longitude is that of rounding noise; single precision
    // may put a sum on either side of a whole number, a position near a cell's edge may see
    // another lens bit, and a texture weight may fall on the next of its 256 steps.
    const bool turned = i != 8;
    const cv::Range rows(0, values.rows - (turned ? 1 : 0));
    EXPECT_LE(testing_cuda::CountDifferent(values.rowRange(rows), expected[i].rowRange(rows), 1),
              values.total() / 50)
        << "output " << i;
    EXPECT_GT(cv::countNonZero(expected[i].reshape(1) > 7), static_cast<int>(values.total()) / 5)
        << "output " << i;
  }
}

}  // namespace
}  // namespace tvq::cuda_tvq_template
