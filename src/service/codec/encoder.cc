/*
 * Feeds frames to one FFmpeg encoder, takes packets from it and returns FFmpeg's codes unchanged.
 * `AVERROR(EAGAIN)` is not logged, since it belongs to the normal turn-taking of sending and
 * receiving.
 */
#include "service/codec/encoder.h"

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"

namespace service {

int Encoder::Open() {
  if (!codec_ctx_) return AVERROR(EINVAL);
  const int ret = avcodec_open2(codec_ctx_.get(), codec_ctx_->codec, nullptr);
  LOG_IF(E, ret < 0) << "avcodec open encoder:" << avcodec_get_name(codec_ctx_->codec_id)
                     << " failed:" << tvq::AVErrorToString(ret);
  return ret;
}

int Encoder::SendFrame(const tvq::FramePtr& in_frame) {
  if (!codec_ctx_ || !in_frame) return AVERROR(EINVAL);
  // The type is reset on a clone, which leaves the caller's frame as it was. A type left over from
  // decoding would be taken as a request for that kind of picture.
  const tvq::FramePtr frame = tvq::CloneAVFrame(in_frame);
  if (!frame) return AVERROR(ENOMEM);
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  const int ret = avcodec_send_frame(codec_ctx_.get(), frame.get());
  LOG_IF(W, ret < 0 && ret != AVERROR(EAGAIN)) << "send frame err:" << tvq::AVErrorToString(ret);
  return ret;
}

int Encoder::SendEOF() {
  // A null frame starts draining, after which the encoder accepts no more frames.
  return codec_ctx_ ? avcodec_send_frame(codec_ctx_.get(), nullptr) : AVERROR(EINVAL);
}

int Encoder::ReceivePacket(tvq::PacketPtr& packet) {
  if (!codec_ctx_) {
    packet.reset();
    return AVERROR(EINVAL);
  }
  packet = tvq::NewAVPacket();
  const int ret = avcodec_receive_packet(codec_ctx_.get(), packet.get());
  if (ret < 0) {
    packet.reset();
    LOG_IF(W, ret != AVERROR(EAGAIN)) << "receive pkt warning:" << tvq::AVErrorToString(ret);
  }
  return ret;
}

}  // namespace service
