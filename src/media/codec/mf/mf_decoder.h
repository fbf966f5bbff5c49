#pragma once

#include <list>
#include <memory>

#include "media/codec/mf/mf_runtime.h"
#include "media/ffmpeg/bsf_filter.h"
#include "media/toolbox/decode/abstract_decoder.h"

namespace tvq {

// Decodes AAC, raw or in ADTS frames, with the system's AAC decoder, into packed PCM frames (32-bit
// float where the decoder offers it). After `Open` the context describes the output. Packets that
// the decoder refuses wait in a queue of at most 31 and are offered again, oldest first. Runs on
// the caller's thread; one thread at a time.
class MFDecoder final : public AbstractDecoder {
 public:
  // Joins the calling thread to the multithreaded apartment until destruction.
  explicit MFDecoder(const CodecContextPtr& context);
  ~MFDecoder() override;
  MFDecoder(const MFDecoder&) = delete;
  MFDecoder& operator=(const MFDecoder&) = delete;

  [[nodiscard]] int Open() override;
  int SendPacket(const PacketPtr& packet) override;
  int SendEOF() override;
  int ReceiveFrame(FramePtr& frame) override;
  void FlushBuffer() override;
  CodecContextPtr GetCodecContext() override { return ctx_; }

  static constexpr size_t kMaxPendingPackets = 31;

 private:
  int DoSendPacket(const PacketPtr& packet);
  int DoReceiveFrame(FramePtr& frame);
  // The packets accepted leave the queue; AVERROR(EAGAIN) when the decoder refuses the front one.
  int OfferPending();

  std::list<PacketPtr> pendingPackets_;
  std::list<FramePtr> decodedFrames_;
  CodecContextPtr ctx_;
  mf::ComPtr<mf::IMFTransform> trans_;
  mf::ComPtr<mf::IMFSample> outSample_;
  mf::DWORD inStreamId_ = 0;
  mf::DWORD outStreamId_ = 0;
  std::shared_ptr<BSFFilter> adtsFilter_;
  bool adtsFilterFailed_ = false;
  bool eof_ = false;
  bool comInitialised_ = false;
};

}  // namespace tvq
