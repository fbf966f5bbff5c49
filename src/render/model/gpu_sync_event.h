// Tells one thread when GPU work that another thread submitted has run: a fence after the draws
// that used a frame's textures, plus a one-shot token that releases a waiter without any GPU work.
//
// Threads: any thread may call anything; every call takes the event's lock, and the GPU waits run
// under it. SubmitDraw must run on the thread whose GL context issued the draws; the waits and
// Reset need a current context that shares the fence.
//
// Time-outs are milliseconds: below 0 waits for a submission without limit and for the GPU at most
// 60 s, 0 never blocks, and a positive value is one deadline for both waits together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/gfx/gfx.h"

namespace qelrender {

class GPUSyncEvent {
 public:
  explicit GPUSyncEvent(bool signalled);
  ~GPUSyncEvent() = default;
  GPUSyncEvent(const GPUSyncEvent&) = delete;
  GPUSyncEvent& operator=(const GPUSyncEvent&) = delete;

  // Clears the token and fences the calling context's command stream, replacing a pending fence.
  // The stream is flushed so that waiters on other contexts see the fence.
  void SubmitDraw();
  // Waits for a submission or the token, then for the GPU. The token answers without a GPU wait.
  bool Wait(int timeoutMs);
  // Waits for the GPU only when a fence is pending and no token is set. A fence that has not yet
  // passed when time runs out stays pending, so a later wait still guards the textures.
  bool WaitSubmitedDraw(int timeoutMs);
  // Drops a pending fence without waiting, and the token.
  void Reset();
  void Signal();
  // Whether the caller is the thread that submitted first.
  bool IsSubmitThread() const;

 private:
  bool WaitForGpu(std::chrono::steady_clock::time_point deadline, int timeoutMs);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  qelengine::GpuFence fence_;
  bool signalled_;
  uint32_t submitThread_ = 0;
};

}  // namespace qelrender
