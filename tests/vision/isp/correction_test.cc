/*
 * Checks the colour corrections that rebuild clipped highlights, realign red and blue in a raw
 * mosaic, mute purple fringes and displace pixels along the radius. Simple cases are worked by
 * hand; the two resampling steps are also compared, sample for sample, with numpy scripts that
 * restate the arithmetic. The raw fix gets its shift table from the lens type inside an offset
 * string, so the table lookup and interpolation are tested first and the whole correction after
 * them. Several tests run in place as well, since a resampling that read its own output would give
 * other values.
 */
#include "vision/isp/color/correction.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fixtures.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace hqc::isp {
namespace {

TEST(HighlightRecovery, RebuildsClippedColoursAndKeepsTheRest) {
  const cv::Mat image =
      (cv::Mat_<cv::Vec3w>(2, 2) << cv::Vec3w(61000, 60000, 60000), cv::Vec3w(62000, 62000, 62000),
       cv::Vec3w(100, 65000, 200), cv::Vec3w(59000, 61000, 65000));
  cv::Mat out;
  ASSERT_TRUE(HighlightRecovery(image, out, 60000).ok());
  // All three channels reach 60000, so the pixel becomes their mean: (61000 + 60000 + 60000) / 3 =
  // 60333. The next pixel is already grey and its mean is itself.
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(60333, 60333, 60333));
  EXPECT_EQ(out.at<cv::Vec3w>(0, 1), cv::Vec3w(62000, 62000, 62000));
  EXPECT_EQ(out.at<cv::Vec3w>(1, 0), cv::Vec3w(100, 65000, 200));  // Green alone: copied.
  const cv::Vec3w mixed = out.at<cv::Vec3w>(1, 1);
  EXPECT_NEAR(mixed[0] + mixed[1] + mixed[2], 59000 + 61000 + 65000, 2);  // Brightness kept.
  // Red and blue start 6000 apart. With the sum held, a smaller gap can only mean that the pixel's
  // colour was blended and not its brightness.
  EXPECT_LT(mixed[2] - mixed[0], 65000 - 59000);  // Colour moved toward the clipped one.

  cv::Mat in_place = image.clone();
  ASSERT_TRUE(HighlightRecovery(in_place, in_place, 60000).ok());
  EXPECT_EQ(cv::norm(in_place, out, cv::NORM_INF), 0);
  support::LogCapture log;
  // Three rows make the height odd, which is logged but still processed; a wrong channel count or
  // depth is refused.
  cv::Mat odd(3, 2, CV_16UC3, cv::Scalar::all(1));
  ASSERT_TRUE(HighlightRecovery(odd, out, 60000).ok());
  EXPECT_TRUE(log.Contains("hqc: odd size"));
  EXPECT_EQ(HighlightRecovery(cv::Mat(2, 2, CV_16UC1), out, 6).code, kInvalidParam);
  EXPECT_EQ(color::HighlightRecoveryCPU(cv::Mat(2, 2, CV_8UC3), out, 6).code, kInvalidParam);
  cv::UMat umat(2, 2, CV_16UC3), umat_out;
  EXPECT_EQ(HighlightRecovery(umat, umat_out, 6).code, kUnsupported);
}

TEST(CaInfoFromLensType, TheDescriptorRuleGivesTheListedTables) {
  const struct {
    std::vector<int> lens_types;
    const CaInfo* table;
  } lists[] = {
      {{50, 81}, &kCaInfo4712x33},
      {{19, 24, 27, 29, 32, 33, 38, 39, 40, 41, 42, 43, 44, 51, 52, 53, 54, 55, 59},
       &kCaInfo4712x24},
      {{34, 68, 102}, &kCaInfo6200x39},
      {{35}, &kCaInfo13142x81},
      {{58, 63, 74, 75, 80}, &kCaInfo6400x40},
  };
  // A null entry marks a lens type without a table. For these the lookup must return an empty
  // record of width 0 rather than some default table, since shifting with another lens's values
  // would misalign the colours.
  std::vector<const CaInfo*> expected(256, nullptr);
  for (const auto& list : lists) {
    for (const int lens_type : list.lens_types) expected[lens_type] = list.table;
  }
  for (int lens_type = 0; lens_type < 256; ++lens_type) {
    SCOPED_TRACE(lens_type);
    const CaInfo info = color::CaInfoFromLensType(lens_type);
    if (!expected[lens_type]) {
      EXPECT_TRUE(info.radius.empty());
      EXPECT_EQ(info.sensor_width, 0);
      continue;
    }
    EXPECT_EQ(info.sensor_width, expected[lens_type]->sensor_width);
    // The shifts are compared as well as the width, because a width alone need not tell two tables
    // apart.
    EXPECT_EQ(info.shift_blue, expected[lens_type]->shift_blue);
  }
}

