#pragma once

#include <memory>

#include "service/filter/fisheye_origin.h"
#include "service/filter/frame_merger.h"
#include "service/filter/media_filter.h"
#include "service/transcode_params.h"

namespace service {

// Turns a group into the one picture that is encoded: a single lens as it is, two side by side.
// Init fails for any other number of sources, and until Init has succeeded so does Filter with
// more than one.
class FrameMergeFilter : public MediaFilter<FrameGroupPtr, tvq::FramePtr> {
 public:
  // `params` must outlive the filter.
  explicit FrameMergeFilter(const TransCodeParams& params) : params_(params) {}

  bool Init(StreamContext& ctx) override;
  bool Filter(StreamContext& ctx, FrameGroupPtr& group) override;

 private:
  const TransCodeParams& params_;
  std::unique_ptr<FrameMerger> merger_;  // Null for a single lens.
};

}  // namespace service
