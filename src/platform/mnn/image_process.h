// Converting interleaved 8-bit pictures into the planes of a float tensor.
#pragma once

#include <cstdint>

#include "platform/mnn/interpreter.h"

namespace MNN::CV {

enum ImageFormat { RGBA = 0, RGB = 1, BGR = 2, GRAY = 3, BGRA = 4 };
enum Filter { NEAREST = 0, BILINEAR = 1, BICUBIC = 2 };
enum Wrap { CLAMP_TO_EDGE = 0, ZERO = 1, REPEAT = 2 };

class ImageProcess {
 public:
  struct Config {
    Filter filterType = NEAREST;
    ImageFormat sourceFormat = RGBA;
    ImageFormat destFormat = RGBA;
    float mean[4] = {0, 0, 0, 0};
    float normal[4] = {1, 1, 1, 1};
    Wrap wrap = CLAMP_TO_EDGE;
  };

  // Null for formats other than RGBA, RGB, BGR and BGRA.
  static ImageProcess* create(const Config& config, const Tensor* dstTensor = nullptr);

  // Writes (x - mean) * normal of each destination channel into the planes of the tensor's first
  // image, channels first or channels first packed by four. The picture must have the tensor's
  // width and height, and the tensor memory; `stride` 0 means packed rows, and a shorter or
  // negative one is refused.
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) const;

 private:
  explicit ImageProcess(const Config& config) : config_(config) {}
  Config config_;
};

}  // namespace MNN::CV
