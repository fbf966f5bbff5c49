#pragma once

#include <list>

#include "media/codec/mf/mf_runtime.h"
#include "media/toolbox/encode/abstract_encoder.h"

namespace tvq {

// Encodes packed 16-bit PCM, one or two channels at 44.1 or 48 kHz, to raw AAC with the system's
// AAC encoder. `Open` snaps the bit rate to one the encoder has and puts the AudioSpecificConfig
// into the context's extradata. A frame of another sample format or channel count is refused with
// AVERROR(EINVAL). Frames that the encoder refuses wait in a queue of at most 30.
// Packets are timed in the context's time base. Runs on the caller's thread; one at a time.
class MFEncoder final : public AbstractEncoder {
 public:
  // Joins the calling thread to the multithreaded apartment until destruction.
  explicit MFEncoder(const CodecContextPtr& context);
  ~MFEncoder() override;
  MFEncoder(const MFEncoder&) = delete;
  MFEncoder& operator=(const MFEncoder&) = delete;

  [[nodiscard]] int Open() override;
  int SendFrame(const FramePtr& frame) override;
  int SendEOF() override;
  int ReceivePacket(PacketPtr& packet) override;
  CodecContextPtr GetCodecContext() override { return ctx_; }

  static constexpr size_t kMaxPendingFrames = 30;

 private:
  int DoSendFrame(const FramePtr& frame);
  int DoReceivePacket(PacketPtr& packet);

  std::list<FramePtr> pendingFrames_;
  std::list<PacketPtr> encodedPackets_;
  CodecContextPtr ctx_;
  mf::ComPtr<mf::IMFTransform> trans_;
  mf::ComPtr<mf::IMFSample> outSample_;
  mf::DWORD inStreamId_ = 0;
  mf::DWORD outStreamId_ = 0;
  bool eof_ = false;
  bool comInitialised_ = false;
};

}  // namespace tvq
