/*
 * Runs the seam-closing core on small synthetic pictures and checks its geometry, solved offsets
 * and output images against values worked out by hand. Setup lays out a crop, a band inside it and
 * a number for each unknown; Fuse then weighs the band pixels, solves for the offsets and writes
 * two corrected images. Band, masks and index maps count rows from the top of the crop, so tests
 * add crop_rect().y to reach image rows. Margin and solution outlive a Fuse call, which is why
 * tests start from a fresh core or call Reset.
 */
#include "vision/fusion/mgp_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/process.h"

namespace hqc {
namespace {

constexpr int kWidth = 212;
constexpr int kHeight = 100;

// A textured BGR picture, so that the band's windows are alike only where the colours agree.
cv::Mat Textured(cv::Scalar base, uint64_t seed = 7) {
  cv::Mat noise(kHeight, kWidth, CV_8UC3);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so the noise is 0 to 39. The bases and the constants that tests
  // add on top keep sums below 255; clipping would make the difference between two pictures
  // uneven.
  rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
  cv::Mat image(kHeight, kWidth, CV_8UC3, base);
  image += noise;
  return image;
}

MGP2 SetUpCore() {
  MGP2 core(false);
  core.Setup(kWidth, kHeight, 6.0f);
  return core;
}

// The crop is the middle fifth of the height: 1000 rows give 200, starting at (1000 - 200) / 2 =
// 400. The first image has unknowns from the crop's top to the band's end, the second from the
// band's start to the crop's bottom: 120 rows each, both covering the 40 band rows.
TEST(MGP2Setup, CropBandMasksAndNumbering) {
  MGP2 core(false);
  core.Setup(2000, 1000, 6.0f);
  EXPECT_EQ(core.crop_rect(), cv::Rect(0, 400, 2000, 200));
  EXPECT_EQ(core.band_rect(), cv::Rect(0, 80, 2000, 40));
  const cv::Mat& m0 = core.mask(0);
  const cv::Mat& m1 = core.mask(1);
  EXPECT_EQ(cv::countNonZero(m0.rowRange(0, 120)), 120 * 2000);
  EXPECT_EQ(cv::countNonZero(m0.rowRange(120, 200)), 0);
  EXPECT_EQ(cv::countNonZero(m1.rowRange(80, 200)), 120 * 2000);
  EXPECT_EQ(cv::countNonZero(m1.rowRange(0, 80)), 0);
  EXPECT_EQ(core.unknown_count(), 2 * 120 * 2000);
  // Row by row, and inside the band the first image's unknown comes first.
  EXPECT_EQ(core.index_map(0).at<int>(0, 1), 1);
  // The 80 rows above the band belong to the first image alone, so the band's numbers begin at
  // 160000. There the images alternate: pixel (80, 0) has 160000 and 160001, and (80, 1) goes on
  // with 160002. A pixel outside an image's mask has -1.
  const int band_start = 80 * 2000;
  EXPECT_EQ(core.index_map(0).at<int>(80, 0), band_start);
  EXPECT_EQ(core.index_map(1).at<int>(80, 0), band_start + 1);
  EXPECT_EQ(core.index_map(0).at<int>(80, 1), band_start + 2);
  EXPECT_EQ(core.index_map(1).at<int>(0, 0), -1);
}

// A crop thinner than the band would have the band, and the statistics, read rows outside it.
TEST(MGP2Setup, BandStaysInsideAThinCrop) {
  for (const double ratio : {0.02, 0.0}) {
    SCOPED_TRACE(ratio);
    MGP2 core(false);
    core.SetCropRatio(ratio);
    // 0.02 keeps two rows, the band's width, which is built; 0 keeps none and is refused.
    EXPECT_EQ(core.Setup(200, 100, 6.0f), ratio > 0);
    // The band is relative to the crop, so the crop is placed at the origin. An intersection equal
    // to the band means the band lies inside.
    const cv::Rect crop(0, 0, 200, core.crop_rect().height);
    EXPECT_EQ(core.band_rect() & crop, core.band_rect());
    cv::Mat src1(100, 200, CV_8UC3), src2;
    cv::randu(src1, 60, 160);
    src2 = src1 + cv::Scalar::all(8);
    cv::Mat dst1, dst2;
    // This also runs after the refused Setup, where outputs of the input size are still due.
    core.Fuse(src1, src2, dst1, dst2, cv::Mat());
    EXPECT_EQ(dst1.size(), src1.size());
    EXPECT_EQ(dst2.size(), src2.size());
  }
}

// A size without pixels is refused, keeping the geometry the core had. Where the 3 x 3 similarity
// window has no band pixel to compare, the geometry is built and Fuse hands back copies.
TEST(MGP2Setup, RefusesASizeWithoutPixelsAndCopiesWhereNothingCompares) {
  const cv::Mat first = Textured(cv::Scalar(80, 100, 120));
  const cv::Mat second = first + cv::Scalar::all(20);
  cv::Mat expected1, expected2;
  SetUpCore().Fuse(first, second, expected1, expected2, cv::Mat());
  for (const bool sparse : {false, true}) {
    for (const cv::Size size : {cv::Size(0, 0), cv::Size(-212, -100), cv::Size(212, 0)}) {
      SCOPED_TRACE(testing::Message() << size << (sparse ? " sparse" : ""));
      MGP2 core(sparse);
      ASSERT_TRUE(core.Setup(kWidth, kHeight, 6.0f));
      const cv::Rect crop = core.crop_rect(), band = core.band_rect();
      const int unknowns = core.unknown_count();
      testing::internal::CaptureStdout();
      EXPECT_FALSE(core.Setup(size.width, size.height, 6.0f));
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "size must be positive\n");
      EXPECT_EQ(core.crop_rect(), crop);
      EXPECT_EQ(core.band_rect(), band);
      EXPECT_EQ(core.unknown_count(), unknowns);
      // The reference pictures come from a dense core, so they say nothing about the sparse mode.
      if (sparse) continue;
      cv::Mat d1, d2;
      core.Fuse(first, second, d1, d2, cv::Mat());
      EXPECT_EQ(cv::norm(d1, expected1, cv::NORM_INF), 0);
      EXPECT_EQ(cv::norm(d2, expected2, cv::NORM_INF), 0);
    }
  }
  for (const cv::Size size : {cv::Size(8, 4), cv::Size(20, 10), cv::Size(148, 74)}) {
    SCOPED_TRACE(size);
    MGP2 core(false);
    ASSERT_TRUE(core.Setup(size.width, size.height, 6.0f));
    cv::Mat a(size, CV_8UC3), b, d1, d2;
    cv::randu(a, 60, 160);
    b = a + cv::Scalar::all(20);
    core.Fuse(a, b, d1, d2, cv::Mat());
    EXPECT_EQ(cv::norm(d1, a, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(d2, b, cv::NORM_INF), 0);
  }
}

// Each smoothness row 0.1 x_p - 0.1 x_q adds 0.1 * 0.1 = 0.01 to the diagonal entries of p and q,
// and -0.01 to the entry joining them. A diagonal entry is thus 0.01 times the number of
// neighbours: 4 inside, 2 at the corner.
TEST(MGP2Setup, SmoothnessNormalIsTheGridLaplacian) {
  MGP2 core = SetUpCore();
  const auto& n = core.smooth_normal();
  const int interior = core.index_map(0).at<int>(3, 5);
  const int right = core.index_map(0).at<int>(3, 6);
  const int corner = core.index_map(0).at<int>(0, 0);
  EXPECT_FLOAT_EQ(n.coeff(interior, interior), 4 * 0.01f);
  EXPECT_FLOAT_EQ(n.coeff(interior, right), -0.01f);
  EXPECT_FLOAT_EQ(n.coeff(corner, corner), 2 * 0.01f);
  // No smoothness joins the two images.
  const int other = core.index_map(1).at<int>(core.band_rect().y, 5);
  const int same_pixel = core.index_map(0).at<int>(core.band_rect().y, 5);
  EXPECT_FLOAT_EQ(n.coeff(other, same_pixel), 0);
}

// Without a difference the right-hand side is zero and zero offsets solve the system, so the
// outputs must equal the input exactly, with no rounding left from a colour conversion.
TEST(MGP2Fuse, EqualInputsStayAsTheyAre) {
  MGP2 core = SetUpCore();
  const cv::Mat image = Textured(cv::Scalar(90, 120, 60));
  cv::Mat d1, d2;
  core.Fuse(image, image, d1, d2, cv::Mat());
  EXPECT_EQ(cv::norm(d1, image, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(d2, image, cv::NORM_INF), 0);
}

// With the second picture 20 levels brighter everywhere, offsets of +10 and -10 close the band
// exactly and are smooth: the least-squares solution has zero residual.
TEST(MGP2Fuse, ConstantDifferenceIsSplitBetweenTheImages) {
  MGP2 core = SetUpCore();
  const cv::Mat first = Textured(cv::Scalar(80, 100, 120));
  const cv::Mat second = first + cv::Scalar::all(20);
  cv::Mat d1, d2;
  core.Fuse(first, second, d1, d2, cv::Mat());
  const cv::Rect band = core.band_rect() + cv::Point(0, core.crop_rect().y);
  double residual = 0;
  int count = 0;
  for (int y = 0; y < core.band_rect().height; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int i = core.index_map(0).at<int>(core.band_rect().y + y, x);
      const int j = core.index_map(1).at<int>(core.band_rect().y + y, x);
      // The solution has a row per unknown and a column per YCbCr channel. Adding 20 to B, G and R
      // raises Y by 20 * (0.299 + 0.587 + 0.114) = 20, while the weights of Cb and of Cr sum to
      // zero. Column 0 therefore differs by 20 between the images and column 1 by nothing.
      residual += std::abs(core.solution()(i, 0) - core.solution()(j, 0) - 20);
      EXPECT_NEAR(core.solution()(i, 1), core.solution()(j, 1), 0.05);
      ++count;
    }
  }
  EXPECT_LT(residual / count, 0.05 * 20);
  // The offsets have zero mean, so the images share the step and meet halfway. The tolerance
  // leaves room for rounding to whole levels.
  const cv::Scalar moved1 = cv::mean(d1(band)) - cv::mean(first(band));
  const cv::Scalar moved2 = cv::mean(d2(band)) - cv::mean(second(band));
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(moved1[ch], 10, 1.5) << ch;
    EXPECT_NEAR(moved2[ch], -10, 1.5) << ch;
  }
  // Rows outside the crop are plain copies.
  EXPECT_EQ(cv::norm(d1.rowRange(0, core.crop_rect().y), first.rowRange(0, core.crop_rect().y),
                     cv::NORM_INF),
            0);
}

// The system written out again from its rows: smoothness 0.1 x_p - 0.1 x_q between neighbours
// of one image, and t x1 - t x2 = YCbCr(second) - YCbCr(first) per band pixel of weight m > 0
// with t = 1 + (m - 1) * slope. numpy's least-squares solve gives the minimum-norm solution,
// which is the zero-mean one since adding a constant to every offset changes no row.
constexpr char kPythonLeastSquares[] = R"(
d, w, band_y, band_h, count = take(np.int32, 5)
slope = take(np.float32, 1)[0]
index = take(np.int32, 2 * d * w).reshape(2, d, w)
weights = take(np.uint8, band_h * w).reshape(band_h, w)
crops = take(np.uint8, 2 * d * w * 3).reshape(2, d, w, 3).astype(np.float64)
ours = take(np.float32, count * 3).reshape(count, 3)
rows, rhs = [], []
for k in range(2):
    for y in range(d):
        for x in range(w):
            p = index[k, y, x]
            if p < 0:
                continue
            for q in (index[k, y + 1, x] if y + 1 < d else -1, index[k, y, x + 1] if x + 1 < w else -1):
                if q >= 0:
                    rows.append({p: 0.1, q: -0.1})
                    rhs.append((0, 0, 0))
def ycbcr(bgr):
    b, g, r = bgr
    return np.array([0.299 * r + 0.587 * g + 0.114 * b,
                     -0.168736 * r - 0.331264 * g + 0.5 * b + 128,
                     0.5 * r - 0.418688 * g - 0.081312 * b + 128])
for r in range(band_h):
    for x in range(w):
        m = int(weights[r, x])
        if m == 0:
            continue
        t = 1 + (m - 1) * float(slope)
        rows.append({index[0, band_y + r, x]: t, index[1, band_y + r, x]: -t})
        rhs.append(ycbcr(crops[1, band_y + r, x]) - ycbcr(crops[0, band_y + r, x]))
A = np.zeros((len(rows), count))
for i, row in enumerate(rows):
    for j, v in row.items():
        A[i, j] += v
x = np.linalg.lstsq(A, np.array(rhs, np.float64), rcond=None)[0]
x -= x.mean(0)
normal = A.T @ A
right = A.T @ np.array(rhs, np.float64)
residual = np.linalg.norm(normal @ ours - right, axis=0) / np.linalg.norm(right, axis=0)
print(*residual, *np.abs(x - ours).max(0), *np.abs(x).max(0), np.abs(ours.mean(0)).max(),
      sum(1 for row in rows if 0.1 not in row.values()))
)";

