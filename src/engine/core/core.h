// The core module: the per-frame run loops and the message looper through which any thread posts
// closures to the engine thread.
//
// Setup, Discard and the run loops belong to the thread that owns the engine context. The posting
// operations may be called from any thread. Lock order: the named-event mutex, then the looper's
// queue mutex, never the reverse.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/core/looper/looper.h"
#include "engine/core/run_loop.h"

namespace qelengine {

class Core {
 public:
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  // Does not check whether the core was set up before.
  void Setup();
  // Releases the run loops and the core's reference to the looper; keeps the handler.
  void Discard();
  bool IsValid() const;

  RunLoop* PreRunLoop();
  RunLoop* PostRunLoop();

  Looper* GetLooper() const { return looper.get(); }
  std::shared_ptr<CoreHandler> GetHandler() const { return handler; }
  // Runs the looper on the calling thread until QuitLooper. Both do nothing without a looper,
  // before the set-up or after the discard.
  void RunLooper();
  void QuitLooper();

  // Before the set-up and after the discard, a posted closure is dropped with an info line and
  // never runs. An empty closure is delivered and runs nothing; an empty repeated one is not
  // repeated. A negative delay is fatal.
  void PostClosure(Closure closure, int delayMs = 0);
  // Runs `closure` at once and then every `intervalMs`, until the handler or looper is gone or the
  // loop stops. The returned message travels round for every repeat. An interval longer than
  // the largest delay (2^31 - 1 ms, infinity too) waits that long; one that is not a number
  // repeats back to back, as a negative one does.
  std::shared_ptr<Message> PostRepeatedClosure(Closure closure, double intervalMs);
  // Runs `closure` once `name` has fired, or at once when it has.
  void PostClosureAfterEvent(const std::string& name, Closure closure);
  // An event stays fired for the life of the core.
  void FireEvent(const std::string& name);

 private:
  RunLoop* preRunLoop = nullptr;
  RunLoop* postRunLoop = nullptr;
  std::shared_ptr<Looper> looper;
  std::shared_ptr<CoreHandler> handler;
  std::map<std::string, std::vector<std::shared_ptr<Message>>> waitingByName;
  std::set<std::string> readyNames;
  std::mutex namedMutex;
};

}  // namespace qelengine