TEST(CaShiftAt, InterpolatesAndHoldsTheLastEntry) {
  // A radius equal to a table entry must give that entry with nothing mixed in from its
  // neighbours: the next one, at 1.4, has red at 0.0005 and blue at 0.001. Past the end, at 9, the
  // last blue shift holds.
  const auto [red, blue] = CaShiftAt(kCaInfo4712x24, 1.2);  // Exactly an inner radius.
  EXPECT_DOUBLE_EQ(red, 0.0001);
  EXPECT_DOUBLE_EQ(blue, 0.0007);
  EXPECT_EQ(CaShiftAt(kCaInfo4712x24, 9).second, 0.002);
}

// Sets the fields that mark the parameters as filled in. The refusal test zeroes fNumber
// afterwards to make them count as unfilled. Raw type 1 has red at position 0, green at 1 and 2,
// and blue at 3.
DngImageParams Filled(std::string offset) {
  DngImageParams params;
  params.rawType = 1;
  params.iso = 100;
  params.exposureTime = 0.01F;
  params.fNumber = 2;
  params.offset = std::move(offset);
  return params;
}

TEST(RawChromaticAberrationFix, MovesRedAndBlueOnlyAndReadsOnlyTheInput) {
  // Two lenses of type 41, stacked: radial ripples per lens show even small resampling.
  const cv::Mat raw = isp_test::FromNumpy(
      "h = rows // 2\n"
      "y, x = np.mgrid[0:h, 0:cols]\n"
      "r = np.hypot(y - (h - 1) / 2, x - (cols - 1) / 2)\n"
      "lens = (30000 + 20000 * np.sin(r / 3)).astype(np.uint16)\n"
      "sys.stdout.buffer.write(np.vstack([lens, lens]).tobytes())\n",
      400, 300, CV_16UC1);
  cv::Mat out;
  ASSERT_TRUE(RawChromaticAberrationFix(raw, out, Filled(support::kPairOffsetV2)).ok());
  // The shifts are tiny. With 300 columns and a table scale of 4.712, one radius unit is 63.7
  // pixels, so the largest red shift, 0.0007, moves a sample by about 0.04 pixel and the largest
  // blue one, 0.002, by about 0.13. The steep ripples turn even that into a change of level.
  int moved_red = 0, moved_blue = 0;
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      const int k = 2 * (y % 2) + x % 2;
      const bool changed = out.at<uint16_t>(y, x) != raw.at<uint16_t>(y, x);
      if (k == 1 || k == 2) {
        ASSERT_FALSE(changed) << y << ", " << x;  // Green is copied.
      }
      moved_red += k == 0 && changed;
      moved_blue += k == 3 && changed;
    }
  }
  EXPECT_GT(moved_red, 100);
  EXPECT_GT(moved_blue, moved_red);  // Blue shifts further with this table.
  // Both lenses use the same centre offsets within their halves.
  EXPECT_EQ(cv::norm(out.rowRange(0, 200), out.rowRange(200, 400), cv::NORM_INF), 0);
  // Each output sample blends up to four input samples, so writing over the input must not disturb
  // later reads.
  cv::Mat in_place = raw.clone();
  ASSERT_TRUE(RawChromaticAberrationFix(in_place, in_place, Filled(support::kPairOffsetV2)).ok());
  EXPECT_EQ(cv::norm(in_place, out, cv::NORM_INF), 0);
}

