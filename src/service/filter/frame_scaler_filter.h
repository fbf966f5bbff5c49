#pragma once

#include <memory>
#include <vector>

#include "service/filter/fisheye_origin.h"
#include "service/filter/frame_scaler.h"
#include "service/filter/media_filter.h"
#include "service/transcode_params.h"

namespace service {

// Scales every frame of a group to the proxy's size, or to half its width when there are two. All
// come out in the pixel format of the very first frame. A frame that cannot be scaled fails the
// stage. One thread at a time.
class FrameScalerFilter : public MediaFilter<FrameGroupPtr, FrameGroupPtr> {
 public:
  // `params` must outlive the filter. The frames of a group are scaled at the same time, each by
  // `thread_count` threads.
  explicit FrameScalerFilter(const TransCodeParams& params, int thread_count = 1)
      : params_(params), thread_count_(thread_count) {}

  bool Filter(StreamContext& ctx, FrameGroupPtr& group) override;

 private:
  bool CreateEngines(const FrameGroup& group);
  std::unique_ptr<FrameScaler> NewEngine(int width, int format) const;

  const TransCodeParams& params_;
  const int thread_count_;
  // One for each slot, as the sources may differ in size and format. Empty until all are ready.
  std::vector<std::unique_ptr<FrameScaler>> engines_;
};

}  // namespace service
