#pragma once

#include <utility>

#include "media/ffmpeg/handles.h"

namespace service {

// Drives one configured encoding context: Open, then SendFrame and ReceivePacket in turns, then
// SendEOF and ReceivePacket until `AVERROR_EOF`. Results are FFmpeg's, and `AVERROR(EINVAL)` for
// each call without a context. Not thread-safe.
class Encoder {
 public:
  explicit Encoder(tvq::CodecContextPtr context) : codec_ctx_(std::move(context)) {}

  [[nodiscard]] int Open();

  // The encoder chooses the picture type, whatever `in_frame` says. `AVERROR(EINVAL)` for an empty
  // frame.
  [[nodiscard]] int SendFrame(const tvq::FramePtr& in_frame);
  int SendEOF();

  // `packet` is empty unless the result is 0.
  [[nodiscard]] int ReceivePacket(tvq::PacketPtr& packet);

 private:
  tvq::CodecContextPtr codec_ctx_;
};

}  // namespace service
