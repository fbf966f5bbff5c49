#pragma once

#include <atomic>

#include "base/dispatch_queue.h"
#include "service/filter/media_filter.h"

namespace service {

// Runs the rest of the chain on a thread of its own, so that the stages on either side work at the
// same time and a slow picture on one side does not leave the other idle.
//
// The next stage gets the same calls in the same order, one at a time. Its failure comes back from
// a later Filter or Notify, at the end of the input at the latest.
template <typename T>
class QueueFilter : public MediaFilter<T, T> {
 public:
  // Filter blocks while `capacity` elements are waiting or being worked on.
  explicit QueueFilter(int capacity) : queue_(capacity, "stage") {}

  bool Filter(StreamContext& ctx, T& element) override {
    queue_.Dispatch([this, &ctx, element]() mutable {
      if (!failed_ && !aborted_) failed_ = !this->next_filter_->Filter(ctx, element);
    });
    return !failed_;
  }

  bool Notify(StreamContext& ctx, const MediaEvent& event) override {
    queue_.WaitUntilIdle();
    return !failed_ && this->next_filter_->Notify(ctx, event);
  }

  bool Close(StreamContext& ctx) override {
    queue_.WaitUntilIdle();
    return this->next_filter_->Close(ctx);
  }

  // What is waiting is dropped.
  void Abort(StreamContext& ctx) override {
    aborted_ = true;
    this->next_filter_->Abort(ctx);
  }

 private:
  std::atomic<bool> failed_ = false;
  std::atomic<bool> aborted_ = false;
  chisel::DispatchQueue queue_;
};

}  // namespace service
