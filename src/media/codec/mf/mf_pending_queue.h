// The queue in front of a system codec's input: what the transform refuses waits there, in order.
#pragma once

#include <cstddef>
#include <list>

extern "C" {
#include <libavutil/error.h>
}

namespace tvq {

// Queues `item` and offers the oldest queued one through `send`, which answers 0, AVERROR(EAGAIN)
// while the transform takes nothing, or an error. A full queue offers its oldest first and refuses
// the newcomer (AVERROR(EAGAIN)) while the transform takes nothing. 0 once `item` is taken or
// queued; else `send`'s error, with the item that failed dropped from the queue.
template <typename Item, typename Send>
int QueueAndSend(std::list<Item>& pending, size_t most, const Item& item, Send send) {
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

}  // namespace tvq
