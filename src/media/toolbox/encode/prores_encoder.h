#pragma once

#include <cstdint>
#include <deque>

#include "media/toolbox/encode/abstract_encoder.h"
#include "platform/prores/encoder_kit.h"

namespace tvq {

// Encodes 8-bit UYVY frames as ProRes 422 through the ProRes kit. Packets are timed by their count
// and the context's frame rate; the frames' own times are ignored. A failure of the kit shows as
// `AVERROR_EXTERNAL`, from then on.
class ProresEncoder final : public AbstractEncoder {
 public:
  // Sets the context's codec and pixel format. The caller sets size, frame rate, time base and
  // colours; FFmpeg never opens it. Without a context, `Open`, and `SendFrame` of a frame, fail
  // with AVERROR(EINVAL).
  explicit ProresEncoder(CodecContextPtr context);

  // When no colour field is specified, fills them in as is usual for the picture size.
  int Open() override;
  // A frame before a successful `Open`, or of another format or size than the context's, is
  // refused with AVERROR(EINVAL) and changes nothing. An empty one is ignored.
  int SendFrame(const FramePtr& frame) override;
  // Success is `AVERROR_EOF`.
  int SendEOF() override;
  int ReceivePacket(PacketPtr& packet) override;
  CodecContextPtr GetCodecContext() override { return enc_ctx_; }

 private:
  int Encode(const AVFrame& frame);

  CodecContextPtr enc_ctx_;
  platform::prores::EncoderPtr kit_;
  int max_frame_size_ = 0;
  int last_kit_error_ = 0;
  bool ended_ = false;
  int64_t frame_count_ = 0;
  std::deque<PacketPtr> packets_;
};

}  // namespace tvq
