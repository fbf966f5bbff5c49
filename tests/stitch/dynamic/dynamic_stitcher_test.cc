#include "stitch/dynamic/dynamic_stitcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <functional>
#include <opencv2/imgproc.hpp>
#include <string_view>

#include "belts.h"
#include "stitch/dynamic/detail_masks.h"
#include "support/digest.h"

namespace tvq {
namespace {

using testing::ElementsAre;
using testing_belts::BeltPair;
using testing_belts::ShiftedPair;
using testing_belts::Texture;

constexpr float kDegreesPerPixel = 400.0f / 1080;

void InitDefault(DynamicSticher& s, int width2 = 0, int height2 = 0) {
  s.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, width2, height2, 60, 7, kDegreesPerPixel);
}

struct Maps {
  cv::Mat left = cv::Mat::zeros(1080, 60, CV_32FC2);
  cv::Mat right = cv::Mat::zeros(1080, 60, CV_32FC2);
};

// Stitches a copy of the pair, so that the blur does not accumulate over frames.
Maps Stitch(DynamicSticher& s, const BeltPair& pair, int mode, Maps maps = {}) {
  cv::Mat left = pair.left.clone();
  cv::Mat right = pair.right.clone();
  s.stitch(left, right, maps.left, maps.right, mode);
  return maps;
}

// The share of belt rows whose columns 15..44 of the first map hold dx within `tolerance`.
double ShareNear(const cv::Mat& map, float dx, float tolerance, int first = 0, int last = 1079) {
  int good = 0;
  for (int y = first; y <= last; ++y) {
    bool ok = true;
    for (int x = 15; x <= 44; ++x) {
      const cv::Vec2f v = map.at<cv::Vec2f>(y, x);
      ok = ok && std::abs(v[0] - dx) <= tolerance && std::abs(v[1]) <= tolerance;
    }
    good += ok;
  }
  return static_cast<double>(good) / (last - first + 1);
}

bool Identical(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(DynamicStitcher, DefaultGeometry) {
  DynamicSticher s;
  InitDefault(s);
  std::vector<std::vector<cv::Rect>> blocks;
  int per_row = 0;
  int rows = 0;
  s.getBlockRects(blocks, per_row, rows);
  EXPECT_EQ(per_row, 8);
  EXPECT_EQ(rows, 60);
  ASSERT_EQ(blocks.size(), 60u);
  ASSERT_EQ(blocks[0].size(), 8u);
  EXPECT_EQ(blocks[3][0], cv::Rect(0, 51, 8, 35));
  EXPECT_EQ(blocks[3][7], cv::Rect(52, 51, 8, 35));
  EXPECT_EQ(blocks[59][0].y + blocks[59][0].height, 1038);
  std::vector<std::vector<cv::Rect>> windows;
  s.getSearchRects(windows);
  EXPECT_EQ(windows[0][0], cv::Rect(0, 0, 60, 44));
  EXPECT_EQ(windows[3][0], cv::Rect(0, 43, 60, 52));

  s.setZeroOffsetRanges({{510, 530}});
  EXPECT_THAT(s.getZeroOffsetRows(), ElementsAre(29, 30));
  s.setZeroOffsetRows({});
  s.setZeroOffsetRanges({{0, 1080}});
  EXPECT_EQ(s.getZeroOffsetRows().size(), 60u);
}

// The sampling maps say where each lens sees its belt; blocks stay inside the left lens's part.
TEST(DynamicStitcher, ValidRangesFromSamplingMaps) {
  cv::Mat left(1080, 60, CV_32FC2);
  cv::Mat right(1080, 60, CV_32FC2);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 60; ++x) {
      // Left lens sees columns up to 31, the right one from column 10.
      left.at<cv::Vec2f>(y, x) = x < 32 ? cv::Vec2f(0.2f + x * 0.01f, 0.5f) : cv::Vec2f(0, 0);
      right.at<cv::Vec2f>(y, x) = x >= 10 ? cv::Vec2f(0.2f + x * 0.01f, 0.5f) : cv::Vec2f(0, 0);
    }
  }
  for (const auto& [whole, count] : {std::pair{0, 4}, std::pair{1, 3}}) {
    DynamicSticher s;
    s.init(left, right, 0, 20, "", whole, 1, 1, 1, 60, 1080, 0, 0, 60, 7, kDegreesPerPixel);
    std::vector<std::vector<cv::Rect>> blocks;
    int per_row = 0;
    int rows = 0;
    s.getBlockRects(blocks, per_row, rows);
    EXPECT_EQ(blocks[20].size(), static_cast<size_t>(count)) << whole;
    std::vector<std::vector<cv::Rect>> windows;
    s.getSearchRects(windows);
    EXPECT_EQ(windows[20][0].x, 10);
    EXPECT_EQ(windows[20][0].width, 50);
  }
}

