#include "gpu/cuda/primitives/pixel.cuh"

namespace hqc::primitives {
namespace {

template <typename T>
__global__ void kernelCopyChannel(View<const T> src, int src_channels, View<T> dst,
                                  int dst_channels, int src_channel, int dst_channel) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  dst.row(p.y)[p.x * dst_channels + dst_channel] = src.row(p.y)[p.x * src_channels + src_channel];
}

template <typename From, typename To>
__global__ void ConvertKernel(View<const From> src, View<To> dst) {
  const Pixel p = ThisPixel();
  if (p.IsIn(dst)) dst.row(p.y)[p.x] = Saturate<To>(src.row(p.y)[p.x]);
}

template <typename T>
__global__ void ReverseKernel(View<const T> src, View<T> dst) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const T* in = src.row(p.y) + 3 * p.x;
  const T reversed[] = {in[2], in[1], in[0]};
  for (int c = 0; c < 3; ++c) dst.row(p.y)[3 * p.x + c] = reversed[c];
}

template <typename T>
__global__ void GreyKernel(View<const T> src, View<T> dst, float w0, float w1, float w2) {
  const Pixel p = ThisPixel();
  if (!p.IsIn(dst)) return;
  const T* in = src.row(p.y) + 3 * p.x;
  dst.row(p.y)[p.x] = Saturate<T>(w0 * in[0] + w1 * in[1] + w2 * in[2]);
}

template <typename From, typename To>
cudaError_t Convert(const Image& src, const Image& dst) {
  const Image values = Flatten(dst);
  return LaunchOver<ConvertKernel<From, To>>(values, ViewOf<const From>(src), ViewOf<To>(values));
}

}  // namespace

cudaError_t ReverseChannels(const Image& src, const Image& dst) {
  return DispatchDepth(src, [&]<typename T>(T) {
    return LaunchOver<ReverseKernel<T>>(dst, ViewOf<const T>(src), ViewOf<T>(dst));
  });
}

cudaError_t WeightedGrey(const Image& src, const Image& dst, std::array<float, 3> weights) {
  return DispatchDepth(src, [&]<typename T>(T) {
    return LaunchOver<GreyKernel<T>>(dst, ViewOf<const T>(src), ViewOf<T>(dst), weights[0],
                                     weights[1], weights[2]);
  });
}

cudaError_t ConvertDepth(const Image& src, const Image& dst) {
  if (src.type == CV_8UC1 && dst.type == CV_16SC1) return Convert<uint8_t, int16_t>(src, dst);
  if (ChannelsOf(src) == 2 || ChannelsOf(src) > 4) return cudaErrorNotSupported;
  return DispatchDepth(src, [&]<typename From>(From) {
    return DispatchDepth(dst, [&]<typename To>(To) { return Convert<From, To>(src, dst); });
  });
}

cudaError_t CopyChannel(const Image& src, const Image& dst, int src_channel, int dst_channel) {
  const auto copy = [&]<typename T>(T) {
    return LaunchOver<kernelCopyChannel<T>>(dst, ViewOf<const T>(src), ChannelsOf(src),
                                            ViewOf<T>(dst), ChannelsOf(dst), src_channel,
                                            dst_channel);
  };
  switch (CV_MAT_DEPTH(src.type)) {
    case CV_8U:
    case CV_8S:
      return copy(uint8_t{});
    case CV_32S:
    case CV_32F:
      return copy(uint32_t{});
    case CV_64F:
      return copy(uint64_t{});
    default:
      return copy(uint16_t{});
  }
}

}  // namespace hqc::primitives
