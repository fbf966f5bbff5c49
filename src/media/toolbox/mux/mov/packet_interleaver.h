#pragma once

#include <deque>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Orders packets by decoding time across streams, as `av_interleaved_write_frame` does, for a
// caller that must see each one being written. Not thread-safe.
class PacketInterleaver {
 public:
  // The context, with all its streams, must outlive the interleaver.
  explicit PacketInterleaver(const AVFormatContext& context)
      : context_(context), queues_(context.nb_streams) {}

  // Takes the packet's content, with times in its stream's time base. Negative without memory, and
  // AVERROR(EINVAL) for a stream that the context lacks.
  [[nodiscard]] int Push(AVPacket& packet);

  // The earliest packet, or empty. Unless `drain`, it is given out only when no stream can still
  // bring an earlier one, or when waiting would exceed the context's `max_interleave_delta`.
  PacketPtr Pop(bool drain);

  // Takes back a packet that `Pop` gave out, to hold a later one.
  void Recycle(PacketPtr packet);

 private:
  bool ComesBefore(const AVPacket& a, const AVPacket& b) const;
  bool MustWait(const AVPacket& earliest) const;
  AVRational TimeBase(const AVPacket& packet) const {
    return context_.streams[packet.stream_index]->time_base;
  }

  const AVFormatContext& context_;
  std::vector<std::deque<PacketPtr>> queues_;  // By stream.
  std::vector<PacketPtr> spares_;              // Blank, and held by nobody else.
};

}  // namespace tvq
