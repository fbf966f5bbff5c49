#pragma once

#include <memory>

struct event;
struct event_base;

namespace tvq {

// Turns libevent's locking on, once per process. Call it before creating an event base that more
// than one thread touches. Thread-safe.
void InitLibeventThreadSupport();

struct LibeventDeleter {
  void operator()(event* handle) const;
  void operator()(event_base* handle) const;
};

// An event must be destroyed before the base that it was made on.
using LibeventEventPtr = std::unique_ptr<event, LibeventDeleter>;
using LibeventBasePtr = std::unique_ptr<event_base, LibeventDeleter>;

}  // namespace tvq
