/*
 * Loads real recordings through MediaAsset and compares its packets, times, keyframes and seeks
 * with what ffprobe reports for the same file. Options are set before Load, and reading, seeking
 * and stream lookup work only after it has succeeded. Each sample carries the packet as stored and
 * metadata worked out from it, such as its time in milliseconds and the keyframes ahead. The later
 * tests cover containers that lack some times, loads that fail and files with damaged tables.
 */
#include <random>
#include <set>
#include <tuple>

#include "helpers.h"
#include "media/playlist/edit/zar_json.h"
#include "support/files.h"
#include "support/recording.h"

namespace tvq {
namespace {

using support::MakeRecording;
using support::ProbedPacket;
using support::ProbePackets;
using testing::ElementsAre;

// That makes 15360 ticks a second, or 15.36 a millisecond, the divisor used in the checks below.
constexpr int64_t kTicksPerFrame = 512;  // Of MP4 video at 30 frames per second.

class MediaAssetTest : public testing::Test {
 protected:
  // Each test has its own fixture and so its own directory, which lets them reuse names such as
  // a.mp4.
  support::TempDir dir_;
};

TEST_F(MediaAssetTest, SamplesAreThePacketsThatFfprobeSees) {
  const std::string path =
      MakeRecording(dir_ / "a.mp4", {.audio = "-c:a aac", .extra = "-metadata title=lake"});
  MediaAsset asset(path, 0);
  asset.SetFastProbe(true);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(asset.GetMetadata().at("title"), "lake");
  EXPECT_GT(asset.GetBitRate(), 0);
  EXPECT_EQ(asset.GetTracks(AVMEDIA_TYPE_AUDIO).size(), 1);
  EXPECT_EQ(asset.GetTrack(AVMEDIA_TYPE_SUBTITLE), nullptr);
  // A plain file is presented as a playlist of one segment that lasts as long as the file.
  EXPECT_THAT(asset.GetPlaylist()->GetSegments(), ElementsAre(EmSegment(path, 1000, true)));

  const auto samples = ReadToEnd(asset);
  const auto expected = ProbePackets(path);
  // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(samples.size(), expected.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    const AVPacket& packet = *samples[i]->GetPacket();
    const MediaSampleMeta& meta = *samples[i]->GetMeta();
    const ProbedPacket& probed = expected[i];
    // Bit 1 of the flags is FFmpeg's keyframe flag.
    EXPECT_EQ(std::tuple(packet.stream_index, packet.pts, packet.dts, packet.flags & 1),
              std::tuple(probed.stream, probed.pts, probed.dts, probed.key));
    // Stream 0 is video with 15.36 ticks per millisecond; the other is audio at 48 kHz, so 48
    // ticks.
    EXPECT_NEAR(meta.ptsMs, probed.pts / (probed.stream == 0 ? 15.36 : 48.0), 1e-9);
    EXPECT_EQ(meta.clipTime.segmentIndex, 0);
    EXPECT_EQ(meta.clipTime.clipSrcTime, meta.ptsMs);
    // Only video samples carry extras.
    EXPECT_EQ(meta.extras.empty(), probed.stream != 0);
  }
}

TEST_F(MediaAssetTest, VideoSamplesKnowTheNextFrameAndKeyframesDespiteBFrames) {
  for (const char* codec :
       {"-c:v libx264 -preset veryfast -g 10 -bf 3 -pix_fmt yuv420p",
        "-c:v libx265 -preset ultrafast -x265-params keyint=10:bframes=3:open-gop=0:log-level=0"}) {
    SCOPED_TRACE(codec);
    const std::string path = MakeRecording(dir_ / "a.mp4", {.frames = 60, .video = codec});
    // Packets arrive in decoding order, so with B-frames the next packet is often not the next
    // frame shown. Sorted sets of pts give the order of display to compare with.
    std::set<int64_t> frames;
    std::set<int64_t> keyframes;
    for (const ProbedPacket& packet : ProbePackets(path)) {
      frames.insert(packet.pts);
      if (packet.key) keyframes.insert(packet.pts);
    }
    MediaAsset asset(path, 0);
    ASSERT_EQ(asset.Load(), nullptr);
    const MediaAssetTrack& track = *asset.GetTrack(AVMEDIA_TYPE_VIDEO);
    EXPECT_THAT(track.keyframePts, testing::ElementsAreArray(keyframes));
    EXPECT_TRUE(track.keyframePtsFromDts);
    // Reordering starts decoding two frames, or 1024 ticks, before time 0. A keyframe shown as
    // frame 10 thus has pts 5120 but dts 4096, and the track has to list the former.
    EXPECT_EQ(track.firstDts, -2 * kTicksPerFrame);

    for (const MediaSamplePtr& sample : ReadToEnd(asset)) {
      const int64_t pts = sample->GetPacket()->pts;
      const MediaSampleMeta& meta = *sample->GetMeta();
      const auto next = frames.upper_bound(pts);
      // INT64_MIN says that no later frame exists.
      EXPECT_EQ(meta.GetInt64("NextVideoPacketTs"), next == frames.end() ? INT64_MIN : *next);

      // At most three coming keyframes are announced. With one every ten frames, frame 25 has 30,
      // 40 and 50 ahead.
      std::vector<int64_t> coming(keyframes.upper_bound(pts), keyframes.end());
      if (coming.size() > 3) coming.resize(3);
      EXPECT_EQ(meta.GetNextVideoKeyframes(), coming);
      // The current keyframe is the last one at or before this frame, 20 for frame 25. It is
      // reported only while another lies ahead, so from the last keyframe on it is INT64_MIN too.
      EXPECT_EQ(meta.GetInt64("CurrentVideoKeyframePts"),
                coming.empty() ? INT64_MIN : *std::prev(keyframes.upper_bound(pts)));
    }
  }
}

TEST_F(MediaAssetTest, AnnouncesKeyframesUpToFiveSecondsAhead) {
  // One frame a second, a keyframe every second frame and a tick of 1 ms put the keyframes at 0,
  // 2000, 4000, 6000 and 8000.
  const std::string video = "-c:v libx264 -g 2 -bf 0 -sc_threshold 0 -video_track_timescale 1000";
  MediaAsset asset(MakeRecording(dir_ / "a.mp4", {.frame_rate = "1", .frames = 9, .video = video}),
                   0);
  ASSERT_EQ(asset.Load(), nullptr);
  const auto samples = ReadToEnd(asset);
  EXPECT_THAT(samples.at(0)->GetMeta()->GetNextVideoKeyframes(), ElementsAre(2000, 4000));
  // The window moves with the sample and includes its end: 1000 + 5000 = 6000 is still listed,
  // while the sample at 0 stops before it.
  EXPECT_THAT(samples.at(1)->GetMeta()->GetNextVideoKeyframes(), ElementsAre(2000, 4000, 6000));
}

TEST_F(MediaAssetTest, SeekingBackForgetsWhereTheSearchesWere) {
  MediaAsset asset(MakeRecording(dir_ / "a.mp4", {.frames = 40, .audio = "-c:a aac"}), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  // Reads past the keyframe at frame 20. A search that went on from here after the seek would miss
  // it.
  for (int i = 0; i < 25; ++i) NextOfStream(asset, 0);
  ASSERT_EQ(asset.Seek(0, 14 * kTicksPerFrame, AVSEEK_FLAG_BACKWARD), nullptr);
  const MediaSamplePtr sample = NextOfStream(asset, 0);
  ASSERT_NE(sample, nullptr);
  // Seeking backward to frame 14 lands on the keyframe before it, frame 10.
  EXPECT_EQ(sample->GetPacket()->pts, 10 * kTicksPerFrame);
  EXPECT_THAT(sample->GetMeta()->GetNextVideoKeyframes(),
              ElementsAre(20 * kTicksPerFrame, 30 * kTicksPerFrame));
}

TEST_F(MediaAssetTest, TimeListsAndSeekableTimesAreDecodingTimes) {
  const std::string path = MakeRecording(dir_ / "a.mp4", {.audio = "-c:a aac"});
  MediaAsset asset(path, 0);
  ASSERT_EQ(asset.Load(), nullptr);
  const auto packets = ProbePackets(path, "v");
  const FrameTimeList times = asset.GetFullVideoTimeList();
  ASSERT_EQ(times->size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_NEAR((*times)[i].clipSrcTimeMs, packets[i].dts / 15.36, 1e-9);
  }
  EXPECT_EQ(asset.GetKeyframeTimeList()->size(), 3);
  // Compares the pointers: the second call returns the same list instead of building another.
  EXPECT_EQ(asset.GetPwFullVideoTimeList(), asset.GetPwFullVideoTimeList());

  // 24000 ticks of the 48 kHz audio are 0.5 s, which is video frame 15, so the answer is the
  // keyframe at frame 10. It is given as a video dts although the question was asked in audio
  // ticks.
  EXPECT_EQ(asset.FindSeekableTimeBackward({1, 24000}), IdxTimestamp(0, packets[10].dts));
  // Nothing precedes the first dts, and below there is no stream 2. Both give the default, invalid
  // timestamp.
  EXPECT_EQ(asset.FindSeekableTimeBackward({0, packets[0].dts - 1}), IdxTimestamp());
  EXPECT_EQ(asset.FindSeekableTimeBackward({2, 0}), IdxTimestamp());
}

// The time lists describe what the last load opened: asked for after a failed one, they are not
// kept for the load that succeeds once the file is there.
TEST_F(MediaAssetTest, ALoadThatSucceedsAfterAFailedOneHasTheFilesTimes) {
  const std::string path = dir_ / "late.mp4";
  MediaAsset asset(path, 0);
  ASSERT_NE(asset.Load(), nullptr);
  const FrameTimeList none = asset.GetFullVideoTimeList();
  EXPECT_TRUE(none == nullptr || none->empty());
  // The result does not matter. The call gives the asset a chance to keep a keyframe list from the
  // failed load.
  asset.GetKeyframeTimeList();

  MakeRecording(path);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(asset.GetFullVideoTimeList()->size(), 30);
  EXPECT_EQ(asset.GetKeyframeTimeList()->size(), 3);
}

TEST_F(MediaAssetTest, TimesAreRightWhenTheTimeBaseHasANumerator) {
  MediaAsset asset(
      MakeRecording(dir_ / "a.avi", {.frame_rate = "30000/1001", .video = "-c:v mpeg4"}), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  ASSERT_EQ(asset.GetAllTracks()[0]->timeBase.num, 1001);
  EXPECT_EQ(asset.GetPwDuration(), 1001.0);
  // Frame 15 is at 15 * 1001 / 30000 s = 500.5 ms. Without the numerator it would come out as 0.5
  // ms.
  EXPECT_NEAR(asset.GetFullVideoTimeList()->at(15).segmentSrcTimeMs, 500.5, 1e-9);
  EXPECT_NEAR(ReadToEnd(asset).at(15)->GetMeta()->ptsMs, 500.5, 1e-9);
}

TEST_F(MediaAssetTest, AStreamWithoutDurationHasTheContainers) {
  MediaAsset asset(MakeRecording(dir_ / "a.mkv"), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  // The tolerance allows for the container's duration not being exactly that of the frames.
  EXPECT_NEAR(asset.GetDurationMs(), 1000, 1);
  EXPECT_EQ(asset.GetPlaylist()->GetTotalDuration(), asset.GetDurationMs());
}

TEST_F(MediaAssetTest, APacketWithoutPtsLeavesItsTimeUnset) {
  MediaAsset asset(MakeRecording(dir_ / "a.avi"), 0);
  ASSERT_EQ(asset.Load(), nullptr);
  const MediaSamplePtr sample = ReadToEnd(asset).at(0);
  ASSERT_EQ(sample->GetPacket()->pts, AV_NOPTS_VALUE);
  // AVI stores no pts, and -1 marks the time as unknown rather than 0.
  EXPECT_EQ(sample->GetMeta()->ptsMs, -1);
}

TEST_F(MediaAssetTest, BareMjpegEndsAtTheMediaPartSize) {
  const std::string path = MakeRecording(dir_ / "a.mjpeg", {.frames = 5, .video = "-c:v mjpeg"});
  // The part size is the byte position of the fourth packet, so reading has to end after three of
  // the five frames.
  MediaAsset asset(path, ProbePackets(path).at(3).position);
  asset.set_enable_mjpeg_demuxer(true);
  ASSERT_EQ(asset.Load(), nullptr);
  EXPECT_EQ(ReadToEnd(asset).size(), 3);
}

TEST_F(MediaAssetTest, FailsCleanlyUnlessLoaded) {
  // Run both before a load and after a failed one: the calls must return errors or empty results,
  // and Flush and Dispose must do no harm.
  const auto expect_unusable = [](MediaAsset& asset) {
    MediaSamplePtr sample;
    EXPECT_NE(asset.NextSample(sample), nullptr);
    EXPECT_NE(asset.Seek(0, 0, 0), nullptr);
    EXPECT_FALSE(asset.FindSeekableTimeBackward({0, 0}).IsValid());
    EXPECT_THAT(asset.GetMetadata(), testing::IsEmpty());
    asset.Flush();
    asset.Dispose();
  };
  const std::string missing_segment =
      R"(ZarJson:{"ZarVersion":1,"playlist":[{"url":"/missing.mp4","totalSrcDurationMs":1}]})";
  // A missing file, an empty location and a list whose only segment is missing fail with the same
  // error.
  for (const std::string& location : {dir_ / "missing.mp4", std::string(), missing_segment}) {
    SCOPED_TRACE(location);
    MediaAsset asset(location, 0);
    expect_unusable(asset);
    EXPECT_EQ(asset.GetFullVideoTimeList(), nullptr);
    EXPECT_EQ(asset.GetDurationMs(), 0);
    EXPECT_THAT(asset.Load(), IsError(AVERROR(ENOENT), "(open demuxer)"));
    expect_unusable(asset);

    MediaAsset interrupted(location, 0);
    // An interrupt that comes before Load is remembered and ends it ahead of the error for the
    // missing file.
    interrupted.Interrupt();
    EXPECT_THAT(interrupted.Load(), IsError(-57030003, "load interrupted"));
  }
  // No location at all is the empty one.
  MediaAsset none(std::shared_ptr<AUri>{});
  EXPECT_EQ(none.GetUri(), "");
  expect_unusable(none);
  EXPECT_THAT(none.Load(), IsError(AVERROR(ENOENT), "(open demuxer)"));
}

// The tables in front of the media hold every count and time that the reader goes by.
TEST_F(MediaAssetTest, DamagedTablesAreReadOrRefusedSafely) {
  const std::string good =
      MakeRecording(dir_ / "good.mp4", {.video = "-c:v libx264 -g 10 -bf 3 -pix_fmt yuv420p",
                                        .audio = "-c:a aac",
                                        .extra = "-movflags faststart"});
  const std::string bytes = support::ReadFile(good);
  // The faststart option moves the tables to the front, so the bytes before the media box hold
  // them and the media itself stays intact.
  const size_t tables_end = bytes.find("mdat");
  ASSERT_NE(tables_end, std::string::npos);
  const std::string damaged = dir_ / "damaged.mp4";
  // Here the damaged file comes second, so it is met when reading passes from one segment to the
  // next. The list holds only paths and stays right as the file is rewritten.
  const std::string playlist = ZarJsonSerializer::SerializeToMemory(
      {EmSegment(good, 1000, true), EmSegment(damaged, 1000, true)}, false);
  // The fixed seed repeats the same damage in each run, so a failure can be reproduced.
  std::mt19937 random(1);
  for (int i = 0; i < 200; ++i) {
    std::string copy = bytes;
    for (int j = 0; j < 3; ++j) copy[random() % tables_end] = static_cast<char>(random());
    support::WriteFile(damaged, copy);
    for (const std::string& location : {damaged, playlist}) {
      MediaAsset asset(location, 0);
      // Refusing the file is a good outcome. Once it loads, reading must come to an end with some
      // error, and the calls after that need only return.
      if (asset.Load()) continue;
      ErrorPtr end;
      ReadUntilError(asset, end);
      EXPECT_NE(end, nullptr);
      asset.GetFullVideoTimeList();
      asset.GetKeyframeTimeList();
      asset.FindSeekableTimeBackward({0, 1000});
      std::ignore = asset.Seek(0, 500, AVSEEK_FLAG_BACKWARD);
      MediaSamplePtr sample;
      std::ignore = asset.NextSample(sample);
    }
  }
}

TEST_F(MediaAssetTest, HandsExistingStreamsToABuilder) {
  struct : StreamBuilder {
    // Accepts audio only, as a video stream has no sample rate.
    bool Build(AVStream* stream) override { return stream->codecpar->sample_rate == 48000; }
  } audio_only;
  MediaAsset asset(MakeRecording(dir_ / "a.mp4", {.audio = "-c:a aac"}), 0);
  EXPECT_FALSE(asset.BuildStream(1, audio_only));
  ASSERT_EQ(asset.Load(), nullptr);
  // Indexes -1 and 2 are outside the two streams and give false like the video stream that the
  // builder turns down.
  for (int index : {-1, 0, 1, 2}) EXPECT_EQ(asset.BuildStream(index, audio_only), index == 1);
}

}  // namespace
}  // namespace tvq
