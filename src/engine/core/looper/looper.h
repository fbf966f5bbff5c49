// Delivers messages to handlers on one thread, at once or after a delay, on a libev loop.
//
// Any thread may post; handlers run on the thread that calls `loop`, one at a time: immediate
// messages in the order they were sent, delayed ones in timer order. A message whose handler or
// looper is gone is dropped with an info line. Handlers, messages and loopers are owned through
// shared pointers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/core/looper/any.h"

namespace qelengine {

using Closure = std::function<void()>;
using TimePoint = std::chrono::steady_clock::time_point;

class Handler;
class LooperImpl;

class Message : public std::enable_shared_from_this<Message> {
 public:
  explicit Message(int32_t what) : what(what) {}

  // Stores a copy under `name`, replacing an earlier value.
  template <typename T>
  std::shared_ptr<Message> Put(const std::string& name, T value) {
    data[name] = Any(std::move(value));
    return shared_from_this();
  }
  // False when `name` is absent; reading it as another type than it holds is fatal.
  template <typename T>
  bool Find(const std::string& name, T* out) const {
    const auto found = data.find(name);
    if (found == data.end()) return false;
    *out = AnyCast<T>(found->second);
    return true;
  }

  // Posts this message to its handler's looper after `delayMs` (at least 0).
  void SendToTarget(int delayMs);

  int32_t What() const { return what; }
  std::shared_ptr<Handler> Target() const { return target.lock(); }

 private:
  friend class Handler;

  std::unordered_map<std::string, Any> data;
  std::weak_ptr<Handler> target;
  int32_t what;
};

class Looper {
 public:
  // Throws ev::bad_loop when libev cannot make its loop.
  Looper();

  // Runs on the calling thread until `quit`.
  void loop();
  // From the loop thread only, normally inside a handler. Nothing is delivered afterwards.
  void quit();
  void sendMessageWithDelayMs(const std::shared_ptr<Message>& msg, int ms);

  bool IsRunning() const;

 private:
  std::shared_ptr<LooperImpl> impl;
};

class Handler : public std::enable_shared_from_this<Handler> {
 public:
  explicit Handler(const std::shared_ptr<Looper>& looper) : looper(looper) {}
  virtual ~Handler() = default;

  virtual void HandleMessage(const std::shared_ptr<Message>& msg) = 0;

  // A new message for this handler, which must be owned by a shared pointer.
  std::shared_ptr<Message> ObtainMessage(int32_t what);

  std::shared_ptr<Looper> GetLooper() const { return looper.lock(); }

 private:
  std::weak_ptr<Looper> looper;
};

// Runs the closure of each message it receives: once for `what` kOnce, repeatedly at the message's
// "interval" (milliseconds) for `what` kRepeat.
class CoreHandler : public Handler {
 public:
  static constexpr int32_t kOnce = 0;
  static constexpr int32_t kRepeat = 1;

  using Handler::Handler;
  void HandleMessage(const std::shared_ptr<Message>& msg) override;
};

}  // namespace qelengine
