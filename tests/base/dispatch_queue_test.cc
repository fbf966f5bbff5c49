/*
 * Checks the order, the capacity limit, the dropping and the shutdown of queues that run tasks on
 * one worker thread. Most tests park the worker inside a task with Gate, so that what is pending
 * is known exactly, and then open the gate and wait for the queue.
 */
#include "base/dispatch_queue.h"

#include <gmock/gmock.h>

#include <future>
#include <latch>
#include <memory>
#include <vector>

namespace chisel {
namespace {

using testing::ElementsAre;

// Keeps a queue's worker inside a task until it is opened.
class Gate {
 public:
  // Returns only when the worker is inside the task, so later tasks are surely pending. The
  // latches work once, and the task uses this object, so a gate is declared before its queue and
  // outlives it.
  void Occupy(DispatchQueue& queue) {
    queue.Dispatch([this] {
      entered_.count_down();
      opened_.wait();
    });
    entered_.wait();
  }
  void Open() { opened_.count_down(); }

 private:
  std::latch entered_{1}, opened_{1};
};

TEST(DispatchQueue, KeepsEachProducersOrderAndRunsOneTaskAtATime) {
  constexpr int kProducers = 4, kTasks = 500;
  std::vector<int> next(kProducers);  // Unguarded: only the worker touches it.
  DispatchQueue queue(3, "test");
  {
    // Leaving the scope joins the producers, so every task is queued before the wait for idleness
    // begins.
    std::vector<std::jthread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
      producers.emplace_back([&, producer] {
        for (int i = 0; i < kTasks; ++i) {
          queue.Dispatch([&next, producer, i] { EXPECT_EQ(next[producer]++, i); });
        }
      });
    }
  }
  queue.WaitUntilIdle();
  EXPECT_THAT(next, testing::Each(kTasks));
}

TEST(DispatchQueue, BlocksWhileFullCountingTheRunningTask) {
  Gate gate;
  DispatchQueue queue(2, "test");
  gate.Occupy(queue);
  EXPECT_FALSE(queue.IsIdle());
  EXPECT_FALSE(queue.IsFull());
  // One running and one pending task reach the limit of 2.
  queue.Dispatch([] {});
  EXPECT_TRUE(queue.IsFull());

  auto third = std::async(std::launch::async, [&] { queue.Dispatch([] {}); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  third.get();
  queue.WaitUntilIdle();
  EXPECT_TRUE(queue.IsIdle());
}

TEST(DispatchQueue, DropsTheOldestPendingTasksWhenAsked) {
  Gate gate;
  std::vector<int> ran;
  DispatchQueue2 queue(3, "test");
  queue.SetDropOldest(true);
  gate.Occupy(queue);
  // Beside the running task there is room for two, so 0, 1 and 2 are dropped in turn and 3 and 4
  // remain.
  for (int i = 0; i < 5; ++i) queue.Dispatch([&ran, i] { ran.push_back(i); });
  gate.Open();
  queue.WaitUntilIdle();
  EXPECT_THAT(ran, ElementsAre(3, 4));
}

TEST(DispatchQueue, DropsNothingWhenTheRunningTaskAloneFillsIt) {
  Gate gate;
  bool ran = false;
  DispatchQueue2 queue(1, "test");
  queue.SetDropOldest(true);
  EXPECT_FALSE(queue.SetPriority(10));
  gate.Occupy(queue);

  // Nothing is pending that could be dropped, so the caller has to wait even in dropping mode.
  auto second = std::async(std::launch::async, [&] { queue.Dispatch([&ran] { ran = true; }); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  second.get();
  queue.WaitUntilIdle();
  EXPECT_TRUE(ran);
}

TEST(DispatchQueue, DestructionFinishesTheRunningTaskAndReleasesThePendingOnes) {
  Gate gate;
  const auto captured = std::make_shared<int>();
  auto queue = std::make_unique<DispatchQueue>(0, "test");
  gate.Occupy(*queue);
  queue->Dispatch([captured] {});
  EXPECT_FALSE(queue->IsFull()) << "unbounded";

  auto destroyed = std::async(std::launch::async, [&] { queue.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  destroyed.get();
  // Only the local pointer is left, so the pending closure was destroyed with the queue.
  EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
}  // namespace chisel
