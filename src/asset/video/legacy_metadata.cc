/*
 * Collects the lens calibration of older footage into a metadata container, from either a
 * description text or a subtitle packet. An empty description, a missing subtitle track or a short
 * packet leaves the caller's container alone. Once there is something to decode the container is
 * replaced first, so a failure leaves a new one without a usable offset.
 */
#include "asset/video/legacy_metadata.h"

#include "asset/metadata_keys.h"
#include "base/log.h"
#include "media/playlist/reader/media_asset.h"
#include "metadata/offset_serializer.h"
#include "metadata/serializer/legacy_serializers.h"

namespace qelrender {
namespace {

using extra_info::MetadataContainer;
using extra_info::MetadataValue;
using extra_info::OffsetSerializer;
using extra_info::QuillV1VideoSerializer;

constexpr int kOffsetDecimals = 3;
// A shorter first packet is taken for an ordinary subtitle, which is no error.
constexpr int kMinRecordPacketSize = 160;
constexpr int kSubtitleLengthSize = 2;

// Null if the media end, or cannot be read, before one.
tvq::PacketPtr NextPacketOfStream(tvq::MediaAsset& media, int stream_index) {
  // NextSample returns 0 on success, so any other result ends the loop.
  for (tvq::MediaSamplePtr sample; !media.NextSample(sample);) {
    if (sample->GetPacket()->stream_index == stream_index) return sample->GetPacket();
  }
  return nullptr;
}

}  // namespace

void ParseDescriptionOffset(const std::string& description,
                            std::unique_ptr<MetadataContainer>& metadata) {
  if (description.empty()) return;
  metadata = std::make_unique<MetadataContainer>(nullptr);
  // Offset text is kept as it is. Otherwise the decoded structure is written out as text with
  // three decimals, so kKeyOffset holds text in both cases.
  if (OffsetSerializer::CheckOffsetString(description)) {
    metadata->Set(kKeyOffset, MetadataValue(description));
  } else if (extra_info::LensOffsetV1 offset; OffsetSerializer::ParseOffset(description, offset)) {
    std::string text;
    OffsetSerializer::Serialize(text, offset, kOffsetDecimals);
    metadata->Set(kKeyOffset, MetadataValue(text));
  }
}

bool ParseQuillV1Offset(tvq::MediaAsset& media, std::unique_ptr<MetadataContainer>& metadata) {
  const auto subtitles = media.GetTracks(AVMEDIA_TYPE_SUBTITLE);
  if (subtitles.empty()) return true;
  const tvq::PacketPtr packet = NextPacketOfStream(media, subtitles.front()->index);
  if (!packet) return true;
  if (packet->size < kMinRecordPacketSize) {
    LOG(W) << "first subtitle pkt size not correct";
    return true;
  }
  LOG(I) << "quill v1.";
  std::string record(packet->data + kSubtitleLengthSize, packet->data + packet->size);
  // The serializer gets exactly kRecordSize bytes: a longer packet is cut and a shorter one filled
  // up with zero bytes. A packet of 160 bytes brings 158 after its length field.
  record.resize(QuillV1VideoSerializer::kRecordSize);
  metadata = std::make_unique<MetadataContainer>(std::make_shared<QuillV1VideoSerializer>());
  return metadata->Deserialize(record);
}

}  // namespace qelrender
