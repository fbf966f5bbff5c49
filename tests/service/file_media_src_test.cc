#include "service/filter/file_media_src.h"

#include <gmock/gmock.h>

#include <condition_variable>

#include "media/toolbox/demux/demuxer.h"
#include "service/stages.h"
#include "support/files.h"
#include "support/recording.h"
#include "support/wait.h"

namespace service {
namespace {

using testing::ElementsAre;
using Output = Recorder<tvq::PacketPtr>;

class FileSource : public testing::Test {
 protected:
  // Ten key frames a second, in a time base of milliseconds.
  FileMediaSrc& Make(int frames, const std::string& audio = "") {
    const std::string path = support::MakeRecording(
        dir_ / "a.mp4", {.frame_rate = "10",
                         .frames = frames,
                         .video = "-c:v libx264 -preset ultrafast -g 1 -video_track_timescale 1000",
                         .audio = audio});
    source_ = std::make_shared<FileMediaSrc>(path);
    source_->set_video_output(video_);
    source_->set_state_callback([this](FileMediaSrc::MediaSrcState state, const tvq::any& value) {
      const std::lock_guard lock(mutex_);
      if (state == FileMediaSrc::kEnded)
        reports_ += "ended " + std::to_string(tvq::any_cast<int64_t>(value));
      if (state == FileMediaSrc::kFailed)
        reports_ += "failed " + std::to_string(source_->error_code());
      reports_ += ";";
    });
    return *source_;
  }

  std::string Reports() {
    const std::lock_guard lock(mutex_);
    return reports_;
  }

  // Runs to the first report, and ends the source as a pipe may: with a second close and a cancel.
  std::string Run() {
    if (!source_->Prepare()) return "unprepared";
    source_->Start();
    EXPECT_TRUE(support::WaitFor([&] { return !Reports().empty(); }));
    source_->Close();
    source_->Cancel();
    source_->Close();
    source_->Stop();
    return Reports();
  }

