/*
 * Makes reference-counted packets and strips leading SEI and delimiter units from H.264 ones.
 * Makers that carry bytes go through the sized `NewPacket`, which sets the limits and the padding.
 * Stripping first settles whether the packet uses length prefixes or start codes, then moves a
 * view along the input's bytes and copies just what remains, if something was dropped. It stops at
 * the first unit of another type, so SEI units further on stay.
 */
#include "media/ffmpeg/packet_util.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include "base/log.h"
#include "media/ffmpeg/h26x/nal.h"

namespace tvq {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr size_t kLengthPrefixSize = 4;
// FFmpeg allocates no more than INT_MAX bytes, padding included.
constexpr int kLargestPayload = INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE;

size_t PrefixSize(StartCodeType type) { return type == StartCodeType::kThreeBytes ? 3 : 4; }

int NaluTypeAfter(Bytes unit, size_t prefix_size) {
  // Also ends the skipping loops: an empty or cut-off view gets a type that is not useless.
  if (unit.size() <= prefix_size) return kOtherNaluType;
  const int type = H264NalType(unit[prefix_size]);
  return type >= 1 && type < kOtherNaluType ? type : kOtherNaluType;
}

bool IsUseless(int nalu_type) { return nalu_type == kH264Sei || nalu_type == kH264Delimiter; }

// What follows the length-prefixed unit at the start of `data`.
Bytes AfterPrefixedUnit(Bytes data) {
  // Needs four readable bytes, which the callers' size tests ensure. The sum takes 64 bits because
  // a length of 0xFFFFFFFF plus 4 would wrap to 3 in 32. A length beyond the data is cut to its
  // end and leaves an empty view.
  const uint64_t size = kLengthPrefixSize + uint64_t{AV_RB32(data.data())};
  return data.subspan(std::min<uint64_t>(size, data.size()));
}

// The length 1, and the lengths 256 to 511, look like start codes. They are lengths when a chain
// of them ends exactly where the packet does.
bool IsLengthPrefixed(Bytes data) {
  if (NaluStartCodeType(data) == StartCodeType::kLengthPrefix) return true;
  // The bytes 00 00 01 2C read as a three-byte start code or as the length 300. In a packet of 304
  // bytes the chain ends exactly, so it is a length; in one of 310, the last 6 bytes must again
  // form a unit that fits. The loop condition also keeps the subtraction below from wrapping.
  while (data.size() > kLengthPrefixSize) {
    const uint32_t length = AV_RB32(data.data());
    if (length == 0 || length > data.size() - kLengthPrefixSize) return false;
    data = AfterPrefixedUnit(data);
  }
  return data.empty();
}

Bytes SkipUselessPrefixedUnits(Bytes data) {
  while (IsUseless(NaluTypeAfter(data, kLengthPrefixSize))) data = AfterPrefixedUnit(data);
  return data;
}

// Encoders mix both lengths of start code in one packet, so either one ends a unit.
Bytes SkipUselessAnnexBUnits(Bytes data) {
  while (IsUseless(NaluType(data))) {
    // The search starts behind the unit's own start code. From offset 0 it could find that same
    // code again, and the loop would not advance.
    data = data.subspan(FindStartCode(data, PrefixSize(NaluStartCodeType(data))));
  }
  return data;
}

}  // namespace

PacketPtr NewPacket() {
  UniqueHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
  CHECK(packet != nullptr) << "malloc AVPacket return nullptr";
  return packet;
}

PacketPtr NewPacket(int size) {
  // Checked before the allocation, so that size plus padding stays within INT_MAX.
  if (size < 0 || size > kLargestPayload) {
    LOG(E) << "no packet has a payload of " << size << " bytes";
    return nullptr;
  }
  PacketPtr packet = NewPacket();
  AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  CHECK(buf != nullptr);
  std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet now owns the buffer and drops it when freed. `ClonePacket` relies on this too:
  // `av_packet_ref` copies the bytes of a packet whose `buf` is null instead of sharing them.
  packet->buf = buf;
  packet->data = buf->data;
  packet->size = size;
  return packet;
}

PacketPtr NewPacketFromBuf(const void* data, int size, int64_t pts, int64_t dts, uint8_t flags,
                           int stream_index) {
  if (data == nullptr && size > 0) {
    LOG(E) << "no bytes for a packet of " << size << " bytes";
    return nullptr;
  }
  // Null with size 0 gets this far and gives an empty, padded payload. A negative size is refused
  // here.
  PacketPtr packet = NewPacket(size);
  if (!packet) return nullptr;
  std::copy_n(static_cast<const uint8_t*>(data), size, packet->data);
  packet->pts = pts;
  packet->dts = dts;
  packet->flags = flags;
  packet->stream_index = stream_index;
  return packet;
}

PacketPtr NewAACPacket(const uint8_t* data, int size, int64_t time, int stream_index) {
  // A negative size takes the path without payload too, so it gives a packet here, where
  // `NewPacketFromBuf` would give none.
  if (data != nullptr && size > 0) {
    return NewPacketFromBuf(data, size, time, time, AV_PKT_FLAG_KEY, stream_index);
  }
  PacketPtr packet = NewPacket();
  packet->pts = packet->dts = time;
  packet->flags = AV_PKT_FLAG_KEY;
  packet->stream_index = stream_index;
  return packet;
}

PacketPtr ClonePacket(const PacketPtr& packet) {
  if (!packet) return nullptr;
  PacketPtr clone = NewPacket();
  // Times, flags and side data are copied, but the payload is one buffer: a write through either
  // packet shows in both.
  const int ret = av_packet_ref(clone.get(), packet.get());
  CHECK(ret >= 0);
  return clone;
}

StartCodeType NaluStartCodeType(Bytes unit) {
  // The four-byte code 00 00 00 01 reads as 0 in its first three bytes, so it fails here and
  // matches below. What matches neither counts as a length prefix, even a view too short to tell.
  if (unit.size() >= 3 && AV_RB24(unit.data()) == 1) return StartCodeType::kThreeBytes;
  if (unit.size() >= 4 && AV_RB32(unit.data()) == 1) return StartCodeType::kFourBytes;
  return StartCodeType::kLengthPrefix;
}

int NaluType(Bytes unit) { return NaluTypeAfter(unit, PrefixSize(NaluStartCodeType(unit))); }

void RemoveNaluPacketUselessData(const PacketPtr& in, PacketPtr& out) {
  if (!in) {
    LOG(E) << "no packet to remove nalu units from";
    return;
  }
  const Bytes data(in->data, in->size);
  const Bytes rest =
      IsLengthPrefixed(data) ? SkipUselessPrefixedUnits(data) : SkipUselessAnnexBUnits(data);
  // A skip removes at least a prefix, so equal sizes mean that none took place. This test must
  // precede the one for an empty rest: a packet without payload is passed on here and not reported
  // as invalid.
  if (rest.size() == data.size()) {
    out = in;
  } else if (rest.empty()) {
    // Reads like a failed check, but bad input must not end the process.
    LOG(E) << "[Check failed (false) " << LogBaseName(__FILE__) << ":" << __LINE__ << "]"
           << "in_pkt data not valid nalu";
  } else {
    // Copied so that the shortened payload gets padding of its own and `in` stays untouched.
    // Times, stream index and the key flag are what carries over.
    out = NewPacketFromBuf(rest.data(), static_cast<int>(rest.size()), in->pts, in->dts,
                           in->flags & AV_PKT_FLAG_KEY, in->stream_index);
  }
}

}  // namespace tvq
