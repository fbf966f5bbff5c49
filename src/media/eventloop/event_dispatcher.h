#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "media/eventloop/event.h"
#include "media/eventloop/libevent_util.h"

namespace tvq {

// Delivers events to their handlers on a thread of its own.
//
// The owner calls Run (once), Stop and Release, in that order; a second Run before Release is
// refused, and Release stops a loop that is still running. Everything but Run and Release is safe
// from any thread, handlers included. Timers are served only while no immediate event is
// pending, so a handler that keeps posting to itself holds delayed events back.
class EventDispatcher {
 public:
  // `name` appears in log lines only.
  explicit EventDispatcher(std::string name = {});

  // Stops and releases a loop that the owner has left running.
  virtual ~EventDispatcher();

  EventDispatcher(const EventDispatcher&) = delete;
  EventDispatcher& operator=(const EventDispatcher&) = delete;

  void Run();

  // Ends the loop after the handler that is running now. Later posts are refused.
  void Stop();

  // Stops the loop, waits for its thread and discards what is still pending. Not for handlers.
  void Release();

  // Queue and withdraw an event; reached through Event::Post and Event::Cancel. No event is
  // refused with a log line.
  void Register(const std::shared_ptr<Event>& event);
  void UnRegister(const std::shared_ptr<Event>& event);

  // The events that are posted and neither dispatched nor waiting on a timer.
  int PendingEventCount() const;

  // Drops all pending events with this code except the newest, which moves to the front.
  void KeepLatestEvent(int what);

 private:
  static void OnNotifyEvent(int fd, short flags, void* dispatcher);
  static void OnTimerEvent(int fd, short flags, void* record);
  static void OnQuitEvent(int fd, short flags, void* dispatcher);
  static void DispatchEvent(const std::shared_ptr<Event>& event);

  // Arms the delayed events at the head of the queue and takes the first immediate one, if any.
  std::shared_ptr<Event> TakeImmediateEvent();

  // Both need `mutex_` held.
  void ArmTimer(std::shared_ptr<Event> event);
  void DisarmTimer(Event& event);

  const std::string name_;

  LibeventBasePtr event_base_;
  LibeventEventPtr notify_event_;
  LibeventEventPtr quit_event_;
  std::thread thread_;
  std::atomic<std::thread::id> loop_thread_id_;

  mutable std::mutex mutex_;  // Never held while a handler runs.
  bool running_ = false;
  std::list<std::shared_ptr<Event>> pending_;
  std::unordered_map<const TimerRecord*, std::unique_ptr<TimerRecord>> timer_events_;
};

}  // namespace tvq
