// Makers of frames, and questions about frames and pixel formats. Callable from any thread.
#pragma once

#include <cstdint>

#include "media/ffmpeg/handles.h"

namespace tvq {

// A frame without buffers. A failed allocation is a fatal check.
FramePtr NewAVFrame();

// When these three cannot get buffers, they return a frame whose `data[0]` is null.
FramePtr NewAVFrame(int width, int height, int format, int align);
FramePtr NewHwAVFrame(AVBufferRef* frames_context);
// Filled with silence. `channel_layout` is a mask of `AV_CH_*` bits.
FramePtr NewAudioAVFrame(uint64_t channel_layout, int sample_rate, int sample_count,
                         int sample_format);

// A new frame that shares the buffers. Empty for an empty source, and on failure.
FramePtr CloneAVFrame(const FramePtr& frame);

// A copy without row padding of an 8-bit planar YUV frame; empty when the copy fails, or for an
// empty frame. A frame of
// another format comes back as it is, and so does one whose rows are its width, chroma rows of
// 4:2:0 and 4:2:2 half of it: an odd width never passes that test, so such frames are always
// copied, padded or not.
FramePtr CompactAVFrame(const FramePtr& frame);

// `frame` must not be empty.
bool IsValidVideoAVFrame(const FramePtr& frame);
bool IsValidAudioAVFrame(const FramePtr& frame);

bool IsHwAVFrame(const FramePtr& frame);
bool IsHwPixelFormat(int format);

// True for host frames, and for the hardware frames that can be brought to host memory; false for
// null.
bool IsHostReadableAVFrame(const AVFrame* frame);

// The bytes of one row of `plane`, without padding. A negative FFmpeg code for a plane outside 0 to
// 3, a negative width, or a format that is unknown or of hardware frames.
int GetPlaneLineSize(int format, int plane, int width);

// The pixel layout of a host or CUDA frame. False, with the outputs untouched, for any other and
// for null.
bool GetAVFrameSwFormat(const AVFrame* frame, int* format, int* color_range);

}  // namespace tvq
