/*
 * Plays several files as one clip through a JSON playlist handed over in place of a path, and
 * checks the timeline, seeking, key frame queries and errors at the joins. Recordings are made for
 * each test, and their packets, whose frame times are known, are compared with what the asset
 * returns. Load must come first and succeeds at most once; segments after the starting one are
 * opened as reading or seeking reaches them. Two tests also query key frames from a second thread
 * while that happens.
 */
#include "media/playlist/zar/zar_asset.h"

#include <atomic>
#include <filesystem>
#include <future>
#include <set>

#include "helpers.h"
#include "media/playlist/edit/zar_json.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/recording.h"

namespace tvq {
namespace {

using support::ProbePackets;
using testing::ElementsAre;

// Every file lasts one second, with key frames at frames 0, 10 and 20.
constexpr int64_t kFrame = 512;
// 30 frames of 512 ticks make 15360 ticks a second for video, while audio counts its 48000
// samples.
constexpr int64_t kVideoSecond = 30 * kFrame;
constexpr int64_t kAudioSecond = 48000;
// With two B-frames, decoding times run two frames ahead of presentation times; the index tests
// below expect their times shifted by this much.
constexpr int64_t kReorderDelay = 2 * kFrame;
constexpr char kWithBFrames[] = "-c:v libx264 -preset veryfast -g 10 -bf 2 -pix_fmt yuv420p";
constexpr char kWithoutBFrames[] = "-c:v libx264 -preset veryfast -g 10 -bf 0 -pix_fmt yuv420p";

std::string Playlist(const std::vector<EmSegment>& segments) {
  return ZarJsonSerializer::SerializeToMemory(segments, false);
}

class ZarAssetTest : public testing::Test {
 protected:
  // Files of different scenes have one name, in different folders.
  std::string MakeFile(const std::string& scene, const char* video = kWithBFrames) {
    // A folder that already exists is not an error here, so one scene can be recorded more than
    // once in a test.
    std::filesystem::create_directory(dir_ / scene);
    return support::MakeRecording(dir_ / (scene + "/clip.mp4"),
                                  {.video = video, .audio = "-c:a aac", .scene = scene});
  }

  // The first duration is what the playlist states; the file itself still lasts a second, so a
  // smaller value cuts it.
  std::string TwoFiles(const char* video, double first_ms = 1000) {
    return Playlist(
        {{MakeFile("testsrc2", video), first_ms, true}, {MakeFile("testsrc", video), 1000, true}});
  }

