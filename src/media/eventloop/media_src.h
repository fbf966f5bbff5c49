#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "media/eventloop/any.h"

namespace tvq {

// A source of media that works on a thread of its own, driven by a MediaPipe.
//
// Prepare runs on the thread of the pipe's owner; Start, Cancel, Close and Stop on the pipe's
// thread. The source answers through its state callback, from its own thread.
class MediaSrc {
 public:
  enum MediaSrcState : int {
    kEnded = 0,      // With the estimated end time in milliseconds as int64_t, -1 if unknown.
    kCancelled = 1,  // The answer to Cancel. An end or a failure may still follow.
    kFailed = 2,     // error_code() has the reason.
  };
  using StateCallback = std::function<void(MediaSrcState, const any&)>;

  virtual ~MediaSrc() = default;

  // The fraction of the input consumed so far, not clamped. Safe from any thread.
  virtual double GetProgress() = 0;

  // Returns false if the source cannot run.
  virtual bool Prepare() = 0;

  virtual void Start() = 0;

  // Asks for an early end and returns at once. A closed source need not answer.
  virtual void Cancel() = 0;

  // Closes the outputs and blocks until that is done, having reported any failure. Further calls
  // return at once.
  virtual void Close() = 0;

  // Ends the source's thread, closed or not, and blocks until it has ended.
  virtual void Stop() = 0;

  // Both are set by the pipe when the source is added.
  void set_state_callback(StateCallback callback) { state_callback_ = std::move(callback); }
  void set_index(int index) { index_ = index; }

  int index() const { return index_; }

  // The code of the last failure; -1 before any.
  int error_code() const { return error_code_; }

 protected:
  void ReportState(MediaSrcState state, const any& value = nullptr) const {
    if (state_callback_) state_callback_(state, value);
  }

  void set_error_code(int code) { error_code_ = code; }

 private:
  StateCallback state_callback_;
  int index_ = -1;
  std::atomic<int> error_code_ = -1;
};

}  // namespace tvq
