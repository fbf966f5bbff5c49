#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "media/eventloop/any.h"

namespace tvq {

class Event;
class EventDispatcher;
struct TimerRecord;

// Receives events, one at a time, on the thread of the dispatcher that they were posted to.
class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void HandleEvent(const std::shared_ptr<Event>& event) = 0;
};

// One message to a handler: a code, whose meaning belongs to the handler, and named values.
//
// An event refers to its handler and its dispatcher weakly, and is dropped with a log line when
// either is gone or the dispatcher is not running. Fill in the data before posting, and do not post
// an event again while it is pending. Posting and cancelling are safe from any thread.
class Event : public std::enable_shared_from_this<Event> {
  struct PrivateTag {};

 public:
  static std::shared_ptr<Event> Create(int what, const std::shared_ptr<EventHandler>& handler,
                                       const std::shared_ptr<EventDispatcher>& dispatcher);

  // A copy of `source` with another code; empty without a source.
  static std::shared_ptr<Event> CopyAs(const std::shared_ptr<Event>& source, int what);

  Event(PrivateTag, int what, std::weak_ptr<EventHandler> handler,
        std::weak_ptr<EventDispatcher> dispatcher);

  int what() const { return what_; }

  // Stores `value` under `key`, replacing what was there. Returns this event, for chaining.
  template <typename T>
  std::shared_ptr<Event> SetData(const std::string& key, T value) {
    data_.insert_or_assign(key, any(std::move(value)));
    return shared_from_this();
  }

  // Returns false, leaving `value` alone, when there is no such key. Throws std::bad_cast when the
  // key holds another type.
  template <typename T>
  bool GetDataCopy(const std::string& key, T* value) const {
    const any* held = FindData(key);
    if (held == nullptr) return false;
    *value = any_cast<T>(*held);
    return true;
  }

  void Post() { PostWithDelay(0); }

  // The delay counts from this call. With a delay of 0 or less, events arrive in posting order.
  void PostWithDelay(int delay_ms);

  // Withdraws the event if it has not been dispatched yet.
  void Cancel();

  // A new, unposted event with the same code, handler, dispatcher and data.
  std::shared_ptr<Event> Copy() const;

 private:
  friend class EventDispatcher;

  const any* FindData(const std::string& key) const;
  std::shared_ptr<EventDispatcher> LockDispatcher() const;

  TimerRecord* timer_ = nullptr;  // Set while armed; guarded by the dispatcher's mutex.
  int what_;
  int delay_ms_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::weak_ptr<EventHandler> handler_;
  std::weak_ptr<EventDispatcher> dispatcher_;
  std::unordered_map<std::string, any> data_;
};

}  // namespace tvq
