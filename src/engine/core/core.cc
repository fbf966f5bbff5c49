#include "engine/core/core.h"

#include <new>

#include "engine/core/log.h"

namespace qelengine {
namespace {

RunLoop* NewRunLoop() { return new (Memory::Alloc(sizeof(RunLoop))) RunLoop(); }

void DeleteRunLoop(RunLoop* loop) {
  loop->~RunLoop();
  Memory::Free(loop);
}

// Before the set-up there is no handler: the message has no target, and sending it drops it with
// the info line of a message whose handler is gone.
std::shared_ptr<Message> NewMessage(const std::shared_ptr<CoreHandler>& handler, int32_t what) {
  return handler ? handler->ObtainMessage(what) : std::make_shared<Message>(what);
}

}  // namespace

Core::~Core() {
  if (preRunLoop) DeleteRunLoop(preRunLoop);
  if (postRunLoop) DeleteRunLoop(postRunLoop);
}

void Core::Setup() {
  preRunLoop = NewRunLoop();
  postRunLoop = NewRunLoop();
  looper = std::make_shared<Looper>();
  handler = std::make_shared<CoreHandler>(looper);
}

void Core::Discard() {
  QEL_ASSERT(IsValid());
  QEL_ASSERT(preRunLoop);
  QEL_ASSERT(postRunLoop);
  DeleteRunLoop(preRunLoop);
  DeleteRunLoop(postRunLoop);
  preRunLoop = nullptr;
  postRunLoop = nullptr;
  looper.reset();
}

bool Core::IsValid() const { return preRunLoop != nullptr && postRunLoop != nullptr; }

RunLoop* Core::PreRunLoop() {
  QEL_ASSERT(preRunLoop);
  return preRunLoop;
}

RunLoop* Core::PostRunLoop() {
  QEL_ASSERT(postRunLoop);
  return postRunLoop;
}

void Core::RunLooper() {
  if (looper) looper->loop();
}

void Core::QuitLooper() {
  if (looper) looper->quit();
}

void Core::PostClosure(Closure closure, int delayMs) {
  NewMessage(handler, CoreHandler::kOnce)
      ->Put("closure", std::move(closure))
      ->SendToTarget(delayMs);
}

std::shared_ptr<Message> Core::PostRepeatedClosure(Closure closure, double intervalMs) {
  auto msg = NewMessage(handler, CoreHandler::kRepeat);
  msg->Put("closure", std::move(closure));
  msg->Put("interval", intervalMs);
  msg->SendToTarget(0);
  return msg;
}

void Core::PostClosureAfterEvent(const std::string& name, Closure closure) {
  auto msg = NewMessage(handler, CoreHandler::kOnce);
  msg->Put("closure", std::move(closure));
  {
    std::lock_guard lock(namedMutex);
    if (readyNames.count(name) == 0) {
      waitingByName[name].push_back(std::move(msg));
      return;
    }
  }
  msg->SendToTarget(0);
}

void Core::FireEvent(const std::string& name) {
  PostClosure([this, name] {
    std::lock_guard lock(namedMutex);
    if (readyNames.count(name) != 0) return;
    const auto waiting = waitingByName.find(name);
    if (waiting != waitingByName.end()) {
      for (const auto& msg : waiting->second) msg->SendToTarget(0);
      waitingByName.erase(waiting);
    }
    readyNames.insert(name);
  });
}

}  // namespace qelengine
