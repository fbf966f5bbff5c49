/*
 * Encodes PCM frames to AAC packets through a Media Foundation transform. `Open` checks the
 * context, settles the bit rate and starts the transform; sending and receiving answer
 * AVERROR(EINVAL) while there is none. Frames reach the transform by way of pendingFrames_, and
 * packets are pulled from it on request. Only `SendEOF` fills encodedPackets_, while it empties
 * the frame queue, and `ReceivePacket` hands those out before it asks the transform again.
 */
#include "media/codec/mf/mf_encoder.h"

#include <array>

#include "base/log.h"
#include "media/codec/mf/mf_output_sample.h"
#include "media/codec/mf/mf_pending_queue.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq {
namespace {

// Media Foundation counts time in units of 100 nanoseconds.
constexpr AVRational kMFTime = {1, 10'000'000};
// Bytes per second, so 12000 stands for 96000 bit/s. `Open` takes the first entry that is large
// enough, which needs ascending order.
constexpr std::array<int64_t, 4> kByteRates = {12000, 16000, 20000, 24000};
constexpr int64_t kFallbackByteRate = 16000;
constexpr int kPacketStream = 1;

}  // namespace

MFEncoder::MFEncoder(const CodecContextPtr& context) : ctx_(context) {
  LOG(I) << "create media foundation encoder";
  comInitialised_ = EnterMFApartment();
}

MFEncoder::~MFEncoder() {
  LOG(I) << "destroy media foundation encoder";
  // The COM pointers go before CoUninitialize; left to the member destructors, they would be
  // released after it.
  outSample_.Reset();
  trans_.Reset();
  ctx_.reset();
  pendingFrames_.clear();
  encodedPackets_.clear();
  if (comInitialised_) mf::CoUninitialize();
}

int MFEncoder::Open() {
  if (const int ret = CheckMFAacContext(ctx_); ret != 0) return ret;
  const int channels = ctx_->ch_layout.nb_channels;
  if (channels != 1 && channels != 2) {
    LOG(V) << "channel num must be 1 or 2";
    return AVERROR(EINVAL);
  }
  if (ctx_->sample_rate != 44100 && ctx_->sample_rate != 48000) {
    LOG(V) << "sample rate must be either 44100 or 48000";
    return AVERROR(EINVAL);
  }
  // Rounds up to the next listed rate: 130000 bit/s is 16250 bytes, which gives 20000 and so
  // 160000 bit/s. A target above 24000 bytes matches nothing and gets the fallback, 128000 bit/s.
  const int64_t target = ctx_->bit_rate / 8;
  int64_t byte_rate = kFallbackByteRate;
  for (const int64_t rate : kByteRates) {
    if (rate >= target) {
      byte_rate = rate;
      break;
    }
  }
  ctx_->bit_rate = byte_rate * 8;
  LOG(W) << "adjust bit rate to: " << ctx_->bit_rate;

  return StartMFTransform(ctx_, false, trans_, &inStreamId_, &outStreamId_) ? 0 : AVERROR_EXTERNAL;
}

int MFEncoder::SendFrame(const FramePtr& frame) {
  if (!trans_) return AVERROR(EINVAL);
  // The transform takes bare bytes, so a frame of another layout would be encoded as noise.
  if (frame && (frame->format != AV_SAMPLE_FMT_S16 || frame->nb_samples < 0 ||
                frame->ch_layout.nb_channels != ctx_->ch_layout.nb_channels)) {
    LOG(V) << "refuse a frame that is not packed 16-bit PCM of " << ctx_->ch_layout.nb_channels
           << " channels";
    return AVERROR(EINVAL);
  }
  return QueueAndSend(pendingFrames_, kMaxPendingFrames, frame,
                      [this](const FramePtr& queued) { return DoSendFrame(queued); });
}

int MFEncoder::DoSendFrame(const FramePtr& frame) {
  // A null frame counts as taken and does not reach the transform; draining is left to `SendEOF`.
  if (!frame) {
    LOG(W) << "send null frame";
    return 0;
  }
  const int64_t time =
      frame->pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(frame->pts, ctx_->time_base, kMFTime);
  // The samples themselves: the plane may be padded beyond them.
  const int64_t duration = av_rescale_q(frame->nb_samples, {1, ctx_->sample_rate}, kMFTime);
  // Two bytes per sample: 1024 stereo samples make 4096 bytes. A larger linesize is padding and is
  // not sent.
  const int size = frame->nb_samples * ctx_->ch_layout.nb_channels * 2;
  if (frame->linesize[0] < size) return AVERROR(EINVAL);
  return SendMFInput(trans_.Get(), inStreamId_, frame->data[0], size, time, duration);
}

int MFEncoder::ReceivePacket(PacketPtr& packet) {
  if (!trans_) return AVERROR(EINVAL);
  // These packets came out before anything the transform still holds, so they go first to keep the
  // order.
  if (!encodedPackets_.empty()) {
    packet = encodedPackets_.front();
    encodedPackets_.pop_front();
    return 0;
  }
  return DoReceivePacket(packet);
}

int MFEncoder::DoReceivePacket(PacketPtr& packet) {
  const std::optional<mf::HRESULT> hr =
      ProcessMFOutput(trans_.Get(), outStreamId_, outSample_,
                      {"create output sample failed", "create output memory buffer failed",
                       "outSample_->AddBuffer failed", "outSample_->GetBufferByIndex failed",
                       "outSample_->RemoveAllBuffers failed"});
  if (!hr) return AVERROR_EXTERNAL;
  // The same answer means "send more" before the end of the stream and "finished" after it.
  if (*hr == mf::MF_E_TRANSFORM_NEED_MORE_INPUT) return eof_ ? AVERROR_EOF : AVERROR(EAGAIN);
  if (mf::FAILED(*hr)) {
    LOG(V) << "trans->ProcessOutput failed, hr=" << *hr;
    return AVERROR_EXTERNAL;
  }
  return ReadOutputSample(
      outSample_.Get(),
      {"get encoded pts failed", "outSample_->GetTotalLength",
       "outSample_->ConvertToContiguousBuffer", "buffer->Lock failed", "buffer->Unlock failed"},
      [&](mf::LONGLONG time, const mf::BYTE* bytes, mf::DWORD length) {
        packet = NewAACPacket(bytes, static_cast<int>(length),
                              av_rescale_q(time, kMFTime, ctx_->time_base), kPacketStream);
        return 0;
      });
}

int MFEncoder::SendEOF() {
  if (!trans_) return AVERROR(EINVAL);
  if (const int ret = DrainPending(
          pendingFrames_, encodedPackets_, [this](const auto& item) { return DoSendFrame(item); },
          [this](auto& output) { return DoReceivePacket(output); },
          "send cached frames in eof failed", "received packet in eof failed");
      ret != 0) {
    return ret;
  }
  // Set only after the queue is drained: DrainPending ends its inner loop on AVERROR(EAGAIN) and
  // would take AVERROR_EOF for a failure.
  eof_ = true;
  return EndMFStream(trans_.Get()) ? 0 : AVERROR_EXTERNAL;
}

}  // namespace tvq