// A sampling map or mask of another type is not read as one: it counts as none, and the whole
// belt is valid on that side (before, its rows were read past their bytes).
TEST(DynamicStitcher, MapsOfAnotherTypeCountAsNone) {
  const cv::Mat big_bytes(4000, 4000, CV_8UC1, cv::Scalar(0));
  const cv::Mat floats(1080, 60, CV_32FC1, cv::Scalar(0.5f));
  const cv::Mat wide_masks(1080, 60, CV_16UC1, cv::Scalar(0));
  const struct {
    const char* what;
    cv::Mat left, right;
    bool masks;
  } cases[] = {
      {"8-bit maps", big_bytes, big_bytes, false},
      {"one-channel float maps", floats, floats, false},
      {"16-bit masks", wide_masks, wide_masks, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicSticher s;
    if (c.masks) {
      s.setValidRangeMaps(c.left, c.right);
      s.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, kDegreesPerPixel);
    } else {
      s.init(c.left, c.right, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, kDegreesPerPixel);
    }
    DynamicSticher plain;
    InitDefault(plain);
    std::vector<std::vector<cv::Rect>> windows, plain_windows;
    s.getSearchRects(windows);
    plain.getSearchRects(plain_windows);
    EXPECT_EQ(windows, plain_windows);
  }
}

TEST(DynamicStitcher, FindsAShiftAndItsNegation) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 41);
  DynamicSticher s;
  InitDefault(s);
  const Maps maps = Stitch(s, pair, 0);
  EXPECT_GE(ShareNear(maps.left, -6, 0.5f), 0.9);
  cv::Mat sum = maps.left + maps.right;
  EXPECT_EQ(cv::norm(sum, cv::NORM_INF), 0);
  // Columns outside the middle half stay (nearly) zero.
  EXPECT_LT(std::abs(maps.left.at<cv::Vec2f>(500, 2)[0]), 0.5f);
  std::vector<cv::Point2f> means;
  s.getRowMeans(means);
  EXPECT_EQ(means.size(), 60u);
}

// Three depths along the seam: the maps and row means of an independent frame
// are recorded to the bit, so that a faster full search shows if it moves a value.
TEST(DynamicStitcher, FullSearchKeepsItsMapsToTheBit) {
  std::vector<int> dx(1080);
  for (int y = 0; y < 1080; ++y) dx[y] = y < 400 ? -7 : y < 800 ? -2 : -5;
  const BeltPair pair = ShiftedPair({60, 1080}, dx, 0, 49);
  DynamicSticher s;
  InitDefault(s);
  const Maps maps = Stitch(s, pair, 0);
  std::vector<cv::Point2f> means;
  s.getRowMeans(means);
  EXPECT_GE(ShareNear(maps.left, -7, 0.5f, 50, 300), 0.9);
  EXPECT_EQ(support::Digest(maps.left), 9329211882219241604ull);
  EXPECT_EQ(support::Digest(means.data(), means.size() * sizeof(cv::Point2f)),
            18229908013310916773ull);
}