// Hands numpy the index maps, weights, crops and our offsets, and lets it rebuild the system. The
// bytes have to follow the order of the take calls in the script, as nothing in the stream marks
// where one array ends.
TEST(MGP2Fuse, SolvesTheLeastSquaresSystemOfItsRows) {
  // The script stores its matrix densely, so its size grows with the square of the width; a narrow
  // picture keeps it manageable.
  constexpr int kNarrow = 48;
  MGP2 core(false);
  core.Setup(kNarrow, kHeight, 6.0f);
  // A colour change across the picture that differs by channel, under texture.
  cv::Mat first(kHeight, kNarrow, CV_8UC3), second(kHeight, kNarrow, CV_8UC3);
  cv::RNG rng(31);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kNarrow; ++x) {
      const cv::Vec3b texture(rng.uniform(0, 30), rng.uniform(0, 30), rng.uniform(0, 30));
      first.at<cv::Vec3b>(y, x) = cv::Vec3b(70, 110, 90) + texture;
      // The shared texture cancels in the difference, leaving B rising from 0 to 11, G falling
      // from 12 to 5 and R at 6 across the 48 columns.
      second.at<cv::Vec3b>(y, x) = cv::Vec3b(70 + x / 4, 110 + 12 - x / 6, 90 + 6) + texture;
    }
  }
  // A few band pixels differ by more, which their rows weigh more heavily.
  const int band_row = core.crop_rect().y + core.band_rect().y + 1;
  // Adding to a byte can wrap around, but these values stay below 70 + 11 + 30 + 22 = 133.
  for (int x = 3; x < kNarrow; x += 9) second.at<cv::Vec3b>(band_row, x)[0] += 22;
  cv::Mat d1, d2;
  core.Fuse(first, second, d1, d2, cv::Mat());
  const cv::Rect crop = core.crop_rect();
  const cv::Mat& weights = core.weight_map();
  ASSERT_EQ(weights.cols, kNarrow);
  ASSERT_GT(cv::countNonZero(weights), kNarrow);
  ASSERT_GT(cv::countNonZero(weights > 1), 0) << "rows of more than unit weight";
  const int32_t header[] = {crop.height, kNarrow, core.band_rect().y, core.band_rect().height,
                            core.unknown_count()};
  const float slope = core.margin_scale();
  std::string bytes(reinterpret_cast<const char*>(header), sizeof(header));
  bytes.append(reinterpret_cast<const char*>(&slope), sizeof(slope));
  for (const cv::Mat& m : {core.index_map(0), core.index_map(1), weights, cv::Mat(first(crop)),
                           cv::Mat(second(crop))}) {
    // The clone packs its rows without gaps, so one append takes the whole matrix even where the
    // source is a view into a larger picture.
    const cv::Mat dense = m.clone();
    bytes.append(reinterpret_cast<const char*>(dense.data), dense.total() * dense.elemSize());
  }
  // The script reads count rows of three floats, so the solution has to be stored row by row.
  bytes.append(reinterpret_cast<const char*>(core.solution().data()),
               core.solution().size() * sizeof(float));
  const std::vector<double> results = support::ParseNumbers(
      support::RunPython(std::string(support::kPythonTakeInput) + kPythonLeastSquares, {}, bytes));
  // Residual, largest difference and largest offset for three channels each, then the largest
  // channel mean and the number of band rows: 9 + 2 = 11.
  ASSERT_EQ(results.size(), 11u);
  const char* channels[] = {"Y", "Cb", "Cr"};
  const double largest = std::max({results[6], results[7], results[8]});
  EXPECT_GT(largest, 2) << "largest offset";
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(channels[c]);
    // The solver stops at a relative residual of 1e-4; the system is ill-conditioned along
    // the smooth directions, so the offsets themselves agree less closely.
    EXPECT_LT(results[c], 1.5e-4) << "relative residual of our offsets in numpy's system";
    EXPECT_LT(results[3 + c], 0.05 * largest) << "largest difference from numpy's offsets";
  }
  // The rows of the system fix only differences, so offsets shifted by a constant would pass the
  // residual check; the mean needs its own.
  EXPECT_LT(results[9], 1e-4) << "mean offset";
  EXPECT_GT(results[10], 3 * kNarrow) << "band rows";
}

