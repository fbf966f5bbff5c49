/*
 * Checks block motion search on synthetic pictures whose true motion is known: textures are cut or
 * sampled at an offset, run through a flow, and the vectors compared with that offset. A vector is
 * an int triple of x, y and SAD, with x and y in 1/pel pixels, and the matrix holds one per block.
 * ShareWith scores the blocks that Interior lets through, and both rest on the grid set by kBlock
 * and kStep. Other tests drive the pyramid, analysis and recalculation classes directly; an
 * analysis is built on a pyramid and a recalculation on an analysis, so construction follows that
 * order. Refusals are observed through Usable, return values, captured messages and outputs that
 * stay as they were.
 */
#include "vision/blockflow/block_flow.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/log_capture.h"
#include "support/process.h"
#include "vision/blockflow/pyramid/super.h"
#include "vision/blockflow/search/analyse.h"
#include "vision/blockflow/search/recalculate.h"

namespace hqc {
namespace {

constexpr int kBlock = 16;
constexpr int kOverlap = 8;
// Neighbouring blocks start 8 pixels apart. Interior and the expected positions in the tests turn
// a column into a pixel with this step, so they hold only for flows built with kBlock and
// kOverlap.
constexpr int kStep = kBlock - kOverlap;

// Smooth noise, large enough to cut shifted views from.
cv::Mat NoiseTexture(int width, int height, unsigned seed) {
  cv::Mat noise(height, width, CV_32FC1);
  // The generator is seeded per call, so equal arguments give the same texture on each run.
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 255.0);
  // A kernel size of (0, 0) makes OpenCV derive it from the sigma. The blur ties neighbouring
  // samples together, which gives a search a slope to follow; raw noise would match only at the
  // exact offset.
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.6);
  // Stretching to 10..245 keeps the conversion to 8 bits from clipping, so no flat saturated
  // patches arise.
  cv::normalize(noise, noise, 10, 245, cv::NORM_MINMAX);
  cv::Mat texture;
  noise.convertTo(texture, CV_8UC1);
  return texture;
}

// first and second such that a block at (x, y) of the first is at (x + dx, y + dy) in the second.
struct Pair {
  cv::Mat first;
  cv::Mat second;
};

// Both views are cut from one texture, so the overlapping content is identical to the sample. With
// dx = 5 the second view starts at texture column 59 instead of 64: column 10 of the first is
// texture column 74, which is column 15 of the second. Neither |dx| nor |dy| may exceed kMargin,
// or the rectangle leaves the texture and OpenCV throws. The clones give each view its own gapless
// buffer, which callers that copy raw bytes depend on.
Pair WholePixelShift(int width, int height, int dx, int dy, unsigned seed = 1) {
  constexpr int kMargin = 64;
  const cv::Mat texture = NoiseTexture(width + 2 * kMargin, height + 2 * kMargin, seed);
  return {texture(cv::Rect(kMargin, kMargin, width, height)).clone(),
          texture(cv::Rect(kMargin - dx, kMargin - dy, width, height)).clone()};
}

// A sum of waves below half the sampling rate, sampled at any offset.
cv::Mat WaveTexture(int width, int height, double dx, double dy) {
  // The fixed seed makes separate calls draw the same 40 waves, so two images differ only by their
  // offsets. Since the sum is evaluated at x - dx and y - dy, content moves by (dx, dy), and a
  // fractional offset needs no interpolation.
  cv::RNG rng(7);
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  std::vector<Wave> waves;
  for (int i = 0; i < 40; ++i) {
    waves.push_back({rng.uniform(-0.6, 0.6), rng.uniform(-0.6, 0.6), rng.uniform(0.0, 6.283),
                     rng.uniform(3.0, 7.0)});
  }
  cv::Mat image(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double v = 128;
      for (const Wave& w : waves)
        v += w.amplitude * std::sin(w.fx * (x - dx) + w.fy * (y - dy) + w.phase);
      // The amplitudes can add up to more than the 128 levels around the middle, so peaks are
      // clamped rather than wrapped.
      image.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
    }
  }
  return image;
}

// Blocks whose match lies inside the picture, one block clear of its edges.
bool Interior(int column, int row, int width, int height, double dx, double dy) {
  // Both the block and its match need a margin of kBlock on each side; nearer the edge the match
  // may be missing from the second picture. With width 480 and dx = 5 the last column allowed is
  // 55: 440 + 5 + 32 = 477 fits, while column 56 gives 485. The offsets are in pixels, not in
  // 1/pel units.
  const double x = column * kStep, y = row * kStep;
  return x + dx >= kBlock && y + dy >= kBlock && x + dx + 2 * kBlock <= width &&
         y + dy + 2 * kBlock <= height && x >= kBlock && y >= kBlock && x + 2 * kBlock <= width &&
         y + 2 * kBlock <= height;
}

// The share of interior blocks with the vector (x, y) in 1/pel units, and with SAD 0 if asked.
double ShareWith(const cv::Mat& vectors, int width, int height, int pel, int x, int y, bool exact) {
  int right = 0, total = 0;
  for (int row = 0; row < vectors.rows; ++row) {
    for (int column = 0; column < vectors.cols; ++column) {
      // Interior wants pixels, so the expected vector is divided by pel first; 5 at pel 2 is 2.5
      // pixels.
      if (!Interior(column, row, width, height, double(x) / pel, double(y) / pel)) continue;
      const cv::Vec3i v = vectors.at<cv::Vec3i>(row, column);
      ++total;
      // The comparison is exact in both components, so a vector half a pixel off counts as a miss.
      right += v[0] == x && v[1] == y && (!exact || v[2] == 0);
    }
  }
  // A high share over a handful of blocks would prove little, so more than 20 must have been
  // counted. With none at all the return value is 0, which avoids dividing by zero and fails the
  // callers' thresholds.
  EXPECT_GT(total, 20);
  return total ? double(right) / total : 0;
}

