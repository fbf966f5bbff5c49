/*
 * Hooks into a software decoder for H.264 or HEVC and serves its picture requests from one pool,
 * locked against the decoder's threads. The pool is replaced when the aligned size or the format
 * changes.
 */
#include "service/codec/picture_allocator.h"

#include <algorithm>
#include <utility>

namespace service {
namespace {

// Leaves the rows of subsampled planes aligned for the widest vectors too.
constexpr int kWidthAlignment = 128;

}  // namespace

void PictureAllocator::Serve(AVCodecContext& context) {
  if (context.codec_id != AV_CODEC_ID_H264 && context.codec_id != AV_CODEC_ID_HEVC) return;
  context.opaque = this;
  context.get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  context.thread_safe_callbacks = 1;
#pragma GCC diagnostic pop
#endif
}

int PictureAllocator::GetBuffer(AVCodecContext* context, AVFrame* frame, int /*flags*/) {
  int width = frame->width, height = frame->height;
  avcodec_align_dimensions(context, &width, &height);
  // A width of 1300 becomes 1408, and half-width chroma rows of 8-bit video then take 704 bytes, a
  // multiple of 64.
  width = FFALIGN(width, kWidthAlignment);

  auto& self = *static_cast<PictureAllocator*>(context->opaque);
  const std::lock_guard lock(self.mutex_);
  if (!self.pool_ || !self.pool_->Makes(width, height, frame->format)) {
    self.pool_.emplace(width, height, frame->format);
  }
  const tvq::FramePtr picture = self.pool_->Get();
  if (!picture) return AVERROR(ENOMEM);
  // The frame takes over the buffer, which keeps the copied plane pointers valid after `picture`
  // is gone. All planes must therefore lie in this one buffer.
  frame->buf[0] = std::exchange(picture->buf[0], nullptr);
  std::ranges::copy(picture->data, frame->data);
  std::ranges::copy(picture->linesize, frame->linesize);
  return 0;
}

}  // namespace service