// The offset maps at output sizes other than the belt's, to the bit: the coarse field is a tenth
// of each, down to a single cell, and the second map is the first scaled by -1.
TEST(DynamicStitcher, MapsOfAnySizeKeepTheirValuesToTheBit) {
  std::vector<int> dx(1080);
  for (int y = 0; y < 1080; ++y) dx[y] = y < 400 ? -7 : y < 800 ? -2 : -5;
  const BeltPair pair = ShiftedPair({60, 1080}, dx, 0, 49);
  const struct {
    cv::Size size;
    uint64_t digest;
  } cases[] = {
      {{60, 1080}, 9329211882219241604ull},   {{33, 517}, 14467360917114334926ull},
      {{120, 2160}, 15872418125007276478ull}, {{10, 10}, 9223423253649082565ull},
      {{19, 25}, 4223284667774949992ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size);
    DynamicSticher s;
    InitDefault(s);
    Maps maps;
    maps.left = cv::Mat::zeros(c.size, CV_32FC2);
    maps.right = cv::Mat::zeros(c.size, CV_32FC2);
    maps = Stitch(s, pair, 0, maps);
    cv::Mat negated;
    maps.left.convertTo(negated, CV_32F, -1);
    EXPECT_EQ(support::Digest(maps.left), c.digest);
    EXPECT_EQ(support::Digest(maps.right), support::Digest(negated));
  }
}

TEST(DynamicStitcher, NothingToFollowGivesZeroMaps) {
  const struct {
    const char* what;
    BeltPair pair;
  } cases[] = {
      {"flat belts",
       {cv::Mat(1080, 60, CV_8UC1, cv::Scalar(120)), cv::Mat(1080, 60, CV_8UC1, cv::Scalar(120))}},
      {"positive shift beyond the track threshold", ShiftedPair({60, 1080}, 8, 0, 42)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicSticher s;
    InitDefault(s);
    Maps maps;
    maps.left.setTo(cv::Scalar(5, 5));
    const Maps out = Stitch(s, c.pair, 0, maps);
    EXPECT_EQ(cv::norm(out.left, cv::NORM_INF), 0);
  }
}

// Near rows see a shift of -8, far rows one of -2.
TEST(DynamicStitcher, TwoDepthsGiveTwoOffsets) {
  std::vector<int> dx(1080, -2);
  std::fill(dx.begin() + 540, dx.end(), -8);
  const BeltPair pair = ShiftedPair({60, 1080}, dx, 0, 43);
  DynamicSticher s;
  InitDefault(s);
  const Maps maps = Stitch(s, pair, 0);
  EXPECT_GE(ShareNear(maps.left, -2, 0.5f, 40, 480), 0.9);
  EXPECT_GE(ShareNear(maps.left, -8, 0.5f, 600, 1000), 0.9);
}

// A shift of 19 pixels at three times the resolution is -6 1/3 at the first level.
TEST(DynamicStitcher, SecondLevelRefinesToAThirdOfAPixel) {
  const BeltPair fine = ShiftedPair({180, 3240}, -19, 0, 44);
  BeltPair coarse;
  cv::resize(fine.left, coarse.left, {60, 1080}, 0, 0, cv::INTER_AREA);
  cv::resize(fine.right, coarse.right, {60, 1080}, 0, 0, cv::INTER_AREA);
  DynamicSticher s;
  InitDefault(s, 180, 3240);
  Maps maps;
  cv::Mat left = coarse.left.clone();
  cv::Mat right = coarse.right.clone();
  cv::Mat left2 = fine.left.clone();
  cv::Mat right2 = fine.right.clone();
  s.stitch(left, right, left2, right2, maps.left, maps.right, 0);
  EXPECT_GE(ShareNear(maps.left, -19.0f / 3, 0.35f), 0.9);

  // Without a second matcher, or without the finer belts, one level runs.
  DynamicSticher no_matcher;
  InitDefault(no_matcher, 180, 0);
  Maps one;
  no_matcher.stitch(coarse.left.clone(), coarse.right.clone(), cv::Mat(), cv::Mat(), one.left,
                    one.right, 0);
  EXPECT_GE(ShareNear(one.left, -19.0f / 3, 0.9f), 0.9);
  DynamicSticher no_belts;
  InitDefault(no_belts, 180, 3240);
  const Maps plain = Stitch(no_belts, coarse, 0);
  EXPECT_GE(ShareNear(plain.left, -19.0f / 3, 0.9f), 0.9);
}

// A two-level video keeps the refined offset while it tracks, and follows a step.
TEST(DynamicStitcher, TwoLevelVideoTracks) {
  const auto pair_at = [](int fine_dx) {
    const BeltPair fine = ShiftedPair({180, 3240}, fine_dx, 0, 53);
    BeltPair coarse;
    cv::resize(fine.left, coarse.left, {60, 1080}, 0, 0, cv::INTER_AREA);
    cv::resize(fine.right, coarse.right, {60, 1080}, 0, 0, cv::INTER_AREA);
    return std::pair{coarse, fine};
  };
  const auto before = pair_at(-13);
  const auto after = pair_at(-22);
  DynamicSticher s;
  InitDefault(s, 180, 3240);
  Maps maps;
  const auto frame = [&](const std::pair<BeltPair, BeltPair>& p) {
    s.stitch(p.first.left.clone(), p.first.right.clone(), p.second.left.clone(),
             p.second.right.clone(), maps.left, maps.right, 1);
  };
  for (int i = 0; i < 6; ++i) frame(before);
  EXPECT_GE(ShareNear(maps.left, -13.0f / 3, 0.35f), 0.9);
  int settled = -1;
  for (int i = 0; i < 25 && settled < 0; ++i) {
    frame(after);
    if (ShareNear(maps.left, -22.0f / 3, 0.5f) >= 0.9) settled = i;
  }
  EXPECT_GE(settled, 0);
}

// The symmetric re-check keeps confirmed rows; tasks write the invalid flags of their own rows.
TEST(DynamicStitcher, SymmetricCheckKeepsGoodRows) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 54);
  DynamicSticher s;
  InitDefault(s);
  Maps maps;
  for (int i = 0; i < 3; ++i) maps = Stitch(s, pair, 1, maps);
  std::vector<cv::Point2f> before;
  s.getRowMeans(before);
  cv::Mat left = pair.left.clone();
  cv::Mat right = pair.right.clone();
  s.stitch(left, right, maps.left, maps.right, 1);
  s.verifyAllRows(0);
  s.verifySearchRanges(0);
  s.updateRowSelection();
  maps = Stitch(s, pair, 1, maps);
  EXPECT_GE(ShareNear(maps.left, -6, 0.5f), 0.9);
}

