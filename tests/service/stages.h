// Stand-ins for the neighbours of the stage under test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/ffmpeg/frame_util.h"
#include "media/ffmpeg/stream_util.h"
#include "service/codec/codec_util.h"
#include "service/filter/media_filter.h"

namespace service {

// Keeps what it is given, and a word for each call: "init", "data", "event0", "close", "abort".
template <typename T>
class Recorder : public MediaSink<T> {
 public:
  static constexpr int kFailure = 42;

  bool Init(StreamContext& ctx) override { return Note(ctx, "init"); }
  bool Notify(StreamContext& ctx, const MediaEvent& event) override {
    return Note(ctx, "event" + std::to_string(event.code));
  }
  bool Filter(StreamContext& ctx, T& element) override {
    {
      // The inner block ends this lock before Note takes the same mutex, which is not recursive.
      // The element is kept even when the call is then made to fail.
      const std::lock_guard lock(mutex_);
      elements_.push_back(element);
    }
    return Note(ctx, "data");
  }
  bool Close(StreamContext& ctx) override { return Note(ctx, "close"); }
  void Abort(StreamContext& ctx) override { Note(ctx, "abort"); }

  // Returns a copy made under the lock, so a test can poll it while a stage's thread is still
  // adding elements.
  std::vector<T> elements() const {
    const std::lock_guard lock(mutex_);
    return elements_;
  }

  // A run of the same call is written once.
  std::string calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  // Tests set this without the lock, so it must be set before another thread calls in.
  std::string failing_call;  // This one fails with kFailure.

 private:
  bool Note(StreamContext& ctx, const std::string& call) {
    const std::lock_guard lock(mutex_);
    if (!calls_.ends_with(call)) calls_ += calls_.empty() ? call : " " + call;
    return call != failing_call || ctx.Fail(kFailure);
  }

  mutable std::mutex mutex_;
  std::vector<T> elements_;
  std::string calls_;
};

// Hangs a new recorder below the filter and returns it, so that a test can read what the filter
// passed on.
template <typename In, typename Out>
std::shared_ptr<Recorder<Out>> Record(MediaFilter<In, Out>& filter) {
  return filter.SetNext(std::make_shared<Recorder<Out>>());
}

// A record as a source hands it out.
struct TestStream : StreamContext {
  // owner keeps the AVStream alive for the raw pointer in stream. The output gets its own copy of
  // the codec parameters, so a stage that changes them leaves the source's description as it was.
  explicit TestStream(tvq::StreamPtr described, int source_index = 0) : owner(described) {
    index = source_index;
    stream = owner.get();
    output_stream.codecpar = NewAVCodecParameters();
    avcodec_parameters_copy(output_stream.codecpar.get(), stream->codecpar);
  }

  tvq::StreamPtr owner;
};

inline tvq::StreamPtr VideoStream(AVRational rate = {25, 1}, AVRational time_base = kMilliseconds,
                                  int format = AV_PIX_FMT_YUV420P, int side = 64) {
  return tvq::NewVideoAVStream(side, side, rate, time_base, AV_CODEC_ID_H264, format);
}

inline tvq::StreamPtr AudioStream() {
  return tvq::NewAACAVStream(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 2, 48000, nullptr, 0,
                             kMilliseconds);
}

// The frame has a time but no picture data, which is enough for stages that look only at times.
inline tvq::FramePtr FrameAt(int64_t pts) {
  tvq::FramePtr frame = tvq::NewAVFrame();
  frame->pts = pts;
  return frame;
}

template <typename Pointer>
std::vector<int64_t> TimesOf(const std::vector<Pointer>& elements) {
  std::vector<int64_t> times;
  for (const Pointer& element : elements) times.push_back(element->pts);
  return times;
}

}  // namespace service
