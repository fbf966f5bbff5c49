#include "media/toolbox/encode/encoder.h"

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq {

int Encoder::Open() {
  if (!context_) {
    LOG(E) << "an encoder without a codec context can do nothing";
    return AVERROR(EINVAL);
  }
  const int ret = avcodec_open2(context_.get(), context_->codec, nullptr);
  LOG_IF(E, ret < 0) << "avcodec open encoder:" << avcodec_get_name(context_->codec_id)
                     << " failed:" << AVErrorToString(ret);
  bufferPkt_.reset(av_packet_alloc());
  CHECK(bufferPkt_ != nullptr);
  return ret;
}

int Encoder::SendFrame(const FramePtr& in_frame) {
  if (!context_) return AVERROR(EINVAL);
  if (!in_frame) {
    LOG(W) << "send frame without a frame; SendEOF ends the stream";
    return AVERROR(EINVAL);
  }
  const FramePtr frame = CloneAVFrame(in_frame);
  if (!frame) return AVERROR(ENOMEM);
  frame->pict_type = AV_PICTURE_TYPE_NONE;

  const int ret = avcodec_send_frame(context_.get(), frame.get());
  if (ret == AVERROR(EAGAIN)) {
    LOG(W) << "send frame err EAGAIN, you should receive pkt first";
  } else if (ret < 0) {
    LOG(W) << "send frame err:" << AVErrorToString(ret);
  }
  return ret;
}

int Encoder::SendEOF() {
  return context_ ? avcodec_send_frame(context_.get(), nullptr) : AVERROR(EINVAL);
}

int Encoder::ReceivePacket(PacketPtr& packet) {
  packet.reset();
  const int ret =
      bufferPkt_ ? avcodec_receive_packet(context_.get(), bufferPkt_.get()) : AVERROR(EINVAL);
  if (ret < 0) {
    LOG_IF(W, ret != AVERROR(EAGAIN)) << "receive pkt warning:" << AVErrorToString(ret);
    return ret;
  }
  packet = NewPacket();
  av_packet_move_ref(packet.get(), bufferPkt_.get());
  return 0;
}

}  // namespace tvq
