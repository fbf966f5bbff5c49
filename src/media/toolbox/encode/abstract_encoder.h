#pragma once

#include "media/ffmpeg/handles.h"

namespace tvq {

// Turns the frames of one stream into packets. Results are FFmpeg codes; `AVERROR(EAGAIN)` from
// the sending or the receiving side asks for a call to the other. Not thread-safe.
class AbstractEncoder {
 public:
  virtual ~AbstractEncoder() = default;

  [[nodiscard]] virtual int Open() = 0;
  virtual int SendFrame(const FramePtr& frame) = 0;
  // After this, `ReceivePacket` yields the packets held back and then `AVERROR_EOF`.
  virtual int SendEOF() = 0;
  // Leaves `packet` empty unless the result is 0.
  virtual int ReceivePacket(PacketPtr& packet) = 0;
  virtual CodecContextPtr GetCodecContext() = 0;
};

}  // namespace tvq
