#include "media/ffmpeg/mp4/sample_table.h"

#include <gtest/gtest.h>

#include <string>

#include "boxes.h"

namespace tvq::mp4 {
namespace {

using test::Box;
using test::FullBox;

Bytes View(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// One chunk at 1000 that holds `count` samples of 4 bytes.
std::string ConstantSizeTable(uint32_t count) {
  return FullBox("stsz", {4, count}) + FullBox("stco", {1, 1000}) +
         FullBox("stsc", {1, 1, count, 1});
}

TEST(SampleTable, ClaimsBeyondTheBoundGiveNoSamples) {
  const std::string stbl = ConstantSizeTable(100);
  const auto samples = ReadSamples(View(stbl), 100);
  ASSERT_TRUE(samples);
  ASSERT_EQ(samples->size(), 100u);
  EXPECT_EQ(samples->back().position, 1000u + 99 * 4);
  EXPECT_FALSE(ReadSamples(View(stbl), 99));
  EXPECT_FALSE(ReadSamples(View(ConstantSizeTable(kMaxSamplesPerTrack + 1))));
}

// Runs without fields of their own claim their samples for nothing: the tracks of a file share the
// bound, so that many of them cannot each claim all of it.
TEST(SampleTable, FragmentsOfAllTracksShareTheBound) {
  constexpr uint32_t kBaseIsMoof = 0x20000, kHasDefaultSize = 0x10;
  const auto fragment = [&](uint32_t track, uint32_t count) {
    return Box("traf", FullBox("tfhd", {track, 1}, kBaseIsMoof | kHasDefaultSize) +
                           FullBox("trun", {count}));
  };
  const uint32_t half = kMaxSamplesPerTrack / 2 + 1;
  SamplesByTrack tracks = {{1, {}}, {2, {}}};
  const std::string within = fragment(1, 3) + fragment(2, 4);
  ASSERT_TRUE(ReadFragmentSamples(View(within), 0, {}, tracks));
  EXPECT_EQ(tracks[1].size(), 3u);
  EXPECT_EQ(tracks[2].size(), 4u);

  const std::string beyond = fragment(1, half) + fragment(2, half);
  EXPECT_FALSE(ReadFragmentSamples(View(beyond), 0, {}, tracks));
  EXPECT_LE(tracks[1].size() + tracks[2].size(), kMaxSamplesPerTrack);
}

}  // namespace
}  // namespace tvq::mp4
