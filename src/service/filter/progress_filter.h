#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "service/filter/media_filter.h"

namespace service {

// Reports each frame's time as a percentage of the duration, from 0 to 99, and nothing when the
// duration is unknown; an empty frame fails. 100 is the job's to report: at the end of the stream
// the file still lacks its movie box and its trailer.
class ProgressFilter : public MediaFilter<tvq::FramePtr, tvq::FramePtr> {
 public:
  ProgressFilter(int64_t duration_ms, std::function<void(int)> callback)
      : duration_ms_(duration_ms), callback_(std::move(callback)) {}

  bool Filter(StreamContext& ctx, tvq::FramePtr& frame) override {
    if (!frame) return ctx.Fail(AVERROR(EINVAL));
    if (callback_ && duration_ms_ > 0) {
      const int64_t time_ms = std::clamp<int64_t>(ctx.ToMs(frame->pts), 0, duration_ms_);
      const int64_t percent = av_rescale_rnd(time_ms, 100, duration_ms_, AV_ROUND_ZERO);
      callback_(static_cast<int>(std::min(percent, kLastPercent)));
    }
    return next_filter_->Filter(ctx, frame);
  }

 private:
  static constexpr int64_t kLastPercent = 99;

  const int64_t duration_ms_;
  const std::function<void(int)> callback_;
};

}  // namespace service