  support::TempDir dir_;
};

TEST_F(ZarAssetTest, JoinsItsFilesOnOneTimeline) {
  const std::string files[] = {MakeFile("testsrc2"), MakeFile("testsrc"), MakeFile("smptebars")};
  MediaAsset asset(
      Playlist({{files[0], 1000, true}, {files[1], 1000, true}, {files[2], 1000, true}}), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(asset.GetDurationMs(), 3000);
  EXPECT_EQ(asset.GetTrack(AVMEDIA_TYPE_AUDIO)->duration, 3 * kAudioSecond);
  // The joined track lists no key frames of its own; they are asked for through the asset instead.
  EXPECT_THAT(asset.GetTrack(AVMEDIA_TYPE_VIDEO)->keyframePts, testing::IsEmpty());
  const auto samples = ReadToEnd(asset);

  for (const int stream : {0, 1}) {
    std::vector<std::tuple<int, int64_t, int64_t>> expected, actual;
    for (int segment = 0; segment < 3; ++segment) {
      const int64_t start = segment * (stream == 0 ? kVideoSecond : kAudioSecond);
      for (const auto& packet : ProbePackets(files[segment], std::to_string(stream))) {
        // Only the presentation time is moved to the segment's start. The decoding time stays as
        // it is in the file, so it starts afresh with each segment.
        expected.emplace_back(segment, start + packet.pts, packet.dts);
      }
    }
    for (const MediaSamplePtr& sample : OfStream(samples, stream)) {
      const ClipTime time = sample->GetMeta()->clipTime;
      actual.emplace_back(time.segmentIndex, sample->GetPacket()->pts, sample->GetPacket()->dts);
      EXPECT_EQ(time.clipSrcTime.GetTick(), sample->GetPacket()->pts);
      // The time within the segment and the time within the clip differ by the segments before it,
      // each of 1000 ms.
      EXPECT_EQ(time.clipSrcTime - time.segmentSrcTime, time.segmentIndex * 1000.0);
    }
    EXPECT_EQ(actual, expected) << "stream " << stream;
  }

  // Put end to end, the video packets must decode as a raw H.264 stream, which needs start codes
  // and each file's parameter sets inside the packets. The pictures must then match those of the
  // files decoded one by one.
  std::string joined;
  for (const MediaSamplePtr& sample : OfStream(samples, 0)) {
    joined.append(reinterpret_cast<char*>(sample->GetPacket()->data), sample->GetPacket()->size);
  }
  std::vector<std::string> pictures;
  for (const std::string& file : files) {
    std::ranges::copy(support::FrameHashes(file), std::back_inserter(pictures));
  }
  EXPECT_EQ(support::FrameHashes(support::WriteFile(dir_ / "joined.h264", joined)), pictures);
}

TEST_F(ZarAssetTest, CutsEachSegmentAtItsDuration) {
  const std::string file = MakeFile("testsrc2", kWithoutBFrames);
  MediaAsset asset(Playlist({{file, 500, true}, {file, 500, true}}), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  // Frame 15 lies at 15 * 512 = 7680 ticks, exactly 500 ms. The index counts it in both segments,
  // 16 + 16 = 32, but reading drops it from the first, where the next segment's frame 0 takes its
  // place, and returns 31.
  EXPECT_EQ(asset.GetFullVideoTimeList()->size(), 32);
  ErrorPtr end;
  const auto samples = ReadUntilError(asset, end);
  EXPECT_THAT(end, IsError(AVERROR_EOF, "(ZarNextPacket2)"));

  // Only the last segment keeps the frame at its very end.
  const auto video = OfStream(samples, 0);
  ASSERT_EQ(video.size(), 31);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(video[i]->GetPacket()->pts, i * kFrame);
  for (const auto& audio : OfStream(samples, 1)) {
    EXPECT_LT(audio->GetMeta()->clipTime.segmentSrcTime, 500.0);
  }
}

TEST_F(ZarAssetTest, SeparatesSamplesThatFallOnOneTick) {
  // The first segment ends a fraction of a tick after its frame 15.
  MediaAsset asset(TwoFiles(kWithoutBFrames, 500.01), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  const auto video = OfStream(ReadToEnd(asset), 0);
  // The first segment ends at 500.01 * 15.36 = 7680.15 ticks, so frame 15 at 7680 is still inside
  // it. The next segment's first frame would round down to the same tick and is moved on by one to
  // keep the times rising.
  EXPECT_EQ(video.at(15)->GetPacket()->pts, 15 * kFrame);
  EXPECT_EQ(video.at(16)->GetPacket()->pts, 15 * kFrame + 1);
}

TEST_F(ZarAssetTest, SamplesLookAheadIntoTheNextSegment) {
  MediaAsset asset(TwoFiles(kWithoutBFrames), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  const auto video = OfStream(ReadToEnd(asset), 0);
  ASSERT_EQ(video.size(), 60);
  for (int i = 0; i < 60; ++i) {
    int64_t next = 0;
    EXPECT_TRUE(video[i]->GetMeta()->GetNextVideoPacketTs(next));
    // Frame 29 already knows the first frame of the second file. For the very last frame the entry
    // exists but holds INT64_MIN.
    EXPECT_EQ(next, i < 59 ? (i + 1) * kFrame : INT64_MIN);
  }
  const auto keyframes = [&](int frame) {
    return video[frame]->GetMeta()->GetNextVideoKeyframes();
  };
  // The list covers what is left in the sample's own segment. Frame 25 has no key frame left
  // there, so it gets the first one of the next segment, 30, but not 40 or 50. Frame 55 has
  // nothing after it.
  EXPECT_THAT(keyframes(5), ElementsAre(10 * kFrame, 20 * kFrame));
  EXPECT_THAT(keyframes(25), ElementsAre(30 * kFrame));
  EXPECT_THAT(keyframes(45), ElementsAre(50 * kFrame));
  EXPECT_THAT(keyframes(55), ElementsAre());
}

TEST_F(ZarAssetTest, SeeksByClipTime) {
  MediaAsset asset(TwoFiles(kWithBFrames), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  // Frame 44 is frame 14 of the second file, whose key frame 10 is clip frame 40. Frame 30 belongs
  // to the second file already. Times outside the clip go to the nearest end: 99 to the last key
  // frame and -1 to the first. Audio time 72000 is 1.5 seconds, or frame 45; 990000 microseconds
  // is frame 29.7, so still in the first file.
  const struct {
    int stream;
    int64_t clip_ts;
    int keyframe;
  } cases[] = {
      {0, 44 * kFrame, 40},
      {0, 29 * kFrame, 20},
      {0, 30 * kFrame, 30},
      {0, 99 * kFrame, 50},
      {0, -kFrame, 0},
      {1, kAudioSecond * 3 / 2, 40},
      // Without a stream, as in av_seek_frame(), microseconds.
      {-1, 1466666, 40},
      {-1, 990000, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip_ts);
    ASSERT_EQ(asset.Seek(c.stream, c.clip_ts, AVSEEK_FLAG_BACKWARD), nullptr);
    const MediaSamplePtr sample = NextOfStream(asset, 0);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->GetPacket()->pts, c.keyframe * kFrame);
  }
}

// A seek that is refused, on a stream that the asset does not have or into a part of the clip that
// is not in use, leaves the asset reading where it was.
TEST_F(ZarAssetTest, ARefusedSeekKeepsThePosition) {
  MediaAsset asset(Playlist({{MakeFile("testsrc2"), 1000, true},
                             {MakeFile("testsrc"), 1000, true},
                             {"", 1000, false}}),
                   0);
  ASSERT_EQ(asset.Load(), nullptr);
  // The files have streams 0 and 1 only, and frame 75 is at 2.5 seconds, inside the third segment,
  // which is marked as not in use.
  const struct {
    int stream;
    int64_t clip_ts;
    int code;
    const char* error;
  } cases[] = {{2, 0, AVERROR(EINVAL), "(seek)"},
               {0, 75 * kFrame, kMediaAssetInvalidSegment, "invalid segment"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Moves into the second segment first, so that a refused seek which had reset the reader would
    // show as a different segment index.
    ASSERT_EQ(asset.Seek(0, 44 * kFrame, AVSEEK_FLAG_BACKWARD), nullptr);
    ASSERT_NE(NextOfStream(asset, 0), nullptr);
    EXPECT_THAT(asset.Seek(c.stream, c.clip_ts, AVSEEK_FLAG_BACKWARD), IsError(c.code, c.error));
    const MediaSamplePtr next = NextOfStream(asset, 0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetMeta()->clipTime.segmentIndex, 1);
  }
}

TEST_F(ZarAssetTest, IndexTimesBeforeASegmentsStartStayBesideIt) {
  MediaAsset asset(TwoFiles(kWithBFrames), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  const PwFrameTimeList times = asset.GetPwFullVideoTimeList();
  ASSERT_EQ(times->size(), 60);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ((*times)[i].segmentIndex, i / 30);
    // These are decoding times. The second segment's first entry is 30 * 512 - 1024 = 14336,
    // before the segment starts at 15360, and must still be listed under segment 1.
    EXPECT_EQ((*times)[i].clipSrcTime.GetTick(), i * kFrame - kReorderDelay);
  }
  EXPECT_EQ(asset.GetKeyframeTimeList()->size(), 6);
  EXPECT_EQ(asset.FindSeekableTimeBackward({0, 33 * kFrame}),
            IdxTimestamp(0, 30 * kFrame - kReorderDelay));
  // A time given on the audio stream is answered on the video stream: 1.5 seconds is frame 45, and
  // the key frame before it is 40.
  EXPECT_EQ(asset.FindSeekableTimeBackward({1, kAudioSecond * 3 / 2}),
            IdxTimestamp(0, 40 * kFrame - kReorderDelay));
  // Past the end there is no answer, whereas Seek accepts such a time and goes to the last key
  // frame.
  EXPECT_EQ(asset.FindSeekableTimeBackward({0, 61 * kFrame}), IdxTimestamp());
}

TEST_F(ZarAssetTest, FindsTheNextKeyframeInOpenedSegments) {
  ZarAsset asset(TwoFiles(kWithBFrames, 500), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(asset.GetNextKeyframePts(0), 10 * kFrame);
  // The answer is strictly later than the time asked for. Key frame 20 of the first file is cut
  // away, and the second segment's start at frame 15 is known without opening its file. Anything
  // later in that file is found only after the seek opens it, as 15 + 10 = 25.
  EXPECT_EQ(asset.GetNextKeyframePts(10 * kFrame), 15 * kFrame);
  EXPECT_EQ(asset.GetNextKeyframePts(16 * kFrame), INT64_MIN);
  ASSERT_EQ(asset.Seek(0, 16 * kFrame, AVSEEK_FLAG_BACKWARD), nullptr);
  EXPECT_EQ(asset.GetNextKeyframePts(16 * kFrame), 25 * kFrame);
  EXPECT_EQ(asset.GetNextKeyframePts(35 * kFrame), INT64_MIN);
}

TEST_F(ZarAssetTest, AnotherThreadMayAskForTheNextKeyframeWhileSegmentsOpen) {
  ZarAsset asset(TwoFiles(kWithBFrames), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  std::atomic<bool> done = false;
  auto read = std::async(std::launch::async, [&] {
    int video = 0;
    // Reading ends at the first error, which includes the end of the clip; the count checked below
    // shows that all 60 frames came before it.
    for (MediaSamplePtr sample; !asset.NextSample(sample);) {
      video += sample->GetPacket()->stream_index == 0;
    }
    done = true;
    return video;
  });
  // Until the second file is opened there is nothing to find in it.
  const support::LogCapture log;
  std::set<int64_t> answers;
  while (!done) answers.insert(asset.GetNextKeyframePts(45 * kFrame));
  EXPECT_EQ(read.get(), 60);
  // Asks once more after the reader has finished, because the loop may have ended before it saw
  // the second file open. Earlier answers may be either value, but nothing in between.
  answers.insert(asset.GetNextKeyframePts(45 * kFrame));
  EXPECT_THAT(answers, testing::IsSubsetOf({INT64_MIN, 50 * kFrame}));
  EXPECT_TRUE(answers.contains(50 * kFrame));
}

TEST_F(ZarAssetTest, AnotherThreadMayAskForTheNextKeyframeWhileTheAssetLoads) {
  ZarAsset asset(TwoFiles(kWithBFrames), 0);
  std::atomic<bool> loaded = false;
  auto ask = std::async(std::launch::async, [&] {
    // Before loading is complete the answer may be that there is none, but a key frame other than
    // the first after 0 would mean half-built state was read.
    std::set<int64_t> answers;
    while (!loaded) answers.insert(asset.GetNextKeyframePts(0));
    return answers;
  });
  ASSERT_EQ(asset.Load(), nullptr);
  loaded = true;
  EXPECT_THAT(ask.get(), testing::IsSubsetOf({INT64_MIN, 10 * kFrame}));
  EXPECT_EQ(asset.GetNextKeyframePts(0), 10 * kFrame);
}

TEST_F(ZarAssetTest, ReadsFromTheFirstValidSegmentUntilOneFails) {
  const std::string file = MakeFile("testsrc2");
  // Both bad segments come last, so Load succeeds and the error appears only when reading reaches
  // them, after all 30 frames of the good file.
  const struct {
    EmSegment last;
    int code;
    const char* error;
  } cases[] = {
      {{file, 1000, false}, -57012002, "invalid segment"},
      {{dir_ / "missing.mp4", 1000, true}, AVERROR(ENOENT), "(open demuxer)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    MediaAsset asset(Playlist({{"", 2000, true}, {file, 1000, true}, c.last}), 0);
    ASSERT_EQ(asset.Load(), nullptr);
    ErrorPtr end;
    const auto video = OfStream(ReadUntilError(asset, end), 0);
    EXPECT_THAT(end, IsError(c.code, c.error));
    ASSERT_EQ(video.size(), 30);
    // The first entry gives no samples but its 2000 ms still count, so the file starts at 2 *
    // 15360 ticks.
    EXPECT_EQ(video[0]->GetPacket()->pts, 2 * kVideoSecond);
    EXPECT_EQ(asset.GetFullVideoTimeList()->size(), 30);
  }
}

// A playlist is read once: whether the first load opened its segments or not, a second one is
// refused and the asset reads as it did before.
TEST_F(ZarAssetTest, LoadsOnlyOnce) {
  const std::string file = MakeFile("testsrc2");
  // Load opens the segment where reading starts, so a missing file fails it in first place but
  // would not later in the list. After that failure reading is refused too, and a second Load does
  // not repair it.
  const struct {
    std::string location;
    bool loads;
  } cases[] = {{Playlist({{file, 1000, true}}), true},
               {Playlist({{dir_ / "missing.mp4", 1000, true}, {file, 1000, true}}), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loads);
    MediaAsset asset(c.location, 0);
    EXPECT_EQ(asset.Load() == nullptr, c.loads);
    EXPECT_THAT(asset.Load(), IsError(AVERROR(EINVAL), "(load again)"));
    ErrorPtr end;
    const auto video = OfStream(ReadUntilError(asset, end), 0);
    EXPECT_EQ(video.size(), c.loads ? 30 : 0);
    EXPECT_THAT(end, c.loads ? IsError(AVERROR_EOF, "") : IsError(AVERROR(EINVAL), "(NextPacket)"));
  }
}

TEST_F(ZarAssetTest, ALocationThatIsNoPlaylistFailsToLoad) {
  // The location is a real, playable recording, but this class accepts playlist text only. After
  // the failure there is no playlist to return and reading is refused.
  ZarAsset asset(MakeFile("testsrc2"), 0);
  EXPECT_THAT(asset.Load(),
              IsError(kEmPlaylistInvalidContent, "ZarJson protocol type check failed"));
  EXPECT_EQ(asset.GetPlaylist(), nullptr);
  MediaSamplePtr sample;
  EXPECT_THAT(asset.NextSample(sample), IsError(AVERROR(EINVAL), "(NextPacket)"));
}

TEST_F(ZarAssetTest, OneFileRepeatedIsOpenedOnce) {
  const std::string file = MakeFile("testsrc2");
  MediaAsset asset(Playlist({{file, 1000, true}, {file, 1000, true}}), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  // With the name gone the file cannot be opened again, while the handle from Load still works.
  // All 60 frames therefore show that the second segment shares the first one's open file.
  std::filesystem::remove(file);
  EXPECT_EQ(OfStream(ReadToEnd(asset), 0).size(), 60);
}

}  // namespace
}  // namespace tvq
