/*
 * Carries messages from any posting thread to the thread that runs the libev loop. Senders append
 * to mMessages under mMutex and signal mAsync; performMessages then drains the queue on the loop
 * thread, dispatches immediate messages and turns each delayed one into a timer that performTimer
 * dispatches when due. mTimers needs no lock, as only the loop thread and the destructor touch it.
 * mQuit is never cleared, so a looper that has quit delivers nothing more. CoreHandler builds
 * repetition on top by posting its own message again.
 */
#include "engine/core/looper/looper.h"

#include <ev++.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "engine/core/log.h"

namespace qelengine {

struct MsgInfo {
  bool delayed = false;
  TimePoint when;
  std::shared_ptr<Message> msg;
};

class LooperImpl {
 public:
  LooperImpl();
  LooperImpl(const LooperImpl&) = delete;
  LooperImpl& operator=(const LooperImpl&) = delete;
  ~LooperImpl();

  void loop();
  void quit();
  void sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms);
  bool running() const { return mRunning.load(); }

 private:
  void performMessages();
  void performTimer(ev::timer& timer, int events);
  void dispatchMessage(const std::shared_ptr<Message>& msg);

  std::list<std::shared_ptr<MsgInfo>> mMessages;
  // Pending timers, keyed by the address libev hands to the callback. The map owns each timer
  // until performTimer has run it.
  std::unordered_map<ev::timer*, std::pair<std::shared_ptr<ev::timer>, std::shared_ptr<Message>>>
      mTimers;
  std::thread::id mThreadID;
  std::mutex mMutex;
  ev::dynamic_loop mLoop;
  ev::async mAsync;
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mQuit{false};
};

namespace {

constexpr unsigned kSelectBackend = EVBACKEND_SELECT;

void fatal_ev_syserr(const char* message) noexcept { Log::Info("fatal_ev_syserr: %s\n", message); }

}  // namespace

LooperImpl::LooperImpl() : mLoop(kSelectBackend), mAsync(mLoop) {
  static std::once_flag syserrSet;
  // libev keeps one error callback for the whole process, so the first looper installs it for all.
  std::call_once(syserrSet, [] { ev::set_syserr_cb(fatal_ev_syserr); });
  mAsync.set<LooperImpl, &LooperImpl::performMessages>(this);
  // The started watcher also keeps run from returning while no timer is pending.
  mAsync.start();
}

LooperImpl::~LooperImpl() {
  QEL_ASSERT(!mRunning);
  mAsync.stop();
  // Timers stop against a loop that still exists.
  mTimers.clear();
}

void LooperImpl::sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
  QEL_ASSERT(ms >= 0);
  auto info = std::make_shared<MsgInfo>();
  info->delayed = ms > 0;
  // The due time is fixed here, so time spent in the queue counts towards the delay.
  info->when = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  info->msg = msg;
  {
    std::lock_guard lock(mMutex);
    mMessages.push_back(std::move(info));
  }
  // Signalled only once the message is queued. libev may fold several sends into one callback,
  // which is why performMessages drains the whole queue.
  mAsync.send();
}

void LooperImpl::performMessages() {
  if (mQuit) return;
  for (;;) {
    std::shared_ptr<MsgInfo> info;
    {
      // Held only while one message is taken: a handler may post from its own call, which locks
      // mMutex again.
      std::lock_guard lock(mMutex);
      if (mMessages.empty()) break;
      info = std::move(mMessages.front());
      mMessages.pop_front();
    }
    if (info->delayed) {
      auto timer = std::make_shared<ev::timer>(mLoop);
      timer->set<LooperImpl, &LooperImpl::performTimer>(this);
      mTimers.emplace(timer.get(), std::make_pair(timer, info->msg));
      // The loop counts a timer from the time it last looked at the clock, which may be some
      // way behind: bring it up to date, so that the message does not run before it is due.
      ev_now_update(mLoop);
      // A 50 ms message that waited 20 ms in the queue has 30 ms left, passed to libev as 0.03 s.
      // An overdue one gives a negative value and fires as soon as the loop can. The repeat of 0
      // makes the timer one-shot.
      const auto remaining = info->when - std::chrono::steady_clock::now();
      timer->start(std::chrono::duration<double>(remaining).count(), 0.0);
    } else {
      dispatchMessage(info->msg);
    }
    if (mQuit) break;
  }
}

void LooperImpl::performTimer(ev::timer& timer, int) {
  if (mQuit) return;
  const auto itr = mTimers.find(&timer);
  QEL_ASSERT(itr != mTimers.end());
  // The entry keeps the timer alive while its message runs.
  const auto entry = itr->second;
  dispatchMessage(entry.second);
  mTimers.erase(&timer);
}