// The margin carries over between calls. A difference of 57 sets it to 57, and a following
// difference of 10 lowers it only to 56, while the iteration limit drops from 12 to 5 at once.
// Reset clears that history; a difference of 130 then yields 100, not 130.
TEST(MGP2Fuse, MarginFollowsTheSpreadAndIterationLimit) {
  MGP2 core = SetUpCore();
  const cv::Mat base = Textured(cv::Scalar(60, 60, 60));
  cv::Mat d1, d2;
  core.Fuse(base, base + cv::Scalar::all(57), d1, d2, cv::Mat());
  EXPECT_EQ(core.range_margin(), 57);
  EXPECT_FLOAT_EQ(core.margin_scale(), 4.0f / 57);
  EXPECT_EQ(core.iteration_limit(), 12);
  core.Fuse(base, base + cv::Scalar::all(10), d1, d2, cv::Mat());
  EXPECT_EQ(core.range_margin(), 56);
  EXPECT_EQ(core.iteration_limit(), 5);
  core.Reset();
  core.Fuse(base, base + cv::Scalar::all(130), d1, d2, cv::Mat());
  EXPECT_EQ(core.range_margin(), 100);
  EXPECT_EQ(core.iteration_limit(), 25);
}

TEST(MGP2Fuse, WeightsGrowOutsideTheCoreRange) {
  MGP2 core = SetUpCore();
  const cv::Mat second = Textured(cv::Scalar(60, 60, 60));
  cv::Mat first = second + cv::Scalar::all(3);
  const int row = core.crop_rect().y + core.band_rect().y + 2;
  // p10 = p90 = 3: the core range is [-7, 13] and the margin 20.
  first.at<cv::Vec3b>(row, 50)[0] = second.at<cv::Vec3b>(row, 50)[0] + 20;
  first.at<cv::Vec3b>(row, 60)[2] = second.at<cv::Vec3b>(row, 60)[2] + 40;
  cv::Mat d1, d2;
  core.Fuse(first, second, d1, d2, cv::Mat());
  const cv::Mat& weights = core.weight_map();
  // A difference of 3 lies in the core range and weighs 1. At column 50 blue differs by 20, which
  // is 20 - 13 = 7 beyond the range, and the weight is 7. At column 60 red lies 27 beyond it, more
  // than the margin of 20, and the pixel drops out with 0. One channel decides for the whole
  // pixel.
  EXPECT_EQ(weights.at<uint8_t>(2, 40), 1);
  EXPECT_EQ(weights.at<uint8_t>(2, 50), 7);
  EXPECT_EQ(weights.at<uint8_t>(2, 60), 0);
}

