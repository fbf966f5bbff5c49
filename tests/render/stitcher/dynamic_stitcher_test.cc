/*
 * Checks the stitcher's settings, what it keeps between frames and how a merged lookup map is
 * split per lens. DynamicStitcher serves for the settings, while StitcherImpl is used where the
 * cached result and the calmtrack system have to be visible. Those tests first process flat grey
 * frames, because a setting can only drop a result that exists. The split is checked on a
 * two-pixel map small enough to follow by hand.
 */
#include "render/stitcher/dynamic_stitcher.h"

#include <gtest/gtest.h>

#include <functional>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "fake_stabilizer.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr const char* kTwoLenses = "2_1480_1520_1520_0_0_180_1480_4560_1520_0_0_0_6080_3040_13";
constexpr const char* kOneLens = "1_1400_1500_1500_0_0_0_3000_3000_4";

// Each flag must read off, on and off again, so a getter that returns a constant fails. The
// lambdas capture `s` by reference, so the rows act on one stitcher.
TEST(DynamicStitcherTest, SettersStoreWhatGettersReturn) {
  DynamicStitcher s(kTwoLenses, 64, 32, 0.1, 0);
  struct BoolSetting {
    const char* name;
    std::function<void(bool)> set;
    std::function<bool()> get;
  };
  const BoolSetting bools[] = {
      {"blender angle", [&](bool v) { s.SetBlenderAngleOptimize(v); },
       [&] { return s.GetBlenderAngleOptimize(); }},
      {"dynamic vertex", [&](bool v) { s.SetDynamicVertex(v); },
       [&] { return s.GetDynamicVertex(); }},
      {"async", [&](bool v) { s.SetAsync(v); }, [&] { return s.GetAsync(); }},
      {"flow mode", [&](bool v) { s.SetFlowMode(v); }, [&] { return s.GetFlowMode(); }},
      {"template alpha", [&](bool v) { s.SetTemplateAlphaOverride(v); },
       [&] { return s.GetTemplateAlphaOverride(); }},
      {"alpha", [&](bool v) { s.SetAlphaOverride(v); }, [&] { return s.GetAlphaOverride(); }},
      {"intensity", [&](bool v) { s.SetAdjustIntensityFlag(v); },
       [&] { return s.GetAdjustIntensityFlag(); }},
      {"range mode", [&](bool v) { s.SetRangeModeEnable(v); },
       [&] { return s.GetRangeModeEnable(); }},
      {"shifted", [&](bool v) { s.SetShiftedRange(v); }, [&] { return s.GetShiftedRange(); }},
      {"large search", [&](bool v) { s.SetLargeSearchRange(v); },
       [&] { return s.GetLargeSearchRange(); }},
      {"range second", [&](bool v) { s.SetRangeModeSecond(v); },
       [&] { return s.GetRangeModeSecond(); }},
      {"alternate preset", [&](bool v) { s.SetAlternatePresetFlag(v); },
       [&] { return s.GetAlternatePresetFlag(); }},
  };
  for (const auto& b : bools) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(b.get());  // every flag starts off
    b.set(true);
    EXPECT_TRUE(b.get());
    b.set(false);
    EXPECT_FALSE(b.get());
  }
  // Read before their setters run. The values set below differ from these four, so a setter that
  // does nothing is noticed.
  EXPECT_EQ(s.GetDynamicStitchType(), 3);
  EXPECT_EQ(s.GetStitchModeOfDIS(), 1);
  EXPECT_EQ(s.GetOptFlowType(), 0);
  EXPECT_EQ(s.GetStitchInterval(), 0);
  s.SetDynamicStitchType(2);
  s.SetStitchInterval(3);
  s.SetColdshoeMode(2);
  s.SetStitchModeOfDIS(0);
  s.SetOptFlowType(2);
  s.SetOptFlowResolutionLevel(1);
  EXPECT_EQ(s.GetDynamicStitchType(), 2);
  EXPECT_EQ(s.GetStitchInterval(), 3);
  EXPECT_EQ(s.GetColdshoeMode(), 2);
  EXPECT_EQ(s.GetStitchModeOfDIS(), 0);
  EXPECT_EQ(s.GetOptFlowType(), 2);
  EXPECT_EQ(s.GetOptFlowResolutionLevel(), 1);
  // -1 is the answer while no stabiliser is set.
  EXPECT_EQ(s.GetStabType(), -1);
}

