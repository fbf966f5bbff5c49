/*
 * Turns UYVY frames into ProRes packets through the platform's kit and queues them until they are
 * fetched. The constructor fixes the format in the shared codec context, and `Open` settles the
 * colours, configures the kit and learns how large a packet can get. `SendFrame` then encodes at
 * once, on the caller's thread, and `ReceivePacket` empties the queue from the front. A kit
 * failure is remembered and outranks packets that still wait.
 */
#include "media/toolbox/encode/prores_encoder.h"

#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "base/log.h"
#include "media/ffmpeg/packet_util.h"
#include "media/toolbox/encode/prores_codes.h"

namespace tvq {
namespace {

namespace kit = platform::prores;

// Bounds the memory held in finished packets: with four waiting, `SendFrame` answers
// AVERROR(EAGAIN) until one is received.
constexpr size_t kMaxQueuedPackets = 4;

// The 720-line size must match exactly, while from 1920x1080 up both sides must reach the limit:
// 3840x2160 counts, 1920x800 does not.
bool IsHighDefinition(int width, int height) {
  return (width == 1280 && height == 720) || (width >= 1920 && height >= 1080);
}

// One specified field is enough to leave all three alone, so a caller's partial description is not
// mixed with guesses. The guess is written to the context, where whoever shares it sees it too.
void AssumeColorsIfUnspecified(AVCodecContext& context) {
  if (context.color_primaries != AVCOL_PRI_UNSPECIFIED ||
      context.color_trc != AVCOL_TRC_UNSPECIFIED || context.colorspace != AVCOL_SPC_UNSPECIFIED) {
    return;
  }
  const bool high_definition = IsHighDefinition(context.width, context.height);
  context.color_primaries = high_definition ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  context.colorspace = high_definition ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  context.color_trc = AVCOL_TRC_BT709;
  LOG(W) << "color primaries unspecified, assuming "
         << av_color_primaries_name(context.color_primaries);
}

void SetProperties(kit::PREncoder* encoder, const AVCodecContext& context) {
  LOG(W) << "prores encode with colr: " << av_color_primaries_name(context.color_primaries) << ", "
         << av_color_transfer_name(context.color_trc) << ", "
         << av_color_space_name(context.colorspace);
  const int frame_rate = GetProresFrameRateCode(context.framerate);
  const int primaries = GetProresColorPrimaries(context.color_primaries);
  const int transfer = GetProresTransferFunction(context.color_trc);
  const int matrix = GetProresYCBCRMatrix(context.colorspace);
  LOG(I) << "Prores configure property FrameRate " << frame_rate << " color_primaries " << primaries
         << " TransferCharacteristic " << transfer << " MatrixCoefficients " << matrix;

  // A value without a code is not passed on, which leaves that property as the kit has it. BT.2020
  // primaries are set, for instance, while unspecified ones are skipped.
  const auto set_unless = [&](kit::Property property, int value, int unknown) {
    if (value != unknown) kit::PRSetEncoderProperty(encoder, property, value);
  };
  set_unless(kit::Property::kFrameRate, frame_rate, kProresUnknownFrameRate);
  set_unless(kit::Property::kColorPrimaries, primaries, kProresUnspecifiedColor);
  set_unless(kit::Property::kTransferCharacteristic, transfer, kProresUnspecifiedColor);
  set_unless(kit::Property::kMatrixCoefficients, matrix, kProresUnspecifiedColor);
}

}  // namespace

// The context is shared, so these values also reach its other holders. The tag `apcn` is the usual
// code for ProRes 422 at standard quality and has to agree with the profile and with the
// `kProres422` given to the kit.
ProresEncoder::ProresEncoder(CodecContextPtr context) : enc_ctx_(std::move(context)) {
  if (!enc_ctx_) {
    LOG(E) << "a ProRes encoder without a codec context can do nothing";
    return;
  }
  enc_ctx_->codec_id = AV_CODEC_ID_PRORES;
  enc_ctx_->codec_type = AVMEDIA_TYPE_VIDEO;
  enc_ctx_->codec_tag = MKTAG('a', 'p', 'c', 'n');
  enc_ctx_->profile = FF_PROFILE_PRORES_STANDARD;
  enc_ctx_->pix_fmt = AV_PIX_FMT_UYVY422;
  enc_ctx_->bits_per_raw_sample = 8;
  enc_ctx_->color_range = AVCOL_RANGE_MPEG;
  enc_ctx_->sample_aspect_ratio = {1, 1};
  enc_ctx_->field_order = AV_FIELD_PROGRESSIVE;
  LOG(I) << "Use official Apple Prores Encoder. profile " << enc_ctx_->profile
         << " pix_fmt: " << enc_ctx_->pix_fmt << " width " << enc_ctx_->width << " height "
         << enc_ctx_->height;
}

int ProresEncoder::Open() {
  if (!enc_ctx_) return AVERROR(EINVAL);
  if (kit_) {
    LOG(I) << "encoder already opened ";
    return 0;
  }
  kit::EncoderPtr encoder = kit::PROpenEncoder();
  if (!encoder) {
    LOG(E) << "failed to open the ProRes encoder";
    return AVERROR_EXTERNAL;
  }
  // Has to come before `SetProperties`, which reads the fields that this may fill in.
  AssumeColorsIfUnspecified(*enc_ctx_);
  SetProperties(encoder.get(), *enc_ctx_);

  max_frame_size_ =
      kit::PRGetCompressedFrameSize(kit::kProres422, enc_ctx_->width, enc_ctx_->height);
  LOG(I) << "prores PRGetCompressedFrameSize " << max_frame_size_;
  // The frame rate is inverted for each packet's time, so a zero numerator would become a zero
  // denominator there.
  if (max_frame_size_ <= 0 || enc_ctx_->framerate.num <= 0) return AVERROR(EINVAL);
  // Stored last: after a failure `kit_` is still null, so `SendFrame` refuses frames and `Open`
  // can be tried again.
  kit_ = std::move(encoder);
  return 0;
}

int ProresEncoder::SendFrame(const FramePtr& frame) {
  if (frame && !kit_) {
    LOG(E) << "ProRes SendFrame before a successful Open";
    return AVERROR(EINVAL);
  }
  if (frame && (frame->format != enc_ctx_->pix_fmt || frame->width != enc_ctx_->width ||
                frame->height != enc_ctx_->height)) {
    LOG(E) << "ProRes frame of format " << frame->format << ", " << frame->width << "x"
           << frame->height << " where the context has " << enc_ctx_->pix_fmt << ", "
           << enc_ctx_->width << "x" << enc_ctx_->height;
    return AVERROR(EINVAL);
  }
  // Tested before encoding, so a refused frame uses up no timestamp and can be sent again. An
  // empty frame gets the same answer while the queue is full.
  if (packets_.size() >= kMaxQueuedPackets) return AVERROR(EAGAIN);
  if (!frame) {
    LOG(E) << "SendFrame nullptr, input_end";
    return 0;
  }
  // The test above trusts the context, whose format another holder could change. This one ties the
  // frame to the layout that `Encode` names to the kit.
  if (frame->format != AV_PIX_FMT_UYVY422) {
    LOG(I) << "Official Prores dont support format " << frame->format;
    return AVERROR_EXTERNAL;
  }
  return Encode(*frame);
}

// Encodes into a packet of the largest possible size, then trims it to what the kit wrote and
// queues it.
int ProresEncoder::Encode(const AVFrame& frame) {
  const PacketPtr packet = NewPacket();
  const int ret = av_new_packet(packet.get(), max_frame_size_);
  CHECK(ret == 0) << "av_new_packet failed " << ret;

  const kit::ProresEncodeSource source{frame.data[0], frame.linesize[0], kit::kUyvy, frame.width,
                                       frame.height};
  int size = 0;
  if (const int error = kit::PREncodeFrame(kit_.get(), kit::kProres422, source, packet->data,
                                           max_frame_size_, &size)) {
    LOG(E) << "PREncodeFrame failed " << error;
    // From here on `ReceivePacket` reports the failure, even with good packets still in the queue.
    last_kit_error_ = error;
    return AVERROR_EXTERNAL;
  }
  // No output means no packet, and the count stands still, so the next packet takes this time.
  if (size <= 0) return 0;

  av_shrink_packet(packet.get(), size);
  const AVRational frame_time = av_inv_q(enc_ctx_->framerate);
  // Computed from the count, so rounding does not add up: at 30000/1001 with a time base of 1/1000
  // the packets start at 0, 33, 67 and 100, where adding 33 each time would reach 99. Decoding and
  // presentation times agree because ProRes does not reorder frames.
  packet->pts = packet->dts = av_rescale_q(frame_count_++, frame_time, enc_ctx_->time_base);
  // Without it, a movie's edit list would end just before the last frame.
  packet->duration = av_rescale_q(1, frame_time, enc_ctx_->time_base);
  // Each ProRes frame is coded by itself, so a player can start at any packet.
  packet->flags |= AV_PKT_FLAG_KEY;
  packets_.push_back(packet);
  return 0;
}

// Leaves the queue alone: `ReceivePacket` still hands out what waits there, then answers
// AVERROR_EOF instead of AVERROR(EAGAIN).
int ProresEncoder::SendEOF() {
  ended_ = true;
  return last_kit_error_ != 0 ? AVERROR_EXTERNAL : AVERROR_EOF;
}

int ProresEncoder::ReceivePacket(PacketPtr& packet) {
  packet.reset();
  if (last_kit_error_ != 0) return AVERROR_EXTERNAL;
  if (packets_.empty()) return ended_ ? AVERROR_EOF : AVERROR(EAGAIN);
  packet = std::move(packets_.front());
  packets_.pop_front();
  return 0;
}

}  // namespace tvq
