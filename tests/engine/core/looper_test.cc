#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/core.h"
#include "engine/core/looper/any.h"
#include "engine/core/looper/looper.h"
#include "support/engine_death.h"
#include "support/wait.h"

namespace qelengine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::ExpectEngineDeath;

// A set-up core whose looper runs on a thread of its own until the test ends.
class RunningCore {
 public:
  RunningCore() { core.Setup(); }
  ~RunningCore() {
    if (thread.joinable()) Stop();
    core.Discard();
  }
  void Start() {
    thread = std::thread([this] { core.RunLooper(); });
  }
  // Quits from the loop thread, behind everything posted so far.
  void Stop() {
    core.PostClosure([this] { core.QuitLooper(); });
    thread.join();
  }

  Core core;
  std::thread thread;
};

TEST(Looper, ImmediateMessagesArriveInSendOrderFromEverySender) {
  RunningCore running;
  running.Start();
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::pair<int, int>> received;  // written on the loop thread only
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i)
        running.core.PostClosure([&, s, i] { received.push_back({s, i}); });
    });
  }
  for (auto& sender : senders) sender.join();
  running.Stop();
  ASSERT_EQ(received.size(), static_cast<size_t>(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& [sender, index] : received) ASSERT_EQ(index, next[sender]++);
}

