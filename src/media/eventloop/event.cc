/*
 * Builds events and hands them to their dispatcher to be queued or withdrawn. Posting stamps the
 * delay and deadline before it registers the event, since the dispatcher's thread reads both once
 * it takes the event from the queue. The dispatcher is locked for the length of one call, so an
 * event never keeps it alive.
 */
#include "media/eventloop/event.h"

#include "base/log.h"
#include "media/eventloop/event_dispatcher.h"

namespace tvq {

std::shared_ptr<Event> Event::Create(int what, const std::shared_ptr<EventHandler>& handler,
                                     const std::shared_ptr<EventDispatcher>& dispatcher) {
  return std::make_shared<Event>(PrivateTag{}, what, handler, dispatcher);
}

std::shared_ptr<Event> Event::CopyAs(const std::shared_ptr<Event>& source, int what) {
  if (!source) return nullptr;
  auto copy = source->Copy();
  copy->what_ = what;
  return copy;
}

Event::Event(PrivateTag, int what, std::weak_ptr<EventHandler> handler,
             std::weak_ptr<EventDispatcher> dispatcher)
    : what_(what), handler_(std::move(handler)), dispatcher_(std::move(dispatcher)) {}

void Event::PostWithDelay(int delay_ms) {
  delay_ms_ = delay_ms;
  // Time spent in the queue counts: an event posted with 100 ms and taken 30 ms later gets a timer
  // of about 70 ms.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  if (const auto dispatcher = LockDispatcher()) dispatcher->Register(shared_from_this());
}

void Event::Cancel() {
  if (const auto dispatcher = LockDispatcher()) dispatcher->UnRegister(shared_from_this());
}

std::shared_ptr<Event> Event::Copy() const {
  // The timer pointer stays behind, so cancelling the copy cannot disarm the source's timer.
  auto copy = std::make_shared<Event>(PrivateTag{}, what_, handler_, dispatcher_);
  copy->data_ = data_;
  return copy;
}

const any* Event::FindData(const std::string& key) const {
  const auto entry = data_.find(key);
  if (entry == data_.end()) {
    LOG(I) << "unable to find key: " << key;
    return nullptr;
  }
  return &entry->second;
}

std::shared_ptr<EventDispatcher> Event::LockDispatcher() const {
  auto dispatcher = dispatcher_.lock();
  if (!dispatcher) LOG(I) << "weak dispatcher is invalid now";
  return dispatcher;
}

}  // namespace tvq
