/*
 * Feeds pictures to an FFmpeg codec context and takes packets back out. `Open` readies the context
 * and the one packet that each receive reuses; `SendFrame` checks a video frame against the
 * context, then submits a clone, and `ReceivePacket` moves the result into a packet of the
 * caller's. After `SendEOF` the caller goes on receiving until AVERROR_EOF, since the codec may
 * still hold delayed packets.
 */
#include "media/toolbox/encode/encoder.h"

#include <cstdlib>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/packet_util.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tvq {
namespace {

// Planes 1 and 2 are chroma and round up: with a vertical shift of 1, 1081 rows give 541. Luma and
// alpha keep the full height.
int RowsOf(const AVPixFmtDescriptor& format, int plane, int height) {
  return plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(height, format.log2_chroma_h) : height;
}

// FFmpeg's encoders read the planes, rows and bytes of the context's picture from a host frame,
// whatever the frame holds. Hardware frames are left to them.
bool HoldsThePicture(const AVCodecContext& context, const AVFrame& frame) {
  const AVPixFmtDescriptor* wanted = av_pix_fmt_desc_get(context.pix_fmt);
  const AVPixFmtDescriptor* held = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
  const auto is_hardware = [](const AVPixFmtDescriptor* format) {
    return format != nullptr && (format->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0;
  };
  if (wanted == nullptr || is_hardware(wanted) || is_hardware(held)) return true;
  if (held == nullptr || frame.width < context.width || frame.height < context.height) return false;
  for (int plane = 0; plane < av_pix_fmt_count_planes(context.pix_fmt); ++plane) {
    const int row_bytes = av_image_get_linesize(context.pix_fmt, context.width, plane);
    // A bottom-up picture has a negative line size, so the magnitude is compared. Rows are counted
    // with each side's own format, since the frame may be subsampled differently.
    if (frame.data[plane] == nullptr || std::abs(frame.linesize[plane]) < row_bytes ||
        RowsOf(*held, plane, frame.height) < RowsOf(*wanted, plane, context.height)) {
      return false;
    }
  }
  return true;
}

}  // namespace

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
  if (context_->codec_type == AVMEDIA_TYPE_VIDEO && !HoldsThePicture(*context_, *in_frame)) {
    LOG(W) << "send frame of " << in_frame->width << "x" << in_frame->height << " in format "
           << in_frame->format << " to an encoder of " << context_->width << "x" << context_->height
           << " in format " << context_->pix_fmt;
    return AVERROR(EINVAL);
  }
  const FramePtr frame = CloneAVFrame(in_frame);
  if (!frame) return AVERROR(ENOMEM);
  // An encoder takes a preset type as a request, so the type left by a decoder would force its
  // picture structure on the output.
  frame->pict_type = AV_PICTURE_TYPE_NONE;

  const int ret = avcodec_send_frame(context_.get(), frame.get());
  // The codec has not taken the frame: drain it with `ReceivePacket`, then send the same frame
  // again.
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
  // The packet exists once `Open` got past its context check, so a null one also keeps a null
  // context from being used here.
  const int ret =
      bufferPkt_ ? avcodec_receive_packet(context_.get(), bufferPkt_.get()) : AVERROR(EINVAL);
  if (ret < 0) {
    LOG_IF(W, ret != AVERROR(EAGAIN)) << "receive pkt warning:" << AVErrorToString(ret);
    return ret;
  }
  packet = NewPacket();
  // The move leaves `bufferPkt_` blank, ready for the next call.
  av_packet_move_ref(packet.get(), bufferPkt_.get());
  return 0;
}

}  // namespace tvq
