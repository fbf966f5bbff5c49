/*
 * Joins libcurl's multi interface to a libevent loop on a thread of its own. libcurl says through
 * OnCurlSocket and OnCurlTimer what it waits for, these set up events, and the events lead back
 * into libcurl through Drive, which then reports ended transfers. Other threads get in only
 * through the task queue, whose notification event wakes the loop. The thread starts last in the
 * constructor and is joined in the destructor.
 */
#include "media/iosource/http2/curl_event_loop.h"

#include <event2/event.h>

#include <cstdio>
#include <future>
#include <utility>

#include "base/log.h"

namespace tvq {
namespace {

constexpr int kNoSocket = -1;

LibeventBasePtr NewEventBase() {
  // libevent needs its locking set up before a base is made; otherwise other threads could not
  // wake the loop.
  InitLibeventThreadSupport();
  const UniqueHandle<event_config, event_config_free> config(event_config_new());
  // libcurl's time-outs can be as short as a millisecond.
  event_config_set_flag(config.get(), EVENT_BASE_FLAG_PRECISE_TIMER);
  LibeventBasePtr base(event_base_new_with_config(config.get()));
  CHECK(base != nullptr);
  return base;
}

CurlEventLoop& LoopOf(void* self) { return *static_cast<CurlEventLoop*>(self); }

}  // namespace

CurlEventLoop::CurlEventLoop(DoneHandler on_done)
    : on_done_(std::move(on_done)),
      base_(NewEventBase()),
      timer_event_(event_new(base_.get(), kNoSocket, 0, OnTimerEvent, this)),
      notify_event_(
          event_new(base_.get(), kNoSocket, EV_READ | EV_PERSIST, OnTaskNotification, this)) {
  curl_multi_setopt(multi(), CURLMOPT_SOCKETFUNCTION, OnCurlSocket);
  curl_multi_setopt(multi(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi(), CURLMOPT_TIMERFUNCTION, OnCurlTimer);
  curl_multi_setopt(multi(), CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi(), CURLMOPT_PIPELINING, long{CURLPIPE_MULTIPLEX});
  // The event has no descriptor and no time-out, so it fires only when PostTask activates it.
  event_add(notify_event_.get(), nullptr);
  loop_thread_ = std::thread(&CurlEventLoop::RunLoop, this);
}

CurlEventLoop::~CurlEventLoop() {
  // From inside: a break that came before the loop began would be forgotten.
  PostTask([this] { event_base_loopbreak(base_.get()); });
  loop_thread_.join();
}

void CurlEventLoop::RunLoop() {
  // Without this flag the loop could return as soon as no event was pending.
  event_base_loop(base_.get(), EVLOOP_NO_EXIT_ON_EMPTY);
  std::fputs("event dispatch exit...\n", stderr);
  // Freed on this thread, while the base and the events that libcurl's callbacks use still exist.
  multi_.reset();
}

void CurlEventLoop::PostTask(Task task) {
  const std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
  // Activations that come before the callback runs count as one, which is why OnTaskNotification
  // empties the whole queue.
  event_active(notify_event_.get(), EV_READ, 0);
}

// A std::function must be copyable and a packaged_task is not, hence the shared pointer. An
// exception from the task is rethrown here. On the loop's own thread this would wait forever for a
// task that could not start.
void CurlEventLoop::RunAndWait(Task task) {
  const auto job = std::make_shared<std::packaged_task<void()>>(std::move(task));
  std::future<void> finished = job->get_future();
  PostTask([job] { (*job)(); });
  finished.get();
}

void CurlEventLoop::OnTaskNotification(int /*unused*/, short /*events*/, void* self) {
  CurlEventLoop& loop = LoopOf(self);
  std::unique_lock lock(loop.tasks_mutex_);
  while (!loop.tasks_.empty()) {
    const Task task = std::move(loop.tasks_.front());
    loop.tasks_.pop_front();
    // The task runs without the lock, so it can post others; those run in this same loop.
    lock.unlock();
    task();
    lock.lock();
  }
}

int CurlEventLoop::OnCurlSocket(CURL* /*handle*/, curl_socket_t socket, int what, void* self,
                                void* /*unused*/) {
  CHECK(what >= CURL_POLL_IN && what <= CURL_POLL_REMOVE);
  CurlEventLoop& loop = LoopOf(self);
  // The set of watched events changes by replacing the event, so the old one goes first, also when
  // the socket is to be forgotten.
  loop.socket_events_.erase(socket);
  if (what == CURL_POLL_REMOVE) return 0;

  const short events =
      EV_PERSIST | (what & CURL_POLL_IN ? EV_READ : 0) | (what & CURL_POLL_OUT ? EV_WRITE : 0);
  LibeventEventPtr& event = loop.socket_events_[socket];
  event.reset(event_new(loop.base_.get(), socket, events, OnSocketEvent, self));
  event_add(event.get(), nullptr);
  return 0;
}

// A negative time-out only cancels the timer. 1500 ms becomes 1 s and 500000 µs. Zero also goes
// through the timer, since libcurl must not be driven again from inside its own callback.
int CurlEventLoop::OnCurlTimer(CURLM* /*multi*/, long timeout_ms, void* self) {
  event* timer = LoopOf(self).timer_event_.get();
  event_del(timer);
  if (timeout_ms >= 0) {
    const timeval timeout = {timeout_ms / 1000, timeout_ms % 1000 * 1000};
    event_add(timer, &timeout);
  }
  return 0;
}

void CurlEventLoop::OnSocketEvent(int socket, short events, void* self) {
  LoopOf(self).Drive(socket, (events & EV_READ ? CURL_CSELECT_IN : 0) |
                                 (events & EV_WRITE ? CURL_CSELECT_OUT : 0));
}

void CurlEventLoop::OnTimerEvent(int /*unused*/, short /*events*/, void* self) {
  LoopOf(self).Drive(CURL_SOCKET_TIMEOUT, 0);
}

void CurlEventLoop::Drive(curl_socket_t socket, int readiness) {
  int running = 0;
  curl_multi_socket_action(multi(), socket, readiness, &running);
  CheckMultiInfo();
}

void CurlEventLoop::CheckMultiInfo() {
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi(), &left)) {
    // Both values are read out before the handler runs, as the message does not outlive the
    // removal of its handle.
    if (message->msg == CURLMSG_DONE) on_done_(message->easy_handle, message->data.result);
  }
}

}  // namespace tvq
