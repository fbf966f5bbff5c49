/*
 * Turns interleaved 8-bit pixels into normalized float planes. A small table gives each supported
 * format its channel count and colour positions; creation refuses formats without an entry, so
 * conversion can look up both sides without testing again. Conversion checks the tensor against
 * the picture before it writes anything, then fills one destination channel at a time in the
 * batch's first image.
 */
#include "platform/mnn/image_process.h"

#include <algorithm>

namespace MNN::CV {
namespace {

constexpr int kPack = 4;

// Channel count and the position of red, green, blue and alpha (-1: none).
struct Layout {
  int channels;
  int index[4];
};

bool LayoutOf(ImageFormat format, Layout& layout) {
  switch (format) {
    case RGBA:
      layout = {4, {0, 1, 2, 3}};
      return true;
    case RGB:
      layout = {3, {0, 1, 2, -1}};
      return true;
    case BGR:
      layout = {3, {2, 1, 0, -1}};
      return true;
    case BGRA:
      layout = {4, {2, 1, 0, 3}};
      return true;
    default:
      return false;
  }
}

}  // namespace

ImageProcess* ImageProcess::create(const Config& config, const Tensor*) {
  Layout layout;
  if (!LayoutOf(config.sourceFormat, layout) || !LayoutOf(config.destFormat, layout)) {
    return nullptr;
  }
  return new ImageProcess(config);
}

ErrorCode ImageProcess::convert(const uint8_t* source, int iw, int ih, int stride,
                                Tensor* dest) const {
  Layout src, dst;
  LayoutOf(config_.sourceFormat, src);
  LayoutOf(config_.destFormat, dst);
  if (!source || !dest) return INVALID_SESSION;
  const std::vector<int> shape = dest->shape();
  const Tensor::DimensionType layout = dest->getDimensionType();
  // Dividing the stride avoids overflow in iw * channels: for RGB and a width of 10, stride 32
  // gives 10 and passes, while 29 gives 9 and is refused.
  if (shape.size() != 4 || dest->getType().code != halide_type_float ||
      dest->getType().bits != 32 || layout == Tensor::TENSORFLOW || shape[2] != ih ||
      shape[3] != iw || iw <= 0 || ih <= 0 || stride < 0 ||
      (stride > 0 && stride / src.channels < iw)) {
    return INVALID_SESSION;
  }
  // The planes of the first image, each channel on its own or four channels interleaved.
  const bool packed = layout == Tensor::CAFFE_C4;
  // Rounds up to whole groups of four: 3 channels occupy (3 + 3) / 4 * 4 = 4 planes.
  const int planes_held = packed ? (shape[1] + kPack - 1) / kPack * kPack : shape[1];
  const size_t pixels = static_cast<size_t>(ih) * iw;
  if (static_cast<size_t>(dest->size()) < planes_held * pixels * sizeof(float)) {
    return INVALID_SESSION;
  }
  const auto index = [&](int c, size_t pixel) {
    // Packed, channel 2 of pixel 5 lands at (0 + 5) * 4 + 2 = 22; planar, at 2 * pixels + 5.
    return packed ? ((c / kPack) * pixels + pixel) * kPack + c % kPack : c * pixels + pixel;
  };
  // Tensor channels beyond the destination format's, padding included, keep their old values.
  const int planes = std::min(shape[1], dst.channels);
  const int row_bytes = stride > 0 ? stride : iw * src.channels;
  float* out = dest->host<float>();
  for (int c = 0; c < planes; ++c) {
    // Destination channel c carries the colour at position c of its format.
    int colour = 0;
    while (colour < 4 && dst.index[colour] != c) ++colour;
    // From RGBA to BGR, channel 0 finds blue at colour 2 and so reads byte 2. A source without
    // alpha gives -1, which becomes an opaque 255 below and is normalized like the rest.
    const int from = colour < 4 ? src.index[colour] : -1;
    for (int y = 0; y < ih; ++y) {
      const uint8_t* row = source + static_cast<size_t>(y) * row_bytes;
      for (int x = 0; x < iw; ++x) {
        const float value = from >= 0 ? row[x * src.channels + from] : 255.0f;
        out[index(c, static_cast<size_t>(y) * iw + x)] =
            (value - config_.mean[c]) * config_.normal[c];
      }
    }
  }
  return NO_ERROR;
}

}  // namespace MNN::CV
