/*
 * Sets up output streams from the codec parameters in each record and writes all packets through
 * one muxer. Init stores the new stream's index in the record and Filter stamps it on the packets.
 * All Init calls must come before the first packet, which opens the file; the result of opening is
 * kept and decides the fate of later packets.
 */
#include "service/filter/mux_sink.h"

#include <cmath>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/mux/muxer.h"

namespace service {
namespace {

constexpr char kRotateKey[] = "rotate";

void CopyMetadataAndRotation(const AVStream& from, AVStream& to) {
  if (from.metadata == nullptr) return;
  auto entries = tvq::DictionaryToMap(from.metadata);
  // False for the NaN of a degenerate matrix too.
  if (const double degrees = tvq::AVStreamGetRotate(&from); degrees >= 1) {
    // Replaces a rotate tag of the source; 90.0 becomes "90", and a fraction is cut off. An angle
    // below 1 leaves that tag as it is.
    entries[kRotateKey] = std::to_string(static_cast<int>(degrees));
  }
  for (const auto& [key, value] : entries) {
    LOG(I) << "set metadata: " << key << "=" << value;
    av_dict_set(&to.metadata, key.c_str(), value.c_str(), 0);
    // Rotation goes out twice, as a tag and through AVStreamSetRotate.
    if (key != kRotateKey) continue;
    const double degrees = chisel::ParseLeadingDouble(value);
    if (std::isfinite(degrees)) tvq::AVStreamSetRotate(&to, degrees);
  }
}

}  // namespace

MuxSink::MuxSink(const std::string& format_name, const std::string& url)
    : muxer_(std::make_unique<tvq::Muxer>(tvq::NewOutputAVFormatContext(format_name, url))) {}

// Defined here because the header only declares tvq::Muxer, and unique_ptr needs the full type to
// delete it.
MuxSink::~MuxSink() = default;

bool MuxSink::Init(StreamContext& ctx) {
  const tvq::StreamPtr stream = muxer_->AddStream();
  // A format that FFmpeg does not know leaves the muxer without a context.
  if (!stream) return ctx.Fail(AVERROR(EINVAL));
  ctx.output_stream.outStreamIndex = stream->index;
  const int ret = avcodec_parameters_copy(stream->codecpar, ctx.output_stream.codecpar.get());
  if (ret < 0) return ctx.Fail(ret);

  const AVMediaType type = ctx.stream->codecpar->codec_type;
  // Returns before the tag is cleared, so a data stream keeps the codec tag that was copied.
  if (type == AVMEDIA_TYPE_DATA) return true;
  stream->codecpar->codec_tag = 0;  // The container chooses its own.
  if (type == AVMEDIA_TYPE_VIDEO) {
    CopyMetadataAndRotation(*ctx.stream, *stream);
  } else if (type != AVMEDIA_TYPE_AUDIO) {
    LOG(W) << "codec type unknown:" << static_cast<int>(type);
    return false;
  }
  return true;
}

bool MuxSink::Filter(StreamContext& ctx, tvq::PacketPtr& packet) {
  if (closed_ || !packet) return ctx.Fail(AVERROR(EINVAL));
  // Once: a muxer that is not open would drop every later packet and answer 0.
  if (!std::exchange(tried_to_open_, true)) open_error_ = muxer_->Open(nullptr);
  if (open_error_ != 0) return ctx.Fail(open_error_);
  packet->stream_index = ctx.output_stream.outStreamIndex;
  // The packet's timestamps are given as being in the source stream's time base.
  if (const int ret = muxer_->WritePacket(packet, ctx.stream->time_base); ret != 0) {
    return ctx.Fail(ret);
  }
  // Reached only after a successful write; an audio packet leaves an earlier true in place.
  wrote_video_ |= ctx.IsVideo();
  return true;
}

bool MuxSink::Close(StreamContext& ctx) {
  LOG(I) << "mux sink to close...........";
  // Set before the muxer closes, so later packets are refused even if closing fails.
  closed_ = true;
  const int ret = muxer_->Close();
  return ret == 0 || ctx.Fail(ret);
}

}  // namespace service
