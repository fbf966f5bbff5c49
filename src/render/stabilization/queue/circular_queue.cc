/*
 * Keeps the newest orientation samples in a ring and answers lookups by time, blending the two
 * samples around the asked moment. Pushes go through Append, which moves tail_ and, once the ring
 * is full, head_ as well; lookups search between these two indexes. Samples have to arrive in
 * ascending time, because the search halves the ring by timestamp and nothing here sorts. A
 * successful lookup overwrites lastEntry_, the answer given when a later one fails, so even a read
 * changes state and needs the mutex.
 */
#include "render/stabilization/queue/circular_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "base/log.h"
#include "base/physical_memory.h"

namespace qelrender {
namespace {

// 2^63: every time of smaller magnitude truncates to a sample's millisecond count.
constexpr double kBeyondEveryMs = 9223372036854775808.0;

}  // namespace

CircularQueue::CircularQueue(int capacity, std::string name)
    : name_(std::move(name)), entries_(std::max(capacity, 2)) {}

void CircularQueue::Append(const GyroQueueEntry& entry) {
  // One slot stays free so that head_ == tail_ can only mean empty. With 4 slots and 3 samples the
  // ring is full, and the oldest is given up before the write.
  if (Count() + 1 == entries_.size()) head_ = Next(head_);
  entries_[tail_] = entry;
  tail_ = Next(tail_);
}

// The size is added first because the indexes are unsigned: with 4 slots, head_ 3 and tail_ 1, (1
// + 4 - 3) % 4 gives 2.
size_t CircularQueue::Count() const { return (tail_ + entries_.size() - head_) % entries_.size(); }

void CircularQueue::PushBack(const GyroQueueEntry& entry) {
  std::lock_guard lock(mutex_);
  Append(entry);
}

void CircularQueue::PushBackList(const std::vector<GyroQueueEntry>& entries) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries) Append(entry);
}

int CircularQueue::Size() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(Count());
}

GyroQueueEntry CircularQueue::GetGyroData(double timeMs) {
  std::lock_guard lock(mutex_);
  // A time that is no number, or beyond every whole millisecond a sample can have, lies outside.
  if (!(std::abs(timeMs) < kBeyondEveryMs)) {
    LOG(E) << name_ << " no gyro sample at frame timestamp " << timeMs;
    return lastEntry_;
  }
  const auto u = static_cast<int64_t>(timeMs);
  if (head_ == tail_) {
    LOG(E) << name_ << " dequeue is empty!!!";
    return lastEntry_;
  }
  const GyroQueueEntry& oldest = entries_[head_];
  const GyroQueueEntry& newest = entries_[Newest()];
  if (u < oldest.timestampMs) {
    LOG(E) << name_ << " Gyro timestamp ahead Frame timestamp! Frame timestamp is too late."
           << " frame timestamp:" << u << " earliest gyro timestamp:" << oldest.timestampMs;
    return lastEntry_;
  }
  if (newest.timestampMs < u) {
    LOG(E) << name_ << " frame ahead gyro! Gyro Timestamp is too late."
           << " frame timestamp:" << u << " latest gyro timestamp:" << newest.timestampMs;
    return lastEntry_;
  }
  if (u == newest.timestampMs) {
    lastEntry_ = newest;
    LOG(I) << name_ << " hit latest timestamp/ms:" << u;
    return lastEntry_;
  }
  if (u == oldest.timestampMs) {
    lastEntry_ = oldest;
    LOG(I) << name_ << " hit earliest timestamp/ms:" << u;
    return lastEntry_;
  }

  // Positions unwrapped past the end of the slots, so that the ring reads as one ascending run.
  const size_t n = entries_.size();
  const auto slot = [n](size_t position) { return position < n ? position : position - n; };
  size_t lo = head_;
  // With 4 slots, head_ 3 and tail_ 2, hi becomes 6, and positions 3, 4, 5 map to slots 3, 0, 1.
  size_t hi = tail_ < head_ ? tail_ + n : tail_;
  while (lo != hi) {
    // Rounding up makes lo = mid advance when hi is lo + 1. As u is below the newest time here, lo
    // stops before the newest sample and lo + 1 is still a held one.
    const size_t mid = (lo + hi + 1) / 2;
    if (u < entries_[slot(mid)].timestampMs) {
      hi = mid - 1;
    } else {
      lo = mid;
    }
  }
  const GyroQueueEntry& first = entries_[slot(lo)];
  const GyroQueueEntry& second = entries_[slot(lo + 1)];
  if (second.timestampMs == first.timestampMs) {
    lastEntry_ = first;
    return lastEntry_;
  }
  if (second.timestampMs < first.timestampMs) {
    LOG(E) << name_ << " second timestamp:" << second.timestampMs
           << " first tmiestamp:" << first.timestampMs;
    return lastEntry_;
  }
  // The weight uses timeMs with its fraction: 1012.5 between 1010 and 1020 gives 0.25, while the
  // stored timestamp is 1012.
  const auto r = static_cast<float>((timeMs - static_cast<double>(first.timestampMs)) /
                                    static_cast<double>(second.timestampMs - first.timestampMs));
  lastEntry_.timestampMs = u;
  lastEntry_.extraRotation = glm::slerp(first.extraRotation, second.extraRotation, r);
  lastEntry_.orientation = glm::slerp(first.orientation, second.orientation, r);
  return lastEntry_;
}

glm::quat CircularQueue::GetRotation(int64_t timeMs) {
  // GetGyroData takes the mutex itself; std::mutex is not recursive, so locking here too would
  // deadlock.
  const GyroQueueEntry entry = GetGyroData(static_cast<double>(timeMs));
  return entry.extraRotation * entry.orientation;
}

bool CircularQueue::Contains(int64_t timeMs) {
  std::lock_guard lock(mutex_);
  if (head_ == tail_) return false;
  return entries_[head_].timestampMs <= timeMs && timeMs <= entries_[Newest()].timestampMs;
}

void CircularQueue::Resize(int slots) {
  // Some allocators end the process where others throw: a ring the machine cannot hold is refused
  // before one is asked for.
  if (slots < 2 ||
      static_cast<uint64_t>(slots) > chisel::PhysicalMemoryBytes() / sizeof(GyroQueueEntry)) {
    LOG(W) << name_ << " refuses a ring of " << slots << " slots";
    return;
  }
  std::vector<GyroQueueEntry> resized;
  try {
    resized.resize(slots);
  } catch (const std::bad_alloc&) {
    LOG(W) << name_ << " has no memory for a ring of " << slots << " slots";
    return;
  }
  std::lock_guard lock(mutex_);
  const size_t kept = std::min(Count(), static_cast<size_t>(slots) - 1);
  const size_t n = entries_.size();
  // Shrinking 8 slots with tail_ 2 and five samples to 4 slots keeps three, from slots 7, 0 and 1.
  for (size_t i = 0; i < kept; ++i) resized[i] = entries_[(tail_ + n - kept + i) % n];
  entries_ = std::move(resized);
  head_ = 0;
  tail_ = kept;
}

}  // namespace qelrender
