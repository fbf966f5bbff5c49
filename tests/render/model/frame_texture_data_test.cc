/*
 * Checks FrameTextureData on small YUV frames with known keys and times. Sizes and times are taken
 * from the first entry's sample, while side data is looked up by its usage number and remembers
 * whether it was added or attached. MakeWithSubParts builds a new frame from chosen entries and
 * shares the side data with the old one. The last test needs no frame at all, since IsSameFrame
 * works on sample metadata. Broken preconditions end the process, hence the death tests.
 */
#include "render/model/frame_texture_data.h"

#include <gtest/gtest.h>

#include <iomanip>

#include "media/ffmpeg/frame_util.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qelrender {
namespace {

// The tag changes frameKeyA alone: 10 for tag 0 and 11 for tag 1. frameKeyC stays 30, which the
// first test reads back as the serial id.
std::shared_ptr<tvq::MediaSample> Sample(int width, int height, int tag = 0) {
  auto sample =
      std::make_shared<tvq::MediaSample>(tvq::NewAVFrame(width, height, AV_PIX_FMT_YUV420P, 1));
  sample->GetMeta()->frameKeyA = 10 + tag;
  sample->GetMeta()->frameKeyB = 20;
  sample->GetMeta()->frameKeyC = 30;
  sample->GetMeta()->ptsMs = 1000.0;
  sample->GetMeta()->clipTime = tvq::ClipTime(2, 40.0);
  return sample;
}

TextureData Entry(std::shared_ptr<tvq::MediaSample> sample, int32_t tag) {
  TextureData entry;
  entry.sample = std::move(sample);
  entry.tag = tag;
  return entry;
}

// One pixel is enough, because the tests look at the usage and at which object it is, not at the
// content.
std::shared_ptr<ImageCPUData> Side(int usage) {
  return std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT1, usage);
}

TEST(FrameTextureDataTest, SizesAndTimesComeFromTheFirstEntrysSample) {
  FrameTextureData frame({Entry(Sample(64, 48), 0)});
  EXPECT_EQ(frame.GetTextureWidth(), 64);
  EXPECT_EQ(frame.GetTextureHeight(), 48);
  EXPECT_EQ(frame.GetSampleTime(), 1000.0);
  EXPECT_EQ(frame.GetSrcSerialId(), 30);
  EXPECT_EQ(frame.GetClipTime().segmentIndex, 2);

  // One entry without a sample. Time, serial id and clip time then fall back to 0.0, -1 and
  // segment 0, but the size getters have no fallback and die.
  FrameTextureData bare(std::vector<TextureData>(1));
  EXPECT_EQ(bare.GetSampleTime(), 0.0);
  EXPECT_EQ(bare.GetSrcSerialId(), -1);
  EXPECT_EQ(bare.GetClipTime().segmentIndex, 0);
  EXPECT_DEATH(bare.GetTextureWidth(), "get texture width fail");
  EXPECT_DEATH(FrameTextureData({}).GetTextureHeight(), "get texture height fail");
  // With one entry only index 0 is valid, so 1 and -1 are the nearest bad indices on either side.
  EXPECT_DEATH(bare.GetTextureData(1), "bad index: 1");
  EXPECT_DEATH(bare.GetTextureData(-1), "bad index: -1");
}

TEST(FrameTextureDataTest, SideDataIsOnePerUsage) {
  FrameTextureData frame(std::vector<TextureData>(1));
  // The usages go in out of numeric order. After 1 and 2 are removed, 7 before 5 shows that the
  // order of adding is kept and nothing is sorted.
  for (int usage : {1, 7, 2, 5}) frame.AddSideData(Side(usage));
  EXPECT_TRUE(frame.HasSideData(7));
  EXPECT_FALSE(frame.HasSideData(3));
  // The death test runs this call in a child process, so the frame here still has its four entries
  // afterwards.
  EXPECT_DEATH(frame.AddSideData(Side(7)), "sidedata with usage: 7");
  frame.RemoveSideData({1, 2});
  const auto left = frame.GetAllSideData();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]->GetUsage(), 7);
  EXPECT_EQ(left[1]->GetUsage(), 5);
  frame.ClearSideData();
  EXPECT_TRUE(frame.GetAllSideData().empty());
}

