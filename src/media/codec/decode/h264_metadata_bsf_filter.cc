/*
 * Works in two phases: FilterExtradata rewrites the decoder's extradata and stores both input and
 * result, then FilterPacket uses that pair on key packets. A key packet that opens with the stored
 * input gets the stored result spliced in, and another key packet is parsed and rewritten whole by
 * DoFilter. Both paths build a new packet and copy the old one's properties over, so the caller's
 * packet is not written to.
 */
#include "media/codec/decode/h264_metadata_bsf_filter.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "media/codec/decode/h264_sps_rewriter.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/packet_util.h"

namespace tvq {
namespace {

constexpr H264BufferingLimits kLowDelayLimits = {.max_num_reorder_frames = 0,
                                                 .max_dec_frame_buffering = 1};

}  // namespace

bool H264MetadataBsfFilter::ShouldFilter(void* /*log_context*/, const Extradata& extradata) {
  if (extradata.empty()) {
    LOG(W) << "invalid pts, won't filter";
    return false;
  }
  H264ParameterSets sets;
  if (sets.ReadAnnexB(extradata.bytes()) < 0) return false;
  const H264RawSPS* sps = codecutils::FindH264Sps(&sets);
  // Reorder 2 with buffering 1 gives true. Reorder 2 with buffering 4 gives false, as there the
  // reordering may be real, and reorder 0 needs no change.
  return sps != nullptr && sps->vui.max_dec_frame_buffering <= 1 &&
         sps->vui.max_num_reorder_frames > 0;
}

Extradata H264MetadataBsfFilter::FilterExtradata(const Extradata& extradata) {
  inputExtradata_ = std::make_shared<Extradata>(extradata);
  const PacketPtr filtered =
      DoFilter(NewPacketFromBuf(extradata.data(), extradata.size(), 0, 0, AV_PKT_FLAG_KEY, 0));
  // When the rewrite fails, DoFilter hands back the same bytes, so both stored forms are equal and
  // a later splice changes nothing.
  rewrittenExtradata_ = std::make_shared<Extradata>(filtered->data, filtered->size);
  return *rewrittenExtradata_;
}

bool H264MetadataBsfFilter::BeginsWithInputExtradata(const AVPacket& packet) const {
  if (!inputExtradata_ || !rewrittenExtradata_) return false;
  const Extradata& original = *inputExtradata_;
  // The size test keeps memcmp inside the packet. Empty extradata has to be ruled out, as it would
  // match every packet.
  return !original.empty() && packet.size >= original.size() &&
         std::memcmp(packet.data, original.data(), original.size()) == 0;
}

PacketPtr H264MetadataBsfFilter::FilterPacket(const PacketPtr& packet) {
  if (!inputExtradata_ || !packet || packet->size <= 0 || !(packet->flags & AV_PKT_FLAG_KEY)) {
    return packet;
  }
  return BeginsWithInputExtradata(*packet) ? ReplaceLeadingExtradata(packet) : DoFilter(packet);
}

PacketPtr H264MetadataBsfFilter::DoFilter(const PacketPtr& packet) {
  if (!packet) return packet;
  const PacketPtr reference = CloneAVPacket(packet);
  const auto rewritten =
      RewriteH264SpsInAnnexB({packet->data, size_t(packet->size)}, kLowDelayLimits);
  if (!rewritten) {
    LOG(E) << "send packet to filter failed, " << AVErrorToString(AVERROR_INVALIDDATA);
    return reference;
  }
  PacketPtr out = NewPacket(static_cast<int>(rewritten->size()));
  std::copy(rewritten->begin(), rewritten->end(), out->data);
  // The new packet holds only bytes so far; timestamps, flags and side data come from the old one.
  CHECK(av_packet_copy_props(out.get(), packet.get()) >= 0);
  return out;
}

PacketPtr H264MetadataBsfFilter::ReplaceLeadingExtradata(const PacketPtr& packet) {
  if (!packet || !BeginsWithInputExtradata(*packet)) return packet;
  const Extradata& original = *inputExtradata_;
  const Extradata& rewritten = *rewrittenExtradata_;
  // With a 1000-byte packet, 40 bytes of original and 39 of rewritten extradata, the result has
  // 1000 - 40 + 39 = 999 bytes.
  PacketPtr out = NewPacket(packet->size - original.size() + rewritten.size());
  std::copy(rewritten.data(), rewritten.data() + rewritten.size(), out->data);
  std::copy(packet->data + original.size(), packet->data + packet->size,
            out->data + rewritten.size());
  CHECK(av_packet_copy_props(out.get(), packet.get()) >= 0);
  return out;
}

Extradata H264MetadataBsfFilter::GetExtradata() const {
  return rewrittenExtradata_ ? *rewrittenExtradata_ : Extradata();
}

}  // namespace tvq
