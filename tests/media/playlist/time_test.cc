/*
 * Pins down the arithmetic, comparison, parsing and printing of the playlist's time types, and the
 * defaults and validity rules of its sample metadata. Times are mostly checked through their
 * printed text, which shows tick, timebase and milliseconds together, so a change of timebase
 * shows up even when the duration is right.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <sstream>

#include "media/playlist/preview_types.h"
#include "media/playlist/sample/media_sample.h"
#include "media/playlist/time/sample_time.h"
#include "media/playlist/time/time_base.h"
#include "support/log_capture.h"

namespace tvq {
namespace {

template <typename T>
std::string Text(const T& value) {
  // Inserting into a temporary stream gives back the same stream type, which is what allows str()
  // to be called on the result.
  return (std::ostringstream() << value).str();
}

TEST(PwTime, SumsUseTheCommonTimebaseAndScalingKeepsItsOwn) {
  // The first argument is in milliseconds and the second is ticks per second, so half holds 500 *
  // 48 = 24000 ticks.
  const PwTime second(1000, 1000);
  const PwTime half(500, 48000);
  // 1500 ms at 9000 ticks each is 13500000, printed with the stream's usual six digits.
  EXPECT_EQ(Text(second + half), "{tick=1.35e+07, tb=9000000, ms=1500}");
  EXPECT_EQ(Text(half - 750.0), "{tick=-2.25e+06, tb=9000000, ms=-250}");
  EXPECT_EQ(Text(-half / 4), "{tick=-6000, tb=48000, ms=-125}");
  EXPECT_EQ(Text(PwTime::Rescale(half, 30)), "{tick=15, tb=30, ms=500}");
  EXPECT_EQ(second.Ratio(half), 2);
  EXPECT_EQ(half.Ratio(2000.0), 0.25);
  // Fractions of a tick are cut off toward zero, and values beyond the 64-bit range stop at its
  // end instead of wrapping.
  EXPECT_EQ(PwTime::FromTick(-2.7, 1000).GetTick(), -2);
  EXPECT_EQ(PwTime::FromMs(1e300).GetTick(), INT64_MAX);
  EXPECT_DEATH(PwTime(1, 0), "invalid timebase 0");
}

TEST(PwTime, ComparesWithinTenNanoseconds) {
  const PwTime five(5, 1000);
  // 5.000009 is 9 nanoseconds away and counts as equal, so >= holds although five is the smaller;
  // 5.00002 is 20 nanoseconds away and differs.
  EXPECT_TRUE(five == PwTime::FromMs(5.000009) && five >= 5.000009 && !(five < 5.000009));
  EXPECT_TRUE(five != 5.00002 && five < 5.00002 && five <= 5.00002 && !(five >= 5.00002));

  // A time that is not a number is neither equal nor unequal to another, so != is not the negation
  // of ==. It does sort below real times, as < and <= both hold.
  const PwTime nan = PwTime::FromMs(std::nan(""));
  EXPECT_FALSE(nan == five || nan != five || nan != 5.0 || nan > five || nan >= five);
  EXPECT_TRUE(nan < five && nan <= five);

  const PwTime high(9, 1000);
  // 4.999995 is within the tolerance of the lower bound, so it comes back unchanged; its timebase
  // shows that it was not replaced by five, whose timebase is 1000.
  EXPECT_EQ(PwTime::Clamp(PwTime::FromMs(4.999995), five, high).GetTimebase(), kPwTimebase);
  EXPECT_EQ(PwTime::Clamp(PwTime::FromMs(4), five, high).ToMs(), 5);
  EXPECT_EQ(PwTime::Clamp(PwTime::FromMs(10), five, high).ToMs(), 9);
}

TEST(IdxTimestamp, KeepsWhatItCouldReadOfAText) {
  // An index that was read is kept even when the timestamp after it is not. An index too large for
  // its type leaves both at their defaults, and text without a separator does so without logging.
  const struct {
    const char* text;
    IdxTimestamp expected;
    bool logs;
  } cases[] = {
      {"3_90000", {3, 90000}, false},
      {"3_x", {3, INT64_MIN}, true},
      {"99999999999_1", {}, true},
      {"abc", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const support::LogCapture log;
    const IdxTimestamp read(c.text);
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(read.IsValid(), read.ToString() == c.text);
    EXPECT_EQ(log.Contains("cast string to IdxTimestamp failed : "), c.logs);
  }
}

TEST(ClipTime, ConvertsToAndFromTimestamps) {
  EXPECT_EQ(Text(ClipTime({1, 3003}, {1, 30000})), "1_100.10");
  EXPECT_EQ(ClipTime(2, 1500.0).ToIdxTimestamp({1, 1000}), IdxTimestamp(2, 1500));
  // 30 * 1001 / 30000 seconds is 1.001 seconds.
  EXPECT_EQ(TimestampToPwTime(30, {1001, 30000}).ToMs(), 1001);

  ClipTime time(2, 1500.0);
  time.clipSrcTime = PwTime::FromMs(4000);
  EXPECT_EQ(Text(time + 0.25), "2_1500.25");
  // Adding to a clip time does not carry the clip position along: the sum holds -9000 ticks, which
  // is -1 ms in the common timebase, and not 4000.25 ms.
  EXPECT_EQ((time + 0.25).clipSrcTime.GetTick(), -9000);
}

TEST(PreviewTypes, PrintsNamesAndTags) {
  EXPECT_EQ(Text(PlayerCommand{9}), "SetForceVideoKeyFrameOnly");
  EXPECT_EQ(Text(PlayerCommand{13}), "Unknown:13");
  EXPECT_EQ(Text(ClipSourceType{0}), "Unknown");
  EXPECT_EQ(Text(PreviewTrackType{20}), "kOptionalVideo");
  EXPECT_EQ(Text(MediaType{5}), "AUDIO");
  EXPECT_EQ(BuildTrackId(MediaType::kVideo, 2), "v:2");
  EXPECT_EQ(BuildClipFileTag(TrackName::kVideo, 3, 1, false), "C3-1");
  EXPECT_EQ(BuildClipFileTag(TrackName::kAudio, 3, 1, true), "C3L");
  EXPECT_EQ(BuildClipFileTag(TrackName::kBgm, 2, 1, false), "BGM2");
}

// At 25 frames a second, two and a half frames last 100 ms, so 1000 becomes 900. A rate of zero or
// NaN counts as 30, which takes off 83.333 ms. The limit is applied after trimming: 950 gives 900,
// not 850, and 800 wins because it is lower.
TEST(PreviewTypes, VideoStopsTwoAndAHalfFramesEarly) {
  EXPECT_EQ(GetFrameRateOrDefault({25, 0}), 30);
  EXPECT_EQ(TrimEndTimeMs(MediaType::kAudio, 1000, 25), 1000);
  EXPECT_NEAR(TrimEndTimeMs(MediaType::kVideo, 1000, 0), 916.667, 1e-3);
  EXPECT_NEAR(TrimEndTimeMs(MediaType::kVideo, 1000, NAN), 916.667, 1e-3);
  EXPECT_NEAR(TrimAndClampEndTimeMs(MediaType::kVideo, 1000, 950, NAN), 916.667, 1e-3);
  EXPECT_EQ(TrimAndClampEndTimeMs(MediaType::kVideo, 1000, 950, 25), 900);
  EXPECT_EQ(TrimAndClampEndTimeMs(MediaType::kVideo, 1000, 800, 25), 800);
}

TEST(MediaSample, TakesTheKeyFlagOfItsFrame) {
  EXPECT_EQ(MediaSample(FramePtr()).GetMeta()->isKeyFrame, 0);
  // The shared pointer takes over the handle together with its deleter, so the frame is released
  // through av_frame_free.
  const FramePtr frame = UniqueHandle<AVFrame, av_frame_free>(av_frame_alloc());
  frame->key_frame = 1;
  EXPECT_EQ(MediaSample(frame).GetMeta()->isKeyFrame, 1);
}

TEST(MediaSampleMeta, AbsentExtrasHaveDefaultsAndWrongTypesThrow) {
  MediaSampleMeta meta;
  int64_t next = 7;
  EXPECT_FALSE(meta.GetNextVideoPacketTs(next));
  EXPECT_EQ(meta.GetFrameSourceType(), 0);
  EXPECT_EQ(meta.GetInt("other"), -1);
  EXPECT_EQ(meta.GetInt64("other"), INT64_MIN);
  // The reader expects another integer type; a stored int64_t is not converted but throws.
  meta.extras["FrameSourceType"] = int64_t{1};
  EXPECT_THROW(meta.GetFrameSourceType(), std::bad_cast);
}

TEST(VideoFrameMeta, NeedsAValidBackgroundOrElseTiles) {
  VideoFrameMeta meta;
  meta.sideData.pyrLevelIdx = 0;
  EXPECT_FALSE(meta.IsValid());
  meta.sideData.sliceIndexes = {4};
  EXPECT_TRUE(meta.IsValid());
  // Once the layer is a cube map it must have a level of its own; the tiles that sufficed before
  // no longer make the frame valid.
  meta.layer = DynsCubeInfo(kDynsLayerCubeMap);
  EXPECT_FALSE(meta.IsValid());
  meta.layer.SetLevel(512, 1, 0.5);
  EXPECT_TRUE(meta.IsValid());
}

}  // namespace
}  // namespace tvq
