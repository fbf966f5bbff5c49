#pragma once

#include <atomic>
#include <cstdint>

#include "media/ffmpeg/handles.h"

namespace service {

// The pipeline's own values of `StreamContext::errorCode`. Negative ones are FFmpeg's.
enum StageError : int {
  kUnspecifiedError = -1,
  kReadError = 1,
  kDecodeError = 2,
  kEncodeError = 3,
};

inline constexpr AVRational kMilliseconds = {1, 1000};

// Travels with every call down one stream's chain. The source of the stream owns it.
struct StreamContext {
  // What the stages make of the stream.
  struct OutputStream {
    // Each stage's Init rewrites it to describe what the next stage will receive.
    tvq::CodecParametersPtr codecpar;
    AVBufferRef* outputFramesCtx = nullptr;  // The hardware encoder's; borrowed.
    int outStreamIndex = -1;                 // In the output file.
    int gpuIndex = 0;                        // The device of `outputFramesCtx`.
  };

  bool IsVideo() const { return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO; }

  // Between the stream's time base and milliseconds.
  int64_t ToMs(int64_t time) const { return av_rescale_q(time, stream->time_base, kMilliseconds); }
  int64_t FromMs(int64_t ms) const { return av_rescale_q(ms, kMilliseconds, stream->time_base); }

  // For `return ctx.Fail(code);`.
  bool Fail(int code) {
    errorCode = code;
    return false;
  }

  int index = -1;               // The source's position in its pipe.
  AVStream* stream = nullptr;   // As demuxed; owned by the source.
  tvq::BufferRef hwFramesCtx;   // Of a decoder that delivers frames on the GPU.
  bool generatedAudio = false;  // The source makes this stream up.
  OutputStream output_stream;

  // Below the frame synchroniser, every source's thread works with the first source's record.
  std::atomic<bool> cancelled = false;
  std::atomic<int> errorCode = kUnspecifiedError;
};

}  // namespace service
