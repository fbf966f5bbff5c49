#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "service/filter/fisheye_origin.h"
#include "service/filter/media_filter.h"
#include "service/transcode_params.h"

namespace service {

// Joins the frames of all source files into groups that belong to one moment.
//
// Every source's thread calls it. Each leaves its frame in its slot and waits until the slot is
// free again; the one that completes a group runs the rest of the chain, one thread at a time.
//
// The first stream to call Init is the reference, and its record is the one passed on. A frame more
// than one reference period behind it is dropped; one that far ahead waits for a later group. The
// first stream to end ends them all. An empty frame fails Filter.
class FrameSyncFilter : public MediaFilter<tvq::FramePtr, FrameGroupPtr> {
 public:
  explicit FrameSyncFilter(const TransCodeParams& params);

  bool Init(StreamContext& ctx) override;
  bool Notify(StreamContext& ctx, const MediaEvent& event) override;
  bool Filter(StreamContext& ctx, tvq::FramePtr& frame) override;
  bool Close(StreamContext& ctx) override;
  void Abort(StreamContext& ctx) override;

 private:
  // A stream's slot is its position in the order of the Init calls.
  struct StreamInfo {
    int index;
    AVRational time_base;
    float frame_rate;
    bool ahead = false;  // Already dealt with in the current group.
  };

  // These need `mutex_` held.
  void WaitForReference(std::unique_lock<std::mutex>& lock);
  bool FailLikeReference(StreamContext& ctx) const;
  int SlotOf(const StreamContext& ctx) const;
  float FrameTimeMs(const FrameGroup& group, int slot) const;
  bool AlignCurrentGroup();
  void HoldBack(int slot, float reference_time);
  bool PassCurrentGroup();

  const int stream_count_;
  std::atomic<bool> aborted_ = false;
  std::atomic<StreamContext*> reference_ = nullptr;

  std::mutex mutex_;  // Also held during the calls into the next stage.
  std::condition_variable changed_;
  std::vector<StreamInfo> streams_;
  FrameGroupPtr next_group_;
  FrameGroupPtr current_group_;
  FrameGroupPtr last_group_;
  bool closed_ = false;
};

}  // namespace service
