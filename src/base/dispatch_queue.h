#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace chisel {

// Runs tasks one at a time, in order, on a thread of its own. Any thread may call it, but a task
// must not wait on its own queue: no WaitUntilIdle(), no Dispatch() while full, no destruction.
// Tasks must not throw, and none may be empty: the worker would throw calling it.
class DispatchQueue {
 public:
  using Task = std::function<void()>;

  // `maximum` counts the running task too; 0 or less means unbounded.
  DispatchQueue(int maximum, std::string name);
  // Waits for the running task. Pending tasks are destroyed unrun.
  ~DispatchQueue();

  // Blocks while the queue is full.
  void Dispatch(Task task);
  void WaitUntilIdle();
  // Nothing pending and nothing running.
  bool IsIdle() const;
  bool IsFull() const;

  const std::string& name() const { return name_; }

 protected:
  // When on, Dispatch() makes room by discarding the oldest pending task, and blocks only if the
  // running task alone fills the queue.
  void SetDropOldest(bool drop_oldest);

 private:
  size_t Load() const { return tasks_.size() + running_; }
  bool HasRoom() const { return maximum_ <= 0 || Load() < static_cast<size_t>(maximum_); }
  void RunTasks();

  const int maximum_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable task_finished_;
  std::condition_variable work_arrived_;
  std::deque<Task> tasks_;
  bool running_ = false;
  bool drop_oldest_ = false;
  bool quit_ = false;
  std::thread worker_;
};

// The queue for real-time producers, which would rather lose stale work than wait.
class DispatchQueue2 : public DispatchQueue {
 public:
  using DispatchQueue::DispatchQueue;
  using DispatchQueue::SetDropOldest;

  // Whether the worker got the scheduling priority. This platform never grants one.
  bool SetPriority(int /*priority*/) { return false; }
};

}  // namespace chisel
