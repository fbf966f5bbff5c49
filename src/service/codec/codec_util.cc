/*
 * Finds FFmpeg codecs by ID or name and wraps their contexts in handles that also free the record
 * in `opaque`. For CUDA output the context maker stores the GPU's ordinal in such a record and
 * installs a callback. When the decoder asks for a pixel format, the callback makes a frames pool
 * on that GPU, keeps one reference in the record and gives another to the context.
 */
#include "service/codec/codec_util.h"

#include <utility>

extern "C" {
#include <libavutil/hwcontext.h>
}

#include "base/log.h"
#include "media/ffmpeg/cuda_device.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace service {
namespace {

bool HasNvidiaCodec(AVCodecID id) { return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC; }

// The record is freed whatever `pix_fmt` says: copying a stream's parameters overwrites that.
void FreeDecodeContext(AVCodecContext* context) {
  // Read first, because the next call frees the struct that holds the pointer. In a context made
  // here, `opaque` must be null or a CuvidDecodeOpaque from `new`, as it is deleted as one.
  const auto* record = static_cast<CuvidDecodeOpaque*>(context->opaque);
  avcodec_free_context(&context);
  if (record == nullptr) return;
  LOG(V) << "unref cuvid decode opaque.";
  delete record;
}

tvq::CodecContextPtr NewDecodeContext(const AVCodec* codec) {
  return tvq::UniqueHandle<AVCodecContext, FreeDecodeContext>(avcodec_alloc_context3(codec));
}

void DescribeCudaFrames(const AVBufferRef& frames, AVPixelFormat sw_format) {
  auto& description = *reinterpret_cast<AVHWFramesContext*>(frames.data);
  description.format = AV_PIX_FMT_CUDA;
  description.sw_format = sw_format;
}

}  // namespace

tvq::CodecContextPtr NewAVDecodeContextFromID(AVCodecID id) {
  if (const AVCodec* codec = avcodec_find_decoder(id)) return NewDecodeContext(codec);
  LOG(W) << "unable to find decoder ID:" << id;
  return nullptr;
}

tvq::CodecContextPtr NewAVDecodeContextFromName(const std::string& name) {
  if (const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str())) {
    return NewDecodeContext(codec);
  }
  LOG(W) << "unable to find decoder:" << name;
  return nullptr;
}

tvq::CodecContextPtr NewAVCuvidDecodeContextFromID(AVCodecID id, bool system_memory,
                                                   int gpu_index) {
  if (!HasNvidiaCodec(id)) return nullptr;
  // FFmpeg names these decoders after the codec, so HEVC gives "hevc" and then "hevc_cuvid". An
  // FFmpeg build without it yields an empty handle.
  auto context = NewAVDecodeContextFromName(std::string(avcodec_get_name(id)) + "_cuvid");
  if (!context) return nullptr;
  if (system_memory) {
    context->pix_fmt = AV_PIX_FMT_NV12;
    // Ignores the offered list and answers with the software format. `opaque` stays null on this
    // path.
    context->get_format = [](AVCodecContext* c, const AVPixelFormat*) { return c->sw_pix_fmt; };
  } else {
    context->pix_fmt = AV_PIX_FMT_CUDA;
    context->opaque = new CuvidDecodeOpaque{.gpuIndex = gpu_index};
    context->get_format = CuvidUseCudaPixelFormat;
  }
  return context;
}

tvq::CodecContextPtr NewAVNvencEncodeContextFromID(AVCodecID id) {
  if (!HasNvidiaCodec(id)) return nullptr;
  return NewAVEncodeContextFromName(std::string(avcodec_get_name(id)) + "_nvenc");
}

AVPixelFormat CuvidUseCudaPixelFormat(AVCodecContext* context, const AVPixelFormat*) {
  auto* record = static_cast<CuvidDecodeOpaque*>(context->opaque);
  if (record != nullptr && record->framesCtx) {
    DescribeCudaFrames(*record->framesCtx, context->sw_pix_fmt);
    return AV_PIX_FMT_CUDA;
  }

  // The decoder sets the size and initialises the pool once it knows the stream.
  tvq::BufferRef frames;
  const int gpu_index = record != nullptr ? record->gpuIndex : 0;
  // The pool is described by its formats alone here; `frames` is filled only on success.
  if (const int ret = NewCudaFramesContext(gpu_index, context->sw_pix_fmt, frames); ret < 0) {
    LOG(E) << "av_hwdevice_ctx_create failed:" << tvq::AVErrorToString(ret);
    return AV_PIX_FMT_NONE;
  }
  av_buffer_unref(&context->hw_frames_ctx);
  // The context gets a reference of its own, since it releases that one itself while the record
  // keeps the other.
  context->hw_frames_ctx = av_buffer_ref(frames.get());
  // Stored in `opaque` so that the handle's deleter finds it.
  if (record == nullptr) context->opaque = record = new CuvidDecodeOpaque;
  record->framesCtx = std::move(frames);
  LOG(I) << "init cuda pixel format....";
  return AV_PIX_FMT_CUDA;
}

int NewCudaFramesContext(int gpu_index, AVPixelFormat sw_format, tvq::BufferRef& frames) {
  tvq::BufferRef device_ref;
  const int ret = tvq::CreateCudaDevice(std::to_string(gpu_index).c_str(), {}, device_ref);
  if (ret < 0) return ret;
  CHECK(device_ref != nullptr);
  // The pool holds its own reference to the device, so `device_ref` may go at the end of this
  // function.
  tvq::BufferRef hwframe_buffer(av_hwframe_ctx_alloc(device_ref.get()));
  CHECK(hwframe_buffer != nullptr);
  DescribeCudaFrames(*hwframe_buffer, sw_format);
  frames = std::move(hwframe_buffer);
  return 0;
}

const char* CodecName(const AVCodecContext& context) {
  return context.codec != nullptr ? context.codec->name : nullptr;
}

}  // namespace service
