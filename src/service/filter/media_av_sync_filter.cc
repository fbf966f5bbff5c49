/*
 * Holds audio back by comparing its time with that of the latest video packet under sync_mutex_,
 * then sends packets on under output_mutex_. The end of the video, Close and Abort all set
 * stopped_, which releases a waiting audio thread for good.
 */
#include "service/filter/media_av_sync_filter.h"

#include <typeinfo>

#include "base/log.h"

namespace service {

bool MediaAVSyncFilter::Notify(StreamContext& ctx, const MediaEvent& event) {
  // Thrown from a source's thread, a failed cast would end the process.
  if (event.code == MediaEvent::kStartTime && event.value.type() != typeid(int64_t)) {
    LOG(E) << "start time of type " << event.value.type().name();
    return ctx.Fail(AVERROR(EINVAL));
  }
  if (event.code == MediaEvent::kEndOfInput && ctx.IsVideo()) StopAudio();
  return next_filter_->Notify(ctx, event);
}

bool MediaAVSyncFilter::Filter(StreamContext& ctx, tvq::PacketPtr& packet) {
  if (!packet) return ctx.Fail(AVERROR(EINVAL));
  if (has_audio_ && !AwaitTurn(ctx, *packet)) return true;
  const std::lock_guard lock(output_mutex_);
  return closed_ || next_filter_->Filter(ctx, packet);
}

bool MediaAVSyncFilter::Close(StreamContext& ctx) {
  StopAudio();
  const std::lock_guard lock(output_mutex_);
  // A packet that StopAudio released finds this set and is dropped as a success, instead of
  // reaching a closed stage.
  closed_ = true;
  return next_filter_->Close(ctx);
}

// Leaves output_mutex_ alone, as its holder may be blocked further down the chain.
void MediaAVSyncFilter::Abort(StreamContext& ctx) {
  StopAudio();
  next_filter_->Abort(ctx);
}

bool MediaAVSyncFilter::AwaitTurn(const StreamContext& ctx, const AVPacket& packet) {
  const int64_t time_ms = ctx.ToMs(packet.pts);
  std::unique_lock lock(sync_mutex_);
  if (ctx.IsVideo()) {
    video_time_ms_ = time_ms;
    video_advanced_.notify_all();
    return true;
  }
  // If the video stopped at 10000 ms, new audio at 9990 still passes and 10020 is dropped. A
  // packet that was already waiting is let through below.
  if (stopped_) return time_ms <= video_time_ms_;
  video_advanced_.wait(lock, [&] { return time_ms <= video_time_ms_ || stopped_; });
  return true;
}

void MediaAVSyncFilter::StopAudio() {
  const std::lock_guard lock(sync_mutex_);
  stopped_ = true;
  video_advanced_.notify_all();
}

}  // namespace service
