#include "service/transcode.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "asset/camera_model.h"
#include "media/toolbox/demux/demuxer.h"
#include "service/job_list.h"
#include "service/source_info.h"
#include "support/files.h"
#include "support/recording.h"
#include "support/trailer.h"
#include "support/wait.h"

namespace service {
namespace {

using support::ReadFile;

// What a job has told its owner.
struct Outcome {
  explicit Outcome(
      TransCode& job, std::function<void()> on_progress = [] {}) {
    job.SetProgressCallback([this, on_progress](int percent) {
      on_progress();
      progress = percent;
    });
    job.SetErrorCallback([this](int code, const std::string&) { errors.push_back(code); });
  }

  std::atomic<int> progress = 0;
  std::vector<int> errors;
};

class Job : public testing::Test {
 protected:
  static constexpr int kFrames = 45;

  Job() {
    support::MakeRecording(front_, {.frames = kFrames, .audio = "-c:a aac"});
    support::WriteFile(back_, ReadFile(front_));
    support::AppendFile(front_, trailer_);
  }

  support::TempDir dir_;
  const std::string front_ = dir_ / "front.mp4", back_ = dir_ / "back.mp4";
  const std::string trailer_ = support::ChainedTrailer(
      {{support::TrailerRecord::kMetadata, support::TrailerRecord::kProtobuf,
        support::WireMessage().Bytes(2, "Telvanor Kestle").str()}});
  TransCodeParams params_ = {.sourceFiles = {front_, back_},
                             .outputPath = dir_ / "proxy.mp4",
                             .width = 128,
                             .height = 48,
                             .bitRate = 200'000};
};

TEST_F(Job, ACancelAtAnyMomentEndsInSilenceOrInTheCompleteFile) {
  std::mt19937 random(1);
  for (int round = 0; round < 60; ++round) {
    // Every other cancel races the end, a varying distance behind the last frame.
    const int moment = round % 2 == 0 ? random() % 95 : 97;
    const std::chrono::microseconds lag(random() % 30'000);
    std::filesystem::remove(params_.outputPath);
    TransCode job;
    Outcome outcome(job);
    ASSERT_TRUE(job.Start(params_));
    ASSERT_TRUE(support::WaitFor([&] { return outcome.progress >= moment; }));
    if (round % 2 == 1) std::this_thread::sleep_for(lag);
    const std::jthread second_caller([&] { job.Cancel(); });
    job.Cancel();

    EXPECT_THAT(outcome.errors, testing::IsEmpty());
    const bool written = std::filesystem::exists(params_.outputPath);
    EXPECT_EQ(written && ReadFile(params_.outputPath).ends_with(trailer_), outcome.progress == 100);
    if (outcome.progress < 100) continue;
    tvq::Demuxer proxy(params_.outputPath, 0);
    ASSERT_EQ(proxy.Open(nullptr, nullptr), 0);
    EXPECT_EQ(proxy.GetVideoStream()->nb_frames, kFrames);
  }
}

TEST_F(Job, ACancelBeforeTheStartIsNotLost) {
  TransCode job;
  Outcome outcome(job);
  job.Cancel();
  ASSERT_TRUE(job.Start(params_));
  job.Wait();
  EXPECT_EQ(outcome.progress, 0);
  EXPECT_FALSE(std::filesystem::exists(params_.outputPath));
}

// A job serves one request: a second Start, whether the first ran, failed or has been waited for,
// starts nothing and leaves the first one's file as it was.
TEST_F(Job, StartsOnce) {
  {
    TransCode job;
    Outcome outcome(job);
    ASSERT_TRUE(job.Start(params_));
    EXPECT_FALSE(job.Start(params_));
    job.Wait();
    EXPECT_EQ(outcome.progress, 100);
    const std::string proxy = ReadFile(params_.outputPath);
    EXPECT_FALSE(job.Start(params_));
    EXPECT_EQ(ReadFile(params_.outputPath), proxy);
  }
  TransCode job;
  TransCodeParams unusable = params_;
  unusable.sourceFiles = {dir_ / "missing.mp4"};
  EXPECT_FALSE(job.Start(unusable));
  EXPECT_FALSE(job.Start(params_));
}

// A proxy without the trailer that its first source had when the job began is no success.
TEST_F(Job, AFileThatVanishesOrLosesItsTrailerDuringTheJobIsAnError) {
  const std::string front = ReadFile(front_);
  const struct {
    const char* damage;
    std::function<void()> done;
  } cases[] = {
      {"the output removed", [&] { std::filesystem::remove(params_.outputPath); }},
      {"the first source removed", [&] { std::filesystem::remove(front_); }},
      {"the first source's trailer cut off",
       [&] { std::filesystem::resize_file(front_, front.size() - trailer_.size()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    support::WriteFile(front_, front);
    TransCode job;
    Outcome outcome(job, c.done);
    ASSERT_TRUE(job.Start(params_));
    job.Wait();
    EXPECT_THAT(outcome.errors, testing::ElementsAre(AVERROR(EIO)));
    EXPECT_LT(outcome.progress, 100);
  }
}

// With no trailer to copy, a first source that has gone by the end leaves the proxy complete; a
// proxy that has gone is no success all the same.
TEST_F(Job, WithoutATrailerOnlyTheProxyMustStayToTheEnd) {
  params_.sourceFiles = {back_, front_};
  {
    TransCode job;
    Outcome outcome(job, [&] { std::filesystem::remove(params_.outputPath); });
    ASSERT_TRUE(job.Start(params_));
    job.Wait();
    EXPECT_THAT(outcome.errors, testing::ElementsAre(AVERROR(EIO)));
    EXPECT_LT(outcome.progress, 100);
  }
  TransCode job;
  Outcome outcome(job, [&] { std::filesystem::remove(back_); });
  ASSERT_TRUE(job.Start(params_));
  job.Wait();
  EXPECT_THAT(outcome.errors, testing::IsEmpty());
  EXPECT_EQ(outcome.progress, 100);
  tvq::Demuxer proxy(params_.outputPath, 0);
  ASSERT_EQ(proxy.Open(nullptr, nullptr), 0);
  EXPECT_EQ(proxy.GetVideoStream()->nb_frames, kFrames);
}

TEST_F(Job, ARunWithoutAPictureIsAnError) {
  // All of the second lens lies before the first one's only frame.
  params_.sourceFiles = {
      support::MakeRecording(
          dir_ / "late.mp4",
          {.frames = 1, .audio = "-c:a aac", .extra = "-vf setpts=PTS+5/TB -vsync passthrough"}),
      back_};
  TransCode job;
  Outcome outcome(job);
  ASSERT_TRUE(job.Start(params_));
  job.Wait();
  EXPECT_THAT(outcome.errors, testing::ElementsAre(AVERROR(ENODATA)));
  EXPECT_LT(outcome.progress, 100);
}

// One damaged or missing record costs that record alone: the trailer is copied as it stands, and
// the records that read still name the camera.
TEST_F(Job, TheProxyEndsWithTheTrailerEvenWhenARecordIsDamaged) {
  using support::TrailerRecord;
  const std::vector<TrailerRecord> records = {
      {TrailerRecord::kThumbnail, TrailerRecord::kBinary, "picture"},
      {TrailerRecord::kGyro, TrailerRecord::kBinary, support::RandomBytes(400)},
      {TrailerRecord::kMetadata, TrailerRecord::kProtobuf,
       support::WireMessage().Bytes(2, "Telvanor Marrow").str()}};
  // The index of IndexedTrailer() lies between the last record and the footer.
  std::string unindexed_metadata = support::IndexedTrailer(records, /*gap=*/2);
  const size_t index = unindexed_metadata.size() - 72 - 6 - 10 * records.size();
  unindexed_metadata.replace(index + 10 * 2 + 2, 4, support::LittleEndian(1 << 30, 4));

  const qelrender::CameraModelName* const marrow = &qelrender::kCameraMarrow;
  const struct {
    const char* damage;
    std::string trailer;
    const qelrender::CameraModelName* camera;
  } cases[] = {
      {"a gyro record too short to read, chained", support::ChainedTrailer(records), marrow},
      {"a gyro record too short to read, indexed", support::IndexedTrailer(records, 2), marrow},
      {"an index entry of the metadata beyond the trailer", unindexed_metadata, nullptr},
      {"no metadata record", support::ChainedTrailer({records[0]}), nullptr},
  };
  const std::string media = ReadFile(back_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damage);
    support::WriteFile(front_, media + c.trailer);
    const std::optional<SourceInfo> source = ReadSourceInfo(front_);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->camera, c.camera);
    TransCode job;
    Outcome outcome(job);
    ASSERT_TRUE(job.Start(params_));
    job.Wait();
    EXPECT_THAT(outcome.errors, testing::IsEmpty());
    EXPECT_EQ(outcome.progress, 100);
    EXPECT_TRUE(ReadFile(params_.outputPath).ends_with(c.trailer));
  }
}

TEST_F(Job, HardwareDecodingCannotStart) {
  params_.hwDecode = params_.useCuda = true;
  EXPECT_FALSE(TransCode().Start(params_));
}

TEST_F(Job, APictureTooLargeForNvencIsEncodedInSoftware) {
  params_.hwEncode = true;
  params_.width = 4100;
  TransCode job;
  Outcome outcome(job);
  ASSERT_TRUE(job.Start(params_));
  job.Wait();
  EXPECT_EQ(outcome.progress, 100);
}

// Opening a named pipe would wait for a writer that never comes.
TEST(SourceInfo, ANamedPipeIsNoRecording) {
  const support::TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async, [&] {
    return std::pair(ReadSourceInfo(fifo).has_value(), FindTrailer(fifo).has_value());
  });
  const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A reader that waits goes on once a writer has come and gone.
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    close(open(fifo.c_str(), O_RDWR));
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer.get(), std::pair(false, false));
}

TEST(JobList, CancelsTheLatestJobOrAllForGood) {
  JobList jobs;
  jobs.CancelCurrent();
  const auto replaced = jobs.Add("a.mp4"), other = jobs.Add("b.mp4"), rival = jobs.Add("./b.mp4");
  EXPECT_TRUE(!jobs.IsOutputTaken(other) && jobs.IsOutputTaken(rival));
  jobs.CancelCurrent();
  EXPECT_TRUE(rival->HasEnded() && !other->HasEnded() && !replaced->HasEnded());

  jobs.CancelAll();
  const auto late = jobs.Add("a.mp4");
  EXPECT_TRUE(replaced->HasEnded() && other->HasEnded() && late->HasEnded());
  EXPECT_FALSE(jobs.IsOutputTaken(late));
}

// Of a job that it does not hold, the list knows no output.
TEST(JobList, TakesNoOutputFromAStranger) {
  JobList jobs;
  const auto held = jobs.Add("a.mp4");
  EXPECT_FALSE(jobs.IsOutputTaken(std::make_shared<TransCode>()));
  EXPECT_FALSE(jobs.IsOutputTaken(nullptr));
  EXPECT_FALSE(jobs.IsOutputTaken(held));
}

}  // namespace
}  // namespace service
