/*
 * Collects one frame per source under a single mutex. A thread puts its frame into current_group_
 * and sleeps until the slot is empty; the one that fills the last slot aligns the group with the
 * reference in slot 0 and, if no frame had to be dropped, sends it on with the lock held. Three
 * groups rotate: the last one sent, the one being filled and the one that takes early frames. Once
 * set, aborted_ stays set and ends every wait.
 */
#include "service/filter/frame_sync_filter.h"

#include <algorithm>
#include <utility>

namespace service {
namespace {

constexpr int kReferenceSlot = 0;

}  // namespace

FrameSyncFilter::FrameSyncFilter(const TransCodeParams& params)
    : stream_count_(static_cast<int>(params.sourceFiles.size())),
      next_group_(std::make_shared<FrameGroup>(stream_count_)),
      current_group_(std::make_shared<FrameGroup>(stream_count_)),
      last_group_(std::make_shared<FrameGroup>(stream_count_)) {}

// Only the first stream's Init goes on to the next stage, and Filter, Notify and Close cannot get
// the lock until it returns.
bool FrameSyncFilter::Init(StreamContext& ctx) {
  const std::lock_guard lock(mutex_);
  streams_.push_back({.index = ctx.index,
                      .time_base = ctx.stream->time_base,
                      .frame_rate = static_cast<float>(av_q2d(ctx.stream->avg_frame_rate))});
  if (reference_ != nullptr) return true;
  reference_ = &ctx;
  changed_.notify_all();
  return next_filter_->Init(ctx);
}

bool FrameSyncFilter::Notify(StreamContext& ctx, const MediaEvent& event) {
  std::unique_lock lock(mutex_);
  WaitForReference(lock);
  if (event.code != MediaEvent::kEndOfInput) {
    return &ctx != reference_ || next_filter_->Notify(ctx, event);
  }
  // Also covers a chain without a reference, since the wait above then ended only because aborted_
  // was set.
  if (aborted_.exchange(true)) return true;
  changed_.notify_all();
  return next_filter_->Notify(*reference_, event) || FailLikeReference(ctx);
}

bool FrameSyncFilter::Filter(StreamContext& ctx, tvq::FramePtr& frame) {
  if (!frame) return ctx.Fail(AVERROR(EINVAL));
  std::unique_lock lock(mutex_);
  WaitForReference(lock);
  const int slot = SlotOf(ctx);
  if (aborted_ || slot >= stream_count_) return true;

  if (!current_group_->Get(slot)) current_group_->Set(slot, frame);
  if (current_group_->IsComplete()) {
    changed_.notify_all();
    if (AlignCurrentGroup() && !PassCurrentGroup()) return FailLikeReference(ctx);
  }
  // A held-back frame fills the slot of the new group at once, so its thread keeps waiting until
  // that group has gone too.
  changed_.wait(lock, [&] { return aborted_ || !current_group_->Get(slot); });
  return true;
}

bool FrameSyncFilter::Close(StreamContext& ctx) {
  std::unique_lock lock(mutex_);
  WaitForReference(lock);
  aborted_ = true;
  changed_.notify_all();
  if (std::exchange(closed_, true) || reference_ == nullptr) return true;
  return next_filter_->Close(*reference_) || FailLikeReference(ctx);
}

void FrameSyncFilter::Abort(StreamContext&) {
  // Before asking for the lock, whose holder may be waiting somewhere down the chain.
  aborted_ = true;
  if (StreamContext* reference = reference_) next_filter_->Abort(*reference);
  // A waiter that tested aborted_ just before it was set is asleep by the time this lock is
  // gained, so the wake-up reaches it.
  const std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void FrameSyncFilter::WaitForReference(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return reference_ != nullptr || aborted_; });
}

// The stages below have left their reason in the reference's record.
bool FrameSyncFilter::FailLikeReference(StreamContext& ctx) const {
  return ctx.Fail(reference_.load()->errorCode);
}

int FrameSyncFilter::SlotOf(const StreamContext& ctx) const {
  const auto stream = std::ranges::find(streams_, ctx.index, &StreamInfo::index);
  return stream != streams_.end() ? static_cast<int>(stream - streams_.begin()) : stream_count_;
}

float FrameSyncFilter::FrameTimeMs(const FrameGroup& group, int slot) const {
  return static_cast<float>(
      av_rescale_q(group.Get(slot)->pts, streams_[slot].time_base, kMilliseconds));
}

// At 25 frames per second the period is 40 ms. Against a reference at 100, a frame at 50 is
// dropped, one at 60 kept and one at 150 held back. False means that a slot was emptied; the group
// is aligned again once it is refilled.
bool FrameSyncFilter::AlignCurrentGroup() {
  const float reference_time = FrameTimeMs(*current_group_, kReferenceSlot);
  // Infinite without a frame rate, so that no frame is behind or ahead.
  const auto period = static_cast<float>(1000.0 / streams_[kReferenceSlot].frame_rate);
  bool aligned = true;
  for (int slot = kReferenceSlot + 1; slot < stream_count_; ++slot) {
    // Its slot may now hold the predecessor, which a second pass could drop as late.
    if (streams_[slot].ahead) continue;
    const float time = FrameTimeMs(*current_group_, slot);
    if (reference_time > time + period) {
      current_group_->TakeOut(slot);
      aligned = false;
    } else if (time - period > reference_time) {
      HoldBack(slot, reference_time);
    }
  }
  return aligned;
}

// Keeps an early frame for the next group; this one gets it or its predecessor, whichever is
// nearer.
void FrameSyncFilter::HoldBack(int slot, float reference_time) {
  streams_[slot].ahead = true;
  const tvq::FramePtr previous = last_group_->Get(slot);
  if (!previous) return;
  next_group_->Set(slot, current_group_->Get(slot));
  const float lead = FrameTimeMs(*current_group_, slot) - reference_time;
  // With the reference at 100 and the early frame at 150, a predecessor at 70 is nearer and goes
  // in; one at 20 is not, and the early frame serves both groups.
  if (lead > reference_time - FrameTimeMs(*last_group_, slot)) current_group_->Set(slot, previous);
}

// The groups move on before the call, so the slots are freed even if it fails. HoldBack reads
// last_group_ later, so the next stage, which gets it by reference, must leave the pointer set.
bool FrameSyncFilter::PassCurrentGroup() {
  for (StreamInfo& stream : streams_) stream.ahead = false;
  last_group_ = std::exchange(current_group_, std::move(next_group_));
  next_group_ = std::make_shared<FrameGroup>(stream_count_);
  return next_filter_->Filter(*reference_, last_group_);
}

}  // namespace service
