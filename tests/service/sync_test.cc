// The stages where threads meet, and the two that only look at times and settings.

#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "media/ffmpeg/packet_util.h"
#include "service/filter/encode_configure_filter.h"
#include "service/filter/frame_sync_filter.h"
#include "service/filter/media_av_sync_filter.h"
#include "service/filter/progress_filter.h"
#include "service/filter/queue_filter.h"
#include "service/stages.h"
#include "support/wait.h"

namespace service {
namespace {

using testing::ElementsAre;
using Times = std::vector<int64_t>;

// Two sources that meet in one sync stage. next is declared after sync because Record needs it
// built, and the constructor's body runs after both, so the recorder sees Init as well.
struct TwoLenses {
  explicit TwoLenses(AVRational rate = {25, 1})
      : streams{TestStream(VideoStream(rate), 0), TestStream(VideoStream(rate, {1, 2000}), 1)} {
    for (TestStream& stream : streams) EXPECT_TRUE(sync.Init(stream));
  }

  // Plays a source on a thread of its own. The second counts in half milliseconds.
  std::future<bool> Play(int lens, Times times_ms) {
    // Each source needs its own thread, as Filter can block until the other lens has delivered. A
    // failed frame ends the play without an end of input.
    return std::async(std::launch::async, [=, this] {
      for (const int64_t time : times_ms) {
        tvq::FramePtr frame = FrameAt(streams[lens].FromMs(time));
        if (!sync.Filter(streams[lens], frame)) return false;
      }
      return sync.Notify(streams[lens], {MediaEvent::kEndOfInput});
    });
  }

  std::string Groups() const {
    std::string text;
    for (const FrameGroupPtr& group : next->elements()) {
      text +=
          std::to_string(group->Get(0)->pts) + "/" + std::to_string(group->Get(1)->pts / 2) + " ";
    }
    return text;
  }

