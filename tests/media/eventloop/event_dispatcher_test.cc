/*
 * Drives a real dispatcher thread and checks the order, delay, cancelling and dropping of events,
 * as well as stopping and restarting the loop. The fixture starts the loop; events go to a shared
 * Recorder, which notes their codes under a mutex, and the test thread polls those codes until
 * enough have arrived. Where the outcome depends on several events being queued together, a test
 * posts them from inside a handler through OnLoop, which holds the loop until the task returns.
 * Captured log text confirms the refusals.
 */
#include "media/eventloop/event_dispatcher.h"

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include "base/log.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace tvq {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr int kAnHourMs = 3'600'000;

// Notes the code of each event, except that it runs those that carry a "task".
class Recorder : public EventHandler {
 public:
  void HandleEvent(const std::shared_ptr<Event>& event) override {
    std::function<void()> task;
    // The task runs before the mutex is taken, so it may itself call codes() without locking the
    // mutex twice.
    if (event->what() == kTask && event->GetDataCopy("task", &task)) return task();
    const std::lock_guard lock(mutex_);
    codes_.push_back(event->what());
  }
  std::vector<int> codes() const {
    const std::lock_guard lock(mutex_);
    return codes_;
  }

  static constexpr int kTask = -1;

 private:
  mutable std::mutex mutex_;
  std::vector<int> codes_;
};

// The loop starts in the constructor's body, when the recorder and the log capture already exist.
// dispatcher_ is declared last and is therefore destroyed first.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() { dispatcher_->Run(); }

  std::shared_ptr<Event> New(int what) { return Event::Create(what, recorder_, dispatcher_); }

  // Runs `task` as a handler, so that what it posts stays pending until it returns.
  void OnLoop(const std::function<void()>& task) {
    // A packaged_task can't be copied, but std::function needs a copyable target, so the lambda
    // captures a shared pointer to it. The wait below blocks the caller, which therefore must not
    // be the loop's own thread.
    const auto packaged = std::make_shared<std::packaged_task<void()>>(task);
    const std::future<void> done = packaged->get_future();
    New(Recorder::kTask)
        ->SetData<std::function<void()>>("task", [packaged] { (*packaged)(); })
        ->Post();
    done.wait();
  }

  std::vector<int> AwaitCodes(size_t count) {
    EXPECT_TRUE(support::WaitFor([&] { return recorder_->codes().size() >= count; }));
    return recorder_->codes();
  }

  support::LogCapture log_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<EventDispatcher> dispatcher_ = std::make_shared<EventDispatcher>("loop");
};

