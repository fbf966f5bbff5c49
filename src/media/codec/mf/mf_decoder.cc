/*
 * Feeds AAC packets to a Media Foundation transform and copies the PCM that it returns into FFmpeg
 * frames. On the way in, a packet passes through the pending queue, loses its ADTS header if it
 * has one, and has its time stamp converted; on the way out the time is converted back. Sending,
 * receiving and ending the stream are refused with EINVAL until `Open` has produced the transform.
 * Ending the stream empties the queue first and keeps the frames this yields, which `ReceiveFrame`
 * hands out before it asks the transform again.
 */
#include "media/codec/mf/mf_decoder.h"

#include <algorithm>
#include <array>

extern "C" {
#include <libavcodec/adts_parser.h>
}

#include "base/log.h"
#include "media/codec/mf/mf_output_sample.h"
#include "media/codec/mf/mf_pending_queue.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq {
namespace {

// Media Foundation counts time in units of 100 ns.
constexpr AVRational kMFTime = {1, 10'000'000};

// Any frame with a valid header, however short: a frame of silence takes 13 bytes.
bool StartsWithAdtsHeader(const PacketPtr& packet) {
  if (packet->data == nullptr || packet->size < AV_AAC_ADTS_HEADER_SIZE) return false;
  // The header is copied into a zeroed buffer with FFmpeg's padding, because its bit readers may
  // read past the last byte and the packet can be just as long as the header.
  std::array<uint8_t, AV_AAC_ADTS_HEADER_SIZE + AV_INPUT_BUFFER_PADDING_SIZE> header = {};
  std::copy_n(packet->data, AV_AAC_ADTS_HEADER_SIZE, header.begin());
  uint32_t samples = 0;
  uint8_t frames = 0;
  return av_adts_header_parse(header.data(), &samples, &frames) == 0;
}

int64_t ToMFTime(int64_t pts, AVRational time_base) {
  // A packet without a time stamp is given time 0. Without a valid time base the number passes
  // unchanged, here and in `FromMFTime`, so it survives the round trip. With 1/48000, a pts of
  // 1024 becomes 213333, and this converts back to 1024.
  if (pts == AV_NOPTS_VALUE) return 0;
  if (time_base.num <= 0 || time_base.den <= 0) return pts;
  return av_rescale_q(pts, time_base, kMFTime);
}

int64_t FromMFTime(int64_t time, AVRational time_base) {
  if (time_base.num <= 0 || time_base.den <= 0) return time;
  return av_rescale_q(time, kMFTime, time_base);
}

// Gives 0 where FFmpeg has no default layout for the count; two channels give the stereo mask 0x3.
uint64_t DefaultLayout(int channels) {
  AVChannelLayout layout;
  av_channel_layout_default(&layout, channels);
  const uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return mask;
}

}  // namespace

MFDecoder::MFDecoder(const CodecContextPtr& context) : ctx_(context) {
  LOG(I) << "create media foundation decoder";
  comInitialised_ = EnterMFApartment();
}

MFDecoder::~MFDecoder() {
  LOG(I) << "destroy media foundation decoder";
  // COM objects must be released while the apartment still exists. Left to the members' own
  // destructors, they would go after `CoUninitialize`. That call balances the constructor's and
  // counts per thread, so the object has to be destroyed on the thread that made it.
  adtsFilter_.reset();
  outSample_.Reset();
  trans_.Reset();
  ctx_.reset();
  pendingPackets_.clear();
  decodedFrames_.clear();
  if (comInitialised_) mf::CoUninitialize();
}

int MFDecoder::Open() {
  if (const int ret = CheckMFAacContext(ctx_); ret != 0) return ret;
  return StartMFTransform(ctx_, true, trans_, &inStreamId_, &outStreamId_) ? 0 : AVERROR_EXTERNAL;
}

int MFDecoder::SendPacket(const PacketPtr& packet) {
  if (!trans_) return AVERROR(EINVAL);
  return QueueAndSend(pendingPackets_, kMaxPendingPackets, packet,
                      [this](const PacketPtr& queued) { return DoSendPacket(queued); });
}

int MFDecoder::DoSendPacket(const PacketPtr& in) {
  // An empty packet counts as sent and does not end the stream; `SendEOF` does that.
  if (!in) {
    LOG(W) << "send null packet";
    return 0;
  }
  PacketPtr packet = in;
  if (StartsWithAdtsHeader(packet)) {
    // A filter that could not be opened is not tried again: later ADTS packets fail at once, while
    // raw ones still pass. The member is set only after a successful open.
    if (adtsFilterFailed_) return AVERROR_EXTERNAL;
    if (!adtsFilter_) {
      auto filter = std::make_shared<BSFFilter>();
      if (const int ret = filter->Open("aac_adtstoasc", AV_CODEC_ID_AAC, {}); ret < 0) {
        LOG(V) << "create aac_adtstoasc filter failed, " << AVErrorToString(ret);
        adtsFilterFailed_ = true;
        return AVERROR_EXTERNAL;
      }
      adtsFilter_ = filter;
    }
    // The filter gets a clone, so the queued packet keeps its header and data and can be offered
    // again if the transform refuses it.
    if (const int ret = adtsFilter_->SendPacket(CloneAVPacket(packet)); ret < 0) {
      LOG(V) << "adts filter send packet failed, " << AVErrorToString(ret);
      return AVERROR_EXTERNAL;
    }
    PacketPtr raw = NewPacket();
    if (const int ret = adtsFilter_->ReceivePacket(raw); ret < 0) {
      LOG(V) << "adts filter recv packet failed, " << AVErrorToString(ret);
      return AVERROR_EXTERNAL;
    }
    packet = raw;
  }
  return SendMFInput(trans_.Get(), inStreamId_, packet->data, packet->size,
                     ToMFTime(packet->pts, ctx_->pkt_timebase), -1);
}

