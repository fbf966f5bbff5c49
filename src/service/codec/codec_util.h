// The service's makers of codec contexts. A context comes back unconfigured and unopened; an empty
// handle means that there is no such codec. Callable from any thread.
#pragma once

#include <string>

#include "media/toolbox/codec_util.h"

namespace service {

using tvq::NewAVCodecContext;
using tvq::NewAVCodecParameters;
using tvq::NewAVEncodeContextFromID;
using tvq::NewAVEncodeContextFromName;

// What an NVDEC context with CUDA output holds in `opaque`. The context's handle frees it.
struct CuvidDecodeOpaque {
  int gpuIndex = 0;
  tvq::BufferRef framesCtx = {};  // Made by the first call of CuvidUseCudaPixelFormat.
};

tvq::CodecContextPtr NewAVDecodeContextFromID(AVCodecID id);
tvq::CodecContextPtr NewAVDecodeContextFromName(const std::string& name);

// NVIDIA's codecs, for H.264 and HEVC only. With `system_memory` the decoder delivers host frames,
// otherwise CUDA frames on the given GPU.
tvq::CodecContextPtr NewAVCuvidDecodeContextFromID(AVCodecID id, bool system_memory, int gpu_index);
tvq::CodecContextPtr NewAVNvencEncodeContextFromID(AVCodecID id);

// The `get_format` callback for CUDA output. `AV_PIX_FMT_NONE` when the device cannot be made.
AVPixelFormat CuvidUseCudaPixelFormat(AVCodecContext* context, const AVPixelFormat* offered);

// Makes an uninitialised pool of CUDA frames of `sw_format` on the GPU with this ordinal.
// Returns 0 or the code with which the device could not be made.
[[nodiscard]] int NewCudaFramesContext(int gpu_index, AVPixelFormat sw_format,
                                       tvq::BufferRef& frames);

// For log lines; null for a context without a codec.
const char* CodecName(const AVCodecContext& context);

}  // namespace service
