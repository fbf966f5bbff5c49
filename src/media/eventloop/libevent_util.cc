/*
 * Switches on libevent's pthread locking exactly once, however many dispatchers are built, and
 * frees libevent handles through the overload that matches their type.
 */
#include "media/eventloop/libevent_util.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <cstdio>
#include <mutex>

namespace tvq {

void InitLibeventThreadSupport() {
  static std::once_flag once;
  std::call_once(
      once, [] { std::fprintf(stderr, "libevent use phreads: %d\n", evthread_use_pthreads()); });
}

void LibeventDeleter::operator()(event* handle) const { event_free(handle); }

void LibeventDeleter::operator()(event_base* handle) const { event_base_free(handle); }

}  // namespace tvq
