/*
 * Checks how a playlist joins segments into one clip timeline: mapping times both ways, marking
 * which segments a range covers, comparing file names and printing the list. A segment's length
 * counts on the timeline whether or not it is valid, so marking a range leaves the total duration
 * alone. A bad time is reported or logged and the caller goes on, while a bad index or a list
 * without a usable file ends the process, hence the death tests.
 */
#include "media/playlist/edit/em_playlist.h"

#include <gmock/gmock.h>

#include "support/log_capture.h"

namespace tvq {
namespace {

using testing::ElementsAre;

// Returns the raw flags. One can be true for a segment without a file, which
// GetFirstValidSegmentIndex still skips.
std::vector<bool> ValidFlags(const EmPlaylist& playlist) {
  std::vector<bool> flags;
  for (const EmSegment& segment : playlist.GetSegments()) flags.push_back(segment.isValid);
  return flags;
}

TEST(EmPlaylist, MapsClipTimesIntoSegments) {
  const EmPlaylist playlist({{"a", 1000, false}, {"b", 2000, true}});
  const struct {
    double clip_ms;
    bool mapped;
    const char* expected;
  } cases[] = {
      {0, true, "0_0.00"},       {999.99, true, "0_999.99"},   {1000, true, "1_0.00"},
      {3000, true, "1_2000.00"}, {3000.1, false, "1_2000.00"}, {-1, false, "0_0.00"},
  };
  // A boundary belongs to the later segment, so 1000 gives 1_0.00, but the clip's very end, 3000,
  // still maps to the end of the last one. A time outside fails and yet writes the nearest end of
  // the clip: 3000.1 gives 1_2000.00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip_ms);
    ClipTime time;
    EXPECT_EQ(playlist.MapClipSrcTimeToSegmentSrcTime(c.clip_ms, time), c.mapped);
    EXPECT_EQ(time.ToString(), c.expected);
  }
}

TEST(EmPlaylist, MapsSegmentTimesOntoTheClip) {
  const EmPlaylist playlist({{"a", 1000, true}, {"b", 2000, true}});
  const struct {
    ClipTime time;
    bool mapped;
    double expected_ms;
  } cases[] = {{{1, 500.0}, true, 1500}, {{0, 1500.0}, false, 3000}, {{1, -5.0}, false, 0}};
  // {1, 500} is 1000 + 500 = 1500. A time past its own segment is not carried into the next: {0,
  // 1500} fails and writes the clip's total, 3000, and the negative time writes 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    double clip_ms = -1;
    EXPECT_EQ(playlist.MapSegmentSrcTimeToClipSrcTime(c.time, clip_ms), c.mapped);
    EXPECT_DOUBLE_EQ(clip_ms, c.expected_ms);
  }
  double clip_ms = 0;
  EXPECT_DEATH(playlist.MapSegmentSrcTimeToClipSrcTime({-1, 0.0}, clip_ms),
               R"(Check failed \(segmentIndex >= 0\))");
  EXPECT_DEATH(playlist.MapSegmentSrcTimeToClipSrcTime({2, 0.0}, clip_ms),
               R"(Check failed \(segmentIndex < segments_.size\(\)\))");
}

TEST(EmPlaylist, TimestampsSurviveTheRoundTrip) {
  const EmPlaylist playlist({{"a", 1001, true}, {"b", 1001 * 1800, true}});
  constexpr AVRational kTimeBase = {1, 30000};
  // 1001 ms are 30030 ticks and a step is 7007 ticks, or 233.5666... ms, which no double holds
  // exactly, so a conversion that cut off the fraction could come back a tick short. The steps
  // reach 28028 in the first segment and go on at 35035, tick 5005 of the second.
  for (int64_t ts = 0; ts < 30030 * 1801; ts += 1001 * 7) {
    const IdxTimestamp expected = ts < 30030 ? IdxTimestamp(0, ts) : IdxTimestamp(1, ts - 30030);
    IdxTimestamp position;
    int64_t back = -1;
    ASSERT_TRUE(playlist.MapClipSrcTsToSegmentSrcTs(ts, kTimeBase, position));
    ASSERT_TRUE(playlist.MapSegmentSrcTsToClipSrcTs(position, kTimeBase, back));
    ASSERT_EQ(position, expected);
    ASSERT_EQ(back, ts);
  }
}

