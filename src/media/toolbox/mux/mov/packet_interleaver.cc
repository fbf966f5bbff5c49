/*
 * Keeps one queue for each stream and gives out the earliest of the packets at their fronts. A
 * stream's own packets stay in the order of their arrival. Packet objects circulate: a push fills
 * a spare or a new one, and recycling blanks it for a later push.
 */
#include "media/toolbox/mux/mov/packet_interleaver.h"

#include <algorithm>

#include "media/ffmpeg/packet_util.h"

namespace tvq {
namespace {

// A packet without any time counts as the earliest.
int64_t DecodingTime(const AVPacket& packet) {
  return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

}  // namespace

int PacketInterleaver::Push(AVPacket& packet) {
  if (packet.stream_index < 0 || static_cast<size_t>(packet.stream_index) >= queues_.size()) {
    return AVERROR(EINVAL);
  }
  // The packet may wait here for long, so data that it does not own is copied first.
  if (const int ret = av_packet_make_refcounted(&packet); ret < 0) return ret;
  PacketPtr queued;
  if (spares_.empty()) {
    queued = NewPacket();
  } else {
    queued = std::move(spares_.back());
    spares_.pop_back();
  }
  // Looked up before the move, which resets the packet's stream index.
  std::deque<PacketPtr>& queue = queues_[packet.stream_index];
  av_packet_move_ref(queued.get(), &packet);
  queue.push_back(std::move(queued));
  return 0;
}

void PacketInterleaver::Recycle(PacketPtr packet) {
  constexpr size_t kMaxSpares = 64;
  // A packet that somebody else still shares must not be blanked.
  if (!packet || packet.use_count() != 1 || spares_.size() >= kMaxSpares) return;
  av_packet_unref(packet.get());
  spares_.push_back(std::move(packet));
}

PacketPtr PacketInterleaver::Pop(bool drain) {
  std::deque<PacketPtr>* earliest = nullptr;
  for (auto& queue : queues_) {
    if (queue.empty()) continue;
    // Of two equal times, the stream with the lower index goes first.
    if (earliest == nullptr || ComesBefore(*queue.front(), *earliest->front())) earliest = &queue;
  }
  if (earliest == nullptr || (!drain && MustWait(*earliest->front()))) return nullptr;
  PacketPtr packet = std::move(earliest->front());
  earliest->pop_front();
  return packet;
}

bool PacketInterleaver::ComesBefore(const AVPacket& a, const AVPacket& b) const {
  if (DecodingTime(b) == AV_NOPTS_VALUE) return false;
  if (DecodingTime(a) == AV_NOPTS_VALUE) return true;
  // Compares across time bases: 1 in units of 1/25 s (40 ms) comes before 2000 in units of 1/48000
  // s (about 41.7 ms).
  return av_compare_ts(DecodingTime(a), TimeBase(a), DecodingTime(b), TimeBase(b)) < 0;
}

bool PacketInterleaver::MustWait(const AVPacket& earliest) const {
  // Once each stream has a packet waiting, nothing earlier can come, provided that decoding times
  // do not fall within a stream.
  if (std::ranges::none_of(queues_, &std::deque<PacketPtr>::empty)) return false;
  if (context_.max_interleave_delta <= 0) return true;
  const auto microseconds = [&](const AVPacket& packet) {
    return av_rescale_q(DecodingTime(packet), TimeBase(packet), av_get_time_base_q());
  };
  // With the earliest packet at 1 s and a delta of 10 s, the wait ends when some stream's newest
  // packet lies beyond 11 s.
  const int64_t deadline = av_sat_add64(microseconds(earliest), context_.max_interleave_delta);
  return std::ranges::all_of(queues_, [&](const std::deque<PacketPtr>& queue) {
    return queue.empty() || microseconds(*queue.back()) <= deadline;
  });
}

}  // namespace tvq
