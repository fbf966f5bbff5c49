#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "service/filter/media_filter.h"

namespace service {

// Interleaves the encoded video with the audio, which arrives on a thread of its own: an audio
// packet waits until the video has reached its time, and audio past the video's end is dropped.
// Packets and Close reach the next stage one at a time. A start time that is not an int64_t fails
// Notify, and a missing packet fails Filter, with `AVERROR(EINVAL)`.
class MediaAVSyncFilter : public MediaFilter<tvq::PacketPtr, tvq::PacketPtr> {
 public:
  // Before any packet. Without audio, everything passes straight through.
  void set_has_audio(bool has_audio) { has_audio_ = has_audio; }

  bool Notify(StreamContext& ctx, const MediaEvent& event) override;
  bool Filter(StreamContext& ctx, tvq::PacketPtr& packet) override;
  bool Close(StreamContext& ctx) override;
  void Abort(StreamContext& ctx) override;

 private:
  // Returns false for a packet that is to be dropped.
  bool AwaitTurn(const StreamContext& ctx, const AVPacket& packet);
  void StopAudio();

  bool has_audio_ = false;

  std::mutex sync_mutex_;
  std::condition_variable video_advanced_;
  int64_t video_time_ms_ = 0;
  bool stopped_ = false;

  std::mutex output_mutex_;  // Never held together with `sync_mutex_`.
  bool closed_ = false;
};

}  // namespace service