TEST(Looper, DelayedMessagesFireAtTheirDueTime) {
  RunningCore running;
  running.Start();
  constexpr int kDelayMs = 40;
  constexpr int kMessages = 5;
  // Each message is due at a time of its own, so that one slow wake-up delays only one of them.
  std::vector<Clock::duration> lateness(kMessages);
  std::atomic<int> fired{0};
  for (int i = 0; i < kMessages; ++i) {
    const int delayMs = kDelayMs * (i + 1);
    const auto due = Clock::now() + std::chrono::milliseconds(delayMs);
    running.core.PostClosure(
        [&late = lateness[i], &fired, due] {
          late = Clock::now() - due;
          ++fired;
        },
        delayMs);
  }
  const auto deadline = Clock::now() + 30s;
  while (fired < kMessages && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  running.Stop();
  ASSERT_EQ(fired, kMessages);
  for (const auto& late : lateness) EXPECT_GE(late, 0ms);
  std::sort(lateness.begin(), lateness.end());
  // A busy machine wakes the looper some milliseconds late; a delay counted twice, or one rounded
  // up to a coarse timer, is late by half the delay or more.
  EXPECT_LT(lateness[kMessages / 2], std::chrono::milliseconds(kDelayMs / 2))
      << "the median delivery";
}

// One run of a repeated closure: when it began and ended, and the time the looper planned it for,
// which the first run has not.
struct RepeatRun {
  Clock::time_point start;
  Clock::time_point end;
  std::optional<TimePoint> planned;
};

// Repeats a closure that keeps busy for `busy` every `intervalMs` until it has run `count` times.
std::vector<RepeatRun> RunRepeats(double intervalMs, size_t count, Clock::duration busy,
                                  Clock::time_point& posted) {
  RunningCore running;
  std::vector<RepeatRun> runs;
  std::shared_ptr<Message> repeat;
  posted = Clock::now();
  repeat = running.core.PostRepeatedClosure(
      [&] {
        RepeatRun run{.start = Clock::now(), .end = {}, .planned = std::nullopt};
        if (TimePoint planned; repeat->Find("executeTime", &planned)) run.planned = planned;
        while (Clock::now() - run.start < busy) {
        }
        run.end = Clock::now();
        runs.push_back(run);
        if (runs.size() == count) running.core.QuitLooper();
      },
      intervalMs);
  running.Start();
  running.thread.join();
  return runs;
}

// A late run restarts the plan one interval after its own start, or at its end if that is later:
// not before the run ended, nor after the next one began.
void ExpectRestart(const RepeatRun& late, const RepeatRun& next, Clock::duration interval) {
  EXPECT_GE(*next.planned, late.end);
  EXPECT_LE(*next.planned, std::max(late.start + interval, next.start));
}

// The plans are checked against the rule, which holds however late a busy machine wakes the looper:
// after a run in time the plan moves by one interval exactly; after a late one it restarts, later
// than that by at least the millisecond that made the run late. Delays truncate to whole
// milliseconds, so a run may begin up to 1 ms before its planned time.
TEST(Looper, RepeatsKeepAFixedRateAndRestartAfterASlowRun) {
  constexpr auto kInterval = 10ms;
  Clock::time_point posted;
  const std::vector<RepeatRun> runs = RunRepeats(10.0, 100, 2ms, posted);
  ASSERT_EQ(runs.size(), 100u);
  EXPECT_FALSE(runs[0].planned);
  size_t steady = 0;
  for (size_t k = 1; k < runs.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(runs[k].planned);
    EXPECT_GE(runs[k].start, *runs[k].planned - 1ms);
    if (k == 1) {
      EXPECT_GE(*runs[1].planned, posted + kInterval);
    } else if (const auto moved = *runs[k].planned - *runs[k - 1].planned; moved != kInterval) {
      EXPECT_GE(moved, kInterval + 1ms);
      ExpectRestart(runs[k - 1], runs[k], kInterval);
    } else {
      ++steady;
    }
  }
  // A run of 2 ms is late only when the looper wakes 8 ms after its plan, which even a busy machine
  // does seldom; a plan counted from each run's end restarts after every one of them.
  EXPECT_GT(steady, runs.size() / 2) << "plans one interval after the one before";

  // Runs longer than the interval are all late, so each restarts at once after the one before.
  constexpr auto kShortInterval = 5ms;
  const std::vector<RepeatRun> slow = RunRepeats(5.0, 10, 12ms, posted);
  ASSERT_EQ(slow.size(), 10u);
  std::vector<Clock::duration> waits;
  for (size_t k = 1; k < slow.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_TRUE(slow[k].planned);
    EXPECT_GE(slow[k].start, *slow[k].planned - 1ms);
    ExpectRestart(slow[k - 1], slow[k], kShortInterval);
    waits.push_back(*slow[k].planned - slow[k - 1].end);
  }
  // A plan made an interval after the run's end would wait 5 ms; the median is safe from a
  // busy machine's odd delay between a run's end and its plan.
  std::sort(waits.begin(), waits.end());
  EXPECT_LT(waits[waits.size() / 2], 2ms) << "the median wait after a slow run";
}

TEST(Looper, RepeatsOfIntervalsPastTheLongestDelayWaitAsLongAsADelayCan) {
  for (const double intervalMs : {3e9, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(intervalMs);
    RunningCore running;
    running.Start();
    std::atomic<int> runs{0};
    std::shared_ptr<Message> message =
        running.core.PostRepeatedClosure([&] { ++runs; }, intervalMs);
    ASSERT_TRUE(support::WaitFor([&] { return runs.load() == 1; }));
    // The repeat after the first run is planned, at the farthest a delay reaches.
    running.Stop();
    EXPECT_EQ(runs.load(), 1);
    TimePoint planned;
    ASSERT_TRUE(message->Find("executeTime", &planned));
    EXPECT_GT(planned - Clock::now(), std::chrono::hours(24 * 24));
  }
  // One that is not a number repeats back to back.
  RunningCore running;
  running.Start();
  std::atomic<int> runs{0};
  running.core.PostRepeatedClosure([&] { ++runs; }, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(support::WaitFor([&] { return runs.load() >= 3; }));
}

TEST(Looper, EventGatedClosuresRunOnceTheEventFires) {
  RunningCore running;
  std::vector<std::string> order;
  running.core.PostClosureAfterEvent("ready", [&] { order.push_back("A"); });
  running.core.PostClosureAfterEvent("ready", [&] { order.push_back("B"); });
  running.core.PostClosureAfterEvent("other", [&] { order.push_back("never"); });
  running.core.PostClosure([&] { order.push_back("X"); });
  running.core.FireEvent("ready");
  running.core.PostClosure([&] { order.push_back("Y"); });
  // After the event fired, a gated closure runs at once, and firing again does nothing.
  running.core.PostClosure([&] {
    running.core.PostClosureAfterEvent("ready", [&] {
      order.push_back("C");
      running.core.QuitLooper();
    });
    running.core.FireEvent("ready");
  });
  running.core.RunLooper();
  EXPECT_EQ(order, (std::vector<std::string>{"X", "Y", "A", "B", "C"}));
}

class CountingHandler : public Handler {
 public:
  using Handler::Handler;
  void HandleMessage(const std::shared_ptr<Message>&) override { ++handled; }
  int handled = 0;
};

TEST(Looper, MessagesWithoutHandlerOrLooperAreDroppedWithAnInfoLine) {
  testing::internal::CaptureStdout();
  {
    auto looper = std::make_shared<Looper>();
    auto handler = std::make_shared<CountingHandler>(looper);
    auto queued = handler->ObtainMessage(3);
    queued->SendToTarget(0);
    auto orphan = handler->ObtainMessage(5);
    handler.reset();
    orphan->SendToTarget(0);

    // The queued message finds its handler gone when it is dispatched.
    auto quitter = std::make_shared<CountingHandler>(looper);
    std::thread thread([&] {
      struct Quit : Handler {
        using Handler::Handler;
        void HandleMessage(const std::shared_ptr<Message>&) override { GetLooper()->quit(); }
      };
      auto handler = std::make_shared<Quit>(looper);
      handler->ObtainMessage(9)->SendToTarget(0);
      looper->loop();
    });
    thread.join();

    auto stranded = quitter->ObtainMessage(7);
    looper.reset();
    stranded->SendToTarget(0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "post message 5, handler not exits now\n"
            "dispatching message 3, found handler doesn't exit now\n"
            "post message 7, looper not exits now\n");
}

TEST(Looper, ACoreNotSetUpOrDiscardedDropsWhatIsPostedAndRunsNoLooper) {
  for (const bool discarded : {false, true}) {
    SCOPED_TRACE(discarded ? "discarded" : "not set up");
    Core core;
    if (discarded) {
      core.Setup();
      core.Discard();
    }
    bool ran = false;
    testing::internal::CaptureStdout();
    core.PostClosure([&] { ran = true; });
    core.PostClosure([&] { ran = true; }, 5);
    const std::shared_ptr<Message> repeated = core.PostRepeatedClosure([&] { ran = true; }, 1.0);
    core.PostClosureAfterEvent("never", [&] { ran = true; });
    core.FireEvent("never");
    core.QuitLooper();
    core.RunLooper();
    const std::string lost = discarded ? "looper not exits now\n" : "handler not exits now\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "post message 0, " + lost + "post message 0, " + lost + "post message 1, " + lost +
                  "post message 0, " + lost);
    EXPECT_FALSE(ran);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(repeated->What(), CoreHandler::kRepeat);
  }
}

TEST(Looper, MessagesHoldTypedValues) {
  auto message = std::make_shared<Message>(0);
  message->Put("flag", true)->Put("interval", 2.5);
  bool flag = false;
  double interval = 0;
  EXPECT_TRUE(message->Find("flag", &flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(message->Find("interval", &interval));
  EXPECT_EQ(interval, 2.5);
  EXPECT_FALSE(message->Find("absent", &flag));
  ExpectEngineDeath([&] { message->Find("flag", &interval); }, "Is<U>()");

  struct Orphan : Handler {
    using Handler::Handler;
    void HandleMessage(const std::shared_ptr<Message>&) override {}
  };
  Orphan orphan(nullptr);
  EXPECT_THROW(orphan.ObtainMessage(0), std::bad_weak_ptr);
}

TEST(Any, AMovedFromValueIsEmptyOfNoType) {
  Any constructed(2.5);
  Any target(std::move(constructed));
  Any assigned(true);
  assigned = std::move(target);
  for (Any* moved : {&constructed, &target}) {
    EXPECT_TRUE(moved->Empty());
    EXPECT_FALSE(moved->Is<double>());
    ExpectEngineDeath([&] { AnyCast<double>(*moved); }, "Is<U>()");
  }
  ASSERT_TRUE(assigned.Is<double>());
  EXPECT_EQ(AnyCast<double>(assigned), 2.5);
  Any copy(constructed);
  EXPECT_TRUE(copy.Empty());
  EXPECT_FALSE(copy.Is<double>());
}

TEST(LooperDeath, MisuseIsFatal) {
  ExpectEngineDeath(
      [] {
        Core core;
        core.Setup();
        core.PostClosure([] {}, -1);
      },
      "ms >= 0");
  ExpectEngineDeath(
      [] {
        auto looper = std::make_shared<Looper>();
        std::thread([&] {
          struct Quit : Handler {
            using Handler::Handler;
            void HandleMessage(const std::shared_ptr<Message>&) override {}
          };
          auto handler = std::make_shared<Quit>(looper);
          looper->loop();
        }).detach();
        while (!looper->IsRunning()) std::this_thread::yield();
        looper->quit();
      },
      "mThreadID == this_thread::get_id()");
  const struct {
    int what;
    bool closure;
    bool interval;
    const char* text;
  } cases[] = {
      {0, false, false, "msg->Find<Closure>(\"closure\", &closure)"},
      {1, true, false, "msg->Find<double>(\"interval\", &intervalMs)"},
  };
  for (const auto& c : cases) {
    ExpectEngineDeath(
        [&] {
          Core core;
          core.Setup();
          auto msg = core.GetHandler()->ObtainMessage(c.what);
          if (c.closure) msg->Put("closure", Closure([] {}));
          core.GetHandler()->HandleMessage(msg);
        },
        c.text);
  }
  ExpectEngineDeath(
      [] {
        Core core;
        core.Setup();
        auto msg = core.GetHandler()->ObtainMessage(1);
        msg->Put("closure", Closure([] {}))->Put("interval", true);
        core.GetHandler()->HandleMessage(msg);
      },
      "Is<U>()");
}

TEST(Looper, EmptyClosuresRunNothing) {
  RunningCore running;
  running.Start();
  const std::shared_ptr<Message> repeated = running.core.PostRepeatedClosure(Closure(), 1.0);
  running.core.PostClosure(Closure());
  running.core.PostClosure(Closure(), 2);
  running.core.PostClosureAfterEvent("empty", Closure());
  running.core.FireEvent("empty");
  std::atomic<bool> after{false};
  running.core.PostClosure([&] { after = true; }, 5);
  ASSERT_TRUE(support::WaitFor([&] { return after.load(); }));
  running.Stop();
  // The empty repeat was not sent round again.
  TimePoint planned;
  EXPECT_FALSE(repeated->Find("executeTime", &planned));

  RunLoop loop;
  int calls = 0;
  loop.Add(std::function<void()>());
  loop.Add([&] { ++calls; });
  loop.Run();
  EXPECT_EQ(calls, 1);
}

TEST(RunLoop, ChangesDuringARunTakeEffectAfterIt) {
  RunLoop loop;
  std::vector<int> calls;
  int third = 0;
  const int first = loop.Add([&] {
    calls.push_back(1);
    third = loop.Add([&] { calls.push_back(3); });
  });
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(loop.IsRegistered(first));
  const int second = loop.Add([&] { calls.push_back(2); });
  EXPECT_EQ(second, 2);
  const int dropped = loop.Add([&] { calls.push_back(99); });
  loop.Remove(dropped);
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  EXPECT_FALSE(loop.IsRegistered(dropped));

  calls.clear();
  loop.Remove(first);
  loop.Run();
  loop.Remove(second);
  int removedLater = loop.Add([&] {});
  loop.Remove(removedLater);
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{2, 3, 3}));
  EXPECT_FALSE(loop.IsRegistered(second));
  EXPECT_TRUE(loop.IsRegistered(third));
  loop.Remove(12345);
  loop.Run();
}

TEST(RunLoop, ACallbackRemovedDuringARunStillRunsInIt) {
  RunLoop loop;
  std::vector<int> calls;
  int victim = 0;
  loop.Add([&] {
    calls.push_back(1);
    loop.Remove(victim);
  });
  victim = loop.Add([&] { calls.push_back(2); });
  loop.Run();
  loop.Run();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

TEST(CoreDeath, RunLoopsExistOnlyWhileSetUp) {
  ExpectEngineDeath([] { Core().Discard(); }, "IsValid()");
  ExpectEngineDeath(
      [] {
        Core core;
        core.Setup();
        core.Discard();
        core.PreRunLoop();
      },
      "preRunLoop");
  ExpectEngineDeath(
      [] {
        RunLoop loop;
        loop.Remove(1);
        loop.Remove(1);
      },
      "Trying to insert duplicate element!\n");
}

}  // namespace
}  // namespace qelengine