// Partial blocks are dropped: (1920 - 8) / 8 = 239 by (1080 - 8) / 8 = 134 with overlap, and 1920
// / 16 = 120 by 1080 / 16 = 67 without, where the last 8 rows fill no block.
TEST(BlockFlow, GridAndLevelsOfFullHd) {
  const struct {
    const char* setting;
    bool recalculate;
    int overlap;
    int blocksX, blocksY, levels;
  } cases[] = {
      {"analysis with overlap", false, 8, 239, 134, 7},
      {"recalculated on the overlapping grid", true, 8, 239, 134, 7},
      {"no overlap", false, 0, 120, 67, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // The arguments run: width, height, whether the input is I420, block size, overlap, whether to
    // recalculate, the recalculation's overlap, 150, and pel. The two overlaps are separate values
    // and the flags are plain bools, so swapped arguments still compile.
    BlockFlow flow(1920, 1080, false, 16, c.overlap, c.recalculate, 8, 150, 2);
    EXPECT_TRUE(flow.Usable());
    EXPECT_EQ(flow.BlockCountX(), c.blocksX);
    EXPECT_EQ(flow.BlockCountY(), c.blocksY);
    EXPECT_EQ(flow.LevelCount(), c.levels);
  }
}

// Fewer than two overlapping blocks a side: the searching stage drops the overlap and cuts
// width / block by height / block, and the grid reported is the one the vectors come on.
TEST(BlockFlow, TheGridReportedIsThatOfTheVectors) {
  // One short side is enough to change both counts. At 33 x 17 the overlapping grid would be (33 -
  // 8) / 8 = 3 columns by 1 row; the single row triggers the fallback, and the columns drop to 33
  // / 16 = 2 as well.
  const struct {
    int width, height;
    bool recalculate;
    int blocksX, blocksY;
  } cases[] = {
      {64, 64, false, 7, 7},  // (64 - 8) / 8 each way: no fallback.
      {33, 17, false, 2, 1},  // (17 - 8) / 8 = 1 row: 33 / 16 by 17 / 16.
      {20, 40, true, 1, 2},   // The recalculation grid's (20 - 8) / 8 = 1 column.
      {64, 20, true, 4, 1},   // And its (20 - 8) / 8 = 1 row.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " recalculate " << c.recalculate);
    BlockFlow flow(c.width, c.height, false, kBlock, 8, c.recalculate, 8, 150, 2);
    // An unusable flow leaves its output alone, so going on would only compare an empty matrix.
    ASSERT_TRUE(flow.Usable());
    const Pair pair = WholePixelShift(c.width, c.height, 1, 0);
    cv::Mat vectors;
    flow.Calc(pair.first, pair.second, vectors, false, false);
    ASSERT_EQ(vectors.size(), cv::Size(c.blocksX, c.blocksY));
    EXPECT_EQ(flow.BlockCountX(), c.blocksX);
    EXPECT_EQ(flow.BlockCountY(), c.blocksY);
  }
}

// The second shift is longer than a block, so the match shares no pixel position with its block.
// The content is copied exactly, which is why a SAD of 0 is demanded along with the vector. At pel
// 2 the shift (5, -3) must be reported as (10, -6).
TEST(BlockFlow, FindsWholePixelShifts) {
  constexpr int kWidth = 480, kHeight = 360;
  for (const auto& [dx, dy] : {std::pair{5, -3}, {40, 24}}) {
    const Pair pair = WholePixelShift(kWidth, kHeight, dx, dy);
    for (const int pel : {1, 2}) {
      for (const bool recalculate : {false, true}) {
        SCOPED_TRACE(testing::Message() << "shift " << dx << "," << dy << " pel " << pel
                                        << (recalculate ? " recalculated" : ""));
        BlockFlow flow(kWidth, kHeight, false, kBlock, kOverlap, recalculate, kOverlap, 150, pel);
        cv::Mat vectors;
        flow.Calc(pair.first, pair.second, vectors, false, false);
        ASSERT_EQ(vectors.type(), CV_32SC3);
        EXPECT_GE(ShareWith(vectors, kWidth, kHeight, pel, pel * dx, pel * dy, true), 0.95);
      }
    }
  }
}

TEST(BlockFlow, FindsHalfPixelShifts) {
  constexpr int kWidth = 320, kHeight = 240;
  const cv::Mat first = WaveTexture(kWidth, kHeight, 0, 0);
  // At pel 2 the shift (2.5, -1.5) is the whole vector (5, -3). SAD 0 is not asked for below,
  // because interpolated half samples only approximate the waves evaluated at the true positions.
  const cv::Mat second = WaveTexture(kWidth, kHeight, 2.5, -1.5);
  BlockFlow flow(kWidth, kHeight, false, kBlock, kOverlap, false, kOverlap, 150, 2);
  cv::Mat vectors;
  flow.Calc(first, second, vectors, false, false);
  EXPECT_GE(ShareWith(vectors, kWidth, kHeight, 2, 5, -3, false), 0.9);
}

// numpy's SAD of each block at its reported vector, on numpy's padded planes and six-tap
// half-sample planes. Arguments: width height pad block step; standard input: the first and the
// second image, then the vectors as int32 triples.
constexpr char kSadReference[] = R"(
import sys
import numpy as np
w, h, pad, block, step = map(int, sys.argv[1:6])
data = sys.stdin.buffer.read()
first = np.frombuffer(data[:w*h], np.uint8).reshape(h, w).astype(np.int64)
second = np.frombuffer(data[w*h:2*w*h], np.uint8).reshape(h, w).astype(np.int64)
vectors = np.frombuffer(data[2*w*h:], np.int32).reshape(-1, 3)

def six_tap_rows(s):
    out = s.copy()
    n = s.shape[1]
    out[:, :n-1] = (s[:, :n-1] + s[:, 1:] + 1) >> 1
    k = np.array([1, -5, 20, 20, -5, 1])
    inner = sum(k[i] * s[:, i:n - 5 + i] for i in range(6))
    out[:, 2:n-3] = np.clip((inner + 16) >> 5, 0, 255)
    return out

src = np.pad(first, pad, mode='edge')
ref = np.pad(second, pad, mode='edge')
down = six_tap_rows(ref.T).T
planes = [ref, six_tap_rows(ref), down, six_tap_rows(down)]
columns = (w - pad) // step
sads = []
for index, (x, y, _) in enumerate(vectors):
    by, bx = divmod(index, columns)
    X, Y = 2 * (bx * step + pad) + x, 2 * (by * step + pad) + y
    p = planes[(Y & 1) * 2 + (X & 1)]
    a = src[by*step + pad:by*step + pad + block, bx*step + pad:bx*step + pad + block]
    b = p[Y >> 1:(Y >> 1) + block, X >> 1:(X >> 1) + block]
    sads.append(int(np.abs(a - b).sum()))
print(' '.join(map(str, sads)))
)";