void LooperImpl::dispatchMessage(const std::shared_ptr<Message>& msg) {
  if (const auto handler = msg->Target()) {
    handler->HandleMessage(msg);
  } else {
    Log::Info("dispatching message %u, found handler doesn't exit now\n",
              static_cast<uint32_t>(msg->What()));
  }
}

void LooperImpl::loop() {
  mThreadID = std::this_thread::get_id();
  mRunning = true;
  mLoop.run(0);
  for (auto& entry : mTimers) entry.second.first->stop();
  mAsync.stop();
  mRunning = false;
}

void LooperImpl::quit() {
  namespace this_thread = std::this_thread;
  // loop sets mThreadID, so calling quit before loop has started fails here too.
  QEL_ASSERT(mThreadID == this_thread::get_id());
  mQuit = true;
  mLoop.break_loop(ev::ALL);
}

Looper::Looper() : impl(std::make_shared<LooperImpl>()) {}

void Looper::loop() { impl->loop(); }

void Looper::quit() { impl->quit(); }

void Looper::sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms) {
  impl->sendMessageWithDelayMs(msg, ms);
}

bool Looper::IsRunning() const { return impl->running(); }

void Message::SendToTarget(int delayMs) {
  const auto handler = target.lock();
  if (!handler) {
    Log::Info("post message %u, handler not exits now\n", static_cast<uint32_t>(what));
    return;
  }
  const auto looper = handler->GetLooper();
  if (!looper) {
    Log::Info("post message %u, looper not exits now\n", static_cast<uint32_t>(what));
    return;
  }
  looper->sendMessageWithDelayMs(shared_from_this(), delayMs);
}

std::shared_ptr<Message> Handler::ObtainMessage(int32_t what) {
  auto msg = std::make_shared<Message>(what);
  msg->target = weak_from_this();
  // A handler without an owner has no weak reference to give.
  if (msg->target.expired()) throw std::bad_weak_ptr();
  return msg;
}

// Repeats by posting the same message again, with its closure and interval still inside;
// "executeTime" carries the planned time from one run to the next.
void CoreHandler::HandleMessage(const std::shared_ptr<Message>& msg) {
  Closure closure;
  QEL_ASSERT(msg->Find<Closure>("closure", &closure));
  // An empty closure has nothing to run, now or again.
  if (!closure) return;
  if (msg->What() == kOnce) {
    closure();
  } else if (msg->What() == kRepeat) {
    double intervalMs = 0;
    QEL_ASSERT(msg->Find<double>("interval", &intervalMs));
    bool swappyFrame = false;
    msg->Find<bool>("swappy_frame", &swappyFrame);
    const TimePoint start = std::chrono::steady_clock::now();
    TimePoint executeTime;
    const bool planned = msg->Find<TimePoint>("executeTime", &executeTime);
    closure();
    const TimePoint now = std::chrono::steady_clock::now();
    if (swappyFrame) {
      // A delay of 0 puts the message at the back of the queue, behind those already waiting.
      msg->Put("executeTime", now);
      msg->SendToTarget(0);
    } else {
      // A delay is a count of milliseconds in an int: a longer interval (an infinite one too)
      // waits as long as a delay can, and one that is not a number runs back to back, as a
      // negative one does.
      constexpr double kLongestMs = std::numeric_limits<int32_t>::max();
      const double boundedMs =
          std::isnan(intervalMs) ? 0.0 : std::clamp(intervalMs, -kLongestMs, kLongestMs);
      const std::chrono::nanoseconds interval(static_cast<int64_t>(boundedMs * 1e6));
      const auto delayUntil = [&now](TimePoint when) {
        return static_cast<int32_t>(std::clamp<int64_t>((when - now).count() / 1000000,
                                                        std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
      };
      // Counts from the planned time rather than the actual start, so small delays do not add up.
      // With a 16 ms interval, planned at 100, started at 101 and ended at 105, the next run is
      // planned for 116 and the delay is 11.
      TimePoint next = (planned ? executeTime : start) + interval;
      auto delay = delayUntil(next);
      if (delay < 0) {
        // Missed runs are not made up in a burst. With 16 ms, planned at 100, started at 120 and
        // ended at 125, the slot at 116 is 9 ms past, so the next is max(136, 125) = 136. Had the
        // closure ended at 150, the next run would follow at once.
        next = std::max(start + interval, now);
        delay = delayUntil(next);
      }
      msg->Put("executeTime", next);
      msg->SendToTarget(delay);
    }
  }
}

}  // namespace qelengine
