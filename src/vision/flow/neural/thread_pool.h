// A small fixed pool of worker threads, started by the first task and joined by the destructor,
// which runs every queued task first. A task's exception travels to its future. A count of 0
// makes one worker, so that every task runs.
// Thread-safe: tasks may be enqueued from any thread until the destructor begins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

class ThreadPool {
 public:
  explicit ThreadPool(size_t threads) : thread_count_(threads == 0 ? 1 : threads) {}

  ~ThreadPool() {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      stop_ = true;
    }
    condition_.notify_all();
    std::lock_guard<std::mutex> lock(start_mutex_);
    for (std::thread& worker : workers_) worker.join();
  }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Start() {
    // A started pool needs no lock: a task that enqueues while the destructor joins the workers
    // (holding the start mutex) must reach the stop check instead of waiting for itself.
    if (started_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (started_.load(std::memory_order_relaxed)) return;
    started_.store(true, std::memory_order_release);
    for (size_t i = 0; i < thread_count_; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  }

  template <typename F, typename... Args>
  auto enqueue(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using Result = std::invoke_result_t<F, Args...>;
    Start();
    auto task = std::make_shared<std::packaged_task<Result()>>(
        std::bind(std::forward<F>(f), std::forward<Args>(args)...));
    std::future<Result> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (stop_) throw std::runtime_error("enqueue on stopped ThreadPool");
      tasks_.emplace([task] { (*task)(); });
    }
    condition_.notify_one();
    return result;
  }

 private:
  void WorkerLoop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (stop_ && tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop();
      }
      task();
    }
  }

  const size_t thread_count_;
  std::vector<std::thread> workers_;
  std::atomic<bool> started_{false};
  std::mutex start_mutex_;
  std::queue<std::function<void()>> tasks_;
  std::mutex queue_mutex_;
  std::condition_variable condition_;
  bool stop_ = false;
};