  TestStream streams[2];
  FrameSyncFilter sync{{.sourceFiles = {"front", "back"}, .outputPath = ""}};
  std::shared_ptr<Recorder<FrameGroupPtr>> next = Record(sync);
};

TEST(FrameSync, GroupsTheFramesOfOneMoment) {
  // At 25 frames a second a period is 40 ms, and frames no further apart than that form a group.
  // In the row that drops frames, 0 to 120 lie more than a period behind 200, while 160 is just
  // near enough. In the gap, 80 is nearer to 0 than to 200 and repeats 0, while 120 takes 200; 160
  // takes 200 as well and uses it up, so 200 gets 240. Without a frame rate there is no period,
  // and frames are paired in order.
  const struct {
    const char* name;
    Times reference, other;
    const char* groups;
    AVRational rate = {25, 1};
  } cases[] = {
      {"in step", {0, 40, 80}, {0, 40, 80}, "0/0 40/40 80/80 "},
      {"a period apart", {40, 80}, {0, 120}, "40/0 80/120 "},
      {"the shorter ends both", {0, 40, 80, 120}, {0, 40}, "0/0 40/40 "},
      {"behind is dropped", {200, 240}, {0, 40, 80, 120, 160, 200}, "200/160 240/200 "},
      {"a gap gets the nearer frame",
       {0, 40, 80, 120, 160, 200},
       {0, 200, 240},
       "0/0 40/0 80/0 120/200 160/200 200/240 "},
      {"the first group has nothing to repeat", {0, 40}, {100, 140}, "0/100 40/100 "},
      {"no frame rate, no alignment", {500, 540}, {0, 9000}, "500/0 540/9000 ", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TwoLenses run(c.rate);
    auto reference = run.Play(0, c.reference), other = run.Play(1, c.other);
    EXPECT_TRUE(reference.get() && other.get());
    for (TestStream& stream : run.streams) EXPECT_TRUE(run.sync.Close(stream));
    // After Close a source may still hand in a frame: the call succeeds, but the groups and calls
    // stay as they were.
    EXPECT_TRUE(run.Play(0, {1000}).get());
    EXPECT_EQ(run.Groups(), c.groups);
    EXPECT_EQ(run.next->calls(), "init data event0 close");
  }
}

// A lens without a picture would leave a group with a hole, which one lens alone completes.
TEST(FrameSync, RefusesAnEmptyFrame) {
  for (const size_t lenses : {1, 2}) {
    SCOPED_TRACE(lenses);
    FrameSyncFilter sync({.sourceFiles = std::vector<std::string>(lenses), .outputPath = ""});
    const auto next = Record(sync);
    TestStream stream(VideoStream());
    ASSERT_TRUE(sync.Init(stream));
    tvq::FramePtr none;
    EXPECT_FALSE(sync.Filter(stream, none));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    // With two lenses a good frame would wait for the other lens and block this single thread.
    if (lenses == 1) {
      tvq::FramePtr frame = FrameAt(0);
      EXPECT_TRUE(sync.Filter(stream, frame));
      EXPECT_EQ(next->elements().size(), 1u);
    }
  }
}

TEST(FrameSync, AFailureBelowReachesTheSourceThatCalled) {
  // With no frames Play sends just the end of input. When event0 fails, Play returns false and
  // Close is not reached; when close fails, Play succeeds and Close returns false.
  for (const char* call : {"event0", "close"}) {
    TwoLenses run;
    run.next->failing_call = call;
    EXPECT_FALSE(run.Play(1, {}).get() && run.sync.Close(run.streams[1]));
    EXPECT_EQ(run.streams[1].errorCode, run.next->kFailure);
  }
}

TEST(FrameSync, AbortReleasesASourceThatWaitsForTheOther) {
  TwoLenses run;
  // Nothing comes from lens 0, so lens 1 cannot finish before Abort. A released source sees
  // success, and its end of input is not passed on.
  auto alone = run.Play(1, {0, 40});
  run.sync.Abort(run.streams[0]);
  EXPECT_TRUE(alone.get());
  EXPECT_EQ(run.next->calls(), "init abort");
}

struct VideoAndAudio {
  VideoAndAudio() { sync.set_has_audio(true); }

  bool Send(TestStream& stream, int64_t time) {
    tvq::PacketPtr packet = tvq::NewAACPacket(nullptr, 0, time, 0);
    return sync.Filter(stream, packet);
  }

  TestStream video{VideoStream()}, audio{AudioStream()};
  MediaAVSyncFilter sync;
  std::shared_ptr<Recorder<tvq::PacketPtr>> next = Record(sync);
};

TEST(AVSync, AudioWaitsForTheVideoAndEndsWithIt) {
  VideoAndAudio run;
  // The packet at 0 passes before any video has come, but 50 still waits when the video is at 40
  // and goes through once it reaches 80. Whether 50 or 80 is recorded first is left to the
  // threads, hence the unordered match at the end.
  std::jthread audio([&] { EXPECT_TRUE(run.Send(run.audio, 0) && run.Send(run.audio, 50)); });
  ASSERT_TRUE(support::WaitFor([&] { return !run.next->elements().empty(); }));
  EXPECT_TRUE(run.Send(run.video, 40));
  EXPECT_THAT(TimesOf(run.next->elements()), ElementsAre(0, 40));
  EXPECT_TRUE(run.Send(run.video, 80));
  audio.join();

  EXPECT_TRUE(run.sync.Notify(run.video, {MediaEvent::kEndOfInput}));
  // The last picture was at 80, so 70 passes and 81 is dropped, and after Close 75 is dropped too.
  // Each call still returns true, so a late packet is no failure for the audio source.
  EXPECT_TRUE(run.Send(run.audio, 70) && run.Send(run.audio, 81));
  EXPECT_TRUE(run.sync.Close(run.video) && run.Send(run.audio, 75));
  EXPECT_THAT(TimesOf(run.next->elements()), testing::UnorderedElementsAre(0, 40, 50, 70, 80));
}

// A start time is a count of milliseconds as int64_t; anything else fails the stage.
TEST(AVSync, RefusesAStartTimeOfAnotherType) {
  VideoAndAudio run;
  // The type must match exactly: an int 40 is refused although it could be converted.
  for (const tvq::any& value : {tvq::any(), tvq::any(40), tvq::any(40.0)}) {
    run.video.errorCode = kUnspecifiedError;
    EXPECT_FALSE(run.sync.Notify(run.video, {MediaEvent::kStartTime, value}));
    EXPECT_EQ(run.video.errorCode, AVERROR(EINVAL));
  }
  EXPECT_TRUE(run.sync.Notify(run.video, {MediaEvent::kStartTime, int64_t{40}}));
  EXPECT_EQ(run.next->calls(), "event1");
}

TEST(AVSync, RefusesAMissingPacket) {
  for (const bool has_audio : {false, true}) {
    SCOPED_TRACE(has_audio);
    VideoAndAudio run;
    run.sync.set_has_audio(has_audio);
    for (TestStream* stream : {&run.video, &run.audio}) {
      tvq::PacketPtr none;
      EXPECT_FALSE(run.sync.Filter(*stream, none));
      EXPECT_EQ(stream->errorCode, AVERROR(EINVAL));
    }
    EXPECT_TRUE(run.Send(run.video, 40) && run.Send(run.audio, 0));
    EXPECT_THAT(TimesOf(run.next->elements()), ElementsAre(40, 0));
  }
}

TEST(AVSync, AbortReleasesWaitingAudio) {
  VideoAndAudio run;
  auto audio = std::async(std::launch::async, [&] { return run.Send(run.audio, 1000); });
  run.sync.Abort(run.video);
  EXPECT_TRUE(audio.get());
}

TEST(Queue, KeepsTheOrderAndLosesNoFailure) {
  for (const std::string failing_call : {"", "data"}) {
    TestStream stream(VideoStream());
    QueueFilter<tvq::FramePtr> queue(2);
    const auto next = Record(queue);
    next->failing_call = failing_call;
    const Times times = {1, 2, 3, 4, 5};
    for (const int64_t time : times) {
      tvq::FramePtr frame = FrameAt(time);
      // The result is not checked here; a failure further down has to be reported by Notify at the
      // latest.
      queue.Filter(stream, frame);
    }
    const bool sound = failing_call.empty();
    // The queued frames have been passed on when Notify returns, so the recorder can be read
    // without waiting. After frame 1 fails, neither the later frames nor the event go down.
    EXPECT_EQ(queue.Notify(stream, {MediaEvent::kEndOfInput}), sound);
    EXPECT_EQ(TimesOf(next->elements()), sound ? times : Times{1});
    EXPECT_EQ(next->calls(), sound ? "data event0" : "data");
  }
}

TEST(Progress, StaysBelow100AndNeedsADuration) {
  for (const int64_t duration : {10'000, 0, -1}) {
    std::vector<int> reported;
    ProgressFilter filter(duration, [&](int percent) { reported.push_back(percent); });
    const auto next = Record(filter);
    TestStream stream(VideoStream());
    // With a duration of 10 s, 2599 ms is 25.99 % and is rounded down to 25. A missing or negative
    // time counts as 0, and times past the end stay at 99, even INT64_MAX, which would overflow if
    // multiplied by 100. Without a positive duration nothing is reported, yet all six frames are
    // passed on.
    for (const int64_t time : Times{AV_NOPTS_VALUE, -500, 2599, 9999, 12'000, INT64_MAX}) {
      tvq::FramePtr frame = FrameAt(time);
      EXPECT_TRUE(filter.Filter(stream, frame));
    }
    tvq::FramePtr none;
    EXPECT_FALSE(filter.Filter(stream, none));
    EXPECT_EQ(stream.errorCode, AVERROR(EINVAL));
    EXPECT_TRUE(filter.Notify(stream, {MediaEvent::kEndOfInput}));
    EXPECT_EQ(reported, (duration > 0 ? std::vector{0, 0, 25, 99, 99, 99} : std::vector<int>()));
    EXPECT_EQ(next->elements().size(), 6);
  }
}

TEST(EncodeConfigure, ChoosesTheEncodersPixelFormat) {
  const struct {
    bool hw_decode, hw_encode;
    AVCodecID codec;
    AVPixelFormat format;
  } cases[] = {
      {false, false, AV_CODEC_ID_H264, AV_PIX_FMT_YUVJ420P},
      {true, false, AV_CODEC_ID_H264, AV_PIX_FMT_NV12},
      {true, true, AV_CODEC_ID_HEVC, AV_PIX_FMT_CUDA},
      {true, false, AV_CODEC_ID_HEVC, AV_PIX_FMT_YUV420P},
  };
  for (const auto& c : cases) {
    TestStream stream(VideoStream({25, 1}, kMilliseconds, AV_PIX_FMT_YUVJ420P));
    // GRAY8 is in none of the rows, so an expected format can only have been written by Init. The
    // first row keeps the source's YUVJ420P; the others replace it.
    stream.output_stream.codecpar->format = AV_PIX_FMT_GRAY8;
    EncodeConfigureFilter<tvq::FramePtr> filter({{}, "", c.hw_decode, c.hw_encode, c.codec});
    Record(filter);
    EXPECT_TRUE(filter.Init(stream));
    EXPECT_EQ(stream.output_stream.codecpar->format, c.format);
  }
}

}  // namespace
}  // namespace service
