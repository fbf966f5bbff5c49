/*
 * Drives one FFmpeg decoder from opening through sending, receiving, draining and flushing. `Open`
 * gathers the options first and sizes a cuvid surface pool from the extradata, so the stream's
 * parameters must be in the context by then. Packets enter through `SendPacket`, which filters out
 * those that FFmpeg would misread, and frames leave through `ReceiveFrame`, which keeps a running
 * clock for audio without times.
 */
#include "media/toolbox/decode/decoder.h"

#include <string_view>
#include <utility>

#include "base/log.h"
#include "media/ffmpeg/audio_util.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/h26x/codec_utils.h"

namespace tvq {
namespace {

constexpr int kReducedSurfacePoolSize = 10;
constexpr int kDefaultSurfacePoolSize = 25;

bool IsCuvid(const AVCodec* codec) {
  // Codecs without a wrapper have a null `wrapper_name`, from which a `string_view` must not be
  // built.
  return codec != nullptr && codec->wrapper_name != nullptr &&
         std::string_view(codec->wrapper_name) == "cuvid";
}

// A VUI that sets no limit lets the decoder hold back as many pictures as the standard allows.
bool AllowsDeepestReordering(const uint8_t* extradata, int extradata_size) {
  codecutils::SpsPpsProbe probe(extradata, extradata_size, AV_CODEC_ID_H264);
  const H264RawSPS* sps = probe.Init() ? probe.GetH264Sps() : nullptr;
  // Both limits must be at the maximum. A reorder limit of 16 with a buffering limit of 4 does not
  // count, and neither does an SPS that cannot be read.
  return sps != nullptr && sps->vui.max_num_reorder_frames == H264RawSPS::kMaxDpbFrames &&
         sps->vui.max_dec_frame_buffering == H264RawSPS::kMaxDpbFrames;
}

}  // namespace

Decoder::Decoder(const CodecContextPtr& context) : dec_ctx_(context) {
  LOG_IF(E, !dec_ctx_) << "a decoder without a codec context can do nothing";
}

int Decoder::Open() {
  if (!dec_ctx_) return AVERROR(EINVAL);
  // May be a device format set by the maker of the context, such as D3D11, which has to survive
  // the opening.
  const AVPixelFormat wanted_format = dec_ctx_->pix_fmt;
  Dictionary options = OpenOptions();
  SetDefaultPcmChannelLayout(*dec_ctx_);
  // Options that the decoder does not know are left in the dictionary and cause no failure.
  const int ret = avcodec_open2(dec_ctx_.get(), dec_ctx_->codec, options.address());
  if (ret < 0) {
    LOG(E) << "avcodec open failed:" << AVErrorToString(ret);
  } else if (std::string_view(dec_ctx_->codec->name) == "hevc") {
    // This decoder replaces the format with that of the extradata as it opens.
    dec_ctx_->pix_fmt = wanted_format;
  }
  return ret;
}

int Decoder::SendPacket(const PacketPtr& in_pkt) {
  if (!dec_ctx_) return AVERROR(EINVAL);
  if (!in_pkt) {
    LOG(E) << "send_packet without a packet; SendEOF ends the stream";
    return AVERROR(EINVAL);
  }
  // FFmpeg takes a packet without data or side data for the end of the stream, and asserts on a
  // size below 0.
  const bool no_data = in_pkt->data == nullptr;
  // A packet with null data, size 0 and one side data element passes; null data with size 5 does
  // not.
  if (in_pkt->size < 0 || (no_data && (in_pkt->size > 0 || in_pkt->side_data_elems == 0))) {
    LOG(E) << "send_packet with " << in_pkt->size << " bytes at "
           << static_cast<const void*>(in_pkt->data) << "; SendEOF ends the stream";
    return AVERROR(EINVAL);
  }
  // Packets refused above do not use up this check. A missing key frame is only logged, and the
  // packet is still sent.
  if (!std::exchange(first_packet_checked_, true) && !(in_pkt->flags & AV_PKT_FLAG_KEY)) {
    LOG(E) << "first packet send to decoder is not key frame";
  }
  const int ret = avcodec_send_packet(dec_ctx_.get(), in_pkt.get());
  // Ordinary flow control: the packet was not taken and has to be sent again once frames have been
  // received.
  if (ret == AVERROR(EAGAIN)) {
    LOG(V) << "send_packet error EAGAIN";
  } else if (ret != 0) {
    LOG(E) << "send_packet err, code:" << ret << ", desc:" << AVErrorToString(ret);
  }
  return ret;
}

int Decoder::SendEOF() {
  return dec_ctx_ ? avcodec_send_packet(dec_ctx_.get(), nullptr) : AVERROR(EINVAL);
}

int Decoder::ReceiveFrame(FramePtr& frame) {
  if (!dec_ctx_) return AVERROR(EINVAL);
  // A new frame for each call leaves the caller's `frame` untouched on failure.
  FramePtr decoded = NewAVFrame();
  const int ret = avcodec_receive_frame(dec_ctx_.get(), decoded.get());
  if (ret == 0) {
    if (dec_ctx_->codec_type == AVMEDIA_TYPE_AUDIO) ContinueAudioTime(*decoded);
    frame = std::move(decoded);
  } else if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF && ret != AVERROR_EXIT) {
    LOG(E) << "receive frame err, code" << ret << " , desc:" << AVErrorToString(ret);
  }
  return ret;
}