TEST(MGP2Fuse, NothingAlikeInTheBandLeavesPlainCopiesAndTheState) {
  MGP2 core = SetUpCore();
  const cv::Mat base = Textured(cv::Scalar(60, 60, 60));
  cv::Mat d1, d2;
  // A successful call first fills margin and solution, so that a later call overwriting them would
  // show.
  core.Fuse(base, base + cv::Scalar::all(57), d1, d2, cv::Mat());
  const int margin = core.range_margin();
  const auto solution = core.solution();

  const cv::Mat black = cv::Mat::zeros(kHeight, kWidth, CV_8UC3);
  cv::Mat other(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 40));
  core.Fuse(black, other, d1, d2, cv::Mat());
  EXPECT_EQ(cv::norm(d1, black, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(d2, other, cv::NORM_INF), 0);
  EXPECT_EQ(core.range_margin(), margin);

  // An exclusion over the whole band has the same effect.
  const cv::Mat all(core.band_rect().size(), CV_8UC1, cv::Scalar(255));
  core.Fuse(base, base + cv::Scalar::all(30), d1, d2, all);
  EXPECT_EQ(cv::norm(d1, base, cv::NORM_INF), 0);
  EXPECT_EQ(core.range_margin(), margin);
  EXPECT_EQ(core.solution(), solution);
}

