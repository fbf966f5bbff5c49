/*
 * Tests the motion search from single visiting patterns up to the arrays a whole group of levels
 * exports. The pattern tests replace the luma kernel with Probe::Sad, which turns each reference
 * pointer back into a vector, logs it and returns a chosen cost; ProbedLevel builds the frames and
 * the plane of blocks around it. Other tests set vectors by hand and check the global vector, the
 * prediction between levels, the recalculation on a new grid and the layout of the output. Probe
 * is one shared object that each ProbedLevel resets, so a test sets its cost after building the
 * level.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "support/log_capture.h"
#include "vision/blockflow/pyramid/super.h"
#include "vision/blockflow/search/analyse.h"
#include "vision/blockflow/search/group_of_planes.h"
#include "vision/blockflow/search/motions.h"
#include "vision/blockflow/search/plane_of_blocks.h"
#include "vision/blockflow/search/recalculate.h"

namespace hqc::block_flow {
namespace {

using Point = std::pair<int, int>;
using Points = std::vector<Point>;

// A luma kernel that works out from the reference pointer which vector is being measured, records
// it, and answers with a cost of the test's choosing. Searches run on one block row here.
struct Probe {
  // Belongs to the pyramid of the latest ProbedLevel, so Sad may run only while that level exists.
  const PaddedPlane* plane = nullptr;
  int planeX = 0;
  int planeY = 0;
  Points visits;
  std::function<uint32_t(int, int)> cost = [](int, int) { return 1000u; };

  // The kernel is a plain function pointer with no room for a context argument, so its state has
  // to be reachable statically.
  static Probe& Get() {
    static Probe probe;
    return probe;
  }
  static uint32_t Sad(const uint8_t*, int32_t, const uint8_t* ref, int32_t) {
    Probe& p = Get();
    // Sub-planes lie one after another in memory, each ExtendedHeight() rows of Pitch() bytes.
    // Dividing the offset by that size gives the sub-plane; the remainder splits into row and
    // column.
    const intptr_t subPlaneBytes =
        static_cast<intptr_t>(p.plane->ExtendedHeight()) * p.plane->Pitch();
    const intptr_t offset = ref - p.plane->SubPlane(0);
    const int sub = static_cast<int>(offset / subPlaneBytes);
    const int row = static_cast<int>(offset % subPlaneBytes / p.plane->Pitch());
    const int column = static_cast<int>(offset % subPlaneBytes % p.plane->Pitch());
    int x = column - p.planeX, y = row - p.planeY;
    // At pel 2, bit 0 of the sub-plane index is the horizontal half step and bit 1 the vertical
    // one. With the block at (8, 8), sub-plane 3, column 9, row 7 gives x = 18 + 1 - 16 = 3 and y
    // = 14 + 1 - 16 = -1.
    if (p.plane->Pel() == 2) {
      x = 2 * column + (sub & 1) - 2 * p.planeX;
      y = 2 * row + (sub >> 1) - 2 * p.planeY;
    }
    p.visits.emplace_back(x, y);
    return p.cost(x, y);
  }
};

// One flat frame and a plane of blocks over it whose first block the probe follows.
class ProbedLevel {
 public:
  ProbedLevel(int width, int height, int pel, int blockCountX, int blockCountY, int level = 0,
              int flags = 0)
      : super_(width, height, false, 8, 8, 1, pel, 2, 2),
        pyramid_(1, width, height, pel, 8, 8, kPlaneY, 1, 1),
        plane(blockCountX, blockCountY, 16, 16, pel, level, flags, 0, 0, 1, 1, 0) {
    EXPECT_TRUE(super_.GetFrame(cv::Mat(height, width, CV_8UC1, cv::Scalar(50)), planes_));
    EXPECT_TRUE(LoadSuperFrame(pyramid_, kPlaneY, planes_));
    output.resize(static_cast<size_t>(plane.VectorArraySize()));
    Probe& probe = Probe::Get();
    // Drops the visits and the cost function of the previous level, including any captures that
    // cost holds.
    probe = Probe();
    probe.plane = Frame()->Plane(kPlaneY);
    // The first block sits just inside the padding, which is the 8, 8 given to the pyramid. The
    // two must change together, or every decoded vector is shifted.
    probe.planeX = probe.planeY = 8;
    plane.SetLumaSadForTesting(&Probe::Sad);
  }
  const LevelFrame* Frame() const { return pyramid_.Level(0); }
  // Searches the frame against itself. By default it has no coherence weight and no penalty, and a
  // bad-block threshold that the costs used here do not reach, so the probe's cost alone decides.
  void Search(int searchType, int range, int coherenceWeight = 0, int levelWeightScaling = 0,
              int badSadThreshold = 1 << 30, int newVectorPenalty = 0) {
    const BlockVector global{0, 0, -1};
    plane.SearchLevel(Frame(), Frame(), searchType, range, coherenceWeight, 1200, newVectorPenalty,
                      levelWeightScaling, 0, output.data(), &global, 0, 0, 0, badSadThreshold, 0);
  }
  // The visits after the zero, global and predictor candidates and the four neighbours.
  static Points PatternVisits() {
    const Points& all = Probe::Get().visits;
    // Seven visits are three candidates plus four neighbours. Fewer than seven also give an empty
    // list, so an empty result does not show that the starting visits took place.
    return all.size() < 7 ? Points() : Points(all.begin() + 7, all.end());
  }

 private:
  Super super_;
  std::vector<cv::Mat> planes_;
  FramePyramid pyramid_;

 public:
  PlaneOfBlocks plane;
  std::vector<int> output;
};

// Every vector costs the same here, so none replaces the centre (0, 0) and each pattern unfolds in
// full around it. The order matters as well as the set, because in a tie the order can decide
// which vector is kept.
TEST(SearchPatterns, VisitingOrders) {
  const struct {
    const char* pattern;
    int searchType, range;
    Points expected;
  } cases[] = {
      {"square rings to radius 2", 8, 2, {{0, -1}, {0, 1}, {-1, 0},  {1, 0},  {-1, -1}, {-1, 1},
                                          {1, -1}, {1, 1}, {-1, -2}, {-1, 2}, {0, -2},  {0, 2},
                                          {1, -2}, {1, 2}, {-2, -1}, {2, -1}, {-2, 0},  {2, 0},
                                          {-2, 1}, {2, 1}, {-2, -2}, {-2, 2}, {2, -2},  {2, 2}}},
      {"diamond that finds nothing",
       4,
       1,
       {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}}},
      {"hexagon of range 2",
       16,
       2,
       {{-2, 0},
        {-1, 2},
        {1, 2},
        {2, 0},
        {1, -2},
        {-1, -2},
        {0, -1},
        {0, 1},
        {-1, 0},
        {1, 0},
        {-1, -1},
        {-1, 1},
        {1, -1},
        {1, 1}}},
      {"hexagon of range 1",
       16,
       1,
       {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}}},
      {"horizontal line", 64, 2, {{-1, 0}, {1, 0}, {-2, 0}, {2, 0}}},
      {"vertical line", 128, 1, {{0, -1}, {0, 1}}},
      {"two flags refine nothing", 3, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    ProbedLevel level(64, 64, 1, 1, 1);
    level.Search(c.searchType, c.range);
    EXPECT_EQ(ProbedLevel::PatternVisits(), c.expected);
  }
}

TEST(SearchPatterns, MultiHexagonStartsWithTheCross) {
  ProbedLevel level(96, 96, 1, 1, 1);
  level.Search(32, 4);
  const Points cross = {{-1, 0}, {1, 0}, {-3, 0}, {3, 0}, {0, -1}, {0, 1}, {0, -3}, {0, 3}};
  const Points grid = {{-4, 2}, {-4, 1}, {-4, 0}, {-4, -1}, {-4, -2}, {4, -2},  {4, -1}, {4, 0},
                       {4, 1},  {4, 2},  {2, 3},  {0, 4},   {-2, 3},  {-2, -3}, {0, -4}, {2, -3}};
  Points expected = cross;
  expected.insert(expected.end(), grid.begin(), grid.end());
  const Points visits = ProbedLevel::PatternVisits();
  // Must stop the test when there are too few visits, since the next line takes an iterator
  // expected.size() places in.
  ASSERT_GE(visits.size(), expected.size());
  EXPECT_EQ(Points(visits.begin(), visits.begin() + static_cast<long>(expected.size())), expected);
  // Then the hexagon, which finds nothing better, and the eight neighbours.
  EXPECT_EQ(visits.size(), expected.size() + 6 + 8);
}

TEST(SearchPatterns, DiamondKeepsTheDirectionThatImproved) {
  ProbedLevel level(64, 64, 1, 1, 1);
  // After (1, 0) wins the first round, the search tries its two sides, (1, 1) and (1, -1), then
  // the three points ahead with x = 2. It does not go back to the points behind.
  Probe::Get().cost = [](int x, int y) { return x == 1 && y == 0 ? 900u : 1000u; };
  level.Search(4, 1);
  const Points expected = {{1, 0},  {-1, 0}, {0, 1}, {0, -1}, {1, 1},
                           {1, -1}, {2, 0},  {2, 1}, {2, -1}};
  EXPECT_EQ(ProbedLevel::PatternVisits(), expected);
  EXPECT_EQ(level.plane.Vectors()[0], (BlockVector{1, 0, 900}));
}

TEST(SearchPatterns, HalfSampleVectorsAddressTheirSubPlanes) {
  ProbedLevel level(64, 64, 2, 1, 1);
  // The cheap vector is odd in both components, so it is found only if the search picks the
  // sub-plane for half steps in the same way as the probe decodes it.
  Probe::Get().cost = [](int x, int y) { return x == 3 && y == -1 ? 10u : 1000u; };
  level.Search(8, 3);
  EXPECT_EQ(level.plane.Vectors()[0], (BlockVector{3, -1, 10}));
}

TEST(BlockSearch, EveryAllowedVectorReadsInsideThePlanes) {
  constexpr int kWidth = 48, kHeight = 40;
  // Luma takes 40 rows and the two quarter-size chroma planes another 20, hence 60 rows. Without
  // chroma the picture below is cut to the luma rows.
  const cv::Mat image(kHeight * 3 / 2, kWidth, CV_8UC1, cv::Scalar(90));
  for (const bool chroma : {false, true}) {
    for (int overlap = 0; overlap < 8; ++overlap) {
      for (const int pel : {1, 2}) {
        SCOPED_TRACE(testing::Message()
                     << "chroma " << chroma << " overlap " << overlap << " pel " << pel);
        const int ratio = chroma ? 2 : 1;
        const int planeSet = chroma ? kPlanesYuv : kPlaneY;
        Super super(kWidth, kHeight, chroma, overlap, overlap, 1, pel, 2, 2);
        std::vector<cv::Mat> planes;
        const cv::Rect picture(0, 0, kWidth, chroma ? kHeight * 3 / 2 : kHeight);
        ASSERT_TRUE(super.GetFrame(image(picture), planes));
        FramePyramid pyramid(1, kWidth, kHeight, pel, overlap, overlap, planeSet, ratio, ratio);
        ASSERT_TRUE(LoadSuperFrame(pyramid, planeSet, planes));
        const LevelFrame* frame = pyramid.Level(0);
        const int step = 16 - overlap;
        // Counts the blocks that fit whole: at overlap 7 the step is 9 and (48 - 7) / 9 = 4, so
        // the last block covers columns 27 to 42.
        const int countX = (kWidth - overlap) / step, countY = (kHeight - overlap) / step;
        PlaneOfBlocks plane(countX, countY, 16, 16, pel, 0, chroma ? kSearchChroma : 0, overlap,
                            overlap, ratio, ratio, 0);
        std::vector<int> output(static_cast<size_t>(plane.VectorArraySize()));
        const BlockVector global{0, 0, -1};
        // Evaluate takes no frame, so this search has to run first to give the plane its frames.
        plane.SearchLevel(frame, frame, 8, 1, 0, 1200, 0, 0, 0, output.data(), &global, 0, 0, 0,
                          1 << 30, 0);

        const int bits[3] = {kPlaneY, kPlaneU, kPlaneV};
        for (int by = 0; by < countY; ++by) {
          for (int bx = 0; bx < countX; ++bx) {
            PlaneOfBlocks::WorkingArea area;
            for (int i = 0; i < (chroma ? 3 : 1); ++i) {
              const PaddedPlane* p = frame->Plane(bits[i]);
              const int s = i == 0 ? 1 : ratio;
              // Chroma origins advance by whole samples: at overlap 1 the luma step is 15 and the
              // chroma step 15 / 2 = 7.
              area.planeX[i] = p->HPad() + bx * (step / s);
              area.planeY[i] = p->VPad() + by * (step / s);
              area.srcBlock[i] = p->SubPlane(0) + area.planeY[i] * p->Pitch() + area.planeX[i];
            }
            const PaddedPlane* luma = frame->Plane(kPlaneY);
            const int hp = luma->HPad(), vp = luma->VPad();
            // The upper bounds are exclusive. With a padding of 4, pel 1 and the first block, maxX
            // is 48 + 8 - 16 - 4 = 36; x = 35 puts the block on columns 39 to 54 of the 56 stored.
            // The lower bound -4 reaches column 0.
            area.maxX = pel * (luma->Width() + 2 * hp + hp - 16 - area.planeX[0] - hp);
            area.maxY = pel * (luma->Height() + 2 * vp - vp - 16 - area.planeY[0] + vp);
            area.minX = -pel * (area.planeX[0] - hp + hp);
            area.minY = -pel * (area.planeY[0] - vp + vp);
            for (int y = area.minY; y < area.maxY; ++y) {
              for (int x = area.minX; x < area.maxX; ++x) {
                // Reset for each vector, so that Evaluate judges it alone and not against the cost
                // of an earlier one.
                area.minCost = INT64_MAX;
                ASSERT_TRUE(plane.Evaluate(area, x, y)) << x << "," << y;
                // A flat picture matches everywhere.
                ASSERT_EQ(area.best.sad, 0) << x << "," << y;
              }
            }
          }
        }
      }
    }
  }
}

// A pel of 2 divides the weight by 4 at level 0. At level 3, scaling 1 multiplies it by 2^3 = 8,
// scaling 2 by 4^3 = 64, and scaling 0 leaves it as given.
TEST(BlockSearch, LevelCoherenceWeights) {
  const struct {
    int pel, level, scaling, expected;
  } cases[] = {{2, 0, 1, 250}, {1, 3, 1, 8000}, {1, 3, 2, 64000}, {1, 3, 0, 1000}};
  for (const auto& c : cases) {
    ProbedLevel probed(64, 64, c.pel, 1, 1, c.level);
    probed.Search(8, 1, 1000, c.scaling);
    EXPECT_EQ(probed.plane.LevelCoherenceWeight(), c.expected) << c.pel << " " << c.level;
  }
}

TEST(BlockSearch, CoherenceWeightAdaptsToThePredictorSad) {
  ProbedLevel probed(64, 64, 1, 2, 2);
  // Prepares the plane, including the 1200 that Search passes, before GatherPredictors is called
  // directly.
  probed.Search(0, 0);
  PlaneOfBlocks::WorkingArea area;
  area.blockX = 0;
  area.blockY = 1;
  // Row 1, column 0 of a 2 x 2 grid is index 1 * 2 + 0 = 2. The index has to agree with blockX and
  // blockY, which are set by hand here.
  area.blockIndex = 2;
  area.endRow = 2;
  area.minX = area.minY = -100;
  area.maxX = area.maxY = 100;
  area.blockCoherenceWeight = 1000;
  area.predictor = {0, 0, 1200};
  probed.plane.GatherPredictors(area);
  // A predictor SAD of 1200, equal to the limit passed by Search, cuts the weight to 4/9: 1000 * 4
  // / 9 = 444 as an integer. The worse the predictor matched, the less the search should be held
  // to it.
  EXPECT_EQ(area.blockCoherenceWeight, 444);
}

TEST(BlockSearch, FarCandidateDoesNotWinByOverflow) {
  ProbedLevel probed(64, 64, 1, 1, 1);
  probed.Search(0, 0);
  // The search above has already logged visits, which would spoil the check that none happen
  // below.
  Probe::Get().visits.clear();
  PlaneOfBlocks::WorkingArea area;
  area.minX = area.minY = -4000;
  area.maxX = area.maxY = 4000;
  area.blockCoherenceWeight = 250;
  area.predictor = {0, 0, 0};
  // The squared distance of (3000, 3000) from the predictor is 18000000, and 250 times that is
  // 4500000000, more than 32 bits hold. Wrapped around, it could pass for a small cost. For (10,
  // 0) the product is 25000, far below this limit.
  area.minCost = 1000000;
  EXPECT_FALSE(probed.plane.Evaluate(area, 3000, 3000));
  EXPECT_FALSE(probed.plane.Evaluate(area, -3000, 3000));
  // The penalty alone decides, so no SAD is measured.
  EXPECT_TRUE(Probe::Get().visits.empty());
  EXPECT_TRUE(probed.plane.Evaluate(area, 10, 0));
}

TEST(BlockSearch, BadBlockThresholdGrowsWithEachBadBlock) {
  const struct {
    int blocks;
    uint32_t sad;
    int bad;
  } cases[] = {
      {20, 40000, 0}, {20, 40001, 1}, {20, 80000, 16}, {20, 80001, 17}, {2, 1000000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.blocks << " blocks of SAD " << c.sad);
    ProbedLevel probed(16 * c.blocks, 16, 1, c.blocks, 1);
    Probe::Get().cost = [&](int, int) { return c.sad; };
    probed.Search(0, 0, 0, 0, 40000);
    EXPECT_EQ(probed.plane.BadCount(), c.bad);
  }
}

// The result is doubled for the next finer level, so a uniform (3, -1) becomes (6, -2). Vectors
// far from the most frequent value are left out of the mean. For 1 and 2 the mean 1.5 gives 3,
// which shows that the fraction survives until after the doubling.
TEST(LevelPrediction, GlobalVector) {
  const struct {
    const char* field;
    std::vector<BlockVector> vectors;
    int x, y;
  } cases[] = {
      {"uniform", std::vector<BlockVector>(6, {3, -1, 0}), 6, -2},
      {"far vectors left out", {}, 0, 0},
      {"tie toward the smaller", {{2, 0, 0}, {20, 0, 0}}, 4, 0},
      {"mean near the mode", {{1, 0, 0}, {2, 0, 0}}, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<BlockVector> vectors = c.vectors;
    // An empty list stands for ten zero vectors and five of (10, 0). Their plain mean would be
    // about 3.3 and give a nonzero result; the expected 0 shows that the five are dropped.
    if (vectors.empty()) {
      vectors.assign(10, {0, 0, 0});
      vectors.insert(vectors.end(), 5, {10, 0, 0});
    }
    PlaneOfBlocks plane(static_cast<int>(vectors.size()), 1, 16, 16, 1, 1, 0, 0, 0, 1, 1, 0);
    plane.Vectors() = vectors;
    BlockVector global{0, 0, -1};
    plane.EstimateGlobalVector(&global);
    EXPECT_EQ(global, (BlockVector{c.x, c.y, -1}));
  }
}

// Without a vector inside the histograms' range there is no mode, and the global vector stays as
// it was; a plane of pel 0 keeps no histogram and cannot search at all.
TEST(LevelPrediction, GlobalVectorWithoutAModeIsLeftAlone) {
  const struct {
    const char* field;
    int blocks, pel;
    std::vector<BlockVector> vectors;
  } cases[] = {
      {"no blocks", 0, 1, {}},
      {"x past the range", 1, 1, {{9000, 3, 0}}},
      {"y past the range", 1, 1, {{3, -8193, 0}}},
      {"x past the range at pel 2", 2, 2, {{16384, 0, 0}, {-16385, 3, 0}}},
      {"pel 0", 2, 0, {{1, 1, 0}, {1, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    PlaneOfBlocks plane(c.blocks, c.blocks > 0 ? 1 : 0, 16, 16, c.pel, 1, 0, 0, 0, 1, 1, 0);
    if (c.blocks > 0) plane.Vectors() = c.vectors;
    BlockVector global{7, -5, -1};
    plane.EstimateGlobalVector(&global);
    EXPECT_EQ(global, (BlockVector{7, -5, -1}));
  }
  EXPECT_FALSE(PlaneOfBlocks(2, 1, 16, 16, 0, 1, 0, 0, 0, 1, 1, 0).HasKernels());
  EXPECT_FALSE(PlaneOfBlocks(2, 1, 16, 16, -1, 1, 0, 0, 0, 1, 1, 0).HasKernels());
  EXPECT_TRUE(PlaneOfBlocks(2, 1, 16, 16, 1, 1, 0, 0, 0, 1, 1, 0).HasKernels());
  // The edges of the range still count: one vector at -pel * 8192 is its own mode.
  PlaneOfBlocks edge(1, 1, 16, 16, 1, 1, 0, 0, 0, 1, 1, 0);
  edge.Vectors() = {{-8192, 8191, 0}};
  BlockVector global{0, 0, -1};
  edge.EstimateGlobalVector(&global);
  // At pel 1 the range is -8192 to 8191, and the doubling gives -16384 and 16382.
  EXPECT_EQ(global, (BlockVector{-16384, 16382, -1}));
}

TEST(LevelPrediction, FinerLevelFromCoarser) {
  // A uniform field without overlap, to a level of the same pel and to one of pel 2.
  for (const int finePel : {1, 2}) {
    PlaneOfBlocks coarse(3, 2, 16, 16, 1, 1, 0, 0, 0, 1, 1, 0);
    PlaneOfBlocks fine(7, 4, 16, 16, finePel, 0, 0, 0, 0, 1, 1, 0);
    coarse.Vectors().assign(6, {5, -3, 100});
    fine.PredictFromCoarserLevel(coarse);
    for (const BlockVector& v : fine.Vectors()) {
      // Vectors double because the finer level has twice the samples each way, and are multiplied
      // again by the pel ratio: 5 becomes 10 at pel 1 and 20 at pel 2. The SAD passes through
      // unchanged.
      EXPECT_EQ(v, (BlockVector{2 * finePel * 5, 2 * finePel * -3, 100}));
    }
  }
  // With half-block overlap: odd positions take their own block, even ones the mean of four.
  PlaneOfBlocks coarse(2, 2, 16, 16, 1, 1, 0, 8, 8, 1, 1, 0);
  PlaneOfBlocks fine(5, 4, 16, 16, 1, 0, 0, 8, 8, 1, 1, 0);
  coarse.Vectors() = {{4, 0, 0}, {8, 0, 0}, {12, 0, 0}, {16, 0, 0}};
  fine.PredictFromCoarserLevel(coarse);
  const auto at = [&](int column, int row) { return fine.Vectors()[row * 5 + column].x; };
  EXPECT_EQ(at(1, 1), 2 * 4);
  EXPECT_EQ(at(2, 2), (4 + 8 + 12 + 16) / 2);
  // Column 4 lies beyond twice the coarse columns and is treated like column 3.
  EXPECT_EQ(at(4, 1), at(3, 1));
}

// Starting vectors are the caller's: any far outside the planes start at the planes' bounds, as a
// vector just past them does, in both smoothing forms and at any SAD.
// Set-ups that no search can take stay defined and small: a plane of a pel past 2 kept a histogram
// of pel << 14 entries (std::bad_alloc from 2^20), and counts, levels and chroma scales past the
// int range overflowed their products and shifts.
TEST(BlockSearch, SetUpsNoSearchTakesStayDefinedAndSmall) {
  for (const int pel : {3, 1 << 20, INT32_MAX}) {
    SCOPED_TRACE(pel);
    PlaneOfBlocks plane(1, 1, 16, 16, pel, 0, 0, 0, 0, 1, 1, 0);
    EXPECT_FALSE(plane.HasKernels());
    plane.Vectors() = {{2, 3, 0}};
    BlockVector global{7, -5, -1};
    plane.EstimateGlobalVector(&global);
    EXPECT_EQ(global, (BlockVector{7, -5, -1}));
  }
  const struct {
    int countX, countY;
  } grids[] = {{50000, 50000}, {INT32_MAX, 2}, {-3, -4}, {-3, 4}};
  for (const auto& g : grids) {
    SCOPED_TRACE(testing::Message() << g.countX << " x " << g.countY);
    const PlaneOfBlocks plane(g.countX, g.countY, 16, 16, 1, 0, 0, 0, 0, 1, 1, 0);
    EXPECT_EQ(plane.BlockCount(), 0);
    // No blocks leave just the leading length entry, as the size is 1 + 3 * blocks.
    EXPECT_EQ(plane.VectorArraySize(), 1);
  }
  for (const int level : {31, 40, INT32_MAX}) {
    EXPECT_TRUE(PlaneOfBlocks(1, 1, 16, 16, 1, level, 0, 0, 0, 1, 1, 0).HasKernels());
  }
  for (const int size : {INT32_MIN, INT32_MAX}) {
    EXPECT_FALSE(PlaneOfBlocks(1, 1, size, size, 1, 0, 0, 0, 0, 1, 1, 0).HasKernels());
  }
  EXPECT_EQ(GroupOfPlanes(16, 16, 1000, 2, 0, 8, 8, 7, 7, 1, 1, 0).LevelCount(), 31);
  EXPECT_EQ(GroupOfPlanes(INT32_MIN, INT32_MAX, 2, 2, 0, 8, INT32_MIN, 7, 7, 1, 1, 0).LevelCount(),
            2);

  // A chroma search weights its SAD by a shift that a scale far from 0 would take past 31 bits;
  // past that the chroma SAD counts 0, as it does for a shift of 32.
  auto super = std::make_shared<Super>(64, 48, true, 8, 8, 0, 2, 2, 2);
  cv::Mat image(72, 64, CV_8UC1);
  cv::randu(image, 0, 256);
  std::vector<cv::Mat> planes;
  ASSERT_TRUE(super->GetFrame(image, planes));
  for (const int scale : {INT32_MIN, -40, 40, INT32_MAX}) {
    SCOPED_TRACE(scale);
    auto analyse = std::make_shared<Analyse>(super, 16, 16, 8, 8, true, 0, false, scale, 4, 2, 0,
                                             1000, 1200, 1, true, 50, 50, 0, 10000, 24);
    ASSERT_TRUE(analyse->Usable());
    cv::Mat vectors;
    EXPECT_TRUE(analyse->Calc(planes, planes, vectors));
    // Both frames are the same, so zero vectors are expected at every scale. With three channels
    // per vector, reshape(1) puts x, y and SAD in neighbouring columns, and columns 0 and 1 hold x
    // and y of each row's first vector.
    EXPECT_EQ(cv::countNonZero(vectors.reshape(1).colRange(0, 2)), 0);
    // The recalculation's threshold scales its chroma part the same way; one left past the int
    // range is unusable.
    const Recalculate recalc(analyse, 150, 16, 16, 8, 8, 1, 4, 2, 1000, 50, scale, 1200);
    EXPECT_EQ(recalc.Usable(), scale > 0);
  }
}

TEST(Recalculation, StartsFarOutsideThePlanesBeginAtTheirBounds) {
  // Fills the whole old field with one vector and returns what the recalculation makes of block 1.
  // The probed level serves only to supply frames; the plane searched is a separate one with its
  // real kernels. The picture is flat, so no position matches better than the start and the result
  // shows where the search began.
  const auto started = [](int x, int y, int sad, int predictorSmoothing) {
    const cv::Mat old(2, 4, CV_32SC3, cv::Scalar(x, y, sad));
    const Motions motions(old, 1, 16, 16, 0, 0);
    ProbedLevel probed(64, 32, 2, 7, 3);
    PlaneOfBlocks plane(7, 3, 16, 16, 2, 0, 0, 8, 8, 1, 1, 0);
    std::vector<int> output(static_cast<size_t>(plane.VectorArraySize()));
    plane.RecalculateLevel(&motions, probed.Frame(), probed.Frame(), 8, 2, 1000, 1200, 50, 0,
                           output.data(), 0, 1 << 30, predictorSmoothing);
    return Point(plane.Vectors()[1].x, plane.Vectors()[1].y);
  };
  for (const int smoothing : {0, 1}) {
    SCOPED_TRACE(smoothing);
    // A vector of 1000 already points far outside a 64x32 picture, so these two results are the
    // bounds that the extreme inputs must reach as well. The sign checks rule out a trivial match
    // of zeros.
    const Point high = started(1000, 1000, 0, smoothing), low = started(-1000, -1000, 0, smoothing);
    EXPECT_GT(high.first, 0);
    EXPECT_LT(low.first, 0);
    for (const int sad : {0, INT32_MAX}) {
      EXPECT_EQ(started(INT32_MAX, INT32_MAX, sad, smoothing), high);
      EXPECT_EQ(started(INT32_MIN, INT32_MIN, sad, smoothing), low);
      EXPECT_EQ(started(INT32_MAX, INT32_MIN, sad, smoothing), Point(high.first, low.second));
    }
  }
}

TEST(Recalculation, StartsFromInterpolatedOrNearestOldVectors) {
  // Old grid: 16x16 blocks without overlap; new: overlap 8, so new column 1 is centred between
  // old columns 0 and 1.
  cv::Mat old(2, 4, CV_32SC3, cv::Scalar(0, 0, 0));
  // Both rows are alike, so only the horizontal position affects the result.
  for (int row = 0; row < 2; ++row) {
    old.at<cv::Vec3i>(row, 0) = {4, 2, 0};
    old.at<cv::Vec3i>(row, 1) = {12, 2, 0};
    old.at<cv::Vec3i>(row, 2) = {12, 2, 0};
    old.at<cv::Vec3i>(row, 3) = {12, 2, 0};
  }
  const struct {
    // New block 1 covers columns 8 to 23 and is centred on 16, the border of old columns 0 and 1.
    // Bilinear weighting gives (4 + 12) / 2 = 8, while the nearest form takes 12 from column 1.
    // From pel 1 to pel 2 both components double.
    const char* smoothing;
    int predictorSmoothing, oldPel, newPel, x, y;
  } cases[] = {
      {"bilinear", 1, 1, 1, 8, 2},
      {"nearest", 0, 1, 1, 12, 2},
      {"bilinear, old pel 1 to pel 2", 1, 1, 2, 16, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.smoothing);
    const Motions motions(old, c.oldPel, 16, 16, 0, 0);
    ProbedLevel probed(64, 32, c.newPel, 7, 3);
    PlaneOfBlocks plane(7, 3, 16, 16, c.newPel, 0, 0, 8, 8, 1, 1, 0);
    std::vector<int> output(static_cast<size_t>(plane.VectorArraySize()));
    plane.RecalculateLevel(&motions, probed.Frame(), probed.Frame(), 8, 2, 1000, 1200, 50, 0,
                           output.data(), 0, 1 << 30, c.predictorSmoothing);
    EXPECT_EQ(output[0], plane.VectorArraySize());
    EXPECT_EQ(plane.Vectors()[1].x, c.x);
    EXPECT_EQ(plane.Vectors()[1].y, c.y);
    // One length entry, then three ints per block, so block 1 starts at index 4.
    EXPECT_EQ(output[1 + 3 * 1], c.x);
  }
}

TEST(GroupOfPlanes, FullHdGridAndArray) {
  GroupOfPlanes group(16, 16, 7, 2, 0, 8, 8, 239, 134, 1, 1, 0);
  // The counts follow the halved picture, not the halved counts. The finest grid spans 239 * 8 + 8
  // = 1920 samples; at level 5 that is 60, and (60 - 8) / 8 = 6, where halving the 14 blocks of
  // level 4 would give 7.
  const int grids[7][2] = {{239, 134}, {119, 66}, {59, 32}, {29, 15}, {14, 7}, {6, 3}, {2, 1}};
  for (int level = 0; level < 7; ++level) {
    EXPECT_EQ(group.Plane(level).BlockCountX(), grids[level][0]);
    EXPECT_EQ(group.Plane(level).BlockCountY(), grids[level][1]);
    EXPECT_EQ((group.Plane(level).SearchFlags() & kSearchCoarsest) != 0, level == 6);
    const cv::Mat exported = group.ExportLevel(level);
    EXPECT_EQ(exported.type(), CV_32SC3);
    EXPECT_EQ(exported.size(), cv::Size(grids[level][0], grids[level][1]));
  }
  // Levels the group does not have export nothing rather than a plane past its list.
  for (const int level : {-1, 7, 100}) EXPECT_TRUE(group.ExportLevel(level).empty()) << level;
  // Two leading entries, one length per level and three ints for each of the 42321 blocks: 2 + 7 +
  // 126963 = 126972.
  EXPECT_EQ(group.ArraySize(), 126972);
  EXPECT_EQ(group.FinestArraySize(), 1 + 3 * 239 * 134);

  // Filled with -7, so that an entry WriteDefaults skips cannot pass for a written 0.
  std::vector<int> array(static_cast<size_t>(group.ArraySize()), -7);
  group.WriteDefaults(array.data());
  EXPECT_EQ(array[0], 126972);
  EXPECT_EQ(array[1], 0);
  EXPECT_EQ(array[2], 7);  // The coarsest level's part comes first.
  EXPECT_EQ(array[5], 16 * 16 * 768);

  PlaneOfBlocks pair(2, 1, 16, 16, 1, 0, 0, 0, 0, 1, 1, 0);
  std::vector<int> empty(7);
  EXPECT_EQ(pair.WriteEmptyVectors(empty.data()), 7);
  EXPECT_EQ(empty, (std::vector<int>{7, 0, 0, 196608, 0, 0, 196608}));
}

TEST(GroupOfPlanes, DivideFinestNeedsRoomAndGivesEverySubBlockItsVector) {
  GroupOfPlanes group(16, 16, 2, 1, 0, 0, 0, 3, 3, 1, 1, 0);
  // One entry short of the size needed, which DivideFinest must refuse.
  std::vector<int> array(group.DividedArraySize() - 1, 0);
  EXPECT_FALSE(group.DivideFinest(array.data(), array.size()));
  array.assign(group.DividedArraySize(), 0);
  group.WriteDefaults(array.data());
  // The finest level's part follows the two leading entries and the coarser level's part. Its
  // vectors start one entry later, after its own length.
  const int finest = 2 + group.Plane(1).VectorArraySize();
  for (int block = 0; block < 9; ++block) {
    array[finest + 1 + 3 * block] = block;
    array[finest + 2 + 3 * block] = -block;
    array[finest + 3 + 3 * block] = 400 + block;
  }
  // Each block splits into 2 x 2 sub-blocks that share its vector and take a quarter of its SAD,
  // rounded down. Sub-block (5, 3) belongs to block 1 * 3 + 2 = 5 and gets (5, -5) and 405 >> 2 =
  // 101. The divided part begins with -1 where the other parts carry their length.
  ASSERT_TRUE(group.DivideFinest(array.data(), array.size()));
  const int* divided = array.data() + finest + group.FinestArraySize();
  EXPECT_EQ(divided[0], -1);
  for (int sy = 0; sy < 6; ++sy) {
    for (int sx = 0; sx < 6; ++sx) {
      const int parent = (sy / 2) * 3 + sx / 2;
      const int* v = divided + 1 + 3 * (sy * 6 + sx);
      EXPECT_EQ(v[0], parent);
      EXPECT_EQ(v[1], -parent);
      EXPECT_EQ(v[2], (400 + parent) >> 2);
    }
  }
}

TEST(Vectors, MedianAndMotions) {
  int x = 0, y = 0;
  // The result is one of the three given vectors, not a median per component, which would be (2,
  // 5). The vector (1, 5) has the smallest summed distance to the other two: 5 + 5 = 10, against
  // 13 for each of the others.
  MedianVector(x, y, 1, 5, 3, 2, 2, 9);
  EXPECT_EQ(Point(x, y), Point(1, 5));
  MedianVector(x, y, 1, 1, 2, 2, 3, 3);
  EXPECT_EQ(Point(x, y), Point(2, 2));

  const Motions motions(cv::Mat(134, 239, CV_32SC3, cv::Scalar(1, 2, 3)), 2, 16, 16, 8, 8);
  EXPECT_EQ(motions.BlockCountX(), 239);
  EXPECT_EQ(motions.BlockCountY(), 134);
  EXPECT_EQ(motions.Vectors().size(), 32026u);
  // Has to exist before the faulty Motions is built, or its message would not be captured.
  support::LogCapture log;
  const Motions wrong(cv::Mat(4, 4, CV_32FC2), 2, 16, 16, 8, 8);
  EXPECT_TRUE(wrong.Empty());
  EXPECT_TRUE(log.Contains("motions input flow is empty or type error"));
  // Three dimensions read as -1 rows and columns: one vector on a grid of -1 x -1 blocks.
  const int sizes[] = {2, 3, 4};
  const Motions cube(cv::Mat(3, sizes, CV_32SC3, cv::Scalar::all(1)), 2, 16, 16, 8, 8);
  EXPECT_TRUE(cube.Empty());
  EXPECT_EQ(cube.BlockCountX(), 0);
  EXPECT_EQ(cube.BlockCountY(), 0);
}

TEST(LevelFrame, ExportGivesEachPlaneItsOwnEntries) {
  LevelFrame frame(16, 8, 2, 4, 4, kPlanesYuv, 2, 2);
  // Sizes include the padding and the four sub-planes of pel 2: luma is 16 + 2 * 4 = 24 wide and 8
  // + 2 * 4 = 16 high, and each chroma plane is half that both ways.
  std::vector<uint8_t> y(4 * 16 * 24, 1), u(4 * 8 * 12, 2), v(4 * 8 * 12, 3);
  frame.Update(kPlanesYuv, y.data(), 24, u.data(), 12, v.data(), 12);
  std::vector<cv::Mat> planes;
  frame.ExportPlanes(planes, kPlanesYuv);
  ASSERT_EQ(planes.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    // Entries 0 to 3 are luma and hold 1, 4 to 7 are U with 2, and 8 to 11 are V with 3, so a
    // plane exported to the wrong place shows up by its value.
    EXPECT_EQ(cv::countNonZero(planes[i] != 1 + i / 4), 0) << i;
  }
}

}  // namespace
}  // namespace hqc::block_flow
