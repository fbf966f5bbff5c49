#include "media/toolbox/pipe/media_pipe.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/error.h>
}

#include "support/process.h"
#include "support/wait.h"

namespace tvq {
namespace {

// Reports what the test tells it to. Like a real source, it answers nothing once it is closed.
class ScriptedSrc : public MediaSrc {
 public:
  double GetProgress() override { return progress += step; }
  bool Prepare() override {
    prepared = true;
    return can_prepare;
  }
  void Start() override {
    started = true;
    ++starts;
  }
  void Cancel() override { cancelled = true; }
  void Close() override {
    if (!closed.exchange(true) && close_error != 0) Fail(close_error);
  }
  void Stop() override { stopped = true; }

  using MediaSrc::ReportState;
  void Fail(int code) {
    set_error_code(code);
    ReportState(kFailed);
  }

  double progress = 0;
  double step = 0;  // Added at every question, as by a source at work.
  bool can_prepare = true;
  std::atomic<int> close_error = 0;
  std::atomic<bool> prepared = false, started = false, cancelled = false, closed = false,
                    stopped = false;
  std::atomic<int> starts = 0;
};

struct TwoSourcePipe {
  TwoSourcePipe() {
    for (const auto& src : srcs) pipe->AddMediaSrc(src);
    pipe->SetEndCallback([this] { Note("end"); });
    pipe->SetStopCallback([this] { Note("stop"); });
    pipe->SetErrorCallback([this](int code) { Note("error " + std::to_string(code)); });
  }

  void Note(const std::string& outcome) {
    EXPECT_TRUE(srcs[0]->closed && srcs[1]->closed);
    const std::lock_guard lock(mutex);
    outcomes += outcomes.empty() ? outcome : ", " + outcome;
  }

  std::string Outcomes() {
    const std::lock_guard lock(mutex);
    return outcomes;
  }

  // A pipe that cannot be released would hold the test for ever, so it ends the run instead.
  void ReleaseInTime() {
    auto released = std::async(std::launch::async, [this] { pipe->Release(); });
    if (released.wait_for(support::kDeadline) != std::future_status::ready) {
      std::fprintf(stderr, "Release has not returned after %llds\n",
                   static_cast<long long>(support::kDeadline.count()));
      std::_Exit(EXIT_FAILURE);
    }
  }

  // A step is "cancel", or a letter and a source: Ends, Acknowledges the cancel (once it has come),
  // reports Closed unasked, Fails with 10 + its index, will fail to close With 20 + its index.
  void Play(const std::string& step) {
    if (step == "cancel") {
      pipe->Cancel();
      return;
    }
    const int index = step[1] - '0';
    ScriptedSrc& src = *srcs[index];
    if (step[0] == 'E') src.ReportState(MediaSrc::kEnded);
    if (step[0] == 'F') src.Fail(10 + index);
    if (step[0] == 'W') src.close_error = 20 + index;
    if (step[0] == 'A') {
      ASSERT_TRUE(support::WaitFor([&] { return src.cancelled.load(); }));
    }
    if (step[0] == 'A' || step[0] == 'C') src.ReportState(MediaSrc::kCancelled);
  }