int MFDecoder::ReceiveFrame(FramePtr& frame) {
  if (!trans_) return AVERROR(EINVAL);
  if (!decodedFrames_.empty()) {
    frame = decodedFrames_.front();
    decodedFrames_.pop_front();
    return 0;
  }
  return DoReceiveFrame(frame);
}

int MFDecoder::DoReceiveFrame(FramePtr& frame) {
  const std::optional<mf::HRESULT> hr =
      ProcessMFOutput(trans_.Get(), outStreamId_, outSample_,
                      {"creaet output sample failed", "create output memory buffer failed",
                       "outSample->AddBuffer failed", "outSample->GetBufferByIndex failed",
                       "outSample->RemoveAllBuffers failed"});
  if (!hr) return AVERROR_EXTERNAL;
  // Lack of input is the normal answer between packets and means the end only once `SendEOF` has
  // set `eof_`.
  if (*hr == mf::MF_E_TRANSFORM_NEED_MORE_INPUT) return eof_ ? AVERROR_EOF : AVERROR(EAGAIN);
  if (*hr == mf::MF_E_TRANSFORM_STREAM_CHANGE) {
    LOG(I) << "media foundation output stream format changed";
    // The transform gives no more output until a new type is chosen. The context is then updated,
    // because the copy below computes sizes from its channels and sample format. No frame came
    // from this call, hence EAGAIN.
    if (ChooseMFOutputType(ctx_, trans_.Get(), outStreamId_, true) != 1) return AVERROR_EXTERNAL;
    mf::IMFTransform* transform = trans_.Get();
    UpdateContext(&transform, ctx_, inStreamId_, outStreamId_, true);
    return AVERROR(EAGAIN);
  }
  if (mf::FAILED(*hr)) {
    LOG(V) << "trans->ProcessOutput failed, hr=" << *hr;
    return AVERROR_EXTERNAL;
  }

  FramePtr decoded;
  const auto copy = [&](mf::LONGLONG time, const mf::BYTE* bytes, mf::DWORD length) {
    const int channels = ctx_->ch_layout.nb_channels;
    const int frame_bytes = channels * av_get_bytes_per_sample(ctx_->sample_fmt);
    // The first test also guards the division. Stereo float takes 2 * 4 = 8 bytes a sample, so
    // 8192 bytes make 1024 samples.
    if (frame_bytes <= 0 || length % frame_bytes != 0) {
      LOG(V) << "num of frame samples meet error, not equal to decoded frame data size";
      return AVERROR_EXTERNAL;
    }
    const int samples = static_cast<int>(length / frame_bytes);
    decoded =
        NewAudioAVFrame(DefaultLayout(channels), ctx_->sample_rate, samples, ctx_->sample_fmt);
    if (!decoded) {
      LOG(V) << "allocate frame failed";
      return AVERROR(ENOMEM);
    }
    // The samples are packed, so one plane holds all channels.
    std::copy(bytes, bytes + length, decoded->data[0]);
    decoded->pts = decoded->best_effort_timestamp = FromMFTime(time, ctx_->pkt_timebase);
    decoded->pkt_dts = AV_NOPTS_VALUE;
    decoded->nb_samples = samples;
    return 0;
  };
  if (const int ret = ReadOutputSample(
          outSample_.Get(),
          {"get decoded pts failed", "get decoded frame data size failed",
           "outSample->ConvertToContiguousBuffer failed", "buffer->Lock failed", "buffer->Unlock"},
          copy);
      ret != 0) {
    return ret;
  }
  // Assigned only on success; after an error the caller's frame is unchanged.
  frame = decoded;
  return 0;
}

int MFDecoder::SendEOF() {
  if (!trans_) return AVERROR(EINVAL);
  if (const int ret = DrainPending(
          pendingPackets_, decodedFrames_, [this](const auto& item) { return DoSendPacket(item); },
          [this](auto& output) { return DoReceiveFrame(output); },
          "send cached packets in eof failed", "receive frame in eof failed");
      ret != 0) {
    return ret;
  }
  // Set only after draining: earlier, `DoReceiveFrame` would report the end of the stream instead
  // of EAGAIN while packets were still queued.
  eof_ = true;
  return EndMFStream(trans_.Get()) ? 0 : AVERROR_EXTERNAL;
}

void MFDecoder::FlushBuffer() {
  pendingPackets_.clear();
  decodedFrames_.clear();
  // Lets decoding resume after an end of stream. The ADTS filter, or its failure, is kept.
  eof_ = false;
  if (trans_ && mf::FAILED(trans_->ProcessMessage(mf::MFT_MESSAGE_COMMAND_FLUSH, 0))) {
    LOG(V) << "media foundation flush failed";
  }
}

}  // namespace tvq
