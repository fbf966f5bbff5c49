#include "media/toolbox/mux/mov/sample_locator.h"

#include <algorithm>

#include "media/ffmpeg/h26x/nal.h"

namespace tvq {
namespace {

constexpr size_t kLengthPrefixSize = 4;
constexpr uint8_t kConfigurationRecordVersion = 1;
constexpr size_t kAdtsHeaderSize = 7;
constexpr size_t kAdtsChecksumSize = 2;

constexpr AVCodecID kCodecsWithoutPositions[] = {AV_CODEC_ID_AV1, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                                                 AV_CODEC_ID_EIA_608};

// As the muxer decides it: by the extradata or, without any, by the first packet.
bool IsAnnexB(const AVCodecParameters& parameters, std::span<const uint8_t> first_packet) {
  auto head = BytesOf(parameters.extradata, parameters.extradata_size);
  if (head.empty()) head = first_packet;
  if (parameters.codec_id == AV_CODEC_ID_H264) return head[0] != kConfigurationRecordVersion;
  return parameters.codec_id == AV_CODEC_ID_HEVC && FindStartCode(head, 0) == 0;
}

// Each start code becomes a length prefix, and what precedes the first is dropped.
size_t LengthPrefixedSize(std::span<const uint8_t> data) {
  size_t size = 0;
  for (size_t code = FindStartCode(data, 0); code < data.size();) {
    const size_t begin = code + (data[code + 2] == 0 ? 4 : 3);
    code = FindStartCode(data, begin);
    size += kLengthPrefixSize + code - begin;
  }
  return size;
}

size_t WithoutAdtsHeader(std::span<const uint8_t> data) {
  if (data.size() <= kAdtsHeaderSize || data[0] != 0xFF || data[1] < 0xF0) return data.size();
  const bool has_checksum = (data[1] & 1) == 0;
  return data.size() -
         std::min(data.size(), kAdtsHeaderSize + (has_checksum ? kAdtsChecksumSize : 0));
}

}  // namespace

SampleLocator::SampleLocator(const AVFormatContext& context, const MovLayout& layout)
    : context_(context), layout_(layout), tracks_(context.nb_streams) {
  has_text_track_ = std::ranges::any_of(
      std::span(context.streams, context.nb_streams),
      [](const AVStream* stream) { return stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT; });
  if (!layout.empty_moov) shared_bytes_ = 0;
}

std::optional<PacketWriteEvent> SampleLocator::Locate(AVPacket& packet, int64_t before,
                                                      int64_t after) {
  // The muxer ends a fragment before it takes the sample that does not fit.
  if (layout_.fragmented && after != before) OnFragmentEnd();
  if (packet.size <= 0 || (!layout_.fragmented && after == before)) return std::nullopt;
  if (HidesPositions(packet)) return PacketWriteEvent{&packet};

  if (!layout_.fragmented) {
    // A subtitle's end marker, which the muxer makes itself, can precede any sample.
    if (has_text_track_) before = std::max(before, after - SampleSize(packet));
    return PacketWriteEvent{&packet, before, after};
  }
  int64_t& used = shared_bytes_ ? *shared_bytes_ : tracks_[packet.stream_index].fragment_bytes;
  const int64_t begin = used;
  used += SampleSize(packet);
  return PacketWriteEvent{&packet, begin, used};
}

void SampleLocator::OnFragmentEnd() {
  shared_bytes_.reset();
  for (Track& track : tracks_) track.fragment_bytes = 0;
}

int64_t SampleLocator::SampleSize(const AVPacket& packet) {
  const AVCodecParameters& parameters = *context_.streams[packet.stream_index]->codecpar;
  const auto data = BytesOf(packet.data, packet.size);
  std::optional<bool>& annex_b = tracks_[packet.stream_index].annex_b;
  if (!annex_b.has_value()) annex_b = IsAnnexB(parameters, data);
  if (*annex_b) return LengthPrefixedSize(data);

  const bool strips_adts =
      parameters.codec_id == AV_CODEC_ID_AAC && (context_.flags & AVFMT_FLAG_AUTO_BSF);
  return strips_adts ? WithoutAdtsHeader(data) : data.size();
}

bool SampleLocator::HidesPositions(const AVPacket& packet) const {
  const AVCodecID codec = context_.streams[packet.stream_index]->codecpar->codec_id;
  if (layout_.encrypted || std::ranges::count(kCodecsWithoutPositions, codec) > 0) return true;
  // In a fragment the subtitle end markers that the muxer makes are out of sight, and they move
  // every later sample of their buffer.
  return layout_.fragmented && has_text_track_ &&
         (shared_bytes_.has_value() || codec == AV_CODEC_ID_MOV_TEXT);
}

}  // namespace tvq