// Narrower than twice its height, the column margin of the statistics would be negative.
TEST(MGP2Fuse, NarrowImagesKeepTheStatisticsInside) {
  MGP2 core(false);
  core.Setup(120, 100, 6.0f);
  cv::Mat first(100, 120, CV_8UC3), noise(100, 120, CV_8UC3);
  first.setTo(cv::Scalar(70, 80, 90));
  cv::RNG(2).fill(noise, cv::RNG::UNIFORM, 0, 40);
  first += noise;
  cv::Mat d1, d2;
  core.Fuse(first, first + cv::Scalar::all(20), d1, d2, cv::Mat());
  EXPECT_EQ(core.range_margin(), 20);
  // Half the step is 10 levels, so a change above 5 shows that an offset was applied rather than a
  // plain copy returned.
  EXPECT_GT(cv::norm(d1, first, cv::NORM_INF), 5);
}

TEST(MGP2Fuse, RefusesInputsOfOtherChannelsOnStandardOutput) {
  MGP2 core = SetUpCore();
  const cv::Mat colour = Textured(cv::Scalar(60, 60, 60));
  const cv::Mat grey(kHeight, kWidth, CV_8UC1, cv::Scalar(60));
  const struct {
    const char* name;
    cv::Mat first, second;
  } cases[] = {{"one-channel first", grey, grey}, {"one-channel second", colour, grey}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat d1, d2;
    testing::internal::CaptureStdout();
    core.Fuse(c.first, c.second, d1, d2, cv::Mat());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "input channel must be 3 channel\n");
    EXPECT_EQ(cv::norm(d1, c.first, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(d2, c.second, cv::NORM_INF), 0);
  }
}

