#include "stitch/dynamic/block_matcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "belts.h"
#include "support/digest.h"

namespace tvq::dynamic_stitcher {
namespace {

using testing_belts::ShiftedPair;

constexpr int kRows = 60;
constexpr float kDegreesPerPixel = 400.0f / 1080;
constexpr float kMinMotion = 0.37f / kDegreesPerPixel * 1.414f;
constexpr float kTrackThreshold = 1.111f / kDegreesPerPixel;

// A pair one row apart whose right belt carries noise of the given deviation (seeded one past
// the scene), both blurred as a lens softens them.
testing_belts::BeltPair NoisyBlurredPair(cv::Size size, const std::vector<int>& dx, int seed,
                                         double noise) {
  auto pair = ShiftedPair(size, dx, 1, seed);
  cv::Mat offsets(pair.right.size(), CV_16SC1);
  cv::RNG(seed + 1).fill(offsets, cv::RNG::NORMAL, 0, noise);
  cv::add(pair.right, offsets, pair.right, cv::noArray(), CV_8U);
  cv::GaussianBlur(pair.left, pair.left, {5, 5}, 1.0);
  cv::GaussianBlur(pair.right, pair.right, {5, 5}, 1.0);
  return pair;
}

// A matcher with the fallback layout of a 60 x 1080 belt, every block textured.
std::shared_ptr<BlockMatcher> DefaultMatcher() {
  auto matcher = std::make_shared<BlockMatcher>();
  matcher->init(60, 1080, kRows, 7, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
  matcher->setBlockTexture(std::vector<std::vector<float>>(kRows, std::vector<float>(8, 100)));
  return matcher;
}

// The maximum and its first place, one element at a time: the form that the search's is held to.
void PlainMaxLoc(const cv::Mat& map, double& max, cv::Point& at) {
  if (map.empty()) {
    max = 0;
    at = {-1, -1};
    return;
  }
  float best = -std::numeric_limits<float>::infinity();
  at = {0, 0};
  for (int y = 0; y < map.rows; ++y) {
    for (int x = 0; x < map.cols; ++x) {
      if (map.at<float>(y, x) > best) {
        best = map.at<float>(y, x);
        at = {x, y};
      }
    }
  }
  max = best;
}

// Random maps of a few values, so that ties are common, with NaNs, infinities and zeros of both
// signs mixed in, of widths around the vector width and some of a block map's size, and as windows
// of larger maps; held to the one-element-at-a-time form and to cv::minMaxLoc.
TEST(BlockMatcher, MaxLocFindsTheFirstLargestNumber) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float values[] = {nan, -inf, inf, 0.0f, -0.0f, -1.5f, 0.25f, 0.8f, 0.9f, 1.0f};
  cv::RNG rng(41);
  for (int trial = 0; trial < 3000; ++trial) {
    const cv::Size size = trial % 10 == 3 ? cv::Size(rng.uniform(14, 70), rng.uniform(5, 40))
                                          : cv::Size(rng.uniform(1, 14), rng.uniform(1, 5));
    cv::Mat parent(size.height + 2, size.width + 3, CV_32FC1);
    // Some maps draw only from the NaNs, infinities and zeros, some only from the first two.
    const int kinds = trial % 7 == 0 ? 2 : trial % 5 == 0 ? 5 : 10;
    for (int y = 0; y < parent.rows; ++y) {
      for (int x = 0; x < parent.cols; ++x) parent.at<float>(y, x) = values[rng.uniform(0, kinds)];
    }
    const cv::Mat map = trial % 2 ? parent(cv::Rect({1, 2}, size)) : parent(cv::Rect({}, size));
    double max = 0;
    double expected_max = 0;
    cv::Point at;
    cv::Point expected_at;
    MaxLoc(map, max, at);
    PlainMaxLoc(map, expected_max, expected_at);
    ASSERT_EQ(at, expected_at) << trial;
    ASSERT_EQ(std::signbit(max), std::signbit(expected_max)) << trial;
    ASSERT_TRUE(max == expected_max || (std::isnan(max) && std::isnan(expected_max))) << trial;
    double cv_max = 0;
    cv::Point cv_at;
    cv::minMaxLoc(map, nullptr, &cv_max, nullptr, &cv_at);
    ASSERT_EQ(at, cv_at) << trial;
    ASSERT_EQ(std::signbit(max), std::signbit(cv_max)) << trial;
    ASSERT_TRUE(max == cv_max || (std::isnan(max) && std::isnan(cv_max))) << trial;
  }
  double max = 1;
  cv::Point at;
  MaxLoc(cv::Mat(), max, at);
  EXPECT_EQ(max, 0);
  EXPECT_EQ(at, cv::Point(-1, -1));
}

TEST(BlockMatcher, FallbackLayoutOfTheDefaultBelt) {
  const auto matcher = DefaultMatcher();
  EXPECT_EQ(matcher->getBlocksPerRow(), 8);
  const auto& blocks = matcher->getBlockRects();
  const auto& windows = matcher->getSearchRects();
  ASSERT_EQ(blocks.size(), 60u);
  std::vector<int> xs;
  for (const cv::Rect& b : blocks[10]) xs.push_back(b.x);
  EXPECT_THAT(xs, testing::ElementsAre(0, 8, 16, 24, 32, 40, 48, 52));
  EXPECT_EQ(blocks[10][0], cv::Rect(0, 170, 8, 35));
  EXPECT_EQ(windows[10][0], cv::Rect(0, 162, 60, 52));
  EXPECT_EQ(windows[0][0], cv::Rect(0, 0, 60, 44));
  EXPECT_EQ(blocks[59][0].y, 1003);

  // Valid ranges cut the row: block starts (or ends) within 30 columns.
  for (const auto& [whole, count] : {std::pair{0, 4}, std::pair{1, 3}}) {
    BlockMatcher narrow;
    narrow.init(60, 1080, kRows, 7, kMinMotion, kTrackThreshold, kDegreesPerPixel, whole,
                std::vector<cv::Rect>(kRows, {0, 0, 30, 35}),
                std::vector<cv::Rect>(kRows, {4, 0, 56, 35}));
    EXPECT_EQ(narrow.getBlockRects()[5].size(), static_cast<size_t>(count));
    EXPECT_EQ(narrow.getSearchRects()[5][0].x, 4);
  }
}

// Six columns to the left: every textured row finds dx = -6, dy = 0.
TEST(BlockMatcher, FullSearchFindsTheShiftOfEveryRow) {
  const auto pair = ShiftedPair({60, 1080}, -6, 0, 31);
  const auto matcher = DefaultMatcher();
  matcher->matchAll(pair.left, pair.right);
  MatchLists candidates;
  matcher->getCandidates(candidates);
  ASSERT_EQ(candidates.size(), 60u);
  int rows_found = 0;
  for (const auto& row : candidates) {
    if (row.empty()) continue;
    const auto best =
        *std::max_element(row.begin(), row.end(), [](auto& a, auto& b) { return a.rank < b.rank; });
    if (std::abs(best.dx + 6) < 0.5f && std::abs(best.dy) < 0.5f) ++rows_found;
    EXPECT_LE(best.correlation, 1.0f);
    EXPECT_GE(best.x + std::lrint(best.dx), 0);
  }
  EXPECT_GE(rows_found, 57);
  const BlockPeak& peak = matcher->getBlockPeaks(10)[3];
  EXPECT_NEAR(peak.dx, -6, 1e-6);
  EXPECT_EQ(peak.centerX, 28);
  EXPECT_EQ(peak.centerY, 187);
  EXPECT_GT(peak.correlation, 0.95f);
}

// A belt whose depth changes along the seam, seen with a vertical shift and some noise, both
// belts blurred as the stitcher does; a few blocks lack texture. The peaks and candidates of the
// full search are recorded to the bit: a faster search must find the same floats, with one thread
// or several, and again on a second frame of the same matcher.
TEST(BlockMatcher, FullSearchKeepsItsValuesToTheBit) {
  std::vector<int> dx(1080);
  for (int y = 0; y < 1080; ++y) dx[y] = y < 300 ? -3 : y < 600 ? -8 : y < 900 ? -1 : 0;
  const auto pair = NoisyBlurredPair({60, 1080}, dx, 36, 4);
  std::vector<std::vector<float>> texture(kRows, std::vector<float>(8, 100));
  for (int r = 0; r < kRows; ++r) texture[r][(r * 3) % 8] = r % 4 == 0 ? 5 : 100;
  for (const int threads : {1, 3, 16}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // An arena of that many threads on any machine: with 16 the search runs more tasks than the
    // matcher's six, each with a template matcher of its own.
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(threads);
    const auto matcher = DefaultMatcher();
    matcher->setBlockTexture(texture);
    for (int frame = 0; frame < 2; ++frame) {
      arena.execute([&] {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        matcher->nextFrame();
        matcher->matchAll(pair.left, pair.right);
        MatchLists candidates;
        matcher->getCandidates(candidates);

        uint64_t peaks = support::kDigestStart;
        uint64_t found = peaks;
        size_t count = 0;
        for (int r = 0; r < kRows; ++r) {
          const auto& row = matcher->getBlockPeaks(r);
          peaks = support::Digest(row.data(), row.size() * sizeof(BlockPeak), peaks);
          found = support::Digest(candidates[r].data(), candidates[r].size() * sizeof(BlockMatch),
                                  found);
          count += candidates[r].size();
        }
        EXPECT_GT(count, 200u);
        EXPECT_EQ(peaks, 16946191658896238982ull);
        EXPECT_EQ(found, 14526313408326609940ull);
      });
    }
  }
}

// The full search of one block row written out apart from the matcher: each usable block's
// normalised correlation over the row's strip by OpenCV's direct matcher, its peak inside the
// block's own window, then a chain grown from every well-matched seed, averaged, filtered and
// ranked.
struct ModelBelt {
  cv::Size belt, block, search;
  int per_row;
  float min_motion, track_threshold;
};

struct ModelRow {
  std::vector<BlockPeak> peaks;
  std::vector<BlockMatch> candidates;
};

ModelRow ModelFullSearch(const ModelBelt& g, const cv::Mat& left, const cv::Mat& right,
                         const std::vector<cv::Rect>& blocks, const std::vector<cv::Rect>& windows,
                         const std::vector<float>& texture, const RowFlags& enabled) {
  constexpr float kSeed = 0.8f;
  ModelRow out;
  out.peaks.assign(g.per_row, BlockPeak{});
  std::vector<cv::Mat> maps(g.per_row);
  const cv::Rect strip(0, windows[0].y, g.search.width, g.search.height);
  for (int i = 0; i < g.per_row; ++i) {
    const bool searched = i < static_cast<int>(blocks.size()) && texture[i] > 5.0f && enabled[i] &&
                          blocks[i].width < windows[i].width;
    if (!searched) {
      maps[i] = cv::Mat::zeros(g.search.height - g.block.height + 1,
                               g.search.width - g.block.width + 1, CV_32FC1);
      continue;
    }
    cv::Mat full;
    cv::matchTemplate(right(strip), left(blocks[i]), full, cv::TM_CCOEFF_NORMED);
    maps[i] = full(cv::Rect(windows[i].x, 0, windows[i].width - blocks[i].width + 1,
                            windows[i].height - blocks[i].height + 1));
    double m = 0;
    cv::Point at;
    cv::minMaxLoc(maps[i], nullptr, &m, nullptr, &at);
    const int cx = blocks[i].x + g.block.width / 2;
    const int cy = blocks[i].y + g.block.height / 2;
    out.peaks[i] = {static_cast<float>(m),
                    static_cast<float>(windows[i].x + at.x + blocks[i].width / 2 - cx),
                    static_cast<float>(windows[i].y + at.y + blocks[i].height / 2 - cy),
                    static_cast<float>(cx), static_cast<float>(cy)};
  }

  const int reach = static_cast<int>(static_cast<float>(g.block.width) * 0.5f);
  const cv::Rect belt({}, g.belt);
  for (int d = 0; d < g.per_row; ++d) {
    const BlockPeak& seed = out.peaks[d];
    if (!(seed.correlation > kSeed && texture[d] > 5.0f)) continue;
    struct Entry {
      float correlation, dx, dy;
      int index;
    };
    std::vector<Entry> chain{{seed.correlation, seed.dx, seed.dy, d}};
    const auto joins = [&](int i) {
      const cv::Mat& map = maps[i];
      if (map.empty()) return false;
      const auto h0 = static_cast<int>(std::nearbyint(static_cast<float>(blocks[i].x) + seed.dx -
                                                      static_cast<float>(windows[i].x)));
      const auto v0 = static_cast<int>(std::nearbyint(static_cast<float>(blocks[i].y) + seed.dy -
                                                      static_cast<float>(windows[i].y)));
      if (h0 < -reach || h0 - map.cols >= reach || v0 < -reach || v0 - map.rows >= reach) {
        return false;
      }
      const int h = std::clamp(h0, 0, map.cols - 1);
      const int v = std::clamp(v0, 0, map.rows - 1);
      if (map.at<float>(v, h) < kSeed) return false;
      const cv::Rect window = cv::Rect(static_cast<int>(h - reach * 0.5),
                                       static_cast<int>(v - reach * 0.5), reach, reach) &
                              cv::Rect(0, 0, map.cols, map.rows);
      double m = 0;
      cv::Point at;
      cv::minMaxLoc(map(window), nullptr, &m, nullptr, &at);
      if (!(m > static_cast<double>(kSeed))) return false;
      chain.push_back({static_cast<float>(m), seed.dx + static_cast<float>(window.x + at.x - h),
                       seed.dy + static_cast<float>(window.y + at.y - v), i});
      return true;
    };
    for (int i = d + 1; i < static_cast<int>(blocks.size()) && joins(i); ++i) {
    }
    for (int i = d - 1; i >= 0 && joins(i); --i) {
    }

    const auto n = static_cast<int>(chain.size());
    float mean_dx = seed.dx, mean_dy = seed.dy, mean_corr = seed.correlation, coherence = 0;
    cv::Rect rect = blocks[d];
    if (n >= 2) {
      float sx = 0, sy = 0, sc = 0;
      int first = d;
      for (const Entry& e : chain) {
        sx += e.dx;
        sy += e.dy;
        sc += e.correlation;
        first = std::min(first, e.index);
      }
      mean_dx = sx * (1.0f / static_cast<float>(n));
      mean_dy = sy * (1.0f / static_cast<float>(n));
      mean_corr = sc / static_cast<float>(n);
      float pairs = 0;
      for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
          const float la = std::hypot(chain[a].dx, chain[a].dy);
          const float lb = std::hypot(chain[b].dx, chain[b].dy);
          coherence += la > 1e-8f && lb > 1e-8f
                           ? (chain[a].dx * chain[b].dx + chain[a].dy * chain[b].dy) / (la * lb)
                           : 0.8f;
          ++pairs;
        }
      }
      coherence /= pairs;
      rect = cv::Rect(blocks[first].x, blocks[first].y, n * g.block.width, g.block.height) & belt;
    }

