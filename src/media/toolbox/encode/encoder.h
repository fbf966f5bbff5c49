#pragma once

#include <utility>

#include "media/toolbox/encode/abstract_encoder.h"

namespace tvq {

// Encodes through FFmpeg.
class Encoder final : public AbstractEncoder {
 public:
  // `context` is made for its codec and configured by the time of `Open`. Without a context, every
  // call fails with AVERROR(EINVAL).
  explicit Encoder(CodecContextPtr context) : context_(std::move(context)) {}

  int Open() override;
  // The encoder chooses the picture type, whatever the frame says. An empty frame is refused with
  // AVERROR(EINVAL); `SendEOF` ends the stream. So is a video frame in host memory that lacks a
  // plane, a row or a row's bytes of the picture that the context describes: a smaller one, or one
  // of a format whose planes are fewer or smaller. Hardware frames are left to FFmpeg.
  int SendFrame(const FramePtr& in_frame) override;
  int SendEOF() override;
  int ReceivePacket(PacketPtr& packet) override;
  CodecContextPtr GetCodecContext() override { return context_; }

 private:
  CodecContextPtr context_;
  UniqueHandle<AVPacket, av_packet_free> bufferPkt_;
};

}  // namespace tvq