// The getter answers 3 whatever was asked for, whereas with two lenses a type of 2 is stored as
// given.
TEST(DynamicStitcherTest, OneLensAlwaysStitchesByTemplate) {
  DynamicStitcher s(kOneLens, 64, 32, 0.1, 0);
  for (int type : {1, 2, 3, 0}) {
    s.SetDynamicStitchType(type);
    EXPECT_EQ(s.GetDynamicStitchType(), 3);
  }
  EXPECT_TRUE(s.IsInited());  // nothing to blend
}

TEST(DynamicStitcherTest, TwoLensesAreNotInitedWithoutABlender) {
  DynamicStitcher s(kTwoLenses, 64, 32, 0.1, 0);
  EXPECT_FALSE(s.IsInited());
  cv::Mat left, right;
  // Returns true although no maps exist yet, so a caller has to look at the matrices and not at
  // the return value.
  EXPECT_TRUE(s.GetLastMaps(left, right));
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(s.GetColorAdjustMap(16, 16), nullptr);
  EXPECT_EQ(s.GetFlowEstimator(), nullptr);
  s.SetFlowEstimator(nullptr);  // an empty estimator is not reset
}

// The steps build on one another. Setting the same value keeps the result, while a real change
// drops it, and the calmtrack system follows rules of its own.
TEST(DynamicStitcherTest, StabiliserAndDynamicVertexDropOnlyWhatTheyChange) {
  using testing::FakeStabilizer;
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(testing::kSphereOffset, 64, 32, 0.1, 0);
  const auto stabilizer = std::make_shared<FakeStabilizer>();
  int frame = 0;
  // Asserts that a result is cached, since otherwise the later checks that it was dropped would
  // pass without proving anything. The frame number rises so that each call brings a new frame and
  // time.
  const auto process = [&] {
    StitchResult result;
    ASSERT_TRUE(impl.Process(testing::FrameOf(lenses, false, frame, AV_PIX_FMT_YUV420P),
                             testing::TimeOf(frame), &result));
    ++frame;
    ASSERT_TRUE(impl.HasCachedResult());
  };
  impl.SetStabilizer(stabilizer);
  impl.SetDynamicVertex(true);
  process();
  ASSERT_TRUE(impl.HasCalmtrackSystem());

  impl.SetDynamicVertex(true);  // unchanged
  impl.SetStabilizer(stabilizer);
  EXPECT_TRUE(impl.HasCachedResult());
  EXPECT_TRUE(impl.HasCalmtrackSystem());

  impl.SetStabilizer(nullptr);  // the system stays until the next frame finds calmtrack off
  EXPECT_FALSE(impl.HasCachedResult());
  EXPECT_TRUE(impl.HasCalmtrackSystem());
  EXPECT_EQ(impl.GetStabType(), -1);

  // Puts a stabiliser and a result back, so that the swap below has something to drop.
  impl.SetStabilizer(stabilizer);
  process();
  // A different object of the same type counts as a change. Unlike removal, a swap drops the
  // calmtrack system at once.
  impl.SetStabilizer(std::make_shared<FakeStabilizer>());
  EXPECT_FALSE(impl.HasCachedResult());
  EXPECT_FALSE(impl.HasCalmtrackSystem());

  process();
  // The cached result was made with dynamic vertex on, so switching it off makes that result
  // stale.
  impl.SetDynamicVertex(false);
  EXPECT_FALSE(impl.HasCachedResult());
  process();
  impl.SetStabilizer(nullptr);  // without dynamic vertex the result did not depend on it
  EXPECT_TRUE(impl.HasCachedResult());
}