TEST_F(DispatcherTest, ImmediateEventsKeepTheirOrderAndDelayedOnesTheirDeadline) {
  const auto start = std::chrono::steady_clock::now();
  // The codes give the expected order, not the order of posting. A delay of -5 counts as
  // immediate, so 2 stays between 1 and 3; 4 is due after 1 ms and overtakes 5, which was posted
  // first but waits 250 ms.
  OnLoop([&] {
    New(5)->PostWithDelay(250);
    New(4)->PostWithDelay(1);
    New(1)->Post();
    New(2)->PostWithDelay(-5);
    New(3)->Post();
    // Delayed events count as pending too: three immediate and two delayed make five.
    EXPECT_EQ(dispatcher_->PendingEventCount(), 5);
  });
  EXPECT_THAT(AwaitCodes(5), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(DispatcherTest, CancelWithdrawsQueuedAndArmedEvents) {
  const auto queued = New(1);
  auto armed = New(2);
  armed->PostWithDelay(kAnHourMs);
  OnLoop([&] {
    queued->Post();
    queued->Cancel();
  });
  armed->Cancel();
  // Only the local pointer is left, so cancelling made the dispatcher give up its reference an
  // hour before the deadline.
  EXPECT_EQ(armed.use_count(), 1);

  // A second cancel finds nothing to withdraw and only logs. The text differs for an event posted
  // without delay and one that had a timer.
  queued->Cancel();
  armed->Cancel();
  EXPECT_TRUE(log_.Contains("cancel no delay event failed. type:1not found in queue"));
  EXPECT_TRUE(log_.Contains("cancel timer event failed. extra data not set"));
  // Had event 1 stayed in the queue, it would have been recorded before this delayed one.
  New(3)->PostWithDelay(1);
  EXPECT_THAT(AwaitCodes(1), ElementsAre(3));
}

TEST_F(DispatcherTest, CancelMayRaceTheTimer) {
  GetLogConfig().min_severity = INFO;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::shared_ptr<Event>> events;
    for (int i = 0; i < 20; ++i) events.emplace_back(New(i))->PostWithDelay(1);
    // The sleep grows from 900 to 1098 microseconds over the rounds, so the cancels sweep across
    // the 1 ms deadline from before it to after it.
    std::this_thread::sleep_for(900us + round * 2us);
    for (const auto& event : events) event->Cancel();
  }
  GetLogConfig().min_severity = VERBOSE;
  New(99)->PostWithDelay(1);
  // How many of the other events ran is left open. Code 99 lies outside their range of 0 to 19, so
  // its arrival shows that the loop survived.
  EXPECT_TRUE(support::WaitFor([&] { return std::ranges::count(recorder_->codes(), 99) == 1; }));
}

TEST_F(DispatcherTest, KeepLatestEventMovesTheNewestToTheFront) {
  const auto older = New(7);
  OnLoop([&] {
    // The braced list holds copies of the pointers until the loop ends. After that, a use count of
    // 1 for older means that the queue has dropped it.
    for (const auto& event : {older, New(3), New(7), New(5)}) event->Post();
    // No event has code 8, so the queue stays 7, 3, 7, 5. The call for 7 then removes both, and
    // puts the newer one first: 7, 3, 5.
    dispatcher_->KeepLatestEvent(8);
    dispatcher_->KeepLatestEvent(7);
    EXPECT_EQ(older.use_count(), 1);
  });
  EXPECT_THAT(AwaitCodes(3), ElementsAre(7, 3, 5));
}

TEST_F(DispatcherTest, StopFromAHandlerDiscardsTheRestAndRefusesMore) {
  const auto armed = New(1);
  armed->PostWithDelay(kAnHourMs);
  OnLoop([&] {
    // Stays queued behind the running handler, so Stop must discard it together with the armed
    // timer.
    New(2)->Post();
    dispatcher_->Stop();
  });
  New(3)->Post();
  dispatcher_->Release();
  EXPECT_THAT(recorder_->codes(), ElementsAre());
  EXPECT_EQ(armed.use_count(), 1);
  EXPECT_TRUE(log_.Contains("try to regsiter when not runnig:loop what:3"));
}

TEST(Dispatcher, StopsEvenBeforeItsLoopHasBegun) {
  // Stop follows Run at once, and repeating it gives the new thread several chances to be early or
  // late. A second Stop, and a Release after it, must do no harm.
  for (int i = 0; i < 20; ++i) {
    EventDispatcher dispatcher;
    dispatcher.Run();
    dispatcher.Stop();
    dispatcher.Stop();
    dispatcher.Release();
  }
  EventDispatcher().Release();
}

TEST_F(DispatcherTest, ASecondRunIsRefusedAndReleaseStopsALoopLeftRunning) {
  dispatcher_->Run();
  EXPECT_TRUE(log_.Contains("[loop] already run, not released yet"));
  New(1)->Post();
  EXPECT_THAT(AwaitCodes(1), ElementsAre(1));

  dispatcher_->Release();
  New(2)->Post();
  EXPECT_TRUE(log_.Contains("try to regsiter when not runnig:loop what:2"));
  // Released, it may run again.
  dispatcher_->Run();
  New(3)->Post();
  EXPECT_THAT(AwaitCodes(2), ElementsAre(1, 3));
}

TEST_F(DispatcherTest, EventsWithoutHandlerOrDispatcherAreDropped) {
  // The handler is a temporary that dies with this statement; the event does not keep it alive.
  const auto orphan = Event::Create(1, std::make_shared<Recorder>(), dispatcher_);
  orphan->Post();
  Event::Create(2, recorder_, nullptr)->Post();
  // Immediate events keep their order, so once 3 is recorded, the orphan before it has had its
  // turn.
  New(3)->Post();
  EXPECT_THAT(AwaitCodes(1), ElementsAre(3));
  EXPECT_TRUE(log_.Contains("invalid handler session "));
  EXPECT_TRUE(log_.Contains("weak dispatcher is invalid now"));
}

TEST_F(DispatcherTest, ACopyHasTheDataButNotTheDelay) {
  const auto original = New(1)->SetData("index", 4)->SetData("index", 5);
  original->PostWithDelay(kAnHourMs);
  const auto copy = Event::CopyAs(original, 2);

  int index = 0;
  EXPECT_TRUE(copy->GetDataCopy("index", &index));
  EXPECT_FALSE(copy->GetDataCopy("other", &index));
  EXPECT_EQ(index, 5);
  double wrong = 0;
  // A missing key returns false and leaves the output as it was, but a key whose value has another
  // type throws.
  EXPECT_THROW(copy->GetDataCopy("index", &wrong), std::bad_cast);

  // The original waits an hour. Had the copy taken over its delay, AwaitCodes would run out of
  // time.
  dispatcher_->Register(copy);
  EXPECT_THAT(AwaitCodes(1), ElementsAre(2));
}

TEST_F(DispatcherTest, NoEventIsRefusedAndTheLoopGoesOn) {
  EXPECT_EQ(Event::CopyAs(nullptr, 2), nullptr);
  dispatcher_->Register(nullptr);
  dispatcher_->UnRegister(nullptr);
  EXPECT_EQ(dispatcher_->PendingEventCount(), 0);
  EXPECT_TRUE(log_.Contains("try to register no event:loop"));
  New(3)->Post();
  EXPECT_THAT(AwaitCodes(1), ElementsAre(3));
}

}  // namespace
}  // namespace tvq
