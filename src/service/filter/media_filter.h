// The stages of a transcoding job. Each does its work on the calling thread and pushes its output
// into the next stage; only a QueueFilter changes threads.
#pragma once

#include <memory>

#include "media/eventloop/any.h"
#include "service/filter/stream_context.h"

namespace service {

// A notice that travels down a chain in order with the data. Stages pass on what they do not know.
struct MediaEvent {
  enum Code : int {
    kEndOfInput = 0,
    kStartTime = 1,      // Before the first packet of a reading run: its time in ms, as int64_t.
    kSegmentChange = 2,  // With the new time shift in the stream's time base, as int64_t.
    kFlush = 4,          // Pending frames are discarded.
  };

  int code = kEndOfInput;
  tvq::any value = {};
};

// A stage that accepts elements of type T.
//
// A source calls Init once, then Notify and Filter from its own thread, then Close. False means
// that the stage has failed, and the record's `errorCode` tells why. Abort comes from the thread
// that cancels, perhaps during a Filter, and releases whoever is waiting inside the chain.
template <typename T>
class MediaSource {
 public:
  virtual ~MediaSource() = default;

  virtual bool Init(StreamContext& ctx) = 0;
  virtual bool Notify(StreamContext& ctx, const MediaEvent& event) = 0;
  virtual bool Filter(StreamContext& ctx, T& element) = 0;
  virtual bool Close(StreamContext& ctx) = 0;
  virtual void Abort(StreamContext& ctx) = 0;
};

// A stage with a next stage, to which it passes every call that it does not override.
template <typename In, typename Out>
class MediaFilter : public MediaSource<In> {
 public:
  // Several stages may share one next stage. Returns it, so that a chain reads as a chain.
  template <typename Stage>
  std::shared_ptr<Stage> SetNext(std::shared_ptr<Stage> next) {
    next_filter_ = next;
    return next;
  }

  bool Init(StreamContext& ctx) override { return next_filter_->Init(ctx); }
  bool Notify(StreamContext& ctx, const MediaEvent& event) override {
    return next_filter_->Notify(ctx, event);
  }
  bool Close(StreamContext& ctx) override { return next_filter_->Close(ctx); }
  void Abort(StreamContext& ctx) override { next_filter_->Abort(ctx); }

 protected:
  std::shared_ptr<MediaSource<Out>> next_filter_;
};

// The end of a chain.
template <typename T>
class MediaSink : public MediaSource<T> {
 public:
  bool Notify(StreamContext&, const MediaEvent&) override { return true; }
  void Abort(StreamContext&) override {}
};

}  // namespace service
