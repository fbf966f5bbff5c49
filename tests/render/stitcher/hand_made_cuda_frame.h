// CUDA frames made by hand, for a machine without a CUDA driver: FFmpeg's CUDA format on a frames
// context whose device context was never initialised, so that FFmpeg itself never touches them.
#pragma once

// The driver's types without the toolkit, which FFmpeg's CUDA header would otherwise ask for.
#include <ffnvcodec/dynlink_cuda.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_cuda.h>
#include <libavutil/pixfmt.h>
}

#include "media/ffmpeg/frame_util.h"

namespace qelrender::fixtures {

// A frame of `width` x `height` without planes; its frames context names the software format
// `swFormat` and its device context the CUDA context `context`. Planes the caller sets stay the
// caller's.
inline tvq::FramePtr HandMadeCudaFrame(int width, int height, int swFormat = AV_PIX_FMT_NV12,
                                       CUcontext context = nullptr) {
  AVBufferRef* device = av_hwdevice_ctx_alloc(AV_HWDEVICE_TYPE_CUDA);
  auto* deviceContext = reinterpret_cast<AVHWDeviceContext*>(device->data);
  static_cast<AVCUDADeviceContext*>(deviceContext->hwctx)->cuda_ctx = context;
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  reinterpret_cast<AVHWFramesContext*>(frames->data)->sw_format =
      static_cast<AVPixelFormat>(swFormat);
  av_buffer_unref(&device);
  tvq::FramePtr frame = tvq::NewAVFrame();
  frame->format = AV_PIX_FMT_CUDA;
  frame->width = width;
  frame->height = height;
  frame->hw_frames_ctx = frames;
  return frame;
}

}  // namespace qelrender::fixtures
