#include "media/toolbox/pipe/media_pipe.h"

#include <algorithm>
#include <future>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

#include "base/log.h"
#include "media/eventloop/event_dispatcher.h"

namespace tvq {
namespace {

enum PipeEvent : int {
  kEventStart = 0,
  kEventCancel = 1,
  kEventSourceEnded = 2,
  kEventSourceClosed = 3,
  kEventSourceFailed = 4,
  kEventRelease = 5,
};

constexpr char kIndexKey[] = "index";
constexpr char kPromiseKey[] = "pr";

// Sets the bit of the source that `report` names; returns whether all sources have now reported.
bool CompletesSet(const Event& report, DynamicBitset& reported) {
  int index = 0;
  if (!report.GetDataCopy(kIndexKey, &index) || index < 0 ||
      static_cast<size_t>(index) >= reported.size()) {
    return false;
  }
  reported.Set(index, true);
  return reported.All();
}

}  // namespace

MediaPipe::~MediaPipe() {
  CHECK(state_ == kMediaPipeReleased || state_ == kMediaPipeUnknown)
      << "You must call Release before ~MediaPipe if you have called Start.";
  LOG(V) << "~MediaPipe";
}

void MediaPipe::SetEndCallback(std::function<void()> callback) {
  end_callback_ = std::move(callback);
}

void MediaPipe::SetStopCallback(std::function<void()> callback) {
  stop_callback_ = std::move(callback);
}

void MediaPipe::SetErrorCallback(std::function<void(int)> callback) {
  error_callback_ = std::move(callback);
}

void MediaPipe::AddMediaSrc(std::shared_ptr<MediaSrc> src) {
  if (!src) {
    LOG(E) << "an empty source is refused";
    return;
  }
  // The pipe's thread reads the list once the pipe has started.
  if (prepared_ || started_) {
    LOG(E) << "a source added after Prepare or Start is refused";
    return;
  }
  const int index = static_cast<int>(srcs_.size());
  src->set_index(index);
  src->set_state_callback(
      [weak_pipe = weak_from_this(), index](MediaSrc::MediaSrcState state, const any&) {
        if (const auto pipe = weak_pipe.lock()) pipe->OnSourceState(index, state);
      });
  srcs_.push_back(std::move(src));
}

bool MediaPipe::Prepare() {
  // The bit sets belong to the pipe's thread once it has started.
  if (started_) {
    LOG(E) << "the pipe was prepared after Start";
    return false;
  }
  if (srcs_.empty()) {
    LOG(V) << "there should at least one src.";
    return false;
  }
  closed_bits_ = DynamicBitset(srcs_.size());
  ended_bits_ = DynamicBitset(srcs_.size());
  prepared_ = true;
  ready_ = std::ranges::all_of(srcs_, &MediaSrc::Prepare);
  return ready_;
}

void MediaPipe::Start() {
  // A second loop would start the sources again, and one after Release would leave the pipe
  // started for good.
  if (started_ || state_ == kMediaPipeReleased) {
    LOG(E) << "the pipe was started or released already";
    return;
  }
  started_ = true;
  dispatcher_ = std::make_shared<EventDispatcher>("pipe");
  dispatcher_->Run();
  NewEvent(kEventStart)->Post();
}

void MediaPipe::Cancel() { NewEvent(kEventCancel)->Post(); }

void MediaPipe::Release() {
  if (dispatcher_) {
    std::promise<void> stopped;
    const std::future<void> done = stopped.get_future();
    NewEvent(kEventRelease)->SetData(kPromiseKey, &stopped)->Post();
    done.wait();
    dispatcher_->Release();
    dispatcher_.reset();
    LOG(V) << "MediaPipe Released.";
  }
  state_ = kMediaPipeReleased;
}

// The slowest source is asked twice, so that the answer is its latest.
double MediaPipe::GetProgress() const {
  MediaSrc* slowest = nullptr;
  double least = 0.0;
  for (const auto& src : srcs_) {
    const double progress = src->GetProgress();
    if (slowest == nullptr || progress < least) {
      slowest = src.get();
      least = progress;
    }
  }
  return slowest != nullptr ? slowest->GetProgress() : 0.0;
}

void MediaPipe::HandleEvent(const std::shared_ptr<Event>& event) {
  switch (event->what()) {
    case kEventStart:
      return PerformStart();
    case kEventCancel:
      return PerformCancel();
    case kEventSourceEnded:
      return PerformOnEnd(*event);
    case kEventSourceClosed:
      return PerformOnClosed(*event);
    case kEventSourceFailed:
      if (state_ != kMediaPipeFailed) Cancel();
      return;
    case kEventRelease:
      return PerformRelease(*event);
    default:
      return;
  }
}

std::shared_ptr<Event> MediaPipe::NewEvent(int what) {
  return Event::Create(what, shared_from_this(), dispatcher_);
}

void MediaPipe::OnSourceState(int index, MediaSrc::MediaSrcState state) {
  const auto post = [&](PipeEvent what) { NewEvent(what)->SetData(kIndexKey, index)->Post(); };
  switch (state) {
    case MediaSrc::kEnded:
      return post(kEventSourceEnded);
    case MediaSrc::kCancelled:
      return post(kEventSourceClosed);
    case MediaSrc::kFailed: {
      // Recorded here and not by the event, so that the pipe knows of a failed close as soon as
      // the source's Close returns.
      const std::lock_guard lock(error_mutex_);
      if (!first_error_) first_error_ = srcs_[index]->error_code();
      return post(kEventSourceFailed);
    }
  }
}

std::optional<int> MediaPipe::FirstError() const {
  const std::lock_guard lock(error_mutex_);
  return first_error_;
}

void MediaPipe::PerformStart() {
  if (!ready_) {
    LOG(E) << "the pipe was started without a successful Prepare";
    state_ = kMediaPipeFailed;
    if (error_callback_) error_callback_(AVERROR(EINVAL));
    return;
  }
  for (const auto& src : srcs_) src->Start();
  state_ = kMediaPipeStarted;
}

void MediaPipe::PerformCancel() {
  cancelled_ = true;
  for (const auto& src : srcs_) src->Cancel();
}

void MediaPipe::PerformOnEnd(const Event& event) {
  if (state_ == kMediaPipeEnded || HasStoppedOrFailed()) return;
  if (!CompletesSet(event, ended_bits_)) return;
  CloseSources();

  const bool failed = FirstError().has_value();
  if (failed) LOG(V) << "close src check error, won't perform end callback.";
  // Closed sources answer no cancel, so the outcome cannot wait for one. And cancelled sources read
  // on with their data dropped: that they reached the end does not make the output whole.
  if (failed || cancelled_) return ReportStopOrError();

  state_ = kMediaPipeEnded;
  if (end_callback_) end_callback_();
}

void MediaPipe::PerformOnClosed(const Event& event) {
  if (HasStoppedOrFailed() || !CompletesSet(event, closed_bits_)) return;
  CloseSources();
  ReportStopOrError();
}

void MediaPipe::PerformRelease(const Event& event) {
  for (const auto& src : srcs_) src->Stop();
  std::promise<void>* stopped = nullptr;
  if (event.GetDataCopy(kPromiseKey, &stopped)) stopped->set_value();
  dispatcher_->Stop();
}

void MediaPipe::CloseSources() {
  for (const auto& src : srcs_) src->Close();
}

bool MediaPipe::HasStoppedOrFailed() const {
  return state_ == kMediaPipeStopped || state_ == kMediaPipeFailed;
}

void MediaPipe::ReportStopOrError() {
  if (const auto error = FirstError()) {
    state_ = kMediaPipeFailed;
    if (error_callback_) error_callback_(*error);
  } else {
    state_ = kMediaPipeStopped;
    if (stop_callback_) stop_callback_();
  }
}

}  // namespace tvq