TEST(DynamicStitcherTest, DebugLevelTenSwitchesTimingLinesOnForGood) {
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(testing::kSphereOffset, 64, 32, 0.1, 0);
  // Captures the log for one frame, so a timing line from an earlier frame is not counted.
  const auto timed = [&](int frame) {
    support::LogCapture log;
    StitchResult result;
    EXPECT_TRUE(impl.Process(testing::FrameOf(lenses, false, frame, AV_PIX_FMT_YUV420P),
                             testing::TimeOf(frame), &result));
    return log.Contains("[calmtrack&stitch] performance trace ==>");
  };
  // Level 9 has to be tried before 10, as the later drop to 0 does not switch the lines off again.
  impl.SetDebugLevel(9, "");
  EXPECT_FALSE(timed(0));
  impl.SetDebugLevel(10, "");
  EXPECT_TRUE(timed(1));
  impl.SetDebugLevel(0, "");
  EXPECT_TRUE(timed(2));
}

// The two valid levels run in the test process itself and must return; 2 is the first value past
// the range.
TEST(DynamicStitcherDeathTest, AccuracyLevelIsZeroOrOne) {
  DynamicStitcher s(kTwoLenses, 64, 32, 0.1, 0);
  s.SetDynamicStitchAccuracyLevel(0);
  s.SetDynamicStitchAccuracyLevel(1);
  EXPECT_DEATH(s.SetDynamicStitchAccuracyLevel(2), "0 == level \\|\\| 1 == level");
}

TEST(SplitUVMapTest, SplitsAndMovesEachLensIntoItsOwnTexture) {
  // Two pixels: (lx, ly, rx, ry).
  const float merged[] = {0.25f, 0.1f, 0.75f, 0.2f, 0.0f, 0.3f, 1.0f, 0.4f};
  // Two pixels of four floats take 2 * 16 = 32 bytes, exactly the size of `merged`.
  const ImageCPUData data(2, 1, ColorFormat::FLOAT4, kUVLookupMap, merged, sizeof(merged));
  cv::Mat left, right;
  SplitUVMap(data, false, left, right);
  ASSERT_EQ(left.type(), CV_32FC2);
  ASSERT_EQ(left.size(), cv::Size(2, 1));
  EXPECT_EQ(left.at<cv::Vec2f>(0, 0), cv::Vec2f(0.25f, 0.1f));
  EXPECT_EQ(right.at<cv::Vec2f>(0, 1), cv::Vec2f(1.0f, 0.4f));
  // Undoes the shift made by ConvertTo2FisheyeMergedMap: left x becomes 2x and right x becomes 2x
  // - 1, so 0.25 and 0.75 both give 0.5. The outer edges 0 and 1 stay, and y is untouched. The
  // matrices still hold the previous split and must be overwritten.
  SplitUVMap(data, true, left, right);
  EXPECT_EQ(left.at<cv::Vec2f>(0, 0), cv::Vec2f(0.5f, 0.1f));
  EXPECT_EQ(right.at<cv::Vec2f>(0, 0), cv::Vec2f(0.5f, 0.2f));
  EXPECT_EQ(left.at<cv::Vec2f>(0, 1), cv::Vec2f(0.0f, 0.3f));
  EXPECT_EQ(right.at<cv::Vec2f>(0, 1), cv::Vec2f(1.0f, 0.4f));

  // A 4x4 map of this format needs 256 bytes and gets 32. Building the image is accepted; the
  // split has to refuse it before reading.
  const ImageCPUData shorter(4, 4, ColorFormat::FLOAT4, kUVLookupMap, merged, sizeof(merged));
  EXPECT_DEATH(SplitUVMap(shorter, false, left, right), "holds 32 bytes");
}

}  // namespace
}  // namespace qelrender
