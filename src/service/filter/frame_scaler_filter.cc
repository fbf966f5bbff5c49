/*
 * Scales frame groups on background threads and hands them on in the order they arrived. Filter
 * gives each group a lane, round robin, and queues its future; once as many groups are queued as
 * there are lanes, it waits for the oldest and passes it on. With one lane, each call therefore
 * waits for its own group. Notify and Close empty the queue first, so nothing overtakes a group.
 */
#include "service/filter/frame_scaler_filter.h"

#include <algorithm>
#include <utility>

#include "service/filter/frame_scaler_npp.h"

namespace service {

FrameScalerFilter::FrameScalerFilter(const TransCodeParams& params, int thread_count,
                                     int lane_count)
    : params_(params), thread_count_(thread_count), lanes_(std::max(lane_count, 1)) {}

bool FrameScalerFilter::Filter(StreamContext& ctx, FrameGroupPtr& group) {
  if (!group || !group->IsComplete() || (target_ && group->size() != target_->slot_count)) {
    return ctx.Fail(AVERROR(EINVAL));
  }
  // The lane's last group has come out, so its scalers are free.
  Engines& engines = lanes_[next_lane_];
  // A lane gets its scalers with its first group. For a proxy 3840 wide, two frames come out 1920
  // wide each, a single one 3840.
  if (engines.empty()) {
    // Until a group has been set up, each takes the format of its own first frame.
    const Target target =
        target_.value_or(Target{.width = group->size() == 2 ? params_.width / 2 : params_.width,
                                .format = group->Get(0)->format,
                                .slot_count = group->size()});
    if (!CreateEngines(engines, *group, target)) return ctx.Fail(AVERROR(EINVAL));
    target_ = target;
  }
  // Reached only once the lane has its scalers, so after a failed setup the next group tries the
  // same lane again.
  next_lane_ = (next_lane_ + 1) % lanes_.size();
  scaling_.push_back(std::async(std::launch::async, [&engines, group]() mutable {
    Scaled scaled = Scale(engines, *group);
    // The full-size pictures go back to the decoders now, not once the group is passed on.
    group.reset();
    return scaled;
  }));
  // The lane that the next group gets is free again once its last group has come out.
  return scaling_.size() < lanes_.size() || PassOldest(ctx);
}

bool FrameScalerFilter::Notify(StreamContext& ctx, const MediaEvent& event) {
  return PassAll(ctx) && next_filter_->Notify(ctx, event);
}

// The next stage is closed even if a group failed, but the failure still shows in the result.
bool FrameScalerFilter::Close(StreamContext& ctx) {
  const bool passed = PassAll(ctx);
  return next_filter_->Close(ctx) && passed;
}

void FrameScalerFilter::Abort(StreamContext& ctx) { next_filter_->Abort(ctx); }

// Slot 0 runs on the calling thread and each other slot on one of its own; all are joined before
// the return, as the lambda refers to locals. The lowest code wins: 0 and -22 give -22.
FrameScalerFilter::Scaled FrameScalerFilter::Scale(Engines& engines, const FrameGroup& group) {
  auto scaled_group = std::make_shared<FrameGroup>(group.size());
  const auto scale = [&](int slot) {
    tvq::FramePtr scaled;
    const int ret = engines.at(slot)->Scale(group.Get(slot), scaled);
    scaled_group->Set(slot, std::move(scaled));
    return ret;
  };
  std::vector<std::future<int>> others;
  for (int slot = 1; slot < group.size(); ++slot) {
    others.push_back(std::async(std::launch::async, scale, slot));
  }
  int ret = scale(0);
  for (auto& other : others) ret = std::min(ret, other.get());
  return {ret, std::move(scaled_group)};
}

bool FrameScalerFilter::PassOldest(StreamContext& ctx) {
  Scaled scaled = scaling_.front().get();
  scaling_.pop_front();
  if (scaled.ret < 0) return ctx.Fail(scaled.ret);
  return next_filter_->Filter(ctx, scaled.group);
}

// Goes on after a failure, so that the queue ends up empty whatever the result.
bool FrameScalerFilter::PassAll(StreamContext& ctx) {
  bool passed = true;
  while (!scaling_.empty()) passed = PassOldest(ctx) && passed;
  return passed;
}

bool FrameScalerFilter::CreateEngines(Engines& engines, const FrameGroup& group,
                                      Target target) const {
  // Built aside and moved in only when complete, because Filter takes an empty lane as one still
  // to be set up.
  Engines created;
  for (int slot = 0; slot < group.size(); ++slot) {
    created.push_back(NewEngine(target.width, target.format));
    if (!created.back()->Init(group.Get(slot))) return false;
  }
  engines = std::move(created);
  return true;
}

std::unique_ptr<FrameScaler> FrameScalerFilter::NewEngine(int width, int format) const {
  if (params_.useCuda) {
    return std::make_unique<FrameScalerNPP>(width, params_.height, format, SWS_BICUBIC);
  }
  return std::make_unique<FrameScaler>(width, params_.height, format, SWS_BICUBIC, thread_count_);
}

}  // namespace service