// A video whose shift steps from -3 to -8 settles on the new value.
TEST(DynamicStitcher, TrackingFollowsAStep) {
  const BeltPair before = ShiftedPair({60, 1080}, -3, 0, 45);
  const BeltPair after = ShiftedPair({60, 1080}, -8, 0, 45);
  DynamicSticher s;
  InitDefault(s);
  Maps maps;
  for (int frame = 0; frame < 5; ++frame) maps = Stitch(s, before, 1, maps);
  EXPECT_GE(ShareNear(maps.left, -3, 0.5f), 0.9);
  int settled = -1;
  for (int frame = 0; frame < 25 && settled < 0; ++frame) {
    maps = Stitch(s, after, 1, maps);
    if (ShareNear(maps.left, -8, 0.5f) >= 0.9) settled = frame;
  }
  EXPECT_GE(settled, 0);
}

// A region beyond the belt's right edge moves the tracked blocks of its rows off the belt. With
// nothing left to measure those rows fail their re-measurement and, found nowhere by the search
// that follows, are dropped; before, they kept their offset unchecked.
TEST(DynamicStitcher, TrackedBlockMovedOffTheBeltFailsItsRow) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 56);
  DynamicSticher s;
  InitDefault(s);
  Maps maps = Stitch(s, pair, 1);
  ASSERT_GE(ShareNear(maps.left, -6, 0.5f), 0.9);
  s.setRegionRects({{64, 300, 24, 400}});
  for (int frame = 0; frame < 6; ++frame) maps = Stitch(s, pair, 1, maps);
  EXPECT_GE(ShareNear(maps.left, 0, 0.5f, 350, 650), 0.9);
  // Rows away from the region keep following the scene.
  EXPECT_GE(ShareNear(maps.left, -6, 0.5f, 0, 250), 0.9);
  EXPECT_GE(ShareNear(maps.left, -6, 0.5f, 750, 1079), 0.9);
}

