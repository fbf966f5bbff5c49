// Brings pictures into host memory. Callable from any thread.
#pragma once

#include <cstdint>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Copies plane 0, 1 or 2 of a host or CUDA frame into the caller's memory. A `line_size` below 1
// packs the rows. False without a frame or a destination, for a plane that the frame lacks, and for
// other hardware frames.
[[nodiscard]] bool CopyVideoPlane(const AVFrame* frame, uint8_t* destination, int plane,
                                  int line_size);

// A new host frame with the pixels and properties of any hardware frame that FFmpeg can download.
// Empty on failure.
FramePtr CopyCUDAFrameToHost(const FramePtr& frame);

}  // namespace tvq