  support::TempDir dir_;
  std::shared_ptr<Output> video_ = std::make_shared<Output>(), audio_ = std::make_shared<Output>();
  std::shared_ptr<FileMediaSrc> source_;
  std::mutex mutex_;
  std::string reports_;
};

TEST_F(FileSource, TimesCountFromTheFilesFirstPacketOfAnyStream) {
  Make(3, "-c:a aac");  // Its first audio packet lies 21 ms before the video.
  EXPECT_EQ(Run(), "ended 321;");
  EXPECT_THAT(TimesOf(video_->elements()), ElementsAre(21, 121, 221));
  EXPECT_EQ(video_->calls(), "init event1 data event0 close");
  EXPECT_NEAR(source_->GetProgress(), 200.0 / 300, 0.01);
}

TEST_F(FileSource, SegmentsFollowEachOtherWithoutAGap) {
  Make(70).AddSegment(1000, 1300);
  source_->AddSegment(5000, 5200);
  EXPECT_EQ(Run(), "ended 500;");
  EXPECT_THAT(TimesOf(video_->elements()), ElementsAre(0, 100, 200, 300, 400));
  EXPECT_EQ(video_->calls(), "init event1 data event2 event1 data event0 close");
  EXPECT_EQ(video_->elements()[3]->pos, support::ProbePackets(dir_ / "a.mp4")[50].position);
}

TEST_F(FileSource, SilenceKeepsUpWithPacedVideo) {
  Make(2).set_audio_output(audio_);
  source_->set_silent_audio(true);
  source_->set_pacing(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), "ended 200;");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_THAT(TimesOf(audio_->elements()), ElementsAre(0, 21 * 48, 42 * 48, 64 * 48, 85 * 48));
}

TEST_F(FileSource, AFailingOutputIsReportedWithItsCode) {
  const struct {
    const char *failing_call, *reports, *video_calls;
  } cases[] = {
      {"init", "unprepared", "init close"},
      {"data", "failed 42;", "init event1 close"},
      {"event0", "failed 42;", "init event1 data event0 close"},
      {"close", "ended 341;failed 42;", "init event1 data event0 close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_call);
    reports_.clear();
    video_ = std::make_shared<Output>();
    audio_->failing_call = c.failing_call;
    Make(3, "-c:a aac").set_audio_output(audio_);
    EXPECT_EQ(Run(), c.reports);
    EXPECT_EQ(video_->calls(), c.video_calls);
  }
}

// Lets packets through one at a time, as the test allows, and says when one waits.
class GatedOutput : public Output {
 public:
  bool Filter(StreamContext& ctx, tvq::PacketPtr& packet) override {
    {
      std::unique_lock lock(mutex_);
      waiting_ = true;
      allowed_.wait(lock, [&] { return permits_ > 0; });
      --permits_;
      waiting_ = false;
    }
    return Output::Filter(ctx, packet);
  }

  void Allow(int count) {
    {
      const std::lock_guard lock(mutex_);
      permits_ += count;
    }
    allowed_.notify_all();
  }

  // Whether a packet waits after `count` have passed.
  bool WaitsAfter(size_t count) {
    const std::lock_guard lock(mutex_);
    return waiting_ && elements().size() == count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable allowed_;
  int permits_ = 0;
  bool waiting_ = false;
};

TEST_F(FileSource, ACancelIsAnsweredAfterAtMostOneMorePacket) {
  const auto gate = std::make_shared<GatedOutput>();
  video_ = gate;
  Make(40);
  std::atomic<int> cancelled_after = -1;
  source_->set_state_callback([&](FileMediaSrc::MediaSrcState state, const tvq::any&) {
    if (state == FileMediaSrc::kCancelled) cancelled_after = gate->elements().size();
  });
  ASSERT_TRUE(source_->Prepare());
  source_->Start();
  // However the test ends, the source reads to its end and stops.
  const std::unique_ptr<FileMediaSrc, std::function<void(FileMediaSrc*)>> ending(
      source_.get(), [&](FileMediaSrc* source) {
        gate->Allow(1000);
        source->Close();
        source->Stop();
      });
  gate->Allow(2);
  ASSERT_TRUE(support::WaitFor([&] { return gate->WaitsAfter(2); }));

  // The packet in hand goes out, and the answer comes before the next is read: were it read first,
  // it would wait at the gate and the answer would never come.
  source_->Cancel();
  gate->Allow(1);
  ASSERT_TRUE(support::WaitFor([&] { return cancelled_after >= 0; }));
  EXPECT_EQ(cancelled_after, 3);

  // Reading goes on after the answer.
  gate->Allow(2);
  ASSERT_TRUE(support::WaitFor([&] { return gate->WaitsAfter(5); }));
  EXPECT_THAT(gate->calls(), testing::StartsWith("init event1 data abort data"));
}

// Its outputs hear of the file once, and only from Prepare.
TEST_F(FileSource, RunsOnlyOncePrepared) {
  Make(3);
  source_->Start();
  ASSERT_TRUE(support::WaitFor([&] { return !Reports().empty(); }));
  source_->Close();
  source_->Stop();
  EXPECT_EQ(Reports(), "failed " + std::to_string(AVERROR(EINVAL)) + ";");
  EXPECT_EQ(video_->calls(), "");

  struct CountingOutput : Output {
    bool Init(StreamContext& ctx) override {
      ++inits;
      return Output::Init(ctx);
    }
    int inits = 0;
  };
  const auto counting = std::make_shared<CountingOutput>();
  reports_.clear();
  video_ = counting;
  Make(3);
  ASSERT_TRUE(source_->Prepare());
  EXPECT_EQ(Run(), "ended 300;");
  EXPECT_EQ(counting->inits, 1);
  EXPECT_EQ(video_->calls(), "init event1 data event0 close");
}

TEST_F(FileSource, StopEndsASourceThatWasNeverClosed) {
  ASSERT_TRUE(Make(3).Prepare());
  source_->Start();
  source_->Stop();
  EXPECT_THAT(video_->calls(), testing::HasSubstr("abort"));
}

}  // namespace
}  // namespace service
