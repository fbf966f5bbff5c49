/*
 * Passes word of finished GPU work between threads through a fence and a boolean token, both
 * guarded by one mutex. SubmitDraw sets the fence and Signal the token, and each wakes the
 * waiters. The two waits look at the token first and otherwise leave the fence to WaitForGpu.
 */
#include "render/model/gpu_sync_event.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/log.h"
#include "engine/gfx/gl/gl.h"

namespace qelrender {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kLongestGpuWaitNs = 60'000'000'000ull;

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace

GPUSyncEvent::GPUSyncEvent(bool signalled) : signalled_(signalled) {}

void GPUSyncEvent::SubmitDraw() {
  std::lock_guard<std::mutex> hold(lock_);
  signalled_ = false;
  fence_.Insert();
  // Another context waits on this fence; without a flush it might never reach the GPU.
  glFlush();
  // Only the first submitter is recorded, and Reset keeps it; 0 means that nobody has submitted
  // yet.
  if (submitThread_ == 0) submitThread_ = CurrentThreadId();
  changed_.notify_all();
}

// The caller must hold lock_. Of a 100 ms time-out with 30 ms spent waiting for the submission, 70
// ms are left for the GPU. A deadline already past is clamped to 0, since a negative count cast to
// unsigned would become a huge wait.
bool GPUSyncEvent::WaitForGpu(Clock::time_point deadline, int timeoutMs) {
  uint64_t waitNs = 0;
  if (timeoutMs < 0) {
    waitNs = kLongestGpuWaitNs;
  } else if (timeoutMs > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    waitNs = static_cast<uint64_t>(std::max<int64_t>(0, left.count()));
  }
  switch (fence_.CpuWaitKeep(waitNs)) {
    case qelengine::SyncWaitState::ConditionSatisfied:
    case qelengine::SyncWaitState::AlreadySignaled:
      signalled_ = false;
      return true;
    case qelengine::SyncWaitState::TimeoutExpired:
      LOG(V) << "wait sync time out";
      return false;
    case qelengine::SyncWaitState::WaitFailed:
    default:
      // A failed wait leaves nothing worth waiting on again.
      fence_.Clear();
      LOG(E) << "wait sync failed";
      return false;
  }
}

bool GPUSyncEvent::Wait(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> hold(lock_);
  const auto ready = [this] { return fence_.IsValid() || signalled_; };
  if (!fence_.IsValid()) {
    if (timeoutMs < 0) {
      changed_.wait(hold, ready);
    } else if (timeoutMs > 0) {
      changed_.wait_until(hold, deadline, ready);
    }
  }
  // The token wins over a fence and is used up by one waiter. A fence pending at that moment stays
  // pending for a later wait.
  if (signalled_) {
    signalled_ = false;
    return true;
  }
  if (fence_.IsValid()) return WaitForGpu(deadline, timeoutMs);
  LOG(V) << "wait finish false";
  return false;
}

// Having nothing submitted counts as success here, whereas Wait would block for a submission or
// answer false.
bool GPUSyncEvent::WaitSubmitedDraw(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::lock_guard<std::mutex> hold(lock_);
  if (!fence_.IsValid() || signalled_) {
    signalled_ = false;
    return true;
  }
  return WaitForGpu(deadline, timeoutMs);
}

void GPUSyncEvent::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  fence_.Clear();
  signalled_ = false;
}

void GPUSyncEvent::Signal() {
  std::lock_guard<std::mutex> hold(lock_);
  signalled_ = true;
  changed_.notify_all();
}

bool GPUSyncEvent::IsSubmitThread() const {
  std::lock_guard<std::mutex> hold(lock_);
  return submitThread_ != 0 && submitThread_ == CurrentThreadId();
}

}  // namespace qelrender