TEST(DynamicStitcher, ResultsDoNotDependOnThreads) {
  const BeltPair pair = ShiftedPair({60, 1080}, -5, 0, 46);
  std::vector<Maps> results;
  for (const int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    DynamicSticher s;
    InitDefault(s);
    Maps maps;
    for (int frame = 0; frame < 4; ++frame) maps = Stitch(s, pair, 1, maps);
    results.push_back(maps);
  }
  EXPECT_TRUE(Identical(results[0].left, results[1].left));
}

// Mode 0 promises maps from the frame alone, and a second configuration starts afresh.
TEST(DynamicStitcher, NoStateSurvivesAnIndependentFrameOrAReconfiguration) {
  const BeltPair first = ShiftedPair({60, 1080}, -7, 0, 47);
  const BeltPair second = ShiftedPair({60, 1080}, -2, 0, 48);
  DynamicSticher fresh;
  InitDefault(fresh);
  const Maps expected = Stitch(fresh, second, 0);

  DynamicSticher used;
  InitDefault(used);
  used.setZeroOffsetRanges({{500, 560}});
  Stitch(used, first, 0);
  used.setZeroOffsetRows({});
  EXPECT_TRUE(Identical(Stitch(used, second, 0).left, expected.left));

  DynamicSticher again;
  InitDefault(again);
  for (int frame = 0; frame < 3; ++frame) Stitch(again, first, 1);
  InitDefault(again);
  EXPECT_TRUE(Identical(Stitch(again, second, 0).left, expected.left));

  DynamicSticher after_reset;
  InitDefault(after_reset);
  for (int frame = 0; frame < 3; ++frame) Stitch(after_reset, first, 1);
  after_reset.reset();
  EXPECT_TRUE(Identical(Stitch(after_reset, second, 0).left, expected.left));
}

// The dx cap that `init` derives from the belt's angular scale follows a new configuration.
TEST(DynamicStitcher, ReconfigurationDerivesTheShiftCapAfresh) {
  const BeltPair pair = ShiftedPair({60, 1080}, 2, 0, 50);
  DynamicSticher fresh;
  InitDefault(fresh);
  const Maps expected = Stitch(fresh, pair, 0);
  ASSERT_GT(ShareNear(expected.left, 2, 0.5f), 0.9);

  DynamicSticher coarse;
  coarse.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, 1.0f);
  InitDefault(coarse);
  EXPECT_TRUE(Identical(Stitch(coarse, pair, 0).left, expected.left));

  // A cap the caller set stays.
  DynamicSticher capped;
  capped.setTrackThreshold(1.0f);
  InitDefault(capped);
  InitDefault(capped);
  EXPECT_LT(ShareNear(Stitch(capped, pair, 0).left, 2, 0.5f), 0.1);
}

TEST(DynamicStitcher, ZeroOffsetRowsRampToZero) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 49);
  DynamicSticher s;
  InitDefault(s);
  s.setZeroOffsetRanges({{480, 560}});
  const Maps maps = Stitch(s, pair, 0);
  EXPECT_LT(std::abs(maps.left.at<cv::Vec2f>(520, 30)[0]), 0.5f);
  EXPECT_NEAR(maps.left.at<cv::Vec2f>(200, 30)[0], -6, 0.5f);
}

// Entries outside the tables are ignored, and maps too small for the coarse field are left.
TEST(DynamicStitcher, OutOfRangeArgumentsAreIgnored) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 50);
  DynamicSticher s;
  InitDefault(s);
  s.setRowSlopeLimits({{-1, 0.5f}, {60, 0.5f}, {1e6f, 1}});
  s.setRowOffsetLimits({{75, 1}});
  s.setDisabledBlocks({{-3, 0}, {99, 1}, {0, 99}});
  cv::Mat small(9, 60, CV_32FC2, cv::Scalar(7, 7));
  cv::Mat other(9, 60, CV_32FC2, cv::Scalar(7, 7));
  cv::Mat left = pair.left.clone();
  cv::Mat right = pair.right.clone();
  s.stitch(left, right, small, other, 0);
  EXPECT_EQ(cv::countNonZero(small.reshape(1) != 7), 0);
  const Maps maps = Stitch(s, pair, 0);
  EXPECT_GE(ShareNear(maps.left, -6, 0.5f), 0.9);
}

