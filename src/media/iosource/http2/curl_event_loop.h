#pragma once

#include <curl/curl.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "media/eventloop/libevent_util.h"
#include "media/iosource/net/ranged_transfer.h"

namespace tvq {

// A thread that drives one multiplexing libcurl multi handle from a libevent loop. Only that
// thread touches libcurl: other threads hand it tasks.
class CurlEventLoop {
 public:
  using Task = std::function<void()>;
  // Told, on the loop's thread, of each transfer that has ended.
  using DoneHandler = std::function<void(CURL* handle, CURLcode result)>;

  explicit CurlEventLoop(DoneHandler on_done);
  // Runs the tasks posted so far. No transfer may be left after them.
  ~CurlEventLoop();

  // Tasks run one at a time, in the order of their posting. A task may post others.
  void PostTask(Task task);
  // Not from the loop's own thread.
  void RunAndWait(Task task);

  // For tasks.
  CURLM* multi() const { return multi_.get(); }

 private:
  static int OnCurlSocket(CURL* handle, curl_socket_t socket, int what, void* self, void* unused);
  static int OnCurlTimer(CURLM* multi, long timeout_ms, void* self);
  static void OnSocketEvent(int socket, short events, void* self);
  static void OnTimerEvent(int unused, short events, void* self);
  static void OnTaskNotification(int unused, short events, void* self);

  void RunLoop();
  void Drive(curl_socket_t socket, int readiness);
  void CheckMultiInfo();

  const DoneHandler on_done_;
  std::mutex tasks_mutex_;
  std::deque<Task> tasks_;

  // In this order: libcurl's clean-up still calls back for its sockets and its timer.
  const LibeventBasePtr base_;
  const LibeventEventPtr timer_event_;
  const LibeventEventPtr notify_event_;
  std::map<curl_socket_t, LibeventEventPtr> socket_events_;
  CurlMultiPtr multi_ = NewCurlMulti();

  std::thread loop_thread_;
};

}  // namespace tvq