TEST(BlockFlow, TwoMotionsAndTheirSads) {
  constexpr int kWidth = 320, kHeight = 240;
  const cv::Mat texture = WaveTexture(kWidth + 128, kHeight + 128, 0, 0);
  const cv::Mat first = texture(cv::Rect(64, 64, kWidth, kHeight)).clone();
  // The left half moves by (6, 2), the right half by (-4, 3).
  cv::Mat second = texture(cv::Rect(64 - 6, 64 - 2, kWidth, kHeight)).clone();
  // The source rectangle starts at texture column 228 and lands at column 160 of the second
  // picture. Texture column 228 is column 164 of the first, so the content moves by -4; row 61
  // instead of 64 moves it by +3. The 64 pixel margin leaves room for both cuts.
  texture(cv::Rect(64 + 4 + kWidth / 2, 64 - 3, kWidth / 2, kHeight))
      .copyTo(second.colRange(kWidth / 2, kWidth));
  BlockFlow flow(kWidth, kHeight, false, kBlock, kOverlap, false, kOverlap, 150, 2);
  cv::Mat vectors;
  flow.Calc(first, second, vectors, false, false);

  int right = 0, total = 0;
  for (int row = 2; row < vectors.rows - 2; ++row) {
    for (int column = 2; column < vectors.cols - 2; ++column) {
      const int x = column * kStep;
      // Blocks whose match, with a block's width to spare, would cross the seam at column 160 have
      // no single right answer and are skipped. The left side takes x up to 122, so columns
      // through 15; the right side takes x from 180, so columns from 23.
      const bool left = x + kBlock + 6 + kBlock <= kWidth / 2;
      const bool rightSide = x - 4 - kBlock >= kWidth / 2;
      if (!left && !rightSide) continue;
      const cv::Vec3i v = vectors.at<cv::Vec3i>(row, column);
      ++total;
      // The expected vectors are the motions doubled for pel 2: (6, 2) becomes (12, 4) and (-4, 3)
      // becomes (-8, 6).
      right += left ? v[0] == 12 && v[1] == 4 : v[0] == -8 && v[1] == 6;
    }
  }
  EXPECT_GE(double(right) / total, 0.9);

  // The raw bytes are taken in one run, which needs matrices without row gaps; both pictures come
  // from clone, and the vectors are cloned for the same purpose. Each vector adds 12 bytes, three
  // int32.
  std::string input(reinterpret_cast<const char*>(first.data), first.total());
  input.append(reinterpret_cast<const char*>(second.data), second.total());
  const cv::Mat packed = vectors.clone();
  input.append(reinterpret_cast<const char*>(packed.data), packed.total() * 12);
  // The script uses its pad argument for the overlap too when it counts columns, (320 - 8) // 8 =
  // 39, so the two must stay equal or its blocks drift from the grid. It works in half samples:
  // the low bits of a position pick one of four planes and the remaining bits the sample. An x of
  // 5 on a block at padded column 8 gives 2 * 8 + 5 = 21, hence the horizontal half-sample plane
  // at column 10.
  const std::vector<double> sads = support::ParseNumbers(
      support::RunPython(kSadReference,
                         {std::to_string(kWidth), std::to_string(kHeight), std::to_string(kOverlap),
                          std::to_string(kBlock), std::to_string(kStep)},
                         input));
  ASSERT_EQ(sads.size(), vectors.total());
  // Counts vectors with a half-pixel component. At least one is required, since otherwise the
  // six-tap planes would never take part in the comparison.
  int odd = 0;
  for (size_t i = 0; i < sads.size(); ++i) {
    // A single index walks the matrix row by row, the order in which the script numbers its
    // blocks.
    const cv::Vec3i v = packed.at<cv::Vec3i>(static_cast<int>(i));
    odd += (v[0] & 1) || (v[1] & 1);
    // Unlike the share above, this covers the edge blocks as well: whatever vector was chosen, the
    // SAD reported with it must be the true one.
    ASSERT_EQ(v[2], sads[i]) << "block " << i << " vector " << v[0] << "," << v[1];
  }
  EXPECT_GT(odd, 0);
}

TEST(BlockFlow, TracksATextureOfTheChromaPlanesAlone) {
  constexpr int kWidth = 320, kHeight = 240;
  const Pair u = WholePixelShift(kWidth / 2, kHeight / 2, 2, 1, 4);
  const Pair v = WholePixelShift(kWidth / 2, kHeight / 2, 2, 1, 5);
  // Lays out an I420 picture with flat luma. A chroma plane is 160 x 120 = 19200 bytes, or 60 rows
  // of the 320 wide picture, so U starts at row 240, V at row 300, and the picture ends at row
  // 360. Copying from datastart to dataend takes the whole allocation, so the planes passed in
  // must own gapless buffers and not be views.
  auto i420 = [&](const cv::Mat& uPlane, const cv::Mat& vPlane) {
    cv::Mat image(kHeight * 3 / 2, kWidth, CV_8UC1, cv::Scalar(128));
    std::copy(uPlane.datastart, uPlane.dataend, image.ptr(kHeight));
    std::copy(vPlane.datastart, vPlane.dataend, image.ptr(kHeight) + uPlane.total());
    return image;
  };
  BlockFlow flow(kWidth, kHeight, true, kBlock, kOverlap, false, kOverlap, 150, 2);
  ASSERT_TRUE(flow.Usable());
  cv::Mat vectors;
  flow.Calc(i420(u.first, v.first), i420(u.second, v.second), vectors, false, false);
  ASSERT_EQ(vectors.type(), CV_32SC3);
  // The chroma planes resolve the vector to whole chroma samples: (2, 1) there.
  int right = 0, total = 0;
  for (int row = 0; row < vectors.rows; ++row) {
    for (int column = 0; column < vectors.cols; ++column) {
      // Two chroma samples across and one down are (4, 2) in luma pixels, the unit Interior
      // expects.
      if (!Interior(column, row, kWidth, kHeight, 4, 2)) continue;
      const cv::Vec3i b = vectors.at<cv::Vec3i>(row, column);
      ++total;
      // One chroma sample is two pixels, or four half-pixel units. Flat luma cannot tell vectors
      // within one chroma sample apart, so x from 8 to 11 and y from 4 to 7 are accepted; the
      // exact motion is (8, 4).
      right += b[0] >> 2 == 2 && b[1] >> 2 == 1;
    }
  }
  EXPECT_GE(double(right) / total, 0.9);
}

