// Makers of compressed packets. Payloads are followed by FFmpeg's zero padding, and a failed
// allocation is a fatal check.
#pragma once

#include <cstdint>
#include <span>

#include "media/ffmpeg/handles.h"

namespace tvq {

// No payload and no times.
PacketPtr NewPacket();
// An uninitialised payload of `size` bytes. Empty for a negative size, and for one that FFmpeg
// never allocates (above INT_MAX with the padding).
PacketPtr NewPacket(int size);

// Holds a copy of the bytes. Empty for a size that `NewPacket` refuses, and for null `data` with a
// size above 0.
PacketPtr NewPacketFromBuf(const void* data, int size, int64_t pts, int64_t dts, uint8_t flags,
                           int stream_index);

// A key packet with both times set to `time`; it has no payload when there are no bytes.
PacketPtr NewAACPacket(const uint8_t* data, int size, int64_t time, int stream_index);

// A new packet that shares the payload. Empty for an empty source.
PacketPtr ClonePacket(const PacketPtr& packet);

// The same makers under the names that the filters use.
inline PacketPtr NewAVPacket() { return NewPacket(); }
inline PacketPtr NewAVPacket(int size) { return NewPacket(size); }
inline PacketPtr CloneAVPacket(const PacketPtr& packet) { return ClonePacket(packet); }

// What stands before an H.264 NAL unit.
enum class StartCodeType { kThreeBytes, kFourBytes, kLengthPrefix };

// Stands for every H.264 NAL type outside 1 to 12, and for a unit cut off before its header.
inline constexpr int kOtherNaluType = 13;

// `unit` begins at the start code or length prefix.
StartCodeType NaluStartCodeType(std::span<const uint8_t> unit);
int NaluType(std::span<const uint8_t> unit);

// Sets `out` to the H.264 packet `in` without its leading SEI and delimiter units, or to `in`
// itself when it has none. When nothing would remain, or `in` is empty, logs an error and leaves
// `out` alone.
void RemoveNaluPacketUselessData(const PacketPtr& in, PacketPtr& out);

}  // namespace tvq
