#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

namespace qelrender {

// One orientation sample of the live gyro feed. Quaternions are stored x, y, z, w.
struct GyroQueueEntry {
  int64_t timestampMs = 0;
  glm::quat extraRotation = glm::quat(1, 0, 0, 0);
  glm::quat orientation = glm::quat(1, 0, 0, 0);
};

// A fixed ring of orientation samples in ascending time, read back at any time between them. A ring
// of N slots holds at most N - 1 samples; a push into a full ring drops the oldest one.
//
// Thread-safe for one feeding thread and any number of readers: appends, lookups, Contains and
// Resize take the queue's mutex. Front and Capacity do not; use them while nothing feeds.
class CircularQueue {
 public:
  CircularQueue(int capacity, std::string name);

  void PushBack(const GyroQueueEntry& entry);
  void PushBackList(const std::vector<GyroQueueEntry>& entries);

  // The sample at a time in milliseconds, truncated to whole milliseconds, interpolated between its
  // neighbours. A time outside the samples, an empty ring or neighbours out of order are logged and
  // answered with the last good answer (a default entry before the first).
  GyroQueueEntry GetGyroData(double timeMs);
  // extraRotation * orientation of GetGyroData.
  glm::quat GetRotation(int64_t timeMs);
  // Whether a time lies between the oldest and the newest sample; false when empty.
  bool Contains(int64_t timeMs);

  GyroQueueEntry Front() const { return entries_[head_]; }
  // Gives the ring `slots` slots and keeps the newest samples that fit, in order. Sizes below 2,
  // and rings larger than the machine's memory or than there is memory for, are refused with a
  // warning.
  void Resize(int slots);
  int Capacity() const { return static_cast<int>(entries_.size()); }
  // The number of samples held.
  int Size();

 private:
  void Append(const GyroQueueEntry& entry);
  size_t Next(size_t index) const { return index + 1 == entries_.size() ? 0 : index + 1; }
  size_t Count() const;
  size_t Newest() const { return (tail_ + entries_.size() - 1) % entries_.size(); }

  const std::string name_;
  std::mutex mutex_;
  std::vector<GyroQueueEntry> entries_;
  GyroQueueEntry lastEntry_;
  size_t head_ = 0;  // The oldest sample.
  size_t tail_ = 0;  // Where the next push writes.
};

}  // namespace qelrender