// Super-frame planes may be views into wider matrices, each with its own row stride; the V plane
// was read with the U plane's, past its buffer where U's was the wider.
TEST(BlockFlow, SuperPlanesOfTheirOwnStrides) {
  constexpr int kWidth = 96, kHeight = 64;
  const Pair luma = WholePixelShift(kWidth, kHeight, 3, -2, 6);
  auto i420 = [&](const cv::Mat& y) {
    cv::Mat image(kHeight * 3 / 2, kWidth, CV_8UC1);
    y.copyTo(image.rowRange(0, kHeight));
    // The two frames get unrelated random chroma, so sums over U and V are large and depend on
    // exactly which samples are read. Both runs below use the same planes, so the random values
    // need no fixed seed.
    cv::randu(image.rowRange(kHeight, image.rows), 0, 256);
    return image;
  };
  BlockFlow flow(kWidth, kHeight, true, kBlock, kOverlap, false, kOverlap, 150, 2);
  std::vector<cv::Mat> first, second;
  flow.GetSuperFrame(i420(luma.first), first);
  flow.GetSuperFrame(i420(luma.second), second);
  ASSERT_EQ(first.size(), 3u);
  cv::Mat expected;
  // The planes as GetSuperFrame delivers them give the reference result; each of the three is then
  // widened in turn.
  flow.CalcFromSuper(first, second, expected, false, false);
  ASSERT_FALSE(expected.empty());
  for (const size_t widened : {0u, 1u, 2u}) {
    SCOPED_TRACE(widened);
    // The vector is taken by value, so replacing one entry leaves the caller's planes alone. The
    // view returned has the same samples but a stride 40 bytes longer, with 255 in the extra
    // columns, so a row step borrowed from another plane lands on different data. The view shares
    // ownership of the wide buffer, which therefore outlives this function.
    auto viewed = [&](std::vector<cv::Mat> planes) {
      const cv::Mat& plane = planes[widened];
      cv::Mat wide(plane.rows, plane.cols + 40, CV_8UC1, cv::Scalar(255));
      plane.copyTo(wide.colRange(0, plane.cols));
      planes[widened] = wide.colRange(0, plane.cols);
      return planes;
    };
    cv::Mat vectors;
    flow.CalcFromSuper(viewed(first), viewed(second), vectors, false, false);
    // cv::norm throws on matrices of different sizes, so the sizes are settled first.
    ASSERT_EQ(vectors.size(), expected.size());
    EXPECT_EQ(cv::norm(vectors, expected, cv::NORM_INF), 0);
  }
}

// The two flags of Calc choose the output's form. The first turns the int triples into float
// vectors in pixels; the second, together with the first, gives one vector per pixel instead of
// one per block. The second alone changes nothing here: the result is still 239 x 134 int triples.
TEST(BlockFlow, FlowFieldInPixels) {
  const Pair pair = WholePixelShift(1920, 1080, 3, -2);
  cv::Mat vectors, grid, dense;
  BlockFlow(1920, 1080, false, kBlock, kOverlap, false, kOverlap, 150, 2)
      .Calc(pair.first, pair.second, vectors, false, true);
  BlockFlow(1920, 1080, false, kBlock, kOverlap, false, kOverlap, 150, 2)
      .Calc(pair.first, pair.second, grid, true, false);
  BlockFlow(1920, 1080, false, kBlock, kOverlap, false, kOverlap, 150, 2)
      .Calc(pair.first, pair.second, dense, true, true);
  ASSERT_EQ(vectors.type(), CV_32SC3);
  EXPECT_EQ(vectors.size(), cv::Size(239, 134));
  ASSERT_EQ(grid.type(), CV_32FC2);
  EXPECT_EQ(grid.size(), cv::Size(239, 134));
  for (int i = 0; i < static_cast<int>(vectors.total()); ++i) {
    const cv::Vec3i v = vectors.at<cv::Vec3i>(i);
    // Halves are exact in float, so equality is the right test. It also relies on two separately
    // built flows finding the same vectors.
    ASSERT_EQ(grid.at<cv::Vec2f>(i), cv::Vec2f(v[0] / 2.0f, v[1] / 2.0f)) << i;
  }
  ASSERT_EQ(dense.type(), CV_32FC2);
  EXPECT_EQ(dense.size(), cv::Size(1920, 1080));
  // Matrices are indexed row first, so this is the pixel at x = 960, y = 540, the middle of the
  // picture.
  EXPECT_EQ(dense.at<cv::Vec2f>(540, 960), cv::Vec2f(3.0f, -2.0f));
}

TEST(BlockFlow, OneAndEightThreadsAgree) {
  constexpr int kWidth = 480, kHeight = 360;
  const Pair pair = WholePixelShift(kWidth, kHeight, 7, 3);
  // Each run builds its own pyramid, analysis and super frames, so nothing carries over from one
  // thread count to the other.
  auto run = [&](int threads) {
    auto super = std::make_shared<block_flow::Super>(kWidth, kHeight, false, 8, 8, 0, 2, 2, 2);
    block_flow::Analyse analyse(super, 16, 16, 8, 8, false, 0, false, 0, 4, 2, 0, 1000, 1200, 1,
                                true, 50, 50, 0, 10000, 24);
    std::vector<cv::Mat> first, second, levels;
    super->GetFrame(pair.first, first);
    super->GetFrame(pair.second, second);
    // The arena caps how many threads may join TBB work started inside execute; with 1, the
    // calling thread does it alone.
    tbb::task_arena(threads).execute([&] { analyse.CalcLevels(first, second, levels); });
    for (int level = 0; level < analyse.LevelCount(); ++level) {
      EXPECT_EQ(analyse.Planes().Plane(level).BadCount(), 0) << "level " << level;
    }
    return levels;
  };
  const std::vector<cv::Mat> one = run(1), eight = run(8);
  ASSERT_EQ(one.size(), eight.size());
  ASSERT_FALSE(one.empty());
  for (size_t level = 0; level < one.size(); ++level) {
    // countNonZero takes one channel only, so the vectors are viewed as a flat matrix of ints. A
    // difference in x, y or SAD at any level then counts.
    EXPECT_EQ(cv::countNonZero(one[level].reshape(1) != eight[level].reshape(1)), 0) << level;
  }
}