// The host's maps and orientation survive a clearing of what the library attached, also when a
// usage was removed and handed in again by the host.
TEST(FrameTextureDataTest, ClearingAttachedSideDataKeepsTheHosts) {
  FrameTextureData frame(std::vector<TextureData>(1));
  frame.AddSideData(Side(1));
  frame.AddSideData(Side(8));
  frame.AttachSideData(Side(2));
  frame.AttachSideData(Side(3));
  EXPECT_TRUE(frame.IsAttachedSideData(2));
  EXPECT_FALSE(frame.IsAttachedSideData(1));
  // Attaching refuses a usage that the host already holds, just as adding a second one does.
  EXPECT_DEATH(frame.AttachSideData(Side(1)), "sidedata with usage: 1");
  frame.RemoveSideData({3});
  // Usage 3 changes hands here. Its removal must also drop the attached mark, or the clearing
  // below would take the host's new entry with it. Added last, it ends up behind 1 and 8.
  frame.AddSideData(Side(3));
  // The copy is made before the clearing, so it holds usage 2 as well and must have taken over the
  // mark that says it was attached.
  const auto copy =
      FrameTextureData::MakeWithSubParts(std::make_shared<FrameTextureData>(frame), {0});
  for (FrameTextureData* f : {&frame, copy.get()}) {
    f->ClearAttachedSideData();
    std::vector<int> left;
    for (const auto& side : f->GetAllSideData()) left.push_back(side->GetUsage());
    EXPECT_EQ(left, (std::vector<int>{1, 8, 3}));
  }
}

TEST(FrameTextureDataTest, SubPartsShareSideDataAndPickEntries) {
  auto frame = std::make_shared<FrameTextureData>(
      std::vector<TextureData>{Entry(Sample(8, 8, 0), 0), Entry(Sample(16, 16, 1), 1)});
  const auto side = Side(1);
  frame->AddSideData(side);
  frame->SetStabQuatFromCalmtrack(glm::quat(1, 0, 0, 0));
  // Entries come in the order of the indices: old entry 1 is now first, and the width is its 16
  // instead of 8.
  const auto swapped = FrameTextureData::MakeWithSubParts(frame, {1, 0});
  ASSERT_EQ(swapped->GetTextureCount(), 2);
  EXPECT_EQ(swapped->GetTextureData(0).tag, 1);
  EXPECT_EQ(swapped->GetTextureWidth(), 16);
  // Comparing pointers shows that both frames hold the same side data object, not a copy of it.
  EXPECT_EQ(swapped->GetSideData(1), side);
  // The quaternion is not carried over to a frame built from parts, whereas the copy constructor
  // below does keep it.
  EXPECT_FALSE(swapped->GetStabQuatFromCalmtrack().has_value());
  // An index may occur twice. With two entries, 2 is the first one out of range.
  EXPECT_EQ(FrameTextureData::MakeWithSubParts(frame, {0, 0})->GetTextureCount(), 2);
  EXPECT_DEATH(FrameTextureData::MakeWithSubParts(frame, {2}), "index < count");
  const FrameTextureData copy(*frame);
  EXPECT_TRUE(copy.GetStabQuatFromCalmtrack().has_value());
  EXPECT_EQ(copy.GetSideData(1), side);
}

TEST(FrameTextureDataTest, SameFrameNeedsKnownKeysAndNearTimes) {
  tvq::MediaSampleMeta a;
  a.frameKeyA = 1;
  a.frameKeyB = 2;
  a.frameKeyC = 3;
  tvq::MediaSampleMeta b = a;
  // Steps of exactly 0.001 ms are two frames, though their difference in doubles may round below
  // 0.001 (1000.001 - 1000.0 does).
  const struct {
    double a, b;
    bool same;
  } times[] = {{1000.0, 1000.0009, true},       {1000.0, 1000.001, false},
               {1000.001, 1000.0, false},       {0.0, 0.001, false},
               {3600000.0, 3600000.0009, true}, {3600000.0, 3600000.001, false},
               {41.708, 41.708, true},          {41.708, 41.709, false}};
  for (const auto& t : times) {
    // Seventeen digits tell any two different doubles apart, so a failure names the exact times.
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << t.a << " and " << t.b);
    a.ptsMs = t.a;
    b.ptsMs = t.b;
    EXPECT_EQ(IsSameFrame(a, b), t.same);
  }
  b = a;
  // The times are equal at this point, so the changed key alone must make the answer false.
  b.frameKeyB = 5;
  EXPECT_FALSE(IsSameFrame(a, b));
  tvq::MediaSampleMeta unset = a;
  // A key of -1 means unknown. Metadata with such a key does not even match itself, and neither
  // does default metadata.
  unset.frameKeyC = -1;
  EXPECT_FALSE(IsSameFrame(unset, unset));
  unset = a;
  unset.frameKeyA = -1;
  EXPECT_FALSE(IsSameFrame(unset, unset));
  EXPECT_FALSE(IsSameFrame(tvq::MediaSampleMeta(), tvq::MediaSampleMeta()));
}

}  // namespace
}  // namespace qelrender