// numpy's reading of the correction, in the arithmetic it names: positions in double precision
// rounded to float, the resampling in float. Tables B (lens type 41) and D (35) as listed.
constexpr char kPythonAberration[] = R"(
tables = {
    41: (4.712, [0, 0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.4],
         [0, 0, 0, 0, 0, 1e-4, 1e-4, 5e-4, 7e-4, 6e-4, 4e-4, 4e-4, 4e-4],
         [0, 2e-4, 4e-4, 6e-4, 7e-4, 7e-4, 7e-4, 1e-3, 8e-4, 1.2e-3, 1.5e-3, 2e-3, 2e-3]),
    35: (13.142, [0, 0.81, 1.62, 2.43, 3.24, 4.05, 4.86, 5.67, 6.48, 7.29, 8.1],
         [0, 4.0953e-5, 8.5745e-5, 1.10765e-4, 1.36e-4, 1.56895e-4, 2.318e-4, 2.76115e-4,
          3.05365e-4, 3.9779e-4, 3.02185e-4],
         [0, 1.64945e-4, 1.6573e-4, 3.121e-4, 7.8542e-4, 1.436e-3, 1.9572e-3, 2.1867e-3,
          1.8135e-3, 3.108e-3, 3.286e-3]),
}
scale, radii, reds, blues = tables[lens_type]
radii = np.array(radii)
def shift_at(table, r):
    i = np.searchsorted(radii, r, side="right")
    last = i >= len(radii)
    i = np.clip(i, 1, len(radii) - 1)
    t = (r - radii[i - 1]) / (radii[i] - radii[i - 1])
    s = np.array(table)
    return np.where(last, s[-1], (1 - t) * s[i - 1] + t * s[i])
colours = [[1, 0, 2, 1], [0, 1, 1, 2], [2, 1, 1, 0], [1, 2, 0, 1]][raw_type]
src = images[0]
out = src.copy()
f = np.float32
h, W = rows // lenses, cols
cx, cy = (W - 1) / 2, (h - 1) / 2
norm = max(W, h) / scale
y, x = np.mgrid[0:h:2, 0:W:2].astype(np.float64)
r = np.sqrt((y - cy) ** 2 + (x - cx) ** 2) / norm
for top in range(0, lenses * h, h):
    lens = src[top:top + h].astype(f)
    for colour, table in ((0, reds), (2, blues)):
        k = colours.index(colour)
        dy, dx = k >> 1, k & 1
        row, col = y + dy, x + dx
        t = shift_at(table, r) / r
        u = (col + (col - cx) * t).astype(f)
        v = (row + (row - cy) * t).astype(f)
        u = np.where(u < f(dx), f(dx), np.minimum(u, f(W - 1)))
        v = np.where(v < f(dy), f(dy), np.minimum(v, f(h - 1)))
        qx, qy = (u - f(dx)) * f(0.5), (v - f(dy)) * f(0.5)
        e, d = qx.astype(int), qy.astype(int)
        fx, fy = qx - e.astype(f), qy - d.astype(f)
        e1, d1 = np.minimum(W // 2 - 1, e + 1), np.minimum(h // 2 - 1, d + 1)
        p = lens[dy::2, dx::2]
        one = f(1)
        value = ((one - fy) * (one - fx) * p[d, e] + (one - fy) * fx * p[d, e1]
                 + fy * (one - fx) * p[d1, e] + fy * fx * p[d1, e1])
        out[top + dy:top + h:2, dx::2] = value.astype(np.uint16)
sys.stdout.buffer.write(out.tobytes())
)";

