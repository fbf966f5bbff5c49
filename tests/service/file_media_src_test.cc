#include "service/filter/file_media_src.h"

#include <gmock/gmock.h>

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

TEST_F(FileSource, StopEndsASourceThatWasNeverClosed) {
  ASSERT_TRUE(Make(3).Prepare());
  source_->Start();
  source_->Stop();
  EXPECT_THAT(video_->calls(), testing::HasSubstr("abort"));
}

}  // namespace
}  // namespace service
