/*
 * Allocates, copies and classifies FFmpeg frames. The makers that need new buffers start from the
 * bufferless NewAVFrame, set the fields that describe the content, and then ask FFmpeg for memory.
 * Questions about hardware formats are answered from FFmpeg's format descriptors, with a few
 * formats singled out by name. No state is kept between calls.
 */
#include "media/ffmpeg/frame_util.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "base/log.h"

namespace tvq {
namespace {

using UniqueFrame = UniqueHandle<AVFrame, av_frame_free>;

constexpr int kUnaligned = 1;
constexpr int kMaxPlanes = 4;

bool HasTightRows(const AVFrame& frame, int luma_per_chroma) {
  // For 4:2:0 at width 1920, rows of 1920, 960 and 960 bytes pass, while 2048, 1024 and 1024 do
  // not. Bytes can be compared with pixels because these formats use one byte per sample.
  return frame.linesize[0] == frame.width && luma_per_chroma * frame.linesize[1] == frame.width &&
         luma_per_chroma * frame.linesize[2] == frame.width;
}

bool IsCompact(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
      return HasTightRows(frame, 2);
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
      return HasTightRows(frame, 1);
    default:
      // True means only that no copy is made: NV12 ends up here even when its rows are padded.
      return true;
  }
}

}  // namespace

FramePtr NewAVFrame() {
  UniqueFrame frame(av_frame_alloc());
  CHECK(frame != nullptr) << "alloc frame nullptr";
  return frame;
}

FramePtr NewAVFrame(int width, int height, int format, int align) {
  FramePtr frame = NewAVFrame();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  // Format and size must be set before this, since av_frame_get_buffer works out the planes from
  // them.
  av_frame_get_buffer(frame.get(), align);
  return frame;
}

FramePtr NewHwAVFrame(AVBufferRef* frames_context) {
  FramePtr frame = NewAVFrame();
  if (frames_context != nullptr) av_hwframe_get_buffer(frames_context, frame.get(), 0);
  return frame;
}

FramePtr NewAudioAVFrame(uint64_t channel_layout, int sample_rate, int sample_count,
                         int sample_format) {
  FramePtr frame = NewAVFrame();
  // A mask of 0 leaves the frame without channels, so the buffer request below fails.
  av_channel_layout_from_mask(&frame->ch_layout, channel_layout);
  frame->sample_rate = sample_rate;
  frame->format = sample_format;
  frame->nb_samples = sample_count;
  if (av_frame_get_buffer(frame.get(), kUnaligned) >= 0) {
    // `extended_data` reaches all planes, while `data` has room for only eight. Silence is 0x80
    // for unsigned 8-bit samples and 0 for the others.
    av_samples_set_silence(frame->extended_data, 0, sample_count, frame->ch_layout.nb_channels,
                           static_cast<AVSampleFormat>(sample_format));
  }
  return frame;
}

FramePtr CloneAVFrame(const FramePtr& frame) {
  if (!frame) {
    LOG(W) << "clone null avframe?";
    return nullptr;
  }
  UniqueFrame clone(av_frame_clone(frame.get()));
  if (!clone) LOG(E) << "clone avframe failed";
  return clone;
}

FramePtr CompactAVFrame(const FramePtr& frame) {
  if (!frame) return nullptr;
  // The result is then the very frame passed in, so writing through it changes the source.
  if (IsCompact(*frame)) return frame;
  FramePtr copy = NewAVFrame(frame->width, frame->height, frame->format, kUnaligned);
  if (av_frame_copy(copy.get(), frame.get()) < 0 ||
      av_frame_copy_props(copy.get(), frame.get()) < 0) {
    return nullptr;
  }
  return copy;
}

bool IsValidVideoAVFrame(const FramePtr& frame) { return frame->width > 0 && frame->height > 0; }

bool IsValidAudioAVFrame(const FramePtr& frame) {
  return frame->ch_layout.nb_channels > 0 && frame->sample_rate > 0 && frame->nb_samples > 0;
}

bool IsHwAVFrame(const FramePtr& frame) { return frame && IsHwPixelFormat(frame->format); }

bool IsHwPixelFormat(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  // An unknown format has no descriptor and counts as not hardware.
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool IsHostReadableAVFrame(const AVFrame* frame) {
  if (frame == nullptr) return false;
  switch (frame->format) {
    case AV_PIX_FMT_CUDA:
    case AV_PIX_FMT_VIDEOTOOLBOX:
    case AV_PIX_FMT_D3D11:
    case AV_PIX_FMT_DXVA2_VLD:
      return true;
    default:
      return !IsHwPixelFormat(frame->format);
  }
}

int GetPlaneLineSize(int format, int plane, int width) {
  // FFmpeg looks the plane up in arrays of four without checking it.
  if (plane < 0 || plane >= kMaxPlanes) return AVERROR(EINVAL);
  // YUV420P at width 1921 gives 1921 for plane 0 and, rounded up, 961 for plane 1. A plane that
  // the format lacks gives 0.
  return av_image_get_linesize(static_cast<AVPixelFormat>(format), width, plane);
}

bool GetAVFrameSwFormat(const AVFrame* frame, int* format, int* color_range) {
  if (frame == nullptr) return false;
  // IsHwPixelFormat is false for unknown formats too, so without this test such a format would be
  // reported as a host layout.
  if (av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format)) == nullptr) return false;
  if (!IsHwPixelFormat(frame->format)) {
    *format = frame->format;
  } else if (frame->format == AV_PIX_FMT_CUDA && frame->hw_frames_ctx != nullptr) {
    *format = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data)->sw_format;
  } else {
    return false;
  }
  *color_range = frame->color_range;
  return true;
}

}  // namespace tvq