    const float length = std::hypot(mean_dx, mean_dy);
    const float slope = std::abs(mean_dy / mean_dx);
    if ((length > g.min_motion && slope > 1.0f) || mean_dx > g.track_threshold) continue;
    const auto a = static_cast<int>(std::nearbyint(mean_dx));
    const auto b = static_cast<int>(std::nearbyint(mean_dy));
    const cv::Rect moved = (rect + cv::Point(a, b)) & belt;
    if (moved.width < rect.width || moved.height < rect.height) {
      rect = cv::Rect(moved.x - a, moved.y - b, moved.width, moved.height);
    }
    const float share = 0.2f * static_cast<float>(rect.width) / static_cast<float>(g.belt.width);
    const float rank =
        n >= 2 ? 0.3f * coherence + share + 0.5f * mean_corr : 0.261f + share + 0.5f * mean_corr;
    out.candidates.push_back(
        {rect.x, rect.y, rect.width, rect.height, mean_dx, mean_dy, mean_corr, rank});
  }
  return out;
}

// A belt of 60 x 360 in 20 rows: depth changes along it, the right belt has a vertical shift and
// noise, some blocks lack texture (one of them exactly at the threshold) and one is switched off.
// Chains run across several blocks, and some seeds match too loosely to seed.
TEST(BlockMatcher, FullSearchIsTheCorrelationPeaksChainedAndRanked) {
  constexpr int kSmallRows = 20;
  const ModelBelt g{{60, 360}, {8, 34}, {60, 51}, 8, kMinMotion, kTrackThreshold};
  std::vector<int> dx(g.belt.height);
  for (int y = 0; y < g.belt.height; ++y) dx[y] = y < 100 ? -4 : y < 200 ? -9 : y < 300 ? 2 : 0;
  const auto pair = NoisyBlurredPair(g.belt, dx, 52, 6);

  std::vector<std::vector<float>> texture(kSmallRows, std::vector<float>(8, 100));
  for (int r = 0; r < kSmallRows; ++r)
    texture[r][(r * 3) % 8] = r % 3 == 0 ? 5 : r % 3 == 1 ? 2 : 100;
  std::vector<RowFlags> enabled(kSmallRows, RowFlags(8, 1));
  enabled[7][2] = 0;

  BlockMatcher matcher;
  matcher.init(g.belt.width, g.belt.height, kSmallRows, 7, g.min_motion, g.track_threshold,
               kDegreesPerPixel, 0, {}, {});
  ASSERT_EQ(matcher.getBlocksPerRow(), g.per_row);
  ASSERT_EQ(matcher.getBlockRects()[3][0].size(), g.block);
  matcher.setBlockTexture(texture);
  matcher.setEnabledBlocks(enabled);
  matcher.matchAll(pair.left, pair.right);
  MatchLists candidates;
  matcher.getCandidates(candidates);

  size_t chained = 0, single = 0;
  for (int r = 0; r < kSmallRows; ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    const auto model = ModelFullSearch(g, pair.left, pair.right, matcher.getBlockRects()[r],
                                       matcher.getSearchRects()[r], texture[r], enabled[r]);
    const auto& peaks = matcher.getBlockPeaks(r);
    ASSERT_EQ(peaks.size(), model.peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "block " << i);
      EXPECT_NEAR(peaks[i].correlation, model.peaks[i].correlation, 1e-4);
      EXPECT_EQ(peaks[i].dx, model.peaks[i].dx);
      EXPECT_EQ(peaks[i].dy, model.peaks[i].dy);
      EXPECT_EQ(peaks[i].centerX, model.peaks[i].centerX);
      EXPECT_EQ(peaks[i].centerY, model.peaks[i].centerY);
    }
    ASSERT_EQ(candidates[r].size(), model.candidates.size());
    for (size_t i = 0; i < model.candidates.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "candidate " << i);
      const BlockMatch& got = candidates[r][i];
      const BlockMatch& want = model.candidates[i];
      EXPECT_EQ(cv::Rect(got.x, got.y, got.width, got.height),
                cv::Rect(want.x, want.y, want.width, want.height));
      EXPECT_NEAR(got.dx, want.dx, 1e-4);
      EXPECT_NEAR(got.dy, want.dy, 1e-4);
      EXPECT_NEAR(got.correlation, want.correlation, 1e-4);
      EXPECT_NEAR(got.rank, want.rank, 1e-4);
      (want.width > g.block.width ? chained : single) += 1;
    }
  }
  EXPECT_GT(chained, 20u);
  EXPECT_GT(single, 0u);
}