TEST(BlockFlow, SearchesStayInsideTheirPlanes) {
  // Unrelated noise sends vectors to their bounds, and bad blocks to the wide search.
  constexpr int kWidth = 128, kHeight = 96;
  // The buffers have I420 height, 96 * 3 / 2 = 144 rows. The grey runs further down use just the
  // first 96.
  cv::Mat first(kHeight * 3 / 2, kWidth, CV_8UC1), second(kHeight * 3 / 2, kWidth, CV_8UC1);
  cv::RNG(3).fill(first, cv::RNG::UNIFORM, 0, 256);
  cv::RNG(4).fill(second, cv::RNG::UNIFORM, 0, 256);
  // Content moving out at the top left pushes the first blocks' vectors to their lower bounds.
  const cv::Mat noise = NoiseTexture(kWidth + 64, kHeight * 3 / 2 + 64, 8);
  const cv::Mat here = noise(cv::Rect(20, 20, kWidth, kHeight * 3 / 2)).clone();
  for (const auto& [dx, dy] : {std::pair{-4, -4}, {-16, -2}}) {
    // A motion of (-16, -2) puts the cut at (36, 22); 36 + 128 = 164 columns stay inside the 192
    // of the noise. Larger negative motions need a larger texture.
    const cv::Mat away = noise(cv::Rect(20 - dx, 20 - dy, kWidth, kHeight * 3 / 2)).clone();
    // The range ends at 8, half a block, the largest overlap accepted without a message. Odd
    // values are included because the block step then becomes odd too.
    for (int overlap = 0; overlap <= 8; ++overlap) {
      for (const int pel : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "moving by " << dx << "," << dy << ", overlap "
                                        << overlap << " pel " << pel);
        BlockFlow flow(kWidth, kHeight, true, kBlock, overlap, false, overlap, 150, pel);
        cv::Mat vectors;
        flow.Calc(here, away, vectors, false, false);
        EXPECT_EQ(vectors.type(), CV_32SC3);
      }
    }
  }
  for (const bool chroma : {false, true}) {
    for (int overlap = 0; overlap <= 8; ++overlap) {
      for (const bool recalculate : {false, true}) {
        for (const int pel : {1, 2}) {
          SCOPED_TRACE(testing::Message() << "chroma " << chroma << " overlap " << overlap
                                          << " recalculate " << recalculate << " pel " << pel);
          BlockFlow flow(kWidth, kHeight, chroma, kBlock, overlap, recalculate, overlap, 150, pel);
          // For I420 the picture takes in the chroma rows below the luma, while the flow is still
          // built with the luma height.
          const cv::Rect picture(0, 0, kWidth, chroma ? kHeight * 3 / 2 : kHeight);
          cv::Mat vectors;
          flow.Calc(first(picture), second(picture), vectors, false, false);
          EXPECT_TRUE(flow.Usable());
          EXPECT_EQ(vectors.type(), CV_32SC3);
        }
      }
    }
  }
}

