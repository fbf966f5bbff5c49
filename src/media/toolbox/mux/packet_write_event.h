// How a muxer of the MP4 family reports where each sample went.
#pragma once

#include <cstdint>

#include "media/ffmpeg/av.h"

namespace tvq {

inline constexpr char kPacketWriteEventName[] = "tvq-resume-encoding";
inline constexpr int64_t kUnknownPosition = -1;

// The payload of the event. Positions are those of the file; in a fragmented file they count from
// the start of the fragment's buffer, which is the track's own, except that until a movie box that
// lists samples is out all tracks share one. They are unknown for AV1, AC-3, E-AC-3, EIA-608 and
// encrypted tracks, and in a fragmented file for a subtitle track and for every sample that shares
// a buffer with one.
struct PacketWriteEvent {
  AVPacket* packet = nullptr;  // With times in its stream's time base.
  int64_t begin = kUnknownPosition;
  int64_t end = kUnknownPosition;
};

// Called inside the write, on its thread. The payload and its packet live only for the call.
struct PacketWriteListener {
  void (*callback)(const char* name, AVBufferRef* payload, void* opaque) = nullptr;
  void* opaque = nullptr;
};

}  // namespace tvq