TEST(MGP2Fuse, RepeatsItsResultsBitForBitAndKeepsTheSetUpMode) {
  const cv::Mat first = Textured(cv::Scalar(80, 100, 120), 3);
  const cv::Mat second = Textured(cv::Scalar(95, 110, 120), 4);
  cv::Mat results[2][2];
  for (auto& result : results) {
    MGP2 core = SetUpCore();
    // A mode chosen after Setup waits for the next Setup.
    core.SetSparseMode(true);
    // State carries over between frames, so comparing the third one can also reveal a difference
    // in that state.
    for (int frame = 0; frame < 3; ++frame)
      core.Fuse(first, second, result[0], result[1], cv::Mat());
  }
  EXPECT_EQ(cv::norm(results[0][0], results[1][0], cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(results[0][1], results[1][1], cv::NORM_INF), 0);
}

}  // namespace
}  // namespace hqc

namespace hqc {
namespace {

TEST(MGP2Sparse, MasksThinOutAwayFromTheOverlap) {
  MGP2 core(true);
  core.Setup(2000, 1000, 6.0f);
  const cv::Mat& m0 = core.mask(0);
  const cv::Mat& m1 = core.mask(1);
  // Checks the row both ways: start 1 and step 3 require columns 1, 4, 7 and so on to be set and
  // the others to be clear.
  auto row_is = [](const cv::Mat& mask, int row, int start, int step) {
    for (int x = 0; x < mask.cols; ++x) {
      const bool set = x >= start && (x - start) % step == 0;
      if ((mask.at<uint8_t>(row, x) != 0) != set) return false;
    }
    return true;
  };
  // The second mask mirrors the first: row r of one corresponds to row 199 - r of the other, as 82
  // and 117 show. Both reach across rows 83 to 116. Just outside, the first mask keeps every
  // second column in row 82 and every third in row 81, yet the outermost row 0 is full again.
  EXPECT_TRUE(row_is(m0, 116, 0, 1));
  EXPECT_TRUE(row_is(m0, 82, 0, 2));
  EXPECT_TRUE(row_is(m0, 81, 1, 3));
  EXPECT_TRUE(row_is(m0, 0, 0, 1));
  EXPECT_EQ(cv::countNonZero(m0.rowRange(117, 200)), 0);
  EXPECT_TRUE(row_is(m1, 199, 0, 1));
  EXPECT_TRUE(row_is(m1, 117, 0, 2));
  EXPECT_EQ(cv::countNonZero(m1.rowRange(0, 83)), 0);
  EXPECT_GT(core.edge_pair_count(), 0u);
}

TEST(MGP2Sparse, TriangleWeights) {
  using fusion_internal::TriangleWeightsForTest;
  cv::Vec3f w;
  // The point lies on the side from the first corner to the second, 2 of 10 units along, so they
  // get 0.8 and 0.2 and the opposite corner exactly 0.
  ASSERT_TRUE(TriangleWeightsForTest({0, 0}, {10, 0}, {0, 10}, {2, 0}, w));
  EXPECT_NEAR(w[0], 0.8f, 1e-5);
  EXPECT_NEAR(w[1], 0.2f, 1e-5);
  EXPECT_EQ(w[2], 0);
  // A point on a corner is refused, and so is (9, 9) outside the triangle: its coordinates sum to
  // 18 where the slanted side allows 10.
  EXPECT_FALSE(TriangleWeightsForTest({0, 0}, {10, 0}, {0, 10}, {0, 0}, w));
  EXPECT_FALSE(TriangleWeightsForTest({0, 0}, {10, 0}, {0, 10}, {9, 9}, w));
  const float r = 1.0f;
  const cv::Point2f a(0, r), b(-r * std::sqrt(3.0f) / 2, -r / 2),
      c(r * std::sqrt(3.0f) / 2, -r / 2);
  ASSERT_TRUE(TriangleWeightsForTest(a, b, c, {0, 0}, w));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], 1 / 3.0f, 1e-4);
}

// In the sparse grid (odd height included) a constant difference is still split between the two
// images near the band, and the far rows fade to no correction.
TEST(MGP2Sparse, ClosesTheBandStep) {
  for (const int height : {100, 101}) {
    SCOPED_TRACE(height);
    const int width = 2 * height + 12;
    MGP2 core(true);
    core.Setup(width, height, 10.0f);
    cv::Mat first(height, width, CV_8UC3), noise(height, width, CV_8UC3);
    first.setTo(cv::Scalar(80, 100, 120));
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 40);
    first += noise;
    const cv::Mat second = first + cv::Scalar::all(20);
    cv::Mat d1, d2;
    core.Fuse(first, second, d1, d2, cv::Mat());
    const cv::Rect band = core.band_rect() + cv::Point(0, core.crop_rect().y);
    const double step = cv::mean(d2(band))[1] - cv::mean(d1(band))[1];
    // The step starts at 20 levels; up to 8 may remain, a looser bound than in the dense test.
    EXPECT_LT(std::abs(step), 8);
    EXPECT_LE(cv::norm(d1.row(0), first.row(0), cv::NORM_INF), 1);
  }
}

}  // namespace
}  // namespace hqc