void Decoder::FlushBuffer() {
  // Flushing works on internal state that exists only while the codec is open.
  if (dec_ctx_ && avcodec_is_open(dec_ctx_.get())) avcodec_flush_buffers(dec_ctx_.get());
  first_packet_checked_ = false;
}

bool Decoder::CanReduceSurfacePoolSize(const AVCodecContext* context, const uint8_t* extradata,
                                       int extradata_size) {
  if (context == nullptr) return false;
  const AVCodecID codec = context->codec != nullptr ? context->codec->id : context->codec_id;
  // Other codecs get the small pool without a look at their extradata.
  if (codec != AV_CODEC_ID_H264 && codec != AV_CODEC_ID_HEVC) return true;

  const auto ask =
      codec == AV_CODEC_ID_H264 ? h264_extradata_needs_multiple_refs : hevc_extradata_reorder_depth;
  int needs_more = 0;
  if (ask(context, extradata, extradata_size, &needs_more) < 0) {
    LOG(W) << "h264/h265 extradata parse failed or no sps found. we assume video has bframes";
    return false;
  }
  // Any nonzero answer, be it 1 or 2, rules out the small pool.
  if (needs_more != 0) return false;
  if (codec == AV_CODEC_ID_H264 && AllowsDeepestReordering(extradata, extradata_size)) {
    LOG(W) << "can't reduce surface, num_reorder_frames is 16";
    return false;
  }
  return true;
}

Dictionary Decoder::OpenOptions() const {
  Dictionary options;
  if (qsv_gpu_copy_) {
    options.Set("gpu_copy", "on");
    options.SetInt("async_depth", 1);
  }
  if (IsCuvid(dec_ctx_->codec)) options.SetInt("surfaces", ChooseCuvidSurfaces());
  return options;
}

int Decoder::ChooseCuvidSurfaces() const {
  // The automatic size is worked out and logged even when a count is set. With a count of 6 and a
  // stream that reorders, the log says 25 and the result is 6.
  int automatic = kReducedSurfacePoolSize;
  if (!CanReduceSurfacePoolSize(dec_ctx_.get(), dec_ctx_->extradata, dec_ctx_->extradata_size)) {
    automatic = kDefaultSurfacePoolSize;
    LOG(I) << "cuvid can't reduce pool size as bframe maybe exist. default surface pool size: "
           << automatic;
  }
  return cuvid_surfaces_ > 0 ? cuvid_surfaces_ : automatic;
}

void Decoder::ContinueAudioTime(AVFrame& frame) {
  // A frame with its own time restarts the clock; one without takes the end of the frame before,
  // if that is known.
  if (frame.pts == AV_NOPTS_VALUE) frame.pts = next_audio_pts_;
  const AVRational time_base = dec_ctx_->pkt_timebase;
  if (frame.pts == AV_NOPTS_VALUE || time_base.num <= 0 || frame.sample_rate <= 0) return;
  // With 1024 samples at 48000 Hz and a time base of 1/1000, the duration is 21.33, rounded to 21.
  // A frame at 100 thus puts the next one at 121.
  const int64_t duration = av_rescale_q(frame.nb_samples, {1, frame.sample_rate}, time_base);
  // The saturating sum stops at the limits of 64 bits, where a plain one would overflow.
  next_audio_pts_ = av_sat_add64(frame.pts, duration);
}

}  // namespace tvq
