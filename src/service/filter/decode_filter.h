#pragma once

#include <memory>

#include "media/toolbox/decode/abstract_decoder.h"
#include "service/codec/picture_allocator.h"
#include "service/filter/media_filter.h"

namespace service {

// Decodes one stream and passes each frame on as soon as the decoder releases it. The packets of a
// made-up AAC stream become frames of silence. Until an Init has opened a decoder, Filter, Notify
// and Test fail. Runs on its source's thread.
class DecodeFilter : public MediaFilter<tvq::PacketPtr, tvq::FramePtr> {
 public:
  // Before Init. There is no fallback from hardware to software, and as no kind of acceleration is
  // ever named, Init fails when hardware is asked for.
  void set_use_hwaccel(bool enabled) { use_hwaccel_ = enabled; }
  // Has a hardware decoder deliver its frames in host memory.
  void set_output_sw_frame(bool enabled) { output_sw_frame_ = enabled; }
  // Of a software decoder; negative leaves FFmpeg's default of one.
  void set_thread_count(int count) { thread_count_ = count; }

  bool Init(StreamContext& ctx) override;
  bool Notify(StreamContext& ctx, const MediaEvent& event) override;
  bool Filter(StreamContext& ctx, tvq::PacketPtr& packet) override;
  bool Close(StreamContext& ctx) override;

  // Whether the opened decoder gets a frame out of this packet. Leaves the decoder drained.
  bool Test(const tvq::PacketPtr& packet, tvq::FramePtr& frame);

 private:
  enum class Pending { kPassOn, kDiscard };

  bool InitSoftwareDecoder(const AVStream* stream);
  bool InitHwaccelDecoder(StreamContext& ctx);
  bool OpenDecoder();
  bool PassFrame(StreamContext& ctx, tvq::FramePtr& frame);
  bool PassSilence(StreamContext& ctx, const AVPacket& packet);
  bool Drain(StreamContext& ctx, Pending pending);

  bool use_hwaccel_ = true;
  bool output_sw_frame_ = true;
  int thread_count_ = -1;
  int64_t next_pts_ = 0;
  PictureAllocator allocator_;
  tvq::CodecContextPtr dec_ctx_;
  std::unique_ptr<tvq::AbstractDecoder> decoder_;
};

}  // namespace service
