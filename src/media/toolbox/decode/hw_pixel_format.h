// The `get_format` callbacks of decoders whose frames stay in video memory. Each gives the context
// a pool of surfaces and names their format, or answers `AV_PIX_FMT_NONE`.
#pragma once

#include <cstdint>

#include "media/ffmpeg/handles.h"

namespace tvq {

// What a cuvid decoder context holds in `opaque`. The context's handle frees it.
struct CuvidDecodeOpaque {
  BufferRef frames;          // Made by the first call of `CuvidUseCudaPixelFormat`.
  int64_t cuda_context = 0;  // A `CUcontext` to work in; 0 lets FFmpeg create its own.
};

AVPixelFormat CuvidUseCudaPixelFormat(AVCodecContext* context, const AVPixelFormat* offered);

// The context's `opaque` is a reference to a QSV device.
AVPixelFormat QsvUseQsvPixelFormat(AVCodecContext* context, const AVPixelFormat* offered);

}  // namespace tvq