// A window one row lower than its block leaves the block no placement: its peak is what a
// maximum search of an empty map gives, correlation 0 one place before the window, and it seeds
// nothing. Left and right are one image, so the block matches itself at the window's corner.
TEST(BlockMatcher, AWindowLowerThanItsBlockFindsNoPeak) {
  const auto pair = ShiftedPair({60, 1080}, 0, 0, 38);
  auto blocks = DefaultMatcher()->getBlockRects();
  auto windows = DefaultMatcher()->getSearchRects();
  for (cv::Rect& w : windows[10]) w = {0, 170, 60, 52};
  windows[10][0].height = 34;
  BlockMatcher matcher;
  matcher.setBlockLayout(blocks, windows);
  // The given layout holds the edge block already.
  matcher.init(60, 1080, kRows, 8, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
  matcher.setBlockTexture(std::vector<std::vector<float>>(kRows, std::vector<float>(8, 100)));
  matcher.matchRows(pair.left, pair.left, {10});
  const BlockPeak& peak = matcher.getBlockPeaks(10)[0];
  EXPECT_EQ(peak.correlation, 0.0f);
  EXPECT_EQ(peak.dx, -1.0f);
  EXPECT_EQ(peak.dy, -1.0f);
  EXPECT_EQ(peak.centerX, 4.0f);
  EXPECT_EQ(peak.centerY, 187.0f);
  // Block 1 has its full window, at the same place in the strip as its block.
  EXPECT_GT(matcher.getBlockPeaks(10)[1].correlation, 0.99f);
  MatchLists candidates;
  matcher.getCandidates(candidates);
  for (const BlockMatch& c : candidates[10]) EXPECT_NE(c.x, 0) << "block 0 seeded a chain";
}

TEST(BlockMatcher, RejectsWhatItMayNotReport) {
  const struct {
    const char* what;
    int dx;
    bool flat;
  } cases[] = {{"positive dx above the track threshold", 8, false}, {"no texture", -6, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pair = ShiftedPair({60, 1080}, c.dx, 0, 32);
    const auto matcher = DefaultMatcher();
    if (c.flat) {
      matcher->setBlockTexture(std::vector<std::vector<float>>(kRows, std::vector<float>(8, 5)));
    }
    matcher->matchAll(pair.left, pair.right);
    MatchLists candidates;
    matcher->getCandidates(candidates);
    for (const auto& row : candidates) EXPECT_TRUE(row.empty());
  }
}

TEST(BlockMatcher, StableAndDisabledRowsAreNotSearched) {
  const auto pair = ShiftedPair({60, 1080}, -4, 0, 33);
  const auto matcher = DefaultMatcher();
  RowFlags stable(kRows, 0);
  stable[7] = 1;
  matcher->setStableRows(stable);
  std::vector<RowFlags> enabled(kRows, RowFlags(8, 1));
  std::fill(enabled[9].begin(), enabled[9].end(), 0);
  matcher->setEnabledBlocks(enabled);
  matcher->matchAll(pair.left, pair.right);
  MatchLists candidates;
  matcher->getCandidates(candidates);
  EXPECT_TRUE(candidates[7].empty());
  EXPECT_TRUE(candidates[9].empty());
  EXPECT_FALSE(candidates[8].empty());
  matcher->nextFrame();
  matcher->matchRows(pair.left, pair.right, {});
  matcher->getCandidates(candidates);
  for (const auto& row : candidates) EXPECT_TRUE(row.empty());
}

// A smooth texture seen unmoved, the second time with noise, both blurred as the stitcher does.
// A chain that holds still agrees with itself fully: rank 0.3 + 0.2 width / 60 + 0.5 correlation.
// Noise can also give a still mean from opposite steps, which is less coherent, so the noisy pair
// asks it of most still chains; a zero pair scored below two equal displacements gives it none.
TEST(BlockMatcher, StillChainsOfASmoothPairRankAsFullyCoherent) {
  const struct {
    const char* what;
    double noise;
    double share;
  } cases[] = {{"identical belts", 0, 1.0}, {"noise on one belt", 6, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int still = 0, full = 0;
    for (int seed = 1; seed <= 8; ++seed) {
      const cv::Mat scene = testing_belts::Texture({60, 1080}, seed, 8);
      cv::Mat noise(scene.size(), CV_32FC1);
      cv::RNG(seed + 1000).fill(noise, cv::RNG::NORMAL, 0, c.noise);
      cv::Mat seen;
      scene.convertTo(seen, CV_32F);
      cv::Mat(seen + noise).convertTo(seen, CV_8U);
      cv::Mat left, right;
      cv::GaussianBlur(scene, left, {5, 5}, 1.0);
      cv::GaussianBlur(seen, right, {5, 5}, 1.0);
      const auto matcher = DefaultMatcher();
      matcher->matchAll(left, right);
      MatchLists candidates;
      matcher->getCandidates(candidates);
      for (const auto& row : candidates) {
        for (const BlockMatch& m : row) {
          if (m.dx != 0 || m.dy != 0 || m.width <= 8) continue;
          ++still;
          full += std::abs(m.rank - (0.3f + 0.2f * m.width / 60 + 0.5f * m.correlation)) < 1e-5f;
        }
      }
    }
    EXPECT_GT(still, 200);
    EXPECT_GE(full, c.share * still) << full << " of " << still;
  }
}

// At three times the resolution a prior of (-18, 0) refines to the true -19.
TEST(BlockMatcher, RefinementMovesAPriorToTheBestPlacement) {
  const auto pair = ShiftedPair({180, 3240}, -19, 0, 34);
  auto matcher = std::make_shared<BlockMatcher>();
  matcher->init(180, 3240, kRows, 7, kMinMotion * 3, kTrackThreshold * 3, kDegreesPerPixel / 3, 0,
                {}, {});
  MatchLists priors(kRows);
  BlockMatch prior;
  prior.setRect({8, 10, 8, 35});
  prior.dx = -6;
  priors[20].push_back(prior);
  matcher->setPriors(priors, 3, 3);
  std::vector<RefinedOffset> out(kRows, {1, 2, 3});
  matcher->refineAll(pair.left, pair.right, out);
  ASSERT_EQ(out.size(), 60u);
  EXPECT_EQ(out[20].dx, -19);
  EXPECT_EQ(out[20].dy, 0);
  EXPECT_GT(out[20].score, 0.95f);
  EXPECT_EQ(out[21].score, 3);  // no prior: unchanged
}

// Refinements of many rows give the same offsets, to the bit, from the six tasks of one thread
// and from the sixteen of an arena of sixteen threads, each with a template matcher of its own.
TEST(BlockMatcher, RefinementGivesTheSameOffsetsWithMoreTasks) {
  const auto pair = ShiftedPair({60, 1080}, -6, 0, 39);
  MatchLists priors(kRows);
  for (int r = 0; r < kRows; ++r) {
    BlockMatch prior;
    prior.setRect({8 * (r % 7), r * 17, 8, 35});
    prior.dx = -5.0f - static_cast<float>(r % 3);
    priors[r].push_back(prior);
  }
  std::vector<std::vector<RefinedOffset>> outs;
  for (const int threads : {1, 16}) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(threads);
    arena.execute([&] {
      const auto matcher = DefaultMatcher();
      matcher->setPriors(priors);
      std::vector<RefinedOffset> out;
      matcher->refineAll(pair.left, pair.right, out);
      outs.push_back(out);
    });
  }
  ASSERT_EQ(outs[0].size(), outs[1].size());
  int moved = 0;
  for (size_t r = 0; r < outs[0].size(); ++r) {
    SCOPED_TRACE(testing::Message() << "row " << r);
    EXPECT_EQ(std::memcmp(&outs[0][r], &outs[1][r], sizeof(RefinedOffset)), 0);
    if (outs[0][r].score > 0.9f && outs[0][r].dx == -6) ++moved;
  }
  EXPECT_GE(moved, 50);
}

// The full search with its planes' spectra built from row transforms shared within runs of rows
// gives, to the bit, the peaks and candidates of the search that transforms each plane whole: over
// belts of odd and even sizes, belts that are regions of larger images, rows listed out of order
// (runs of rows that are not neighbours) and given layouts with blocks stacked in one column or
// of another size than the first row's. Either way, and with one thread or sixteen, the same.
TEST(BlockMatcher, SharedRowTransformsGiveThePlainSearchsValues) {
  // Three blocks side by side and a fourth under the third, in each of ten rows.
  const auto stacked = [](BlockMatcher& m) {
    RectLists blocks(10), windows(10);
    for (int r = 0; r < 10; ++r) {
      for (int j = 0; j < 3; ++j) blocks[r].emplace_back(8 * j, 20 + 70 * r, 8, 35);
      blocks[r].emplace_back(16, 55 + 70 * r, 8, 35);
      windows[r].assign(4, cv::Rect(0, 12 + 70 * r, 60, 52));
    }
    m.setBlockLayout(blocks, windows);
  };
  // Rows of eight 8 x 35 blocks, but one row's blocks 10 wide and another's 36 high.
  const auto sizes = [](BlockMatcher& m) {
    RectLists blocks(10), windows(10);
    for (int r = 0; r < 10; ++r) {
      for (int j = 0; j < (r == 3 || r == 5 ? 6 : 8); ++j) {
        const cv::Rect block(8 * j, 20 + 50 * r, r == 3 ? 10 : 8, r == 5 ? 36 : 35);
        blocks[r].push_back(block);
        windows[r].emplace_back(0, block.y - 8, 64, 52);
      }
    }
    m.setBlockLayout(blocks, windows);
  };
  const struct {
    const char* name;
    cv::Size belt;
    int block_rows, per_row;
    std::function<void(BlockMatcher&)> layout;
    std::vector<int> rows;  // empty: all
    cv::Point offset;       // of the belts in larger images
  } cases[] = {
      {"default", {60, 1080}, kRows, 7, {}, {}, {0, 0}},
      {"listed out of order",
       {60, 1080},
       kRows,
       7,
       {},
       {59, 3, 30, 31, -1, 999, 0, 17, 16, 58},
       {0, 0}},
      {"regions of larger images", {60, 1080}, kRows, 7, {}, {}, {5, 9}},
      {"61 x 500", {61, 500}, 24, 6, {}, {}, {0, 0}},
      {"33 x 333", {33, 333}, 17, 5, {}, {}, {3, 1}},
      {"stacked blocks", {60, 800}, 10, 7, stacked, {}, {0, 0}},
      {"blocks of other sizes", {64, 600}, 10, 8, sizes, {}, {0, 0}},
  };
  const bool had_shared = internal::SharedRowTransformsEnabled();
  for (const auto& c : cases) {
    const cv::Size image(c.belt.width + c.offset.x + 7, c.belt.height + c.offset.y + 5);
    auto pair = ShiftedPair(image, -3, 1, 77);
    cv::GaussianBlur(pair.left, pair.left, {5, 5}, 1.0);
    cv::GaussianBlur(pair.right, pair.right, {5, 5}, 1.0);
    const cv::Rect region(c.offset, c.belt);
    std::vector<std::vector<float>> texture(c.block_rows, std::vector<float>(16, 100));
    for (int r = 0; r < c.block_rows; ++r) texture[r][(r * 5) % 16] = 1;
    std::vector<int> rows = c.rows;
    if (rows.empty()) {
      for (int r = 0; r < c.block_rows; ++r) rows.push_back(r);
    }
    const auto search = [&](bool shared, int threads) {
      internal::EnableSharedRowTransforms(shared);
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      tbb::task_arena arena(threads);
      std::vector<uint8_t> bytes;
      arena.execute([&] {
        BlockMatcher m;
        if (c.layout) c.layout(m);
        m.init(c.belt.width, c.belt.height, c.block_rows, c.per_row, 3, 3, 0.37f, 0, {}, {});
        m.setBlockTexture(texture);
        for (int frame = 0; frame < 2; ++frame) {
          m.nextFrame();
          m.matchRows(pair.left(region), pair.right(region), rows);
          MatchLists found;
          m.getCandidates(found);
          for (int r = 0; r < c.block_rows; ++r) {
            const auto& peaks = m.getBlockPeaks(r);
            const auto* p = reinterpret_cast<const uint8_t*>(peaks.data());
            bytes.insert(bytes.end(), p, p + peaks.size() * sizeof(BlockPeak));
            const auto* f = reinterpret_cast<const uint8_t*>(found[r].data());
            bytes.insert(bytes.end(), f, f + found[r].size() * sizeof(BlockMatch));
          }
        }
      });
      return bytes;
    };
    const std::vector<uint8_t> plain = search(false, 1);
    EXPECT_GT(plain.size(), 1000u) << c.name;
    for (const int threads : {1, 16}) {
      EXPECT_TRUE(search(true, threads) == plain) << c.name << ", shared, " << threads;
    }
    EXPECT_TRUE(search(false, 16) == plain) << c.name << ", plain, 16";
  }
  internal::EnableSharedRowTransforms(had_shared);
}

TEST(BlockMatcher, MeasureAtIsOneScore) {
  const auto pair = ShiftedPair({60, 1080}, -6, 0, 35);
  const auto matcher = DefaultMatcher();
  matcher->setImages(pair.left, pair.right);
  int state = -1;
  float score = 0;
  matcher->measureAt({10, 100, 8, 35}, {4, 100, 8, 35}, 0.5f, state, score, 5);
  EXPECT_NEAR(score, 1, 1e-5);
  EXPECT_EQ(state, 1);
  matcher->measureAt({10, 100, 8, 35}, {4, 100, 8, 35}, score, state, score, 0);
  EXPECT_EQ(state, 0);
}

// A layout that init cut is cut again for the next init's belt, with its edge block, and the
// template matchers are not added to again; a layout the caller gave stays.
TEST(BlockMatcher, ASecondInitCutsItsBeltAgain) {
  const auto pair = ShiftedPair({120, 2160}, -6, 0, 36);
  const std::vector<std::vector<float>> texture(kRows, std::vector<float>(8, 100));
  BlockMatcher fresh;
  fresh.init(120, 2160, kRows, 7, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
  fresh.setBlockTexture(texture);
  fresh.matchAll(pair.left, pair.right);
  for (const int first_width : {60, 120}) {
    SCOPED_TRACE(first_width);
    BlockMatcher matcher;
    matcher.init(first_width, first_width * 18, kRows, 7, kMinMotion, kTrackThreshold,
                 kDegreesPerPixel, 0, {}, {});
    matcher.init(120, 2160, kRows, 7, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
    EXPECT_EQ(matcher.getTemplateMatcherCount(), 6u);
    EXPECT_EQ(matcher.getBlocksPerRow(), 8);
    EXPECT_TRUE(matcher.getBlockRects() == fresh.getBlockRects());
    EXPECT_TRUE(matcher.getSearchRects() == fresh.getSearchRects());
    matcher.setBlockTexture(texture);
    matcher.matchAll(pair.left, pair.right);
    for (int r = 0; r < kRows; ++r) {
      const auto& peaks = matcher.getBlockPeaks(r);
      ASSERT_EQ(peaks.size(), 8u);
      // The edge block is searched, as in a matcher that had only this init.
      EXPECT_EQ(std::memcmp(peaks.data(), fresh.getBlockPeaks(r).data(), 8 * sizeof(BlockPeak)), 0)
          << r;
      EXPECT_GT(peaks[7].correlation, 0.9f) << r;
    }
  }
  const auto given = DefaultMatcher();
  BlockMatcher matcher;
  matcher.setBlockLayout(given->getBlockRects(), given->getSearchRects());
  matcher.init(120, 2160, kRows, 8, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
  matcher.init(120, 2160, kRows, 8, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {}, {});
  EXPECT_TRUE(matcher.getBlockRects() == given->getBlockRects());
  EXPECT_EQ(matcher.getBlocksPerRow(), 8);
}

// A given row may hold more blocks than the matcher's count, or fewer windows than blocks; the
// blocks past either are not searched, and a chain that reaches one ends there, as at the end of a
// row that holds only the searched blocks.
TEST(BlockMatcher, BlocksPastTheCountOrTheWindowsEndTheChains) {
  const auto pair = ShiftedPair({60, 1080}, -6, 0, 36);
  const auto fallback = DefaultMatcher();
  const auto first = [](RectLists lists, size_t count) {
    for (auto& row : lists) row.resize(std::min(row.size(), count));
    return lists;
  };
  const struct {
    const char* layout;
    size_t blocks, windows;
    int per_row;
  } cases[] = {{"eight blocks, a count of seven", 8, 8, 7},
               {"eight blocks, seven windows", 8, 7, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const auto search = [&](const RectLists& blocks, const RectLists& windows) {
      BlockMatcher matcher;
      matcher.setBlockLayout(blocks, windows);
      matcher.init(60, 1080, kRows, c.per_row, kMinMotion, kTrackThreshold, kDegreesPerPixel, 0, {},
                   {});
      matcher.setBlockTexture(std::vector<std::vector<float>>(kRows, std::vector<float>(8, 100)));
      matcher.matchAll(pair.left, pair.right);
      MatchLists candidates;
      matcher.getCandidates(candidates);
      return candidates;
    };
    const MatchLists got = search(first(fallback->getBlockRects(), c.blocks),
                                  first(fallback->getSearchRects(), c.windows));
    const MatchLists expected =
        search(first(fallback->getBlockRects(), 7), first(fallback->getSearchRects(), 7));
    ASSERT_EQ(got.size(), expected.size());
    size_t found = 0;
    for (int r = 0; r < kRows; ++r) {
      ASSERT_EQ(got[r].size(), expected[r].size()) << r;
      EXPECT_EQ(std::memcmp(got[r].data(), expected[r].data(), got[r].size() * sizeof(BlockMatch)),
                0)
          << r;
      found += got[r].size();
    }
    EXPECT_GT(found, 300u);
  }
}

// One matcher kept over frames whose content, textured blocks, searched rows (in any order) and
// belt images change, held to the bit to a fresh matcher per frame, in arenas of 1, 2, 3 and 16
// threads: with 16, on any machine, the searches of more than six rows run more tasks than six.
// The peaks and candidates of every frame are recorded to the bit from the search in which each
// template and strip transformed its own plane whole.
TEST(BlockMatcher, AKeptFullSearchGivesAFreshOnesValues) {
  struct Frame {
    cv::Size belt;
    int blockRows, perRow;
    cv::Size image;  // the belts handed over, at least the belt
    int dx, seed, textureStep;
    std::vector<int> rows;  // empty: all
  };
  const std::vector<Frame> frames = {
      {{60, 1080}, kRows, 7, {60, 1080}, -6, 40, 3, {}},
      {{60, 1080}, kRows, 7, {60, 1080}, -2, 41, 5, {58, 3, 30, 31, 0, 17}},
      {{60, 1080}, kRows, 7, {72, 1100}, -5, 42, 2, {40, 41, 42, 43, 44, 45, 46, 47, 48}},
      {{60, 1080}, kRows, 7, {60, 1080}, -1, 43, 7, {}},
      {{48, 720}, 40, 6, {48, 720}, -3, 44, 4, {}},
      {{48, 720}, 40, 6, {48, 731}, -4, 45, 3, {38, 1, 20}},
      {{60, 1080}, kRows, 7, {60, 1080}, -7, 46, 6, {}},
  };
  const auto flat_blocks = [](int r, int step) {
    std::vector<float> texture(8, 100);
    for (int i = 0; i < 8; ++i) {
      if ((r * 5 + i) % step == 0) texture[i] = 1;
    }
    return texture;
  };
  for (const int threads : {1, 2, 3, 16}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    tbb::task_arena arena(threads);
    std::shared_ptr<BlockMatcher> kept;
    cv::Size kept_belt;
    uint64_t digest = support::kDigestStart;
    for (size_t f = 0; f < frames.size(); ++f) {
      arena.execute([&] {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        const Frame& frame = frames[f];
        auto pair = ShiftedPair(frame.image, frame.dx, 1, frame.seed);
        cv::GaussianBlur(pair.left, pair.left, {5, 5}, 1.0);
        cv::GaussianBlur(pair.right, pair.right, {5, 5}, 1.0);
        std::vector<std::vector<float>> texture(frame.blockRows);
        for (int r = 0; r < frame.blockRows; ++r) texture[r] = flat_blocks(r, frame.textureStep);
        std::vector<int> rows = frame.rows;
        if (rows.empty()) {
          for (int r = 0; r < frame.blockRows; ++r) rows.push_back(r);
        }
        if (frame.belt != kept_belt) {
          // A new geometry is a new matcher, as the stitcher makes one per belt size.
          kept = std::make_shared<BlockMatcher>();
          kept->init(frame.belt.width, frame.belt.height, frame.blockRows, frame.perRow, kMinMotion,
                     kTrackThreshold, kDegreesPerPixel, 0, {}, {});
          kept_belt = frame.belt;
        }
        BlockMatcher fresh;
        fresh.init(frame.belt.width, frame.belt.height, frame.blockRows, frame.perRow, kMinMotion,
                   kTrackThreshold, kDegreesPerPixel, 0, {}, {});
        kept->nextFrame();
        for (BlockMatcher* m : {kept.get(), &fresh}) m->setBlockTexture(texture);
        kept->matchRows(pair.left, pair.right, rows);
        fresh.matchRows(pair.left, pair.right, rows);
        MatchLists kept_found, fresh_found;
        kept->getCandidates(kept_found);
        fresh.getCandidates(fresh_found);
        size_t found = 0;
        for (const int r : rows) {
          SCOPED_TRACE(testing::Message() << "row " << r);
          const auto peak_bytes = [&](const BlockMatcher& m) {
            const auto& peaks = m.getBlockPeaks(r);
            const auto* p = reinterpret_cast<const uint8_t*>(peaks.data());
            return std::vector<uint8_t>(p, p + peaks.size() * sizeof(BlockPeak));
          };
          const auto match_bytes = [&](const MatchLists& lists) {
            const auto* p = reinterpret_cast<const uint8_t*>(lists[r].data());
            return std::vector<uint8_t>(p, p + lists[r].size() * sizeof(BlockMatch));
          };
          found += kept_found[r].size();
          const auto peaks = peak_bytes(*kept);
          const auto matches = match_bytes(kept_found);
          EXPECT_EQ(peaks, peak_bytes(fresh));
          EXPECT_EQ(matches, match_bytes(fresh_found));
          digest = support::Digest(peaks.data(), peaks.size(), digest);
          digest = support::Digest(matches.data(), matches.size(), digest);
        }
        EXPECT_GT(found, rows.size());
      });
    }
    EXPECT_EQ(digest, 9903447599557473861ull);
  }
}

TEST(BlockMatcher, TexturedSpanHoldsTheReferenceMiddle) {
  const auto matcher = DefaultMatcher();
  std::vector<std::vector<float>> texture(kRows, std::vector<float>(8, 100));
  texture[3][2] = 0;
  matcher->setBlockTexture(texture);
  cv::Rect out(-1, -1, -1, -1);
  matcher->findTexturedSpan({30, 51, 4, 35}, 3, out);
  EXPECT_EQ(out, cv::Rect(24, 51, 36, 35));
  out = {};
  matcher->findTexturedSpan({14, 51, 4, 35}, 3, out);
  EXPECT_EQ(out, cv::Rect());
}

// Calls that the matcher cannot serve change nothing: searches before an init that took, an init
// without belt or blocks to cut (no rows, more blocks than the belt has columns, more rows than
// half its lines), a slot it does not have, a row it does not have, an empty rectangle.
TEST(BlockMatcher, CallsItCannotServeChangeNothing) {
  const cv::Mat belt(1080, 60, CV_8UC1, cv::Scalar(4));
  for (const auto& [width, per_row, rows] :
       {std::tuple{60, 0, 60}, std::tuple{0, 7, 60}, std::tuple{60, 7, -1}, std::tuple{60, 7, 0},
        std::tuple{60, 61, 60}, std::tuple{60, 7, 2160}, std::tuple{60, 7, 60}}) {
    SCOPED_TRACE(testing::Message() << width << " " << per_row << " " << rows);
    BlockMatcher matcher;
    if (per_row != 7 || width != 60 || rows != 60) {
      matcher.init(width, 1080, rows, per_row, 1, 3, 0.37f, 0, {}, {});
    }
    EXPECT_EQ(matcher.getTemplateMatcherCount(), 0u);
    matcher.matchAll(belt, belt);
    std::vector<RefinedOffset> out(2, {5, 5, 5});
    matcher.setPriors(MatchLists(60, std::vector<BlockMatch>(1)));
    matcher.refineAll(belt, belt, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].score, 5);
    MatchLists candidates;
    matcher.getCandidates(candidates);
    EXPECT_TRUE(candidates.empty());
  }
  const auto matcher = DefaultMatcher();
  matcher->setImages(belt, belt);
  int state = 7;
  float score = 7;
  matcher->measureAt({0, 0, 10, 10}, {0, 0, 10, 10}, 0.5f, state, score, 99);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(score, 0);
  for (const cv::Rect empty : {cv::Rect(), cv::Rect(5, 5, 8, 0), cv::Rect(5, 5, 0, 35)}) {
    state = 7;
    score = 7;
    matcher->measureAt(empty, empty, 0.5f, state, score, 0);
    EXPECT_EQ(state, 0) << empty;
    EXPECT_EQ(score, 0) << empty;
  }
  // A given layout with a negative block count.
  BlockMatcher given;
  given.setBlockLayout(RectLists(2, {cv::Rect(0, 0, 8, 35)}),
                       RectLists(2, {cv::Rect(0, 0, 60, 52)}));
  given.init(60, 1080, 2, -1, 1, 3, 0.37f, 0, {}, {});
  EXPECT_EQ(given.getTemplateMatcherCount(), 0u);
  EXPECT_EQ(given.getBlocksPerRow(), 7);
  matcher->setBlockTexture({});
  cv::Rect out(1, 2, 3, 4);
  for (const int row : {-1, 0, kRows, 1000}) matcher->findTexturedSpan({30, 51, 4, 35}, row, out);
  EXPECT_EQ(out, cv::Rect(1, 2, 3, 4));
}

}  // namespace
}  // namespace tvq::dynamic_stitcher
