#include "media/toolbox/mux/recorder/packet_recorder.h"

#include <zlib.h>

#include <algorithm>

#include "base/log.h"
#include "media/toolbox/mux/recorder/little_endian.h"

namespace tvq {
namespace {

constexpr int32_t kFormatVersion = 1;
constexpr int kVideoSamplesPerBlock = 150;
constexpr size_t kEntrySizeWithoutSideData = 73;

uint32_t Crc32(const std::vector<uint8_t>& bytes) { return crc32_z(0, bytes.data(), bytes.size()); }

void AppendEntry(std::vector<uint8_t>& out, const PacketRecorder::PacketMeta& meta) {
  const AVPacket& packet = *meta.packet;
  AppendLittleEndian<uint8_t>(out, meta.isVideo);
  AppendLittleEndian<int64_t>(out, meta.position);
  AppendLittleEndian<int64_t>(out, meta.size);
  AppendLittleEndian<int64_t>(out, packet.pts);
  AppendLittleEndian<int64_t>(out, packet.dts);
  AppendLittleEndian<int32_t>(out, packet.size);
  AppendLittleEndian<int32_t>(out, packet.stream_index);
  AppendLittleEndian<int32_t>(out, packet.flags);
  AppendLittleEndian<int32_t>(out, packet.side_data_elems);
  for (const AVPacketSideData& side : std::span(packet.side_data, packet.side_data_elems)) {
    AppendLittleEndian<int32_t>(out, side.type);
    AppendWithLength(out, BytesOf(side.data, static_cast<int>(side.size)));
  }
  AppendLittleEndian<int64_t>(out, packet.duration);
  AppendLittleEndian<int64_t>(out, packet.pos);
  AppendLittleEndian<int32_t>(out, packet.time_base.den);
  AppendLittleEndian<int32_t>(out, packet.time_base.num);
}

}  // namespace

void PacketRecorder::SetVideoExtradata(const uint8_t* data, int32_t size) {
  LOG(I) << "PacketRecorder set extradata: " << (data == nullptr ? "null " : "") << size;
  const auto bytes = BytesOf(data, size);
  if (video_extradata_.empty()) video_extradata_.assign(bytes.begin(), bytes.end());
}

bool PacketRecorder::RecordHeader() {
  LOG(I) << "write header info: " << path_;
  dumper_.WriteInt32(kFormatVersion);
  for (const SettingsMap& settings : settings_) WriteSection(SettingsToBuffer(settings));
  WriteSection(video_extradata_);
  dumper_.WaitUntilWritten();
  failed_ = dumper_.failed();
  return !failed_;
}

void PacketRecorder::WriteSection(std::vector<uint8_t> payload) {
  dumper_.WriteUInt32(Crc32(payload));
  dumper_.WriteInt32(static_cast<int32_t>(payload.size()));
  dumper_.WriteBuffer(std::move(payload), /*flush=*/true);
}

bool PacketRecorder::RecordPacket(const PacketMeta& meta) {
  if (failed_) return false;
  if (!meta.packet) return true;
  const std::lock_guard lock(mutex_);
  pending_[meta.packet->stream_index].push_back(meta);
  return true;
}

bool PacketRecorder::RecordPacketPosition(const AVPacket* packet, int64_t position, int64_t size) {
  if (failed_) return false;
  if (packet == nullptr) return true;
  const std::lock_guard lock(mutex_);
  const bool completed = CompleteEntry(*packet, position, size);
  if (completed) FlushPackets(/*force=*/false);
  if (!completed || dumper_.failed()) failed_ = true;
  return completed;
}

bool PacketRecorder::CompleteEntry(const AVPacket& packet, int64_t position, int64_t size) {
  const auto stream = pending_.find(packet.stream_index);
  if (stream == pending_.end()) {
    LOG(E) << "stream at index: " << packet.stream_index << " not found";
    return false;
  }
  std::deque<PacketMeta>& entries = stream->second;
  if (entries.empty()) {
    LOG(E) << "unknown error, cached meta is empty";
    return false;
  }
  const auto entry = std::ranges::find(entries, packet.pts, &PacketMeta::scaledPts);
  if (entry == entries.end()) {
    LOG(E) << "unknown error, can not find entry at scaled pts: " << packet.pts;
    return false;
  }
  entry->position = position;
  entry->size = size;
  ready_.push_back(std::move(*entry));
  entries.erase(entry);
  if (packet.stream_index == video_stream_index_) ++video_count_;
  return true;
}

void PacketRecorder::FlushPackets(bool force) {
  if (!force && video_count_ < kVideoSamplesPerBlock) return;
  std::vector<uint8_t> payload;
  payload.reserve(ready_.size() * kEntrySizeWithoutSideData);
  for (const PacketMeta& meta : ready_) AppendEntry(payload, meta);
  dumper_.WriteUInt32(Crc32(payload));
  dumper_.WriteInt32(static_cast<int32_t>(ready_.size()));
  dumper_.WriteInt32(static_cast<int32_t>(payload.size()));
  dumper_.WriteBuffer(std::move(payload), /*flush=*/true);
  video_count_ = 0;
  ready_.clear();
}

bool PacketRecorder::Close() {
  const std::lock_guard lock(mutex_);
  FlushPackets(/*force=*/true);
  return dumper_.Close() && !failed_;
}

}  // namespace tvq
