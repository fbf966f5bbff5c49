#pragma once

#include <cstdint>

#include "media/toolbox/decode/abstract_decoder.h"

namespace tvq {

// Decodes with FFmpeg. Audio frames that come without a time continue from the frame before, in
// the context's `pkt_timebase`.
class Decoder : public AbstractDecoder {
 public:
  // `context` holds the stream's parameters by the time of `Open`. Without a context, every call
  // fails with AVERROR(EINVAL).
  explicit Decoder(const CodecContextPtr& context);

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Call these before `Open`.
  // Lets the GPU help a QSV decoder copy its frames to host memory.
  void set_qsv_gpu_copy(bool enabled) { qsv_gpu_copy_ = enabled; }
  // The size of a cuvid decoder's surface pool; 0 or less leaves it to the parameter sets.
  void set_cuvid_surfaces(int count) { cuvid_surfaces_ = count; }

  [[nodiscard]] int Open() override;
  // An empty packet, one that holds neither data nor side data, and one whose size is below 0 or
  // has no data behind it are refused with AVERROR(EINVAL); `SendEOF` ends the stream.
  int SendPacket(const PacketPtr& in_pkt) override;
  int SendEOF() override;
  int ReceiveFrame(FramePtr& frame) override;
  void FlushBuffer() override;
  CodecContextPtr GetCodecContext() override { return dec_ctx_; }

  // Whether a small surface pool is enough: the stream neither reorders its pictures nor refers
  // to more than one. Callable from any thread. False without a context.
  static bool CanReduceSurfacePoolSize(const AVCodecContext* context, const uint8_t* extradata,
                                       int extradata_size);

 private:
  Dictionary OpenOptions() const;
  int ChooseCuvidSurfaces() const;
  void ContinueAudioTime(AVFrame& frame);

  CodecContextPtr dec_ctx_;
  bool first_packet_checked_ = false;
  int64_t next_audio_pts_ = AV_NOPTS_VALUE;
  bool qsv_gpu_copy_ = false;
  int cuvid_surfaces_ = 0;
};

}  // namespace tvq
