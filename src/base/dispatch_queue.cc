/*
 * Callers append tasks under one mutex and a single worker takes them from the front, unlocking
 * while each runs; pending plus running tasks form the load that decides both room and idleness.
 */
#include "base/dispatch_queue.h"

#include <utility>

namespace chisel {

// The thread starts here and uses the other members at once, so worker_ must stay declared last.
DispatchQueue::DispatchQueue(int maximum, std::string name)
    : maximum_(maximum), name_(std::move(name)), worker_(&DispatchQueue::RunTasks, this) {}

DispatchQueue::~DispatchQueue() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_arrived_.notify_one();
  worker_.join();
}

void DispatchQueue::Dispatch(Task task) {
  Task dropped;  // Destroyed after the lock is released: its captures may do anything.
  std::unique_lock lock(mutex_);
  // With a maximum of 2, one task running and one pending, the pending one goes and the wait below
  // passes at load 1.
  if (drop_oldest_ && !HasRoom() && !tasks_.empty()) {
    dropped = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task_finished_.wait(lock, [this] { return HasRoom(); });
  tasks_.push_back(std::move(task));
  work_arrived_.notify_one();
}

void DispatchQueue::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  task_finished_.wait(lock, [this] { return Load() == 0; });
}

bool DispatchQueue::IsIdle() const {
  const std::lock_guard lock(mutex_);
  return Load() == 0;
}

bool DispatchQueue::IsFull() const {
  const std::lock_guard lock(mutex_);
  return !HasRoom();
}

void DispatchQueue::SetDropOldest(bool drop_oldest) {
  const std::lock_guard lock(mutex_);
  drop_oldest_ = drop_oldest;
}

void DispatchQueue::RunTasks() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_arrived_.wait(lock, [this] { return quit_ || !tasks_.empty(); });
    if (quit_) return;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    // Set under the same lock as the pop, or WaitUntilIdle() could see load 0 before the task ran.
    running_ = true;

    lock.unlock();
    task();
    task = nullptr;  // An idle queue holds nothing that a task captured.
    lock.lock();

    running_ = false;
    // Waiters for room and for idleness share this condition, so waking just one could pick the
    // wrong kind.
    task_finished_.notify_all();
  }
}

}  // namespace chisel
