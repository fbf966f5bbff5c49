// Makers of codec contexts. The contexts come back unopened and without stream parameters; an
// empty handle means that there is no such codec or device. Callable from any thread.
#pragma once

#include <string>

#include "media/ffmpeg/handles.h"
#include "media/toolbox/hwaccel/hwaccel_type.h"

namespace tvq {

// A failed allocation is a fatal check in these two. A null `codec` gives an empty handle.
CodecParametersPtr NewAVCodecParameters();
CodecContextPtr NewAVCodecContext(const AVCodec* codec);

CodecContextPtr NewAVDecodeContextFromID(AVCodecID id);

// `cuda_context`, which may be null, is a `CUcontext` for a cuvid decoder to work in. It must
// outlive the decoder and its frames.
CodecContextPtr NewAVDecodeContextFromName(const std::string& name, void* cuda_context = nullptr);

// For H.264 and HEVC only, and never falls back to software. With `system_memory`, CUDA and QSV
// decoders deliver NV12 frames in host memory. The `opaque` field of the context is taken.
CodecContextPtr NewAVHwaccelDecodeContextFromID(AVCodecID id, bool system_memory,
                                                void* cuda_context, HWVideoAccelType type);

CodecContextPtr NewAVEncodeContextFromID(AVCodecID id);
CodecContextPtr NewAVEncodeContextFromName(const std::string& name);

// For H.264 and HEVC only. `kHwaccelNone` asks for the type that suits this machine.
CodecContextPtr NewAVHwaccelEncodeContextFromID(AVCodecID id, HWVideoAccelType type);

enum class SoftHevcEncoder : int {
  kDefault = -1,  // Whichever encoder FFmpeg has for the codec id.
  kX265 = 0,
  kKvazaar = 1,
  kSvtHevc = 2,
  kWz265 = 3,
};

CodecContextPtr NewSoftHevcEncodeContext(AVCodecID id, SoftHevcEncoder encoder);

}  // namespace tvq
