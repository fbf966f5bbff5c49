/*
 * Answers FFmpeg's choice of output format for cuvid and QSV decoders and attaches the frames
 * context that supplies their surfaces. Both callbacks work from the context's `opaque`. The cuvid
 * one creates its device and keeps the frames there for later calls, while the QSV one finds a
 * ready device there and builds a new pool on each call.
 */
#include "media/toolbox/decode/hw_pixel_format.h"

#include <utility>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_qsv.h>
}

#include "base/log.h"
#include "media/ffmpeg/cuda_device.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace tvq {
namespace {

// FFmpeg reads the name as a number, so this is device 0.
constexpr char kCudaDeviceName[] = "cuvid";
constexpr int kQsvSurfaceAlignment = 32;
constexpr int kQsvPoolSize = 32;

AVHWFramesContext& FramesOf(const AVBufferRef& reference) {
  return *reinterpret_cast<AVHWFramesContext*>(reference.data);
}

void SetFramesContext(AVCodecContext& context, AVBufferRef* frames) {
  // Takes over `frames` and first drops the old reference, so repeated calls do not leak pools.
  av_buffer_unref(&context.hw_frames_ctx);
  context.hw_frames_ctx = frames;
}

bool IsOffered(AVPixelFormat format, const AVPixelFormat* offered) {
  while (*offered != AV_PIX_FMT_NONE && *offered != format) ++offered;
  // The loop stops at the match or at the terminator, and this tells the two apart.
  return *offered == format;
}

}  // namespace

AVPixelFormat CuvidUseCudaPixelFormat(AVCodecContext* context, const AVPixelFormat*) {
  // `DecodeContextDeleter` recognises state made here by the callback and deletes it.
  if (context->opaque == nullptr) context->opaque = new CuvidDecodeOpaque;
  auto& state = *static_cast<CuvidDecodeOpaque*>(context->opaque);
  if (state.frames) return AV_PIX_FMT_CUDA;

  Dictionary options;
  if (state.cuda_context != 0) options.SetInt(kCudaContextOption, state.cuda_context);
  BufferRef device;
  if (const int ret = CreateCudaDevice(kCudaDeviceName, options, device); ret < 0) {
    LOG(E) << "av_hwdevice_ctx_create failed:" << AVErrorToString(ret);
    return AV_PIX_FMT_NONE;
  }

  // The decoder sets the size and initialises the pool once it knows the stream.
  BufferRef hwframe_buffer(av_hwframe_ctx_alloc(device.get()));
  CHECK(hwframe_buffer != nullptr);
  FramesOf(*hwframe_buffer).format = AV_PIX_FMT_CUDA;
  FramesOf(*hwframe_buffer).sw_format = AV_PIX_FMT_NV12;
  // The context and `state` each own a reference. This one is taken before the move below empties
  // the local handle.
  SetFramesContext(*context, av_buffer_ref(hwframe_buffer.get()));
  state.frames = std::move(hwframe_buffer);
  LOG(I) << "init cuda pixel format....";
  return AV_PIX_FMT_CUDA;
}

AVPixelFormat QsvUseQsvPixelFormat(AVCodecContext* context, const AVPixelFormat* offered) {
  if (!IsOffered(AV_PIX_FMT_QSV, offered) || context->opaque == nullptr) return AV_PIX_FMT_NONE;
  // The new frames context takes its own reference to the device, so `opaque` keeps the one it
  // owns.
  SetFramesContext(*context, av_hwframe_ctx_alloc(static_cast<AVBufferRef*>(context->opaque)));
  if (context->hw_frames_ctx == nullptr) return AV_PIX_FMT_NONE;

  AVHWFramesContext& frames = FramesOf(*context->hw_frames_ctx);
  frames.format = AV_PIX_FMT_QSV;
  frames.sw_format = context->sw_pix_fmt;
  frames.width = FFALIGN(context->coded_width, kQsvSurfaceAlignment);
  // Rounds up to a multiple of 32: a coded height of 1080 becomes 1088, while a width of 1920
  // stays.
  frames.height = FFALIGN(context->coded_height, kQsvSurfaceAlignment);
  frames.initial_pool_size = kQsvPoolSize;
  static_cast<AVQSVFramesContext*>(frames.hwctx)->frame_type =
      MFX_MEMTYPE_VIDEO_MEMORY_DECODER_TARGET;
  // Format, size and frame type must be set before this call, which builds the pool from them. On
  // failure the context still owns the frames context and frees it later.
  return av_hwframe_ctx_init(context->hw_frames_ctx) >= 0 ? AV_PIX_FMT_QSV : AV_PIX_FMT_NONE;
}

}  // namespace tvq
