/*
 * Opens a decoder for the stream in Init, then turns each packet into as many frames as the
 * decoder has ready and passes them down the chain. Events that end or interrupt the stream first
 * drain the decoder, so the next filter sees the remaining frames before the event, or none of
 * them on a flush. Generated AAC needs no decoder and takes a path of its own. `decoder_` is set
 * only after a successful open, and `ctx.cancelled` cuts the work short.
 */
#include "service/filter/decode_filter.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "media/ffmpeg/frame_util.h"
#include "media/toolbox/decode/decoder.h"
#include "service/codec/codec_util.h"

namespace service {
namespace {

bool IsGeneratedAac(const StreamContext& ctx) {
  return ctx.generatedAudio && ctx.stream->codecpar->codec_id == AV_CODEC_ID_AAC;
}

}  // namespace

bool DecodeFilter::Init(StreamContext& ctx) {
  CHECK(next_filter_ != nullptr);
  if (!IsGeneratedAac(ctx)) {
    if (!(use_hwaccel_ ? InitHwaccelDecoder(ctx) : InitSoftwareDecoder(ctx.stream))) return false;
    // The record must describe the decoded stream before the next filter's Init, because later
    // stages read and adjust it there.
    CHECK(avcodec_parameters_from_context(ctx.output_stream.codecpar.get(), dec_ctx_.get()) >= 0);
  }
  return next_filter_->Init(ctx);
}

bool DecodeFilter::Notify(StreamContext& ctx, const MediaEvent& event) {
  if (ctx.generatedAudio) return next_filter_->Notify(ctx, event);
  if (!decoder_) return ctx.Fail(AVERROR(EINVAL));
  switch (event.code) {
    case MediaEvent::kEndOfInput:
      LOG(V) << "Notify EOF, DecodeFilter flush buffer";
      if (!Drain(ctx, Pending::kPassOn)) return false;
      break;
    case MediaEvent::kSegmentChange:
      LOG(V) << "Notify SegmentEOF, DecodeFilter flush buffer";
      if (!Drain(ctx, Pending::kPassOn)) return false;
      // A drained decoder refuses packets until it is flushed, and after a segment change more
      // packets follow.
      decoder_->FlushBuffer();
      break;
    case MediaEvent::kFlush:
      // The old frames are fetched and dropped, so none from before the flush reaches the next
      // filter.
      if (!Drain(ctx, Pending::kDiscard)) return false;
      decoder_->FlushBuffer();
      break;
    default:
      break;
  }
  return next_filter_->Notify(ctx, event);
}

bool DecodeFilter::Filter(StreamContext& ctx, tvq::PacketPtr& packet) {
  if (IsGeneratedAac(ctx)) return PassSilence(ctx, *packet);
  // A cancelled source reads on until it is closed, and must not wait for pictures meanwhile.
  if (ctx.cancelled) return true;
  if (!decoder_) return ctx.Fail(AVERROR(EINVAL));
  if (decoder_->SendPacket(packet) < 0) return false;
  for (;;) {
    tvq::FramePtr frame;
    const int ret = decoder_->ReceiveFrame(frame);
    // The decoder wants more input. That is normal after any number of frames, including none, as
    // with a packet held back for reordering.
    if (ret == AVERROR(EAGAIN)) return true;
    if (ret != 0) return ctx.Fail(kDecodeError);
    // Looked at again because the source may have been cancelled while the frame was being
    // decoded.
    if (ctx.cancelled) return true;
    if (!PassFrame(ctx, frame)) return false;
  }
}

bool DecodeFilter::Close(StreamContext& ctx) {
  ctx.hwFramesCtx.reset();
  LOG(V) << "DecodeFilter close.";
  return next_filter_->Close(ctx);
}

bool DecodeFilter::Test(const tvq::PacketPtr& packet, tvq::FramePtr& frame) {
  // Without a packet there is nothing to try, which counts as a pass.
  if (!packet) return true;
  if (!decoder_) return false;
  if (decoder_->SendPacket(packet) != 0) {
    LOG(E) << "test decoder:" << CodecName(*dec_ctx_) << " failed.";
    return false;
  }
  // With no more input to expect, the decoder gives up a frame that it would otherwise hold back
  // for reordering.
  decoder_->SendEOF();
  const bool decoded = decoder_->ReceiveFrame(frame) == 0;
  LOG_IF(W, !decoded) << "test decoder:" << CodecName(*dec_ctx_) << " failed.";
  return decoded;
}

bool DecodeFilter::InitSoftwareDecoder(const AVStream* stream) {
  CHECK(stream != nullptr);
  dec_ctx_ = tvq::NewAVDecodeContextFromID(stream->codecpar->codec_id);
  if (!dec_ctx_) {
    LOG(V) << "find software ctx failed.";
    return false;
  }
  LOG(V) << "change to decoder:" << CodecName(*dec_ctx_);
  // Zero lets FFmpeg choose the number of threads.
  if (thread_count_ >= 0) dec_ctx_->thread_count = thread_count_;
  // The context keeps the allocator's address. `allocator_` is declared before `dec_ctx_` and
  // `decoder_`, so it is destroyed after them; keep that order.
  allocator_.Serve(*dec_ctx_);
  CHECK(avcodec_parameters_to_context(dec_ctx_.get(), stream->codecpar) == 0);
  const bool opened = OpenDecoder();
  LOG_IF(I, !opened) << "open soft decoder failed.";
  return opened;
}

bool DecodeFilter::InitHwaccelDecoder(StreamContext& ctx) {
  const AVStream* stream = ctx.stream;
  CHECK(stream != nullptr);
  dec_ctx_ = tvq::NewAVHwaccelDecodeContextFromID(stream->codecpar->codec_id, output_sw_frame_,
                                                  /*cuda_context=*/nullptr, tvq::kHwaccelNone);
  if (!dec_ctx_) {
    LOG(V) << "find hwaccel ctx failed.";
    return false;
  }
  LOG(V) << "to use hwaccel decoder:" << CodecName(*dec_ctx_);
  // Copying the stream's parameters replaces `pix_fmt` with the format in the file's header, so
  // the output format chosen by the maker is saved and put back.
  const AVPixelFormat output_format = dec_ctx_->pix_fmt;
  CHECK(avcodec_parameters_to_context(dec_ctx_.get(), stream->codecpar) == 0);
  dec_ctx_->pix_fmt = output_format;
  av_opt_set(dec_ctx_->priv_data, "rtsp_transport", "tcp", 0);
  if (!OpenDecoder()) {
    LOG(W) << "open hwaccel decoder failed.";
    return false;
  }
  if (!output_sw_frame_ && dec_ctx_->hw_frames_ctx != nullptr) {
    LOG(V) << "set decode hw_frame_ctx.";
    // A reference of its own, which Close gives back.
    ctx.hwFramesCtx.reset(av_buffer_ref(dec_ctx_->hw_frames_ctx));
  }
  return true;
}

bool DecodeFilter::OpenDecoder() {
  dec_ctx_->refs = 1;
  decoder_ = std::make_unique<tvq::Decoder>(dec_ctx_);
  if (decoder_->Open() == 0) return true;
  // An empty `decoder_` is what Filter, Notify and Test check for.
  decoder_.reset();
  return false;
}

// Some containers store no presentation times. Left like that, all frames would fall on one moment.
bool DecodeFilter::PassFrame(StreamContext& ctx, tvq::FramePtr& frame) {
  if (frame->pts == AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
  if (frame->pts == AV_NOPTS_VALUE) frame->pts = next_pts_;
  // Without any times, frames with a duration of 512 get 0, 512, 1024 and so on. A duration of 0
  // still moves on by 1, so that no two such frames share a time, and the sum stops at the largest
  // value instead of overflowing. Nothing resets `next_pts_`, so the count runs on across flushes
  // and segments.
  next_pts_ = av_sat_add64(frame->pts, std::max<int64_t>(frame->pkt_duration, 1));
  return next_filter_->Filter(ctx, frame);
}

bool DecodeFilter::PassSilence(StreamContext& ctx, const AVPacket& packet) {
  const AVCodecParameters& audio = *ctx.stream->codecpar;
  // The packet's payload is not read. It gives the time, and the stream's parameters give the
  // shape of the frame.
  tvq::FramePtr frame = tvq::NewAudioAVFrame(audio.ch_layout.u.mask, audio.sample_rate,
                                             audio.frame_size, audio.format);
  frame->pts = packet.pts;
  return next_filter_->Filter(ctx, frame);
}

bool DecodeFilter::Drain(StreamContext& ctx, Pending pending) {
  if (ctx.cancelled) return true;
  if (const int ret = decoder_->SendEOF(); ret != 0) return ctx.Fail(ret);
  while (!ctx.cancelled) {
    tvq::FramePtr frame;
    const int ret = decoder_->ReceiveFrame(frame);
    // Once draining has begun, `AVERROR_EOF` is the one proper end; even `AVERROR(EAGAIN)` counts
    // as a failure here.
    if (ret != 0) return ret == AVERROR_EOF || ctx.Fail(ret);
    if (pending == Pending::kPassOn && !PassFrame(ctx, frame)) return false;
  }
  return true;
}

}  // namespace service