TEST(BlockFlow, RefusedInputLeavesTheOutputUntouched) {
  const cv::Mat previous(3, 3, CV_32SC3, cv::Scalar(1, 2, 3));
  // A deep copy is kept because the outputs handed to the cases share the pixels of previous; a
  // write in place would change both and go unnoticed if they were compared with each other.
  const cv::Mat content = previous.clone();
  // The pointer test catches an output that was reallocated, the norm one that was overwritten in
  // place.
  auto untouched = [&](const cv::Mat& output) {
    return output.data == previous.data && cv::norm(output, content, cv::NORM_INF) == 0;
  };
  const cv::Mat grey(120, 160, CV_8UC1, cv::Scalar(9));
  BlockFlow usable(160, 120, false, kBlock, kOverlap, false, kOverlap, 150, 2);
  // This flow differs from the usable one in width alone, so its planes have the right type and
  // number but the wrong size.
  BlockFlow other(176, 120, false, kBlock, kOverlap, false, kOverlap, 150, 2);
  std::vector<cv::Mat> otherPlanes;
  other.GetSuperFrame(cv::Mat(120, 176, CV_8UC1, cv::Scalar(9)), otherPlanes);
  ASSERT_EQ(otherPlanes.size(), 1u);

  const struct {
    const char* input;
    std::function<void(cv::Mat&)> run;
    const char* message;
  } cases[] = {
      {"overlap of a whole block",
       [&](cv::Mat& out) {
         // With 16 pixel blocks the limit is 8. The first two calls break it with the analysis
         // overlap, the third with the recalculation's.
         BlockFlow(160, 120, false, 16, 16, false, 8, 150, 2).Calc(grey, grey, out, false, false);
         BlockFlow(160, 120, false, 16, -8, false, 8, 150, 2).Calc(grey, grey, out, false, false);
         BlockFlow(160, 120, false, 16, 8, true, 20, 150, 2).Calc(grey, grey, out, false, false);
       },
       "BlockAnalysis: overlap must be less or equal than half block size"},
      {"image too small for a block",
       [&](cv::Mat& out) {
         const cv::Mat tiny(10, 10, CV_8UC1, cv::Scalar(1));
         BlockFlow(10, 10, false, 16, 8, false, 8, 150, 2).Calc(tiny, tiny, out, false, false);
       },
       "BlockAnalysis: non-valid number of levels (0)"},
      {"no size at all",
       [&](cv::Mat& out) {
         BlockFlow(0, 0, true, 16, 8, true, 8, 150, 2).Calc(grey, grey, out, true, true);
         BlockFlow(-40, 30, false, 16, 8, false, 8, 150, 2).Calc(grey, grey, out, true, true);
       },
       "blockflow: parameters unusable"},
      {"4:2:0 of an odd height, whose chroma rows cannot be told apart",
       [&](cv::Mat& out) {
         // A height of 119 would need 59.5 chroma rows. The frame has the 119 * 3 / 2 = 178 rows
         // that integer division yields, so the flow's own parameters are what is refused.
         BlockFlow odd(160, 119, true, 16, 8, false, 8, 150, 2);
         EXPECT_FALSE(odd.Usable());
         const cv::Mat frame(119 * 3 / 2, 160, CV_8UC1, cv::Scalar(9));
         odd.Calc(frame, frame, out, false, false);
       },
       "blockflow: parameters unusable"},
      {"16-bit image",
       [&](cv::Mat& out) {
         // The wrong type is in the first image here and in the second in the next case, so both
         // arguments are covered.
         usable.Calc(cv::Mat(120, 160, CV_16UC1, cv::Scalar(9)), grey, out, false, false);
       },
       "blockflow: input image error"},
      {"three channels",
       [&](cv::Mat& out) { usable.Calc(grey, cv::Mat(120, 160, CV_8UC3), out, true, true); },
       "blockflow: input image error"},
      {"planes of another block flow",
       [&](cv::Mat& out) { usable.CalcFromSuper(otherPlanes, otherPlanes, out, false, false); },
       "super error!"},
      {"a block size without kernels",
       [&](cv::Mat& out) {
         BlockFlow(160, 120, false, 10, 4, false, 4, 150, 2).Calc(grey, grey, out, false, false);
       },
       "BlockAnalysis: Invalid block size: 10 x 10"},
      {"pel 4",
       [&](cv::Mat& out) {
         BlockFlow(160, 120, false, 16, 8, false, 8, 150, 4).Calc(grey, grey, out, false, false);
       },
       "BlockAnalysis: pel has to be 1 or 2"},
      {"negative pel",
       [&](cv::Mat& out) {
         BlockFlow(160, 120, false, 16, 8, false, 8, 150, -1).Calc(grey, grey, out, false, false);
         BlockFlow(160, 120, false, 16, 8, true, 8, 150, -2).Calc(grey, grey, out, true, true);
       },
       "BlockAnalysis: pel has to be 1 or 2"},
      // The recalculation's plane kept a histogram of pel << 14 entries: 8 GB at pel 2^16, and
      // std::bad_alloc out of the constructor from 2^20.
      {"pel past any search, with recalculation",
       [&](cv::Mat& out) {
         // INT32_MAX joins 2^20 as the largest pel the parameter can carry.
         for (const int pel : {1 << 20, INT32_MAX}) {
           BlockFlow(160, 120, false, 16, 8, true, 8, 150, pel).Calc(grey, grey, out, false, false);
         }
       },
       "blockflow: parameters unusable"},
      // Grids, level sizes and empty SADs of these overflowed int, and a pel-0 layout of one tall
      // column kept the blocks of a 2^30-row image.
      {"sizes and blocks at the ends of int",
       [&](cv::Mat& out) {
         BlockFlow(INT32_MIN, 120, false, 16, 8, false, 8, 150, 2).Calc(grey, grey, out, 0, 0);
         BlockFlow(INT32_MIN, INT32_MAX, true, INT32_MIN, 0, true, 0, 150, 2)
             .Calc(grey, grey, out, false, false);
         BlockFlow(INT32_MAX, INT32_MAX, false, INT32_MAX, 8, true, 8, 150, INT32_MAX)
             .Calc(grey, grey, out, false, false);
         BlockFlow(2, INT32_MAX, false, 2, 1, false, 1, 150, INT32_MIN)
             .Calc(grey, grey, out, false, false);
         BlockFlow(2, 1 << 30, false, 2, 1, true, 1, 150, 0).Calc(grey, grey, out, false, false);
       },
       "blockflow: parameters unusable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The capture starts before the flows are built, since run constructs them and messages may
    // come from a constructor. Where a case makes several calls, one occurrence of the message is
    // enough, but the output must survive every call.
    support::LogCapture log;
    // Copying a cv::Mat shares its pixels, which is what lets untouched compare the data pointers.
    cv::Mat output = previous;
    c.run(output);
    EXPECT_TRUE(untouched(output));
    EXPECT_TRUE(log.Contains(c.message)) << log.text();
  }
}

// A super frame of a pyramid that cannot be built is refused like a wrong image, leaving the
// planes as they were, where a negative padding used to raise OpenCV's error.
TEST(BlockFlow, PyramidsThatCannotBeBuiltAreRefused) {
  const cv::Mat image(48, 64, CV_8UC1, cv::Scalar(90));
  // The limits trip at different stages. A pel of 2^16 squares to 2^32, beyond int by itself; 4096
  // squares to 2^24, which fits, but times the picture's 64 * 48 = 3072 samples it comes to about
  // 5.2e10.
  const struct {
    const char* what;
    int hPad, vPad, pel;
    const char* message;
  } cases[] = {
      {"negative padding across", -4, 8, 2, "blockflow: padding must not be negative"},
      {"negative padding down", 8, -1, 1, "blockflow: padding must not be negative"},
      {"pel 0", 8, 8, 0, "blockflow: pel must be at least 1"},
      {"pel whose square leaves int", 8, 8, 1 << 16, "blockflow: super frame too large"},
      {"pel of planes past int", 8, 8, 4096, "blockflow: super frame too large"},
      {"padding of planes past int", 1 << 29, 1 << 29, 2, "blockflow: super frame too large"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    block_flow::Super super(image.cols, image.rows, false, c.hPad, c.vPad, 0, c.pel, 2, 2);
    // A recognisable 2 x 2 plane is put in beforehand, so a refusal that cleared or resized the
    // list would show.
    std::vector<cv::Mat> planes{cv::Mat(2, 2, CV_8UC1, cv::Scalar(7))};
    support::LogCapture log;
    // Starting from true means a call that throws before returning also fails the check below.
    bool built = true;
    EXPECT_NO_THROW(built = super.GetFrame(image, planes));
    EXPECT_FALSE(built);
    EXPECT_TRUE(log.Contains(c.message));
    ASSERT_EQ(planes.size(), 1u);
    EXPECT_EQ(planes[0].size(), cv::Size(2, 2));
  }
  // Zero padding and pel 1 are the smallest values allowed, so this frame must be built.
  block_flow::Super zero(image.cols, image.rows, false, 0, 0, 0, 1, 2, 2);
  std::vector<cv::Mat> planes;
  EXPECT_TRUE(zero.GetFrame(image, planes));
  // The widest layout of one level two rows high: 2 * width samples stay within int, and one
  // column more does not; that one has no levels and no super sizes.
  const block_flow::Super edge((1 << 30) - 1, 2, false, 0, 0, 1, 1, 2, 2);
  EXPECT_EQ(edge.LevelCount(), 1);
  EXPECT_EQ(edge.SuperWidth(), (1 << 30) - 1);
  EXPECT_EQ(edge.SuperHeight(), 2);
  // Two rows of 2^30 samples make 2^31, one more than INT32_MAX; the pyramid before it has 2 *
  // (2^30 - 1) = 2^31 - 2.
  const block_flow::Super past(1 << 30, 2, false, 0, 0, 1, 1, 2, 2);
  EXPECT_EQ(past.LevelCount(), 0);
  EXPECT_EQ(past.SuperWidth(), 0);
  EXPECT_EQ(past.SuperHeight(), 0);
  // Nor does a pel that the analysis takes change its answer: a flow of a huge pel is unusable.
  EXPECT_FALSE(BlockFlow(64, 48, false, 16, 4, false, 4, 150, 1 << 16).Usable());
}

TEST(BlockFlow, AnalysisWithMoreLevelsThanThePyramidIsRefused) {
  auto super = std::make_shared<block_flow::Super>(1920, 1080, false, 8, 8, 7, 2, 2, 2);
  support::LogCapture log;
  block_flow::Analyse analyse(super, 16, 16, 8, 8, false, 9, false, 0, 4, 2, 0, 1000, 1200, 1, true,
                              50, 50, 0, 10000, 24);
  EXPECT_FALSE(analyse.Usable());
  EXPECT_TRUE(
      log.Contains("BlockAnalysis: it is not enough levels  in super clip (7), while "
                   "BlockAnalysis asks 9"));
  EXPECT_TRUE(log.Contains("BlockAnalysis: non-valid number of levels (9)"));
  std::vector<cv::Mat> planes;
  // The pyramid itself is sound and its planes are built, so the refusal that follows comes from
  // the analysis alone.
  ASSERT_TRUE(super->GetFrame(cv::Mat(1080, 1920, CV_8UC1, cv::Scalar(3)), planes));
  cv::Mat output;
  EXPECT_FALSE(analyse.Calc(planes, planes, output));
  EXPECT_TRUE(output.empty());
}

TEST(BlockFlow, AnalysisParameterMessages) {
  const std::string half = "BlockAnalysis: overlap must be less or equal than half block size";
  // The trailing newline matters: without it this text is the beginning of the divide mode
  // message, and a search for it would succeed whenever that one is logged.
  const std::string subsampling = "BlockAnalysis: wrong overlap for the colorspace subsampling\n";
  const std::string divide =
      "BlockAnalysis: wrong overlap for the colorspace subsampling for divide mode";
  const std::string small = "BlockAnalysis: Block sizes must be 8 or more for divide mode";
  const struct {
    const char* setting;
    int width, height, overlap;
    bool chroma;
    // Messages in logged must appear and those in quiet must not. A message does not by itself
    // mean refusal: an overlap of 9 on 16 pixel blocks is reported twice over and the analysis
    // stays usable, while a block size of 16 x 10 makes it unusable.
    std::vector<std::string> logged, quiet;
    bool usable;
  } cases[] = {
      {"16x10 blocks", 16, 10, 0, false, {"BlockAnalysis: Invalid block size: 16 x 10"}, {}, false},
      {"overlap 9 of 16", 16, 16, 9, false, {half, divide}, {subsampling}, true},
      {"overlap 3", 16, 16, 3, false, {divide}, {half, subsampling}, true},
      {"overlap 3 with chroma", 16, 16, 3, true, {divide, subsampling}, {half}, true},
      {"8x4 blocks", 8, 4, 0, false, {small}, {half, divide}, true},
      {"overlap 8 with chroma", 16, 16, 8, true, {}, {half, divide, subsampling, small}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto super = std::make_shared<block_flow::Super>(640, 480, c.chroma, 8, 8, 0, 2, 2, 2);
    support::LogCapture log;
    const block_flow::Analyse analyse(super, c.width, c.height, c.overlap, c.overlap, c.chroma, 0,
                                      false, 0, 4, 2, 0, 1000, 1200, 1, true, 50, 50, 0, 10000, 24);
    for (const std::string& message : c.logged) EXPECT_TRUE(log.Contains(message)) << message;
    for (const std::string& message : c.quiet) EXPECT_FALSE(log.Contains(message)) << message;
    EXPECT_EQ(analyse.Usable(), c.usable);
  }

  // Two levels fewer than the most that fit.
  auto super = std::make_shared<block_flow::Super>(1920, 1080, false, 8, 8, 7, 2, 2, 2);
  // A negative level count is taken off the largest possible one: 7 levels fit Full HD with these
  // blocks, so -2 leaves 5.
  const block_flow::Analyse fewer(super, 16, 16, 8, 8, false, -2, false, 0, 4, 2, 0, 1000, 1200, 1,
                                  true, 50, 50, 0, 10000, 24);
  EXPECT_EQ(fewer.LevelCount(), 5);
  EXPECT_TRUE(fewer.Usable());
}

TEST(BlockFlow, MissingChromaKernelsArePrintedAndRefused) {
  // These messages go to standard output from the constructor, so stdout is captured and the
  // capture must begin before the flow exists.
  testing::internal::CaptureStdout();
  // Blocks of 2 x 2 pixels have 1 x 1 chroma blocks in 4:2:0, a size for which there are no chroma
  // kernels.
  BlockFlow flow(64, 64, true, 2, 0, false, 0, 150, 2);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("blockflow: no BLITCHROMA function for block size 1x1"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("blockflow: no SADCHROMA function for block size 1x1"), std::string::npos);
  EXPECT_FALSE(flow.Usable());
  // Reading the captured text ended the first capture, so a second one is needed. The grey flow
  // has the same block size and stays usable, which pins the refusal on the chroma kernels.
  testing::internal::CaptureStdout();
  BlockFlow grey(64, 64, false, 2, 0, false, 0, 150, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("blockflow: no "), std::string::npos);
  EXPECT_TRUE(grey.Usable());
}

// Weights and thresholds are given per 8x8 block; one whose value for the block leaves the int
// range makes the analysis unusable, where it wrapped to a weight of the other sign.
TEST(BlockFlow, WeightsScaledPastTheIntRangeLeaveTheSearchUnusable) {
  auto super = std::make_shared<block_flow::Super>(256, 128, false, 8, 8, 0, 2, 2, 2);
  // The edge is 536870911; times four it is 2147483644, just inside int, while one more gives
  // 2147483648 and leaves it.
  constexpr int kEdge = INT32_MAX / 4;  // A 16x16 block holds four 8x8 blocks.
  // The refused rows push one value at a time out of range, so each of the three is shown to be
  // checked on its own.
  const struct {
    int coherence, sadLimit, badSad;
    bool usable;
  } cases[] = {
      {1000, 1200, 10000, true},       {kEdge, kEdge, kEdge, true},
      {-kEdge, -kEdge, -kEdge, true},  {kEdge + 1, 1200, 10000, false},
      {1000, INT32_MAX, 10000, false}, {1000, 1200, INT32_MIN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.coherence << " " << c.sadLimit << " " << c.badSad);
    auto analyse = std::make_shared<block_flow::Analyse>(super, 16, 16, 8, 8, false, 0, false, 0, 4,
                                                         2, 0, c.coherence, c.sadLimit, 1, true, 50,
                                                         50, 0, c.badSad, 24);
    EXPECT_EQ(analyse->Usable(), c.usable);
    // The products are formed only for usable cases; for the others the multiplication by four
    // would overflow in the test itself.
    if (c.usable) {
      EXPECT_EQ(analyse->CoherenceWeight(), c.coherence * 4);
      EXPECT_EQ(analyse->WeightSadLimit(), c.sadLimit * 4);
      EXPECT_EQ(analyse->BadSadThreshold(), c.badSad * 4);
    }
  }
  // The recalculations need a usable analysis underneath, so that a refusal can be put down to
  // their own values.
  auto analyse = std::make_shared<block_flow::Analyse>(
      super, 16, 16, 8, 8, false, 0, false, 0, 4, 2, 0, 1000, 1200, 1, true, 50, 50, 0, 10000, 24);
  const struct {
    int threshold, coherence, sadLimit;
    bool usable;
  } recalculations[] = {
      {150, 1000, 1200, true},       {kEdge, kEdge, kEdge, true},   {kEdge + 1, 1000, 1200, false},
      {150, INT32_MIN, 1200, false}, {150, 1000, kEdge + 1, false},
  };
  for (const auto& c : recalculations) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.coherence << " " << c.sadLimit);
    const block_flow::Recalculate recalculate(analyse, c.threshold, 16, 16, 8, 8, 1, 4, 2,
                                              c.coherence, 50, 0, c.sadLimit);
    EXPECT_EQ(recalculate.Usable(), c.usable);
    if (c.usable) {
      EXPECT_EQ(recalculate.RecalcSadThreshold(), c.threshold * 4);
      EXPECT_EQ(recalculate.CoherenceWeight(), c.coherence * 4);
      EXPECT_EQ(recalculate.WeightSadLimit(), c.sadLimit * 4);
    }
  }
}

TEST(BlockFlow, AnalysisSetUpOfFullHd) {
  auto super = std::make_shared<block_flow::Super>(1920, 1080, false, 8, 8, 7, 2, 2, 2);
  block_flow::Analyse analyse(super, 16, 16, 8, 8, false, 0, false, 0, 4, 2, 0, 1000, 1200, 1, true,
                              50, 50, 0, 10000, 24);
  EXPECT_TRUE(analyse.Usable());
  EXPECT_EQ(analyse.BlockCountX(), 239);
  EXPECT_EQ(analyse.BlockCountY(), 134);
  EXPECT_EQ(analyse.LevelCount(), 7);
  // A 16 x 16 block holds four 8 x 8 blocks, so the 1000, 1200 and 10000 passed in come back as
  // 4000, 4800 and 40000.
  EXPECT_EQ(analyse.CoherenceWeight(), 4000);
  EXPECT_EQ(analyse.WeightSadLimit(), 4800);
  EXPECT_EQ(analyse.BadSadThreshold(), 40000);
  // The search choice is passed in as 4 and read back as 16, so the getter's value is not the
  // constructor's number.
  EXPECT_EQ(analyse.SearchType(), 16);
  EXPECT_EQ(analyse.SearchRange(), 2);
  EXPECT_EQ(analyse.FinestSearchRange(), 2);
  EXPECT_EQ(analyse.SearchFlags(), 0);
  // SearchTypeOf gives 4 for both 2 and 9. With a second argument of 0, SearchRangeOf returns 0 or
  // 1 depending on its first argument.
  EXPECT_EQ(block_flow::SearchTypeOf(2), 4);
  EXPECT_EQ(block_flow::SearchTypeOf(9), 4);
  EXPECT_EQ(block_flow::SearchRangeOf(1, 0), 0);
  EXPECT_EQ(block_flow::SearchRangeOf(0, 0), 1);

  BlockFlow flow(1920, 1080, false, 16, 8, true, 8, 150, 2);
  BlockFlow yuv(1920, 1080, true, 16, 8, true, 8, 150, 2);
  auto analysis = std::make_shared<block_flow::Analyse>(
      std::make_shared<block_flow::Super>(1920, 1080, true, 0, 0, 7, 2, 2, 2), 16, 16, 0, 0, true,
      0, false, 0, 4, 2, 0, 1000, 1200, 1, true, 50, 50, 0, 10000, 24);
  EXPECT_EQ(analysis->BlockCountX(), 120);
  EXPECT_EQ(analysis->BlockCountY(), 67);
  // The recalculation brings its own grid: the analysis beneath has no overlap and 120 columns,
  // yet an overlap of 8 here yields (1920 - 8) / 8 = 239.
  const block_flow::Recalculate recalculate(analysis, 150, 16, 16, 8, 8, 1, 4, 2, 1000, 50, 0,
                                            1200);
  EXPECT_EQ(recalculate.BlockCountX(), 239);
  EXPECT_EQ(recalculate.CoherenceWeight(), 4000);
  EXPECT_EQ(recalculate.WeightSadLimit(), 4800);
  // With chroma the threshold grows by half, since 4:2:0 adds half as many samples again: 150 * 4
  // = 600, and 600 * 3 / 2 = 900. The weight and the SAD limit above are scaled by four alone.
  EXPECT_EQ(recalculate.RecalcSadThreshold(), 900);
}

}  // namespace
}  // namespace hqc
