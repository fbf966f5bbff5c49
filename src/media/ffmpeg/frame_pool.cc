#include "media/ffmpeg/frame_pool.h"

#include <climits>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "media/ffmpeg/frame_util.h"

namespace tvq {
namespace {

// Vector code reads and writes a little past the end of the last row.
constexpr size_t kTailPadding = 256;

// It also writes whole groups of pixels, which must not reach into the next row.
int PaddedWidth(int width, int align) {
  return width > INT_MAX - align ? width : FFALIGN(width, align);
}

}  // namespace

FramePool::FramePool(int width, int height, int format, int align)
    : width_(width), height_(height), format_(static_cast<AVPixelFormat>(format)), align_(align) {
  const int size = av_image_get_buffer_size(format_, PaddedWidth(width, align), height, align);
  if (size > 0) pool_.reset(av_buffer_pool_init(size + kTailPadding, nullptr));
}

FramePtr FramePool::Get() const {
  if (!pool_) return nullptr;
  FramePtr frame = NewAVFrame();
  frame->buf[0] = av_buffer_pool_get(pool_.get());
  if (frame->buf[0] == nullptr ||
      av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, format_,
                           PaddedWidth(width_, align_), height_, align_) < 0) {
    return nullptr;
  }
  frame->width = width_;
  frame->height = height_;
  frame->format = format_;
  return frame;
}

}  // namespace tvq
