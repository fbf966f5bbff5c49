/*
 * Collects a muxer's packets and writes them out as a header followed by checksummed blocks. A
 * packet waits in its stream's queue until its place in the output is known; the entry is then
 * moved to a common ready list, which becomes one block when enough video samples have gathered,
 * or at closing. The mutex guards the queues, the ready list and the closed flag, while the
 * failure flag is atomic and also read without it. Blocks and header go to the dumper as whole
 * buffers, in the order in which they must stand in the file.
 */
#include "media/toolbox/mux/recorder/packet_recorder.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <span>
#include <typeinfo>
#include <utility>

#include "base/log.h"
#include "media/toolbox/mux/recorder/little_endian.h"

namespace tvq {
namespace {

constexpr int32_t kFormatVersion = 1;
constexpr int kVideoSamplesPerBlock = 150;
// Of a packet entry, without the side data's records.
constexpr size_t kEntrySizeWithoutSideData = 73;
constexpr size_t kSideDataHeaderSize = 8;
// Of the CRC, the entry count that only blocks have, and the payload's length.
constexpr size_t kSectionHeaderSize = 8;
constexpr size_t kBlockHeaderSize = 12;

// The payload lies behind the room for its header. A section or block is handed to the dumper in
// one piece, so that the writing thread wakes once for it.
void FillHeader(uint8_t* header, std::span<const uint8_t> payload, std::optional<int32_t> count) {
  // The CRC covers the payload alone, not the count or the length. In a block the CRC is at offset
  // 0, the count at 4 and the length at 8; in a section the length follows at 4.
  LittleEndianCursor out(header);
  out.Put<uint32_t>(crc32_z(0, payload.data(), payload.size()));
  if (count) out.Put<int32_t>(*count);
  out.Put<int32_t>(static_cast<int32_t>(payload.size()));
}

void AppendSection(std::vector<uint8_t>& out, std::span<const uint8_t> payload) {
  // An offset and not a pointer, since both the resize and the insert may move the storage.
  const size_t at = out.size();
  out.resize(at + kSectionHeaderSize);
  out.insert(out.end(), payload.begin(), payload.end());
  FillHeader(out.data() + at, std::span(out).subspan(at + kSectionHeaderSize), std::nullopt);
}

std::span<const AVPacketSideData> SideDataOf(const AVPacket& packet) {
  // A negative count, cast directly, would become a huge length.
  return {packet.side_data, static_cast<size_t>(std::max(packet.side_data_elems, 0))};
}

std::span<const uint8_t> BytesOf(const AVPacketSideData& side) {
  // Qualified, because this overload hides the outer one that takes a pointer and a length.
  return tvq::BytesOf(side.data, static_cast<int>(side.size));
}

// Must agree with WriteEntry byte for byte, as the block is allocated from this sum. A packet with
// one side data record of 10 bytes takes 73 + 8 + 10 = 91.
size_t EntrySize(const AVPacket& packet) {
  size_t size = kEntrySizeWithoutSideData;
  for (const AVPacketSideData& side : SideDataOf(packet)) {
    size += kSideDataHeaderSize + BytesOf(side).size();
  }
  return size;
}

// The fixed fields are one byte, six of 8 bytes and six of 4: 1 + 48 + 24 = 73. A field added here
// has to be counted in that constant too.
void WriteEntry(LittleEndianCursor& out, const PacketRecorder::PacketMeta& meta) {
  const AVPacket& packet = *meta.packet;
  out.Put<uint8_t>(meta.isVideo);
  out.Put<int64_t>(meta.position);
  out.Put<int64_t>(meta.size);
  out.Put<int64_t>(packet.pts);
  out.Put<int64_t>(packet.dts);
  out.Put<int32_t>(packet.size);
  out.Put<int32_t>(packet.stream_index);
  out.Put<int32_t>(packet.flags);
  out.Put<int32_t>(packet.side_data_elems);
  for (const AVPacketSideData& side : SideDataOf(packet)) {
    out.Put<int32_t>(side.type);
    out.Put<int32_t>(static_cast<int32_t>(BytesOf(side).size()));
    out.PutBytes(BytesOf(side));
  }
  out.Put<int64_t>(packet.duration);
  out.Put<int64_t>(packet.pos);
  out.Put<int32_t>(packet.time_base.den);
  out.Put<int32_t>(packet.time_base.num);
}

}  // namespace

void PacketRecorder::SetVideoExtradata(const uint8_t* data, int32_t size) {
  LOG(I) << "PacketRecorder set extradata: " << (data == nullptr ? "null " : "") << size;
  const auto bytes = BytesOf(data, size);
  if (video_extradata_.empty()) video_extradata_.assign(bytes.begin(), bytes.end());
}

bool PacketRecorder::RecordHeader() {
  LOG(I) << "write header info: " << path_;
  // Set before anything can fail, so a failed first attempt cannot be repeated either.
  if (std::exchange(header_recorded_, true)) {
    LOG(E) << "the header of " << path_ << " is written already";
    return false;
  }
  std::vector<uint8_t> header;
  AppendLittleEndian<int32_t>(header, kFormatVersion);
  try {
    // Built in memory first, so a bad value in the last map still leaves nothing written. An empty
    // map keeps its section, with length 0; if all are empty and there is no extradata, the header
    // is 4 + 4 * 8 = 36 bytes.
    for (const SettingsMap& settings : settings_) AppendSection(header, SettingsToBuffer(settings));
  } catch (const std::bad_cast&) {
    LOG(E) << "a setting of the wrong type, no header is written";
    failed_ = true;
    return false;
  }
  AppendSection(header, video_extradata_);
  dumper_.WriteBuffer(std::move(header), /*flush=*/true);
  // Without the wait, the result below could miss a failure of this write.
  dumper_.WaitUntilWritten();
  failed_ = dumper_.failed();
  return !failed_;
}

bool PacketRecorder::IsClosedElseFail() {
  if (!closed_) return false;
  LOG(E) << "the journal " << path_ << " is closed";
  failed_ = true;
  return true;
}

bool PacketRecorder::RecordPacket(const PacketMeta& meta) {
  if (failed_) return false;
  if (!meta.packet) return true;
  const std::lock_guard lock(mutex_);
  if (IsClosedElseFail()) return false;
  // Creates the queue at the stream's first packet, which is why CompleteEntry can take a missing
  // one as an unannounced stream.
  pending_[meta.packet->stream_index].push_back(meta);
  return true;
}

bool PacketRecorder::RecordPacketPosition(const AVPacket* packet, int64_t position, int64_t size) {
  if (failed_) return false;
  if (packet == nullptr) return true;
  const std::lock_guard lock(mutex_);
  if (IsClosedElseFail()) return false;
  const bool completed = CompleteEntry(*packet, position, size);
  if (completed) FlushPackets(/*force=*/false);
  // A dumper failure does not change this call's result; it makes the following calls return
  // false.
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
  // Of several entries with the same time stamp, the one announced first is taken.
  const auto entry = std::ranges::find(entries, packet.pts, &PacketMeta::scaledPts);
  if (entry == entries.end()) {
    LOG(E) << "unknown error, can not find entry at scaled pts: " << packet.pts;
    return false;
  }
  entry->position = position;
  entry->size = size;
  ready_.push_back(std::move(*entry));
  // Erased after the move, or a later packet with this time stamp would find the emptied entry.
  entries.erase(entry);
  if (packet.stream_index == video_stream_index_) ++video_count_;
  return true;
}

void PacketRecorder::FlushPackets(bool force) {
  if (!force && video_count_ < kVideoSamplesPerBlock) return;
  // Two entries without side data make 12 + 2 * 73 = 158 bytes. A forced flush with nothing ready
  // still writes a block, of 12 bytes and with count 0.
  size_t size = kBlockHeaderSize;
  for (const PacketMeta& meta : ready_) size += EntrySize(*meta.packet);
  std::vector<uint8_t> block(size);
  LittleEndianCursor entries(block.data() + kBlockHeaderSize);
  for (const PacketMeta& meta : ready_) WriteEntry(entries, meta);
  // Comes after the entries, whose bytes the CRC needs.
  FillHeader(block.data(), std::span(block).subspan(kBlockHeaderSize),
             static_cast<int32_t>(ready_.size()));
  dumper_.WriteBuffer(std::move(block), /*flush=*/true);
  video_count_ = 0;
  ready_.clear();
}

bool PacketRecorder::Close() {
  const std::lock_guard lock(mutex_);
  // Flushes on the first call alone. Packets still waiting for a position are not written.
  if (!std::exchange(closed_, true)) FlushPackets(/*force=*/true);
  return dumper_.Close() && !failed_;
}

}  // namespace tvq
