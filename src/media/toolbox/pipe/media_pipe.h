#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "media/eventloop/event.h"
#include "media/eventloop/media_src.h"
#include "media/toolbox/pipe/dynamic_bitset.h"

namespace tvq {

// Runs a set of media sources as one pipeline and tells its owner how the run came out.
//
// The owner makes it with std::make_shared, sets the callbacks, adds the sources and calls Prepare,
// Start, perhaps Cancel, and Release. Every started run that ends does so with one outcome,
// reported on the pipe's own thread after all sources have been closed:
//
//   end    every source reached its end and closed cleanly, and no cancel had reached them;
//   stop   the run was cancelled and no source failed;
//   error  a source failed, while reading or while closing; the code is that of the first failure.
//
// Sources that report kCancelled after they have been closed make a stop follow the end.
class MediaPipe : public EventHandler, public std::enable_shared_from_this<MediaPipe> {
 public:
  // A started pipe must have been released.
  ~MediaPipe() override;

  void SetEndCallback(std::function<void()> callback);
  void SetStopCallback(std::function<void()> callback);
  void SetErrorCallback(std::function<void(int code)> callback);

  // The source's index becomes its position in the pipe. An empty source, or one added after
  // Prepare or Start, is refused: it is logged and takes no part in the run.
  void AddMediaSrc(std::shared_ptr<MediaSrc> src);

  // Prepares the sources in order on the calling thread, up to the first that fails. After Start,
  // false and nothing is done.
  [[nodiscard]] bool Prepare();

  // A pipe whose Prepare was not called, or failed, starts no source, and its run fails with
  // AVERROR(EINVAL). A second Start, or one after Release, is refused: it is logged and changes
  // nothing.
  void Start();

  // Returns at once; the outcome arrives through a callback.
  void Cancel();

  // Stops every source and the pipe's thread, and waits for them. Not to be called from a callback.
  void Release();

  // The progress of the source that is furthest behind, as it answers when asked again; 0 without
  // sources.
  double GetProgress() const;

  void HandleEvent(const std::shared_ptr<Event>& event) override;

 private:
  enum State {
    kMediaPipeUnknown = 0,
    kMediaPipeStarted = 1,
    kMediaPipeReleased = 2,
    kMediaPipeEnded = 100,
    kMediaPipeStopped = 101,
    kMediaPipeFailed = 102,
  };

  std::shared_ptr<Event> NewEvent(int what);

  // Runs on the reporting source's thread.
  void OnSourceState(int index, MediaSrc::MediaSrcState state);
  std::optional<int> FirstError() const;

  void PerformStart();
  void PerformCancel();
  void PerformOnEnd(const Event& event);
  void PerformOnClosed(const Event& event);
  void PerformRelease(const Event& event);
  void CloseSources();
  bool HasStoppedOrFailed() const;
  void ReportStopOrError();

  std::shared_ptr<EventDispatcher> dispatcher_;
  std::vector<std::shared_ptr<MediaSrc>> srcs_;
  std::function<void()> end_callback_;
  std::function<void()> stop_callback_;
  std::function<void(int)> error_callback_;
  bool prepared_ = false;  // The bit sets have one bit per source.
  bool ready_ = false;     // Every source prepared.
  bool started_ = false;

  // These belong to the pipe's thread between Start and Release.
  std::atomic<State> state_ = kMediaPipeUnknown;
  bool cancelled_ = false;
  DynamicBitset closed_bits_;
  DynamicBitset ended_bits_;

  mutable std::mutex error_mutex_;
  std::optional<int> first_error_;
};

}  // namespace tvq
