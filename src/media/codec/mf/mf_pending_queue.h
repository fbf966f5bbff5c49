// The queue in front of a system codec's input: what the transform refuses waits there, in order.
#pragma once

#include <cstddef>
#include <list>

#include "base/log.h"

extern "C" {
#include <libavutil/error.h>
}

namespace tvq {

// Queues `item` and offers the oldest queued one through `send`, which answers 0, AVERROR(EAGAIN)
// while the transform takes nothing, or an error. A full queue offers its oldest first and refuses
// the newcomer (AVERROR(EAGAIN)) while the transform takes nothing. 0 once `item` is taken or
// queued; else `send`'s error, with the item that failed dropped from the queue. With room for
// none, `item` is offered alone and nothing is queued.
template <typename Item, typename Send>
int QueueAndSend(std::list<Item>& pending, size_t most, const Item& item, Send send) {
  if (most == 0) return send(item);
  if (pending.size() >= most) {
    const int ret = send(pending.front());
    if (ret == AVERROR(EAGAIN)) return ret;
    pending.pop_front();
    if (ret != 0) return ret;
  }
  pending.push_back(item);
  const int ret = send(pending.front());
  if (ret == AVERROR(EAGAIN)) return 0;
  pending.pop_front();
  return ret;
}

// Offers every queued item in turn, collecting what the transform gives back after each through
// `receive` (0 with an output, AVERROR(EAGAIN) when it has none yet, or an error) into `outputs`.
// 0 once the queue is empty; else the first error, logged with `send_failed` or `receive_failed`.
template <typename Item, typename Output, typename Send, typename Receive>
int DrainPending(std::list<Item>& pending, std::list<Output>& outputs, Send send, Receive receive,
                 const char* send_failed, const char* receive_failed) {
  while (!pending.empty()) {
    if (const int ret = send(pending.front()); ret != 0) {
      LOG(V) << send_failed;
      return ret;
    }
    pending.pop_front();
    for (;;) {
      Output output;
      const int ret = receive(output);
      if (ret == AVERROR(EAGAIN)) break;
      if (ret < 0) {
        LOG(V) << receive_failed;
        return ret;
      }
      outputs.push_back(output);
    }
  }
  return 0;
}

}  // namespace tvq
