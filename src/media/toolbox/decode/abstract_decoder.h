#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// Turns the packets of one stream into frames. Results are FFmpeg codes; `AVERROR(EAGAIN)` from
// the sending or the receiving side asks for a call to the other. Not thread-safe.
class AbstractDecoder {
 public:
  virtual ~AbstractDecoder() = default;

  [[nodiscard]] virtual int Open() = 0;
  // `packet` must not be empty.
  virtual int SendPacket(const PacketPtr& packet) = 0;
  // After this, `ReceiveFrame` yields the frames held back and then `AVERROR_EOF`.
  virtual int SendEOF() = 0;
  // Sets `frame` only when the result is 0.
  virtual int ReceiveFrame(FramePtr& frame) = 0;
  // Drops the frames held back and accepts packets again, as is needed after a seek.
  virtual void FlushBuffer() = 0;
  virtual CodecContextPtr GetCodecContext() = 0;
};

}  // namespace tvq