// The script takes the radius at the top-left sample of each 2 × 2 cell and uses it for both red
// and blue, but scales each sample's own offset from the centre. Even sizes put the centre between
// samples, so that radius is never 0 and the division is sound. Positions are clamped to the
// lens's own half, and the blended value is truncated, not rounded. A change to any of these in
// the correction shows up here as unequal samples.
TEST(RawChromaticAberrationFix, ResamplesRedAndBlueLikeNumpy) {
  const struct {
    const char* name;
    int lens_type, raw_type, lenses, rows, cols;
  } cases[] = {{"table B, two lenses, raw type 1", 41, 1, 2, 400, 600},
               {"table B, raw type 0", 41, 0, 2, 300, 200},
               {"table D, raw type 2", 35, 2, 2, 600, 400},
               {"table D, raw type 3", 35, 3, 2, 240, 360}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Noise on top of the waves makes neighbouring samples differ, so a wrong position or weight
    // can't hide in a flat area. Values stay within 11000 and 49000 and so never wrap in 16 bits.
    const cv::Mat raw = isp_test::FromNumpy(
        "rng = np.random.default_rng(2)\n"
        "y, x = np.mgrid[0:rows, 0:cols]\n"
        "v = 30000 + 15000 * np.sin(x / 2.3 + y / 3.1) + rng.uniform(-4000, 4000, (rows, cols))\n"
        "sys.stdout.buffer.write(v.astype(np.uint16).tobytes())\n",
        c.rows, c.cols, CV_16UC1);
    std::string offset = support::kPairOffsetV2;
    const std::string lens_41 = "_6080_3040_41_";
    // Replacing at a position that was not found would throw, so a changed offset constant fails
    // here with a clear message instead.
    ASSERT_NE(offset.find(lens_41), std::string::npos);
    offset.replace(offset.find(lens_41), lens_41.size(),
                   "_6080_3040_" + std::to_string(c.lens_type) + "_");
    cv::Mat out;
    ASSERT_TRUE(RawChromaticAberrationFix(raw, out, offset, c.raw_type).ok());
    const cv::Mat expected = isp_test::FromNumpy(
        "lens_type, raw_type, lenses = " + std::to_string(c.lens_type) + ", " +
            std::to_string(c.raw_type) + ", " + std::to_string(c.lenses) + "\n" + kPythonAberration,
        c.rows, c.cols, CV_16UC1, {raw});
    EXPECT_EQ(cv::countNonZero(out != expected), 0) << "samples unlike numpy's";
    // Red and blue are half of the samples, so this asks that over a quarter of them changed.
    // Without it, a script and a correction that both did nothing would agree.
    EXPECT_GT(cv::countNonZero(out != raw), raw.total() / 8) << "samples moved";
  }
}

TEST(RawChromaticAberrationFix, SkipsOrRefusesWhatItCannotCorrect) {
  const cv::Mat raw(40, 40, CV_16UC1, cv::Scalar(500));
  // The fill of 3 is a marker: after the skipped and refused calls below, it must still be there.
  cv::Mat out(2, 2, CV_16UC1, cv::Scalar(3));
  ASSERT_TRUE(RawChromaticAberrationFix(raw, out, DngImageParams{}).ok());  // No offset.
  DngImageParams unfilled = Filled(support::kPairOffsetV2);
  unfilled.fNumber = 0;
  EXPECT_EQ(RawChromaticAberrationFix(raw, out, unfilled).code, kInvalidParam);
  EXPECT_EQ(RawChromaticAberrationFix(raw, out, "not an offset", 1).code, kInvalidParam);
  {
    support::LogCapture log;  // Lens type 12 has no table.
    // A lens type without a table is a skip and not an error: the call succeeds, logs, and writes
    // nothing to the output.
    ASSERT_TRUE(RawChromaticAberrationFix(raw, out, support::kRingOffsetShort, 1).ok());
    EXPECT_TRUE(log.Contains("hqc: no chroma aberration info for this lens type. "));
  }
  EXPECT_EQ(out.at<uint16_t>(0, 0), 3);
  EXPECT_EQ(
      RawChromaticAberrationFix(cv::Mat(40, 40, CV_16UC3), out, support::kPairOffsetV2, 1).code,
      kInvalidParam);
}

TEST(PurpleFringeFix, PullsPurpleTowardGreenNearBrightBlue) {
  cv::Mat image(9, 9, CV_8UC3, cv::Scalar(255, 255, 255));
  // Blue stands 150 and red 140 above green, with bright white all around to set off the mask.
  image.at<cv::Vec3b>(4, 4) = cv::Vec3b(250, 100, 240);
  ASSERT_TRUE(PurpleFringeFix(image).ok());
  // The blurred mask is 1 there except for the pixel itself: a = 0.98 × 255 → 250.
  const cv::Vec3b fixed = image.at<cv::Vec3b>(4, 4);
  EXPECT_EQ(fixed[1], 100);
  EXPECT_LT(fixed[0], 250);
  EXPECT_LT(fixed[2], 240);
  // This has a purple tint too, but no bright blue anywhere, so it must come back unchanged.
  cv::Mat dark(9, 9, CV_8UC3, cv::Scalar(10, 5, 10));
  const cv::Mat before = dark.clone();
  ASSERT_TRUE(PurpleFringeFix(dark).ok());
  EXPECT_EQ(cv::norm(dark, before, cv::NORM_INF), 0);
  cv::Mat grey(4, 4, CV_8UC1);
  EXPECT_EQ(PurpleFringeFix(grey).code, kInvalidParam);
}

