#include "gpu/cuda/primitives/pixel.cuh"

namespace hqc::primitives {
namespace {

// A filter is made for one destination index on one axis, where `scale` is source pixels per
// destination pixel. It weights the source indices from `first` to `first + count - 1`.

__device__ float SourceCentre(int index, float scale) {
  return (static_cast<float>(index) + 0.5F) * scale;
}

// For positions from -1 on; cheaper than floorf() on a CPU without a rounding instruction.
__device__ int Floor(float position) { return position < 0 ? -1 : static_cast<int>(position); }

struct Nearest {
  __device__ Nearest(int index, float scale) : first(Floor(SourceCentre(index, scale))) {}
  __device__ float Weight(int) const { return 1; }

  static constexpr int count = 1;
  int first;
};

struct Linear {
  __device__ Linear(int index, float scale) {
    const float position = SourceCentre(index, scale) - 0.5F;
    first = Floor(position);
    fraction = position - static_cast<float>(first);
  }
  __device__ float Weight(int tap) const { return tap == 0 ? 1 - fraction : fraction; }

  static constexpr int count = 2;
  int first;
  float fraction;
};

struct Lanczos {
  __device__ Lanczos(int index, float scale) {
    const Linear between(index, scale);
    first = between.first - (kLobes - 1);
    float sum = 0;
    for (int tap = 0; tap < count; ++tap) {
      const float distance = static_cast<float>(tap - (kLobes - 1)) - between.fraction;
      sum += weights[tap] = Sinc(distance) * Sinc(distance / kLobes);
    }
    for (float& weight : weights) weight /= sum;
  }
  __device__ float Weight(int tap) const { return weights[tap]; }

  __device__ static float Sinc(float x) {
    const float angle = static_cast<float>(M_PI) * x;
    return angle == 0 ? 1 : sinf(angle) / angle;
  }

  static constexpr int kLobes = 3;
  static constexpr int count = 2 * kLobes;
  int first;
  float weights[count];
};

struct Area {
  __device__ Area(int index, float scale)
      : start(static_cast<float>(index) * scale),
        end(start + scale),
        first(Floor(start)),
        count(static_cast<int>(ceilf(end)) - first) {}
  __device__ float Weight(int tap) const {
    const auto left = static_cast<float>(first + tap);
    return (fminf(left + 1, end) - fmaxf(left, start)) / (end - start);
  }

  float start, end;
  int first, count;
};

template <typename T, int channels, typename Filter>
__global__ void ResizeKernel(View<const T> src, View<T> dst, float scale_x, float scale_y) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const Filter columns(p.x, scale_x), rows(p.y, scale_y);
  float sum[channels] = {};
  for (int j = 0; j < rows.count; ++j) {
    const T* row = src.row(ClampIndex(rows.first + j, src.height));
    for (int i = 0; i < columns.count; ++i) {
      const T* in = row + ClampIndex(columns.first + i, src.width) * channels;
      const float weight = rows.Weight(j) * columns.Weight(i);
      for (int c = 0; c < channels; ++c) sum[c] += weight * in[c];
    }
  }
  for (int c = 0; c < channels; ++c) dst.row(p.y)[p.x * channels + c] = Saturate<T>(sum[c]);
}

template <typename Filter>
cudaError_t ResizeWith(const Image& src, const Image& dst) {
  if (src.cols <= 0 || src.rows <= 0 || dst.cols <= 0 || dst.rows <= 0) {
    return cudaErrorInvalidValue;
  }
  const float scale_x = static_cast<float>(src.cols) / static_cast<float>(dst.cols);
  const float scale_y = static_cast<float>(src.rows) / static_cast<float>(dst.rows);
  return DispatchType(src, [&]<typename T, typename Channels>(T, Channels) {
    return LaunchOver<ResizeKernel<T, Channels::value, Filter>>(dst, ViewOf<const T>(src),
                                                                ViewOf<T>(dst), scale_x, scale_y);
  });
}

}  // namespace

cudaError_t Resize(const Image& src, const Image& dst, Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::kLinear:
      return ResizeWith<Linear>(src, dst);
    case Interpolation::kNearest:
      return ResizeWith<Nearest>(src, dst);
    case Interpolation::kLanczos:
      return ResizeWith<Lanczos>(src, dst);
    case Interpolation::kArea:
      return ResizeWith<Area>(src, dst);
  }
  return cudaErrorNotSupported;
}

}  // namespace hqc::primitives
