#pragma once

#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "service/filter/fisheye_origin.h"
#include "service/filter/frame_scaler.h"
#include "service/filter/media_filter.h"
#include "service/transcode_params.h"

namespace service {

// Scales every frame of a group to the proxy's size, or to half its width when there are two. All
// come out in the pixel format of the first frame of the first group whose scalers could be set up,
// and every later group must have as many frames. A frame that cannot be scaled fails the stage.
// One thread at a time.
//
// Several groups may be scaled at the same time, each in a lane of its own; they are passed on in
// the order in which they came, before any notice that came after them. With more than one lane, a
// group comes out during a later call, and so does a failure to scale it; a group for which no
// scaler can be set up fails at once.
class FrameScalerFilter : public MediaFilter<FrameGroupPtr, FrameGroupPtr> {
 public:
  // `params` must outlive the filter. The frames of a group are scaled at the same time, each by
  // `thread_count` threads, and up to `lane_count` groups at once.
  explicit FrameScalerFilter(const TransCodeParams& params, int thread_count = 1,
                             int lane_count = 1);

  bool Filter(StreamContext& ctx, FrameGroupPtr& group) override;
  bool Notify(StreamContext& ctx, const MediaEvent& event) override;
  bool Close(StreamContext& ctx) override;
  void Abort(StreamContext& ctx) override;

 private:
  // The scalers of one lane, one for each slot, as the sources may differ in size and format.
  // Empty until all are ready.
  using Engines = std::vector<std::unique_ptr<FrameScaler>>;
  struct Scaled {
    int ret = 0;
    FrameGroupPtr group;
  };
  // What every frame is scaled to.
  struct Target {
    int width = 0;
    int format = AV_PIX_FMT_NONE;
    int slot_count = 0;  // Of every group.
  };

  static Scaled Scale(Engines& engines, const FrameGroup& group);
  bool CreateEngines(Engines& engines, const FrameGroup& group, Target target) const;
  std::unique_ptr<FrameScaler> NewEngine(int width, int format) const;
  // Waits for the oldest group in a lane and passes it on.
  bool PassOldest(StreamContext& ctx);
  bool PassAll(StreamContext& ctx);

  const TransCodeParams& params_;
  const int thread_count_;
  // Fixed by the first group whose scalers could be set up, for every lane, however the decoders'
  // format changes later.
  std::optional<Target> target_;
  std::vector<Engines> lanes_;
  size_t next_lane_ = 0;
  // Oldest first. Destroyed before the lanes, waiting for their work.
  std::deque<std::future<Scaled>> scaling_;
};

}  // namespace service