  std::shared_ptr<ScriptedSrc> srcs[2] = {std::make_shared<ScriptedSrc>(),
                                          std::make_shared<ScriptedSrc>()};
  std::shared_ptr<MediaPipe> pipe = std::make_shared<MediaPipe>();
  std::mutex mutex;
  std::string outcomes;
};

TEST(MediaPipe, EveryOrderOfReportsHasItsOutcome) {
  const struct {
    const char* script;
    const char* outcomes;
  } cases[] = {
      {"E1 E0", "end"},
      {"E0 E0", ""},
      {"E0 E1 cancel", "end"},
      {"E0 E1 C0 C1", "end, stop"},
      {"cancel A1 A0", "stop"},
      {"cancel A0", ""},
      {"E0 cancel A0 A1 E1", "stop"},
      {"cancel E0 E1", "stop"},
      {"cancel A0 E0 E1 A1", "stop"},
      {"F0 A0 A1", "error 10"},
      {"F1 F0 A1 A0", "error 11"},
      {"E0 F1 A1 A0", "error 11"},
      {"cancel A0 F0 A1", "error 10"},
      {"W0 E0 E1", "error 20"},
      {"W0 W1 E0 E1 C0 C1", "error 20"},
      {"W1 cancel A0 A1", "error 21"},
      {"W1 F0 A0 A1", "error 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TwoSourcePipe run;
    ASSERT_TRUE(run.pipe->Prepare());
    run.pipe->Start();
    for (const std::string& step : support::Split(c.script, ' ')) run.Play(step);
    // An outcome that is due comes by itself, without the help of a Release.
    if (*c.outcomes != '\0') {
      EXPECT_TRUE(support::WaitFor([&] { return run.Outcomes() == c.outcomes; })) << run.Outcomes();
    }
    run.ReleaseInTime();  // Queued behind every report.
    EXPECT_EQ(run.Outcomes(), c.outcomes);
    for (const auto& src : run.srcs) EXPECT_TRUE(src->started && src->stopped);
  }
}

TEST(MediaPipe, APipeThatNeverStartsTouchesNoFurtherSource) {
  EXPECT_FALSE(std::make_shared<MediaPipe>()->Prepare());

  TwoSourcePipe run;
  run.srcs[0]->can_prepare = false;
  EXPECT_FALSE(run.pipe->Prepare());
  run.pipe->Cancel();
  run.pipe->Release();
  const ScriptedSrc& second = *run.srcs[1];
  EXPECT_EQ(second.index(), 1);
  EXPECT_FALSE(second.prepared || second.cancelled || second.stopped);
}

// Out of order, the pipe refuses: a late or empty source takes no part, and a pipe that was not
// prepared, or whose sources could not all prepare, fails its run without starting a source.
// Reports that come all the same change nothing.
TEST(MediaPipe, CallsOutOfOrderAreRefused) {
  const std::string refused = "error " + std::to_string(AVERROR(EINVAL));
  const struct {
    bool prepare;
    bool can_prepare;
    std::string outcomes;
  } cases[] = {
      {true, true, "end, stop"},
      {false, true, refused},
      {true, false, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prepare << c.can_prepare);
    TwoSourcePipe run;
    const auto late = std::make_shared<ScriptedSrc>();
    run.pipe->AddMediaSrc(nullptr);
    run.srcs[1]->can_prepare = c.can_prepare;
    const bool runs = c.prepare && c.can_prepare;
    if (c.prepare) {
      EXPECT_EQ(run.pipe->Prepare(), c.can_prepare);
      run.pipe->AddMediaSrc(late);
    }
    if (!runs) {
      for (const auto& src : run.srcs) src->closed = true;  // Never started, so never to close.
    }
    run.pipe->Start();
    // Once started, the pipe's thread walks the sources it has.
    if (!c.prepare) run.pipe->AddMediaSrc(late);
    for (const char* step : {"E0", "E1", "C0", "C1"}) run.Play(step);
    EXPECT_TRUE(support::WaitFor([&] { return run.Outcomes() == c.outcomes; })) << run.Outcomes();
    run.ReleaseInTime();
    EXPECT_EQ(run.Outcomes(), c.outcomes);
    for (const auto& src : run.srcs) EXPECT_EQ(src->started, runs);
    EXPECT_FALSE(late->started || late->prepared || late->stopped);
  }
}

// A second run would start every source again, a Prepare after Start would remake the bit sets
// under the pipe's thread, and a pipe started after its Release could not be destroyed.
TEST(MediaPipe, StartsOnceAndNeverAfterRelease) {
  TwoSourcePipe run;
  ASSERT_TRUE(run.pipe->Prepare());
  run.pipe->Start();
  run.pipe->Start();
  EXPECT_FALSE(run.pipe->Prepare());
  for (const char* step : {"E0", "E1", "C0", "C1"}) run.Play(step);
  EXPECT_TRUE(support::WaitFor([&] { return run.Outcomes() == "end, stop"; })) << run.Outcomes();
  run.ReleaseInTime();
  EXPECT_EQ(run.Outcomes(), "end, stop");
  for (const auto& src : run.srcs) EXPECT_EQ(src->starts, 1);

  TwoSourcePipe released;
  ASSERT_TRUE(released.pipe->Prepare());
  released.pipe->Release();
  released.pipe->Start();
  released.ReleaseInTime();
  for (const auto& src : released.srcs) EXPECT_EQ(src->starts, 0);
}

TEST(MediaPipe, ProgressIsThatOfTheSlowestSource) {
  EXPECT_EQ(std::make_shared<MediaPipe>()->GetProgress(), 0);
  TwoSourcePipe run;
  run.srcs[0]->progress = 0.75;
  run.srcs[1]->progress = 0.25;
  EXPECT_EQ(run.pipe->GetProgress(), 0.25);
  // The slowest source has moved on by the time that it is found.
  run.srcs[1]->step = 0.125;
  EXPECT_EQ(run.pipe->GetProgress(), 0.5);
}

TEST(DynamicBitset, AnswersForAllOfItsBits) {
  EXPECT_TRUE(DynamicBitset(0).All());
  DynamicBitset bits(33);
  EXPECT_TRUE(bits.None());
  bits.Set(32, true);
  bits.FlipAll();
  EXPECT_TRUE(bits.Any() && bits.Test(31) && !bits.Test(32) && !bits.All());
  bits.Set(32, true);
  EXPECT_TRUE(bits.All());
  bits.Reset(0);
  EXPECT_FALSE(bits.All());
  bits.ResetAll();
  EXPECT_TRUE(bits.None());
}

}  // namespace
}  // namespace tvq