TEST(RadialRemap, ZeroDisplacementKeepsThePicture) {
  cv::Mat image(21, 31, CV_8UC3);
  cv::randu(image, 0, 256);
  const cv::Mat before = image.clone();
  // The corners lie about 18 pixels from the centre, within the radii given. A zero shift samples
  // at whole pixels, so linear interpolation must return the values exactly.
  ASSERT_TRUE(RadialRemap(image, {0, 0, 0}, {0, 10, 40}).ok());
  EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
  // One pixel outward everywhere: the centre stays, a pixel on the row takes its outer neighbour.
  cv::Mat ramp(1, 31, CV_32FC1);
  // Each value is its own column number, so the result reads directly as the column that was
  // sampled.
  for (int x = 0; x < 31; ++x) ramp.at<float>(0, x) = static_cast<float>(x);
  cv::Mat tall;
  cv::repeat(ramp, 21, 1, tall);
  ASSERT_TRUE(RadialRemap(tall, {1, 1}, {0, 100}).ok());
  // Column 15, row 10 is the centre, where the radius is 0 and gives no direction, so the shift of
  // 1 has no effect. Column 20 reads 21 and column 5 reads 4, both one pixel further out.
  EXPECT_FLOAT_EQ(tall.at<float>(10, 15), 15);
  EXPECT_NEAR(tall.at<float>(10, 20), 21, 1e-4);
  EXPECT_NEAR(tall.at<float>(10, 5), 4, 1e-4);
  // Each radius needs its displacement; lists of unequal length are refused.
  EXPECT_EQ(RadialRemap(tall, {1}, {0, 1}).code, kInvalidParam);
}

// Displacements that rise, fall and turn inward, interpolated between radii, and held past the
// last: the map is numpy's, the sampling OpenCV's own remap.
TEST(RadialRemap, SamplesWhereTheInterpolatedDisplacementPoints) {
  const std::vector<double> displacement = {0.4, 1.5, -0.75, 2.25, 0.6};
  const std::vector<double> radius = {0, 4.5, 9, 13.25, 17};
  // The centre is at column 19.5, row 13. At column 28 of that row the radius is 8.5, between 4.5
  // and 9, so the shift is 1.5 + 4 / 4.5 × (−0.75 − 1.5) = −0.5 and the pixel samples column 27.5,
  // inward. The corners, about 23.4 away, are past 17 and use 0.6.
  const cv::Mat map = isp_test::FromNumpy(
      "d = np.array([0.4, 1.5, -0.75, 2.25, 0.6])\n"
      "r = np.array([0, 4.5, 9, 13.25, 17])\n"
      "y, x = np.mgrid[0:rows, 0:cols].astype(np.float64)\n"
      "cx, cy = (cols - 1) * 0.5, (rows - 1) * 0.5\n"
      "g = np.sqrt((x - cx) ** 2 + (y - cy) ** 2)\n"
      "j = np.clip(np.searchsorted(r, g, side='left'), 1, len(r) - 1)\n"
      "shift = d[j - 1] + (g - r[j - 1]) / (r[j] - r[j - 1]) * (d[j] - d[j - 1])\n"
      "shift = np.where(g >= r[-1], d[-1], shift)\n"
      "t = np.where(g > 0, shift / np.where(g > 0, g, 1), 0)\n"
      "out = np.stack([x + t * (x - cx), y + t * (y - cy)], -1).astype(np.float32)\n"
      "sys.stdout.buffer.write(out.tobytes())\n",
      27, 40, CV_32FC2);
  for (const int type : {CV_8UC3, CV_32FC1}) {
    SCOPED_TRACE(type);
    cv::Mat image(27, 40, type);
    cv::randu(image, 0, 250);
    cv::Mat expected;
    // Positions pushed past an edge are mirrored without repeating the edge pixel. Exact equality
    // holds only while RadialRemap uses this border, linear sampling and a map rounded to the same
    // floats.
    cv::remap(image, expected, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    ASSERT_TRUE(RadialRemap(image, displacement, radius).ok());
    EXPECT_EQ(cv::norm(image, expected, cv::NORM_INF), 0);
  }
}

}  // namespace
}  // namespace hqc::isp