TEST(EmPlaylist, MarksTheSegmentsThatCoverARange) {
  EmPlaylist playlist({{"a", 1000, true}, {"b", 1000, true}, {"c", 1000, true}});
  playlist.MarkValidRange(500, 1500);
  EXPECT_THAT(ValidFlags(playlist), ElementsAre(true, true, false));
  // Both ranges are refused, this one because it starts after its end and the next because it ends
  // after 3000, so the flags stay.
  playlist.MarkValidRange(2000, 1000);
  playlist.MarkValidRange(2000, 3001);
  EXPECT_THAT(ValidFlags(playlist), ElementsAre(true, true, false));
  playlist.MarkValidRange(1000, 3000);
  EXPECT_EQ(playlist.GetFirstValidSegmentIndex(), 1);
  EXPECT_EQ(playlist.GetTotalDuration().ToMs(), 3000);

  // Start and end lie within the tolerance of each other, on either side of a segment shorter than
  // it, so the start maps past the end.
  EmPlaylist tiny({{"a", 1000, true}, {"b", 1e-9, true}, {"c", 1000, true}});
  const support::LogCapture log;
  // The start lies 0.0000095 ms before the boundary at 1000, the end 0.0000101 ms before it.
  tiny.MarkValidRange(999.9999905, 999.9999899);
  EXPECT_TRUE(log.Contains("map time range failed. start: "));
  EXPECT_THAT(ValidFlags(tiny), ElementsAre(true, true, true));
}

// Marking a range that holds only segments without a file would leave none that counts as valid.
TEST(EmPlaylist, ARangeWithoutAFileChangesNothing) {
  EmPlaylist playlist({{"/a.mp4", 1000, true}, {"", 1000, false}, {"/c.mp4", 1000, true}});
  const support::LogCapture log;
  playlist.MarkValidRange(1200, 1800);
  EXPECT_TRUE(log.Contains("no file in time range. start: "));
  EXPECT_THAT(ValidFlags(playlist), ElementsAre(true, false, true));
  playlist.CheckValidRange();
  playlist.MarkValidRange(1200, 2500);
  EXPECT_THAT(ValidFlags(playlist), ElementsAre(false, true, true));
  EXPECT_EQ(playlist.GetFirstValidSegmentIndex(), 2);
  playlist.CheckValidRange();
}

TEST(EmPlaylist, WarnsOnlyOfValidSegmentsAfterAGap) {
  const support::LogCapture log;
  // The first segment has no file and so counts as invalid despite its flag. Invalid segments
  // before or after the valid run are no gap.
  const EmPlaylist trimmed({{"", 1, true}, {"b", 1, true}, {"c", 1, false}});
  EXPECT_EQ(trimmed.GetFirstValidSegmentIndex(), 1);
  EXPECT_EQ(log.text(), "");
  const EmPlaylist gapped({{"a", 1, true}, {"b", 1, false}, {"c", 1, true}});
  EXPECT_TRUE(log.Contains("discontinuous valid flag detected!!!, [ total duration: "));
  EXPECT_DEATH(EmPlaylist({{"a", 1, false}}), "playlist has no file exist");
}

TEST(EmPlaylist, ComparesFilesByBaseName) {
  const auto make = [](const char* first, const char* second) {
    return std::make_shared<EmPlaylist>(
        std::vector<EmSegment>{{first, 1, true}, {second, 1, true}});
  };
  // Either slash ends a directory name. Case counts in a file name but not in the scheme of a URL.
  EXPECT_TRUE(make("a/clip.mp4", "b\\clip.mp4")->IsSameFileName());
  EXPECT_FALSE(make("clip.mp4", "clip.MP4")->IsSameFileName());
  EXPECT_TRUE(make("a/1", "a/2")->IsSameFileList(make("HTTP://h/1", "2")));
  EXPECT_FALSE(make("a/1", "a/2")->IsSameFileList(make("a/1", "a/3")));
  EXPECT_FALSE(make("a/1", "a/2")->IsSameFileList(nullptr));
  EXPECT_FALSE(make("1", "HTTP://h/2")->IsAllLocal());
}

TEST(EmPlaylist, DumpsOneLinePerSegmentWithoutPasswords) {
  const EmPlaylist playlist({{"http://me:secret@h/x.mp4", 1000, true}});
  // 1000 ms are 9000000 ticks of 1/9000000 s. The user name is masked along with the password.
  EXPECT_EQ(playlist.Dump(),
            "[ total duration: {tick=9000000.000000, tb=9000000, ms=1000.000000}, size: 1\n"
            "{ index: 0, total: 1000.000000, valid: 1, url: http://***@h/x.mp4},\n"
            "]\n");
  const support::LogCapture log;
  playlist.DumpToLog();
  EXPECT_TRUE(log.Contains("ms=1000.000000}, list size: 1\n"));
  EXPECT_TRUE(log.Contains("{ index: 0, total: 1000, valid: 1, url: http://***@h/x.mp4},"));
}

}  // namespace
}  // namespace tvq
