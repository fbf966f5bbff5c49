#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// Hands out host pictures of one size and pixel format, reusing the memory of released ones:
// fresh memory of a picture's size costs a page fault for every page. Large pictures lie in huge
// pages, for the same reason.
// Thread-safe. Frames may outlive the pool.
class FramePool {
 public:
  // Rows start at multiples of `align` bytes, a power of two up to 32.
  FramePool(int width, int height, int format, int align = 32);

  // A writable frame with undefined pixels. Empty for an invalid size, format or alignment, or
  // without memory.
  FramePtr Get() const;

  bool Makes(int width, int height, int format) const {
    return width == width_ && height == height_ && format == format_;
  }

 private:
  int width_;
  int height_;
  AVPixelFormat format_;
  int align_;
  UniqueHandle<AVBufferPool, av_buffer_pool_uninit> pool_;
};

}  // namespace tvq
