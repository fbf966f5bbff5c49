/*
 * Runs a libevent loop on its own thread and feeds it through a queue guarded by the mutex.
 * Register appends to the queue and activates the notify event; on the loop thread that callback
 * drains the queue, dispatching immediate events and turning delayed ones into timers. A timer's
 * callback takes its event out of the record, frees the record and then dispatches. Handlers run
 * with the mutex released, so they can post, cancel or stop from inside a callback.
 */
#include "media/eventloop/event_dispatcher.h"

#include <event2/event.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/log.h"

namespace tvq {

// One delayed event that waits for its deadline.
struct TimerRecord {
  EventDispatcher* dispatcher;
  std::shared_ptr<Event> event;  // Empty once the event has been cancelled.
  LibeventEventPtr timer;
};

namespace {

constexpr int kNoDescriptor = -1;

LibeventBasePtr NewPreciseEventBase() {
  const std::unique_ptr<event_config, decltype(&event_config_free)> config(event_config_new(),
                                                                           &event_config_free);
  // Without this flag libevent may time its timers by a coarser, cheaper clock.
  event_config_set_flag(config.get(), EVENT_BASE_FLAG_PRECISE_TIMER);
  return LibeventBasePtr(event_base_new_with_config(config.get()));
}

timeval TimeUntil(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::microseconds;
  const auto left = duration_cast<microseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline that has passed while the event was queued gives 0, so the timer fires at once.
  // Otherwise 1,500,000 microseconds become 1 s and 500,000 us.
  const int64_t micros = std::max<int64_t>(left.count(), 0);
  return {.tv_sec = micros / std::micro::den, .tv_usec = micros % std::micro::den};
}

}  // namespace

EventDispatcher::EventDispatcher(std::string name) : name_(std::move(name)) {
  // Must come before Run creates the base, because a base made earlier would have no locks.
  InitLibeventThreadSupport();
}

EventDispatcher::~EventDispatcher() {
  if (!thread_.joinable()) return;
  Stop();
  Release();
}

void EventDispatcher::Run() {
  // A second loop would free the base under the first, and its thread would end the process.
  if (thread_.joinable()) {
    LOG(E) << "[" << name_ << "] already run, not released yet";
    return;
  }
  event_base_ = NewPreciseEventBase();
  CHECK(event_base_ != nullptr) << "event base new failure";
  notify_event_.reset(
      event_new(event_base_.get(), kNoDescriptor, EV_READ | EV_PERSIST, &OnNotifyEvent, this));
  // With no descriptor and no timeout this event never fires by itself; Register activates it by
  // hand.
  event_add(notify_event_.get(), nullptr);
  quit_event_.reset(event_new(event_base_.get(), kNoDescriptor, 0, &OnQuitEvent, this));

  // Held until running_ is set, so that a concurrent Stop or Register sees the dispatcher either
  // not running or fully started.
  const std::lock_guard lock(mutex_);
  thread_ = std::thread([this] {
    loop_thread_id_ = std::this_thread::get_id();
    // The flag keeps the loop waiting when it has nothing to serve, instead of returning and
    // ending the thread.
    event_base_loop(event_base_.get(), EVLOOP_NO_EXIT_ON_EMPTY);
    LOG(V) << "[" << name_ << "] thread exit ...";
  });
  running_ = true;
}

void EventDispatcher::Stop() {
  const std::lock_guard lock(mutex_);
  // The exchange lets the first call alone break the loop, so Release can call Stop again without
  // harm.
  if (!std::exchange(running_, false)) return;
  if (std::this_thread::get_id() == loop_thread_id_) {
    const int result = event_base_loopbreak(event_base_.get());
    LOG(V) << "[" << name_ << "] event break event:" << result;
  } else {
    // libevent forgets a break that comes before its loop has begun, so the loop breaks itself.
    event_active(quit_event_.get(), EV_TIMEOUT, 0);
  }
}

void EventDispatcher::Release() {
  // Else the join would wait for ever on a loop that nobody stops.
  Stop();
  // Joined without the mutex, which the loop thread may still need to finish its current callback.
  if (thread_.joinable()) thread_.join();
  {
    const std::lock_guard lock(mutex_);
    pending_.clear();
    for (const auto& [key, record] : timer_events_) {
      // Callers may still hold these events, so the pointer is cleared before its record is freed.
      if (record->event) record->event->timer_ = nullptr;
    }
    timer_events_.clear();
  }
  // The timers are gone with their records by now; these two follow, and the base goes last.
  quit_event_.reset();
  notify_event_.reset();
  event_base_.reset();
  LOG(V) << "[" << name_ << "] dispatcher release";
}

void EventDispatcher::Register(const std::shared_ptr<Event>& event) {
  if (!event) {
    LOG(E) << "try to register no event:" << name_;
    return;
  }
  const std::lock_guard lock(mutex_);
  if (!running_) {
    LOG(E) << "try to regsiter when not runnig:" << name_
           << " what:" << static_cast<unsigned>(event->what());
    return;
  }
  pending_.push_back(event);
  event_active(notify_event_.get(), EV_READ, 0);
}

void EventDispatcher::UnRegister(const std::shared_ptr<Event>& event) {
  if (!event) return;
  const std::lock_guard lock(mutex_);
  // A delayed event also sits in this queue until the loop thread arms its timer, so the queue is
  // searched before the timers.
  if (pending_.remove(event) > 0) return;
  if (event->delay_ms_ > 0) {
    DisarmTimer(*event);
  } else {
    LOG(V) << "cancel no delay event failed. type:" << static_cast<unsigned>(event->what())
           << "not found in queue";
  }
}

int EventDispatcher::PendingEventCount() const {
  const std::lock_guard lock(mutex_);
  return static_cast<int>(pending_.size());
}

void EventDispatcher::KeepLatestEvent(int what) {
  const auto has_code = [what](const auto& event) { return event->what() == what; };
  const std::lock_guard lock(mutex_);
  // Searching from the back finds the newest. With codes 5, 7, 5, 8 queued, keeping 5 leaves the
  // second 5, then 7, 8.
  const auto newest = std::find_if(pending_.rbegin(), pending_.rend(), has_code);
  if (newest == pending_.rend()) return;
  auto kept = *newest;
  pending_.remove_if(has_code);
  pending_.push_front(std::move(kept));
}

void EventDispatcher::OnNotifyEvent(int, short, void* dispatcher) {
  // Several activations before this callback runs can collapse into one call, so it has to empty
  // the queue rather than take a single event.
  while (const auto event = static_cast<EventDispatcher*>(dispatcher)->TakeImmediateEvent()) {
    DispatchEvent(event);
  }
}

void EventDispatcher::OnTimerEvent(int, short, void* record) {
  auto* const fired = static_cast<TimerRecord*>(record);
  EventDispatcher* const dispatcher = fired->dispatcher;
  std::shared_ptr<Event> event;
  {
    const std::lock_guard lock(dispatcher->mutex_);
    const auto itr = dispatcher->timer_events_.find(fired);
    CHECK(itr != dispatcher->timer_events_.end());
    // Moved out first, because erasing the record frees it together with its timer, and fired
    // dangles from then on.
    event = std::move(fired->event);
    if (event) event->timer_ = nullptr;
    dispatcher->timer_events_.erase(itr);
  }
  // Empty when DisarmTimer fired the timer early; then only the record had to be freed.
  if (event) DispatchEvent(event);
}

void EventDispatcher::OnQuitEvent(int, short, void* dispatcher) {
  const auto* const self = static_cast<EventDispatcher*>(dispatcher);
  const int result = event_base_loopbreak(self->event_base_.get());
  LOG(V) << "[" << self->name_ << "]event_base_loopbreak: " << result;
}

void EventDispatcher::DispatchEvent(const std::shared_ptr<Event>& event) {
  // The locked pointer keeps the handler alive until its call returns.
  if (const auto handler = event->handler_.lock()) {
    handler->HandleEvent(event);
  } else {
    LOG(V) << "invalid handler session ";
  }
}

std::shared_ptr<Event> EventDispatcher::TakeImmediateEvent() {
  const std::lock_guard lock(mutex_);
  // Checked again for each event, because breaking the libevent loop does not interrupt the
  // draining loop in OnNotifyEvent. Events left after Stop stay queued until Release discards
  // them.
  while (running_ && !pending_.empty()) {
    auto event = std::move(pending_.front());
    pending_.pop_front();
    if (event->delay_ms_ <= 0) return event;
    ArmTimer(std::move(event));
  }
  return nullptr;
}

void EventDispatcher::ArmTimer(std::shared_ptr<Event> event) {
  const timeval timeout = TimeUntil(event->deadline_);
  auto record = std::make_unique<TimerRecord>(this, std::move(event), nullptr);
  TimerRecord* const key = record.get();
  record->timer.reset(event_new(event_base_.get(), kNoDescriptor, 0, &OnTimerEvent, key));
  record->event->timer_ = key;
  // The record can be stored after this, since the callback runs on this same thread and only
  // after the current one returns.
  event_add(record->timer.get(), &timeout);
  timer_events_.emplace(key, std::move(record));
}

void EventDispatcher::DisarmTimer(Event& event) {
  if (event.timer_ == nullptr) {
    LOG(V) << "cancel timer event failed. extra data not set";
    return;
  }
  if (!timer_events_.contains(event.timer_)) {
    LOG(V) << "cancel timer event failed. extra data set but timer not found. please check logic";
    return;
  }
  // Freeing the timer here would wait for its callback, which may be waiting for our mutex. So the
  // timer fires now, empty, and its callback frees it.
  TimerRecord* const record = std::exchange(event.timer_, nullptr);
  record->event.reset();
  event_active(record->timer.get(), EV_TIMEOUT, 0);
}

}  // namespace tvq