TEST(DynamicStitcher, UnusableConfigurationsLeaveItIdle) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 55);
  DynamicSticher unconfigured;
  Maps maps;
  maps.left.setTo(cv::Scalar(1, 2));
  Stitch(unconfigured, pair, 1, maps);
  EXPECT_EQ(maps.left.at<cv::Vec2f>(0, 0), cv::Vec2f(1, 2));
  const struct {
    int width, height, rows, per_row;
    float degrees;
  } cases[] = {{60, 1080, 60, 0, kDegreesPerPixel},
               {60, 1080, 0, 7, kDegreesPerPixel},
               {60, 1080, -1, 7, kDegreesPerPixel},
               {5, 1080, 60, 7, kDegreesPerPixel},
               {60, 1080, 60, 7, 0},
               {60, 1080, 1, 7, kDegreesPerPixel}};
  for (const auto& c : cases) {
    DynamicSticher s;
    s.init({}, {}, 0, 20, "", 0, 1, 1, 1, c.width, c.height, 0, 0, c.rows, c.per_row, c.degrees);
    Stitch(s, pair, 0, maps);
    EXPECT_EQ(maps.left.at<cv::Vec2f>(0, 0), cv::Vec2f(1, 2));
  }
}

TEST(DynamicStitcher, RowOperationsBeforeInitDoNothing) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 57);
  for (const bool refused_first : {false, true}) {
    SCOPED_TRACE(refused_first ? "after a refused init" : "never configured");
    DynamicSticher s;
    if (refused_first)
      s.init({}, {}, 0, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 0, 7, kDegreesPerPixel);
    s.verifyAllRows(0);
    s.verifySearchRanges(0);
    s.updateRowSelection();
    s.applyRowResults(std::vector<dynamic_stitcher::RefinedOffset>(60, {1, 1, 1}));
    dynamic_stitcher::RowFlags bits(60, 1);
    s.refineSegmentEdges(bits);
    EXPECT_EQ(bits, dynamic_stitcher::RowFlags(60, 1));
    InitDefault(s);
    const Maps maps = Stitch(s, pair, 0);
    EXPECT_GE(ShareNear(maps.left, -6, 0.5f), 0.9);
  }
}

TEST(DynamicStitcher, OutOfRangeCheckIsTheCallersToRun) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 51);
  DynamicSticher s;
  InitDefault(s);
  s.setClipRegion(0, 100, 10, 50);
  s.setOffsetCheck(50, 10, 1.0f);
  const Maps maps = Stitch(s, pair, 0);
  EXPECT_EQ(s.isOffsetOutOfRange(), 0);
  // dx = -6 at column 10: (10 - 10) / 1 > -6 holds, so the seam leaves the margin.
  s.checkOffsetRange();
  EXPECT_EQ(s.isOffsetOutOfRange(), 1);
}

TEST(DynamicStitcher, PausedLeavesTheMapsAndBlurStillApplies) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 52);
  DynamicSticher s;
  s.init({}, {}, 1, 20, "", 0, 1, 1, 1, 60, 1080, 0, 0, 60, 7, kDegreesPerPixel);
  Maps maps;
  maps.left.setTo(cv::Scalar(3, 4));
  Stitch(s, pair, 0, maps);
  EXPECT_EQ(maps.left.at<cv::Vec2f>(10, 10), cv::Vec2f(3, 4));

  DynamicSticher running;
  InitDefault(running);
  cv::Mat left = pair.left.clone();
  cv::Mat right = pair.right.clone();
  Maps out;
  running.stitch(left, right, out.left, out.right, 0);
  cv::Mat blurred;
  cv::GaussianBlur(pair.left, blurred, {5, 5}, 1.0);
  EXPECT_EQ(cv::norm(left, blurred, cv::NORM_INF), 0);
}

