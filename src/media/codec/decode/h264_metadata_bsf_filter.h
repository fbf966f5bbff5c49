#pragma once

#include <memory>

#include "media/eventloop/extradata.h"
#include "media/ffmpeg/handles.h"

namespace tvq {

// Lets a decoder put out each H.264 picture as soon as it is decoded, for streams whose SPS
// declares reordering with at most one picture of buffering, a pair that the standard forbids: it
// rewrites every SPS to 0 reorder frames and 1 buffered frame. Only key packets are looked at.
// Belongs to one decoder and is not thread-safe.
class H264MetadataBsfFilter {
 public:
  H264MetadataBsfFilter() = default;

  // Whether the stream described by this Annex B extradata needs the rewrite. `log_context` is
  // the caller's codec context, which may be null.
  static bool ShouldFilter(void* log_context, const Extradata& extradata);

  // Rewrites the extradata and remembers both forms for `FilterPacket`. Until this has run,
  // `FilterPacket` passes everything through.
  Extradata FilterExtradata(const Extradata& extradata);

  // A key packet with rewritten parameter sets; any other packet comes back as it is.
  PacketPtr FilterPacket(const PacketPtr& packet);
  // Rewrites the whole access unit. On failure, a new reference to `packet` comes back; an empty
  // handle comes back empty.
  PacketPtr DoFilter(const PacketPtr& packet);
  // A packet that begins with the original extradata, with the rewritten one in its place. Any
  // other packet, and every packet before `FilterExtradata`, comes back as it is.
  PacketPtr ReplaceLeadingExtradata(const PacketPtr& packet);

  // The rewritten extradata, or empty extradata before `FilterExtradata`.
  Extradata GetExtradata() const;

 private:
  bool BeginsWithInputExtradata(const AVPacket& packet) const;

  std::shared_ptr<Extradata> inputExtradata_;
  std::shared_ptr<Extradata> rewrittenExtradata_;
};

}  // namespace tvq