// The caller's belts come back as one in-place blur of each whole belt, in order, would leave
// them: belts of their own, both levels, regions of wider images, and one image given as both.
TEST(DynamicStitcher, BeltsComeBackBlurredAsWholeImages) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 53);
  const BeltPair fine = ShiftedPair({180, 3240}, -18, 0, 54);
  const cv::Mat wide = Texture({80, 1100}, 55);
  const auto blur = [](cv::Mat& m) { cv::GaussianBlur(m, m, {5, 5}, 1.0); };
  const struct {
    const char* what;
    bool two_levels;
    std::function<std::vector<cv::Mat>()> belts;
  } cases[] = {
      {"belts of their own", false,
       [&] {
         return std::vector{pair.left.clone(), pair.right.clone()};
       }},
      {"two levels", true,
       [&] {
         return std::vector{pair.left.clone(), pair.right.clone(), fine.left.clone(),
                            fine.right.clone()};
       }},
      {"regions of wider images", false,
       [&] {
         const cv::Mat copy = wide.clone();
         return std::vector{copy(cv::Rect(5, 10, 60, 1080)),
                            wide.clone()(cv::Rect(12, 3, 60, 1080))};
       }},
      {"one image as both", false,
       [&] {
         const cv::Mat same = pair.left.clone();
         return std::vector{same, same};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<cv::Mat> belts = c.belts();
    std::vector<cv::Mat> expected = c.belts();
    for (cv::Mat& m : expected) blur(m);
    DynamicSticher s;
    InitDefault(s, c.two_levels ? 180 : 0, c.two_levels ? 3240 : 0);
    Maps out;
    if (c.two_levels) {
      s.stitch(belts[0], belts[1], belts[2], belts[3], out.left, out.right, 0);
    } else {
      s.stitch(belts[0], belts[1], out.left, out.right, 0);
    }
    for (size_t i = 0; i < belts.size(); ++i) {
      EXPECT_EQ(cv::norm(belts[i], expected[i], cv::NORM_INF), 0) << i;
    }
  }
}

// Two belts over overlapping memory of the caller's, neither a region of the other: the second
// is blurred after the first, from the rows that the first blur already changed.
TEST(DynamicStitcher, BeltsOverOverlappingMemoryAreBlurredInTurn) {
  const cv::Mat scene = Texture({60, 1620}, 57);
  const auto belts = [](cv::Mat& store) {
    return std::pair{cv::Mat(1080, 60, CV_8UC1, store.data),
                     cv::Mat(1080, 60, CV_8UC1, store.ptr(540))};
  };
  cv::Mat store = scene.clone();
  cv::Mat expected_store = scene.clone();
  auto [left, right] = belts(store);
  auto [expected_left, expected_right] = belts(expected_store);
  cv::GaussianBlur(expected_left, expected_left, {5, 5}, 1.0);
  cv::GaussianBlur(expected_right, expected_right, {5, 5}, 1.0);
  DynamicSticher s;
  InitDefault(s);
  Maps out;
  s.stitch(left, right, out.left, out.right, 0);
  EXPECT_EQ(cv::norm(store, expected_store, cv::NORM_INF), 0);
}

// Belts that are empty or not single-channel 8-bit are outside the stitcher's contract; they fail
// the frame with OpenCV's error where the whole-image passes fail, the belts before an empty one
// already blurred.
TEST(DynamicStitcher, BeltsOutsideTheContractFailAsTheWholeImagePassesDo) {
  const BeltPair pair = ShiftedPair({60, 1080}, -6, 0, 56);
  cv::Mat colour;
  cv::cvtColor(pair.left, colour, cv::COLOR_GRAY2BGR);
  const struct {
    const char* what;
    cv::Mat left;
    cv::Mat right;
    bool left_blurred;
  } cases[] = {
      {"empty right belt", pair.left.clone(), cv::Mat(), true},
      {"empty left belt", cv::Mat(), pair.right.clone(), false},
      {"three channels", colour.clone(), colour.clone(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Mat before = c.left.clone();
    DynamicSticher s;
    InitDefault(s);
    Maps out;
    cv::Mat left = c.left;
    cv::Mat right = c.right;
    EXPECT_THROW(s.stitch(left, right, out.left, out.right, 0), cv::Exception);
    if (c.left_blurred) {
      cv::Mat expected = before.clone();
      cv::GaussianBlur(expected, expected, {5, 5}, 1.0);
      EXPECT_EQ(cv::norm(left, expected, cv::NORM_INF), 0);
    }
  }
}

// The belts' blur row by row against cv::GaussianBlur of the whole image: sizes down to a pixel,
// where the reflected borders fold more than once, and contents that reach the largest sums.
TEST(DynamicStitcher, BlurRowsMatchGaussianBlur) {
  const cv::Size sizes[] = {{1, 1}, {2, 3},   {3, 2},     {4, 4},    {5, 5},    {6, 1},
                            {9, 7}, {17, 33}, {60, 1080}, {61, 203}, {180, 97}, {1, 40}};
  cv::RNG rng(58);
  for (const cv::Size size : sizes) {
    for (const char* content : {"noise", "white", "black and white", "texture"}) {
      SCOPED_TRACE(testing::Message() << size << " " << content);
      cv::Mat image(size, CV_8UC1);
      const std::string_view kind(content);
      if (kind == "noise") {
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
      } else if (kind == "white") {
        image.setTo(255);
      } else if (kind == "black and white") {
        rng.fill(image, cv::RNG::UNIFORM, 0, 2);
        image *= 255;
      } else {
        image = Texture(size, 59);
      }
      cv::Mat expected;
      cv::GaussianBlur(image, expected, {5, 5}, 1.0);
      cv::Mat rows(size, CV_8UC1, cv::Scalar(7));
      for (int y = 0; y < size.height; ++y) dynamic_stitcher::GaussianRow(image, y, rows.ptr(y));
      EXPECT_EQ(cv::norm(rows, expected, cv::NORM_INF), 0);
    }
  }
}

// The banded masks against the whole-image passes they replace: absolute difference, Sobel of the
// blurred belt with replicated borders, saturation and thresholds. Noise against unrelated noise
// drives the derivatives past 8 bits both ways; bands of odd heights cut the belt anywhere.
TEST(DynamicStitcher, DetailMaskRowsMatchTheWholeImagePasses) {
  const auto reference = [](const cv::Mat& source, const cv::Mat& blurred, cv::Mat& texture,
                            cv::Mat& detail) {
    cv::absdiff(source, blurred, texture);
    cv::threshold(texture, texture, 8, 255, cv::THRESH_BINARY);
    cv::Mat gx, gy;
    cv::Sobel(blurred, gx, -1, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(blurred, gy, -1, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::convertScaleAbs(gx, gx);
    cv::convertScaleAbs(gy, gy);
    cv::threshold(gx, gx, 10, 255, cv::THRESH_BINARY);
    cv::threshold(gy, gy, 10, 255, cv::THRESH_BINARY);
    detail = gx | gy | texture;
  };
  const struct {
    cv::Size size;
    bool noise;
    int band;
  } cases[] = {
      {{60, 1080}, false, 96}, {{60, 1080}, true, 96}, {{61, 203}, true, 7}, {{1, 40}, true, 3},
      {{40, 1}, true, 1},      {{1, 1}, true, 1},      {{2, 2}, true, 1},    {{180, 97}, false, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.size << (c.noise ? " noise" : " texture") << " band " << c.band);
    cv::Mat source(c.size, CV_8UC1);
    cv::Mat blurred(c.size, CV_8UC1);
    cv::randu(source, 0, 256);
    if (c.noise) {
      cv::randu(blurred, 0, 256);
    } else {
      cv::GaussianBlur(source, source, {0, 0}, 2.0);
      cv::GaussianBlur(source, blurred, {5, 5}, 1.0);
    }
    cv::Mat texture, detail;
    reference(source, blurred, texture, detail);
    cv::Mat banded_texture(c.size, CV_8UC1, cv::Scalar(7));
    cv::Mat banded_detail(c.size, CV_8UC1, cv::Scalar(7));
    for (int y = 0; y < c.size.height; y += c.band) {
      dynamic_stitcher::DetailMaskRows(source, blurred, banded_texture, banded_detail, y,
                                       std::min(y + c.band, c.size.height));
    }
    EXPECT_EQ(cv::norm(banded_texture, texture, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(banded_detail, detail, cv::NORM_INF), 0);
    EXPECT_GT(cv::countNonZero(detail), 0);
  }
}

}  // namespace
}  // namespace tvq
