/*
 * Checks the Curve table, the histogram functions that fill it, and the plot drawn from it.
 * Expected counts come from numpy's bincount through Bincount, from a plain loop, or from numbers
 * worked by hand, and Entries brings tables of different element types to one form for comparison.
 * The random images use fixed seeds, so a failure can be repeated. Much of the suite is about
 * edges: empty tables, shares that are never reached, masks, views, and grids whose step or origin
 * lies far outside the image.
 */
#include "vision/isp/curve/histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <type_traits>

#include "fixtures.h"
#include "support/log_capture.h"
#include "vision/isp/common/raw_type.h"

namespace hqc::isp {
namespace {

using isp_test::FromNumpy;

// Widens the entries to int64, so that signed and unsigned tables compare with numpy's counts
// without mixed-sign conversions.
template <typename T>
std::vector<int64_t> Entries(const Curve<T>& curve) {
  return {curve.data(), curve.data() + curve.size()};
}

// numpy's bincount of a grid of the image's samples, as int64 values.
std::vector<int64_t> Bincount(const cv::Mat& image, const std::string& select, int bins) {
  // The result is asked for as `bins` rows by 1 column, so `rows` inside the script is the bin
  // count: minlength pads short counts and [:rows] cuts long ones. Values past the last bin are
  // therefore dropped, and a caller expecting them in the last bin must clamp them in `select`.
  // Samples become float64 first, so `select` may add halves and divide.
  const cv::Mat counts = FromNumpy(
      "a = images[0].astype(np.float64)\n"
      "v = " +
          select +
          "\n"
          "sys.stdout.buffer.write(np.bincount(v.ravel().astype(np.int64), minlength=rows)"
          "[:rows].astype(np.int32).tobytes())\n",
      bins, 1, CV_32SC1, {image});
  return {counts.begin<int32_t>(), counts.end<int32_t>()};
}

cv::Mat Random16(int rows, int cols, int type, int max, unsigned seed) {
  cv::Mat image(rows, cols, type);
  cv::RNG rng(seed);
  // The upper bound of a uniform fill is exclusive; max + 1 lets `max` itself occur.
  rng.fill(image, cv::RNG::UNIFORM, 0, max + 1);
  return image;
}

TEST(Curve, IsMoveOnlyAndClampsItsIndex) {
  // A copy has to fail at compile time, and the move must not throw, which lets standard
  // containers move tables when they grow.
  static_assert(!std::is_copy_constructible_v<Curve<int>>);
  static_assert(std::is_nothrow_move_constructible_v<Curve<int>>);
  Curve<int> curve;
  EXPECT_EQ(curve.size(), 0);
  curve.Reset(3);
  // Writing clamps as reading does: -5 lands in entry 0 and 99 in entry 2, the last of three.
  curve[-5] = 7;
  curve[99] = 9;
  EXPECT_EQ(curve[0], 7);
  EXPECT_EQ(curve[2], 9);
  Curve<int> moved = std::move(curve);
  EXPECT_EQ(moved[2], 9);
}

TEST(Curve, PercentilesFindTheirBinFromEitherEnd) {
  Curve<uint32_t> h;
  h.Reset(10);
  for (int i = 0; i < 10; ++i) h[i] = 100;  // 1000 samples.
  float covered = 0;
  // From the top: 251 is first reached in bin 7 (300 samples).
  EXPECT_EQ(h.UpperPercentile(0.25F, &covered), 7);
  EXPECT_FLOAT_EQ(covered, 0.3F);
  // The target is 1000 × 0.25 + 1 = 251. From the bottom, bins 0 and 1 hold 200 samples and bin 2
  // brings the sum to 300.
  EXPECT_EQ(h.LowerPercentile(0.25F, &covered), 2);
  h[0] = 0;
  EXPECT_EQ(h.LowerPercentile(0, &covered), 1);  // The first non-empty bin.
  // A negative target is met before a bin is counted, so the answer lies one step outside the
  // table on the side where the walk starts: 10 from the top, -1 from the bottom.
  EXPECT_EQ(h.UpperPercentile(-1, &covered), 10);
  EXPECT_EQ(covered, 0);
  EXPECT_EQ(h.LowerPercentile(-1), -1);
}

TEST(Curve, PercentilesStopAtTheTableEnd) {
  Curve<uint32_t> h;
  h.Reset(4);
  h[1] = 5;
  float covered = -1;
  EXPECT_EQ(h.UpperPercentile(1.0F, &covered), 0);  // The target 6 is never reached.
  EXPECT_FLOAT_EQ(covered, 1);
  // The target is 5 × 2 + 1 = 11 with 5 samples in the table, so the walk ends at the last bin, 3.
  EXPECT_EQ(h.LowerPercentile(2.0F), 3);
  Curve<uint32_t> zeros;
  zeros.Reset(4);
  // Even an empty count has a target of 0 × 0.5 + 1 = 1. The walk runs to the end, and the covered
  // share must be 0, although dividing by the total would be 0 / 0.
  EXPECT_EQ(zeros.UpperPercentile(0.5F, &covered), 0);
  EXPECT_EQ(covered, 0);
  EXPECT_EQ(zeros.LowerPercentile(0.5F), 3);
  // Shares past any count are never reached either, and a NaN is a target of 0; both used to be
  // converted to an int out of its range.
  for (const float beyond : {1e30F, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(beyond);
    EXPECT_EQ(h.UpperPercentile(beyond), 0);
    EXPECT_EQ(h.LowerPercentile(beyond), 3);
  }
  for (const float none :
       {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(none);
    // Nothing is counted for these, so the answers are the positions outside the table, 4 and -1,
    // as for a negative fraction.
    EXPECT_EQ(h.UpperPercentile(none, &covered), 4);
    EXPECT_EQ(covered, 0);
    EXPECT_EQ(h.LowerPercentile(none), -1);
  }
}

// Worked by hand: the target is S × fraction + 1 truncated; a target never reached stops at the
// table's end, and one of 0 or less counts nothing. An empty table holds no bin to reach and
// answers as a single bin holding nothing, from either end.
TEST(Curve, PercentilesOfEmptyZeroAndEdgeTables) {
  const struct {
    const char* name;
    std::vector<uint32_t> entries;
    float fraction;
    int upper;
    float upper_covered;
    int lower;
    float lower_covered;
  } cases[] = {
      {"empty", {}, 0.5F, 0, 0, 0, 0},
      {"empty, fraction 0", {}, 0, 0, 0, 0, 0},
      {"empty, fraction 1", {}, 1, 0, 0, 0, 0},
      {"all zero", {0, 0, 0, 0}, 0.5F, 0, 0, 3, 0},
      {"one empty bin", {0}, 0.5F, 0, 0, 0, 0},
      {"one bin", {7}, 0.5F, 0, 1, 0, 1},                    // Target 4.
      {"one bin, fraction 1", {7}, 1, 0, 1, 0, 1},           // Target 8, never reached.
      {"one bin, negative fraction", {7}, -1, 1, 0, -1, 0},  // Target -6.
      {"fraction 0", {0, 3, 0, 1}, 0, 3, 0.25F, 1, 0.75F},   // Target 1: the first non-empty.
      {"fraction 0.75", {0, 3, 0, 1}, 0.75F, 1, 1, 3, 1},    // Target 4 = S, just reached.
      {"fraction 1", {0, 3, 0, 1}, 1, 0, 1, 3, 1},           // Target 5 = S + 1.
      {"target 0.6 truncated", {0, 3, 0, 1}, -0.1F, 4, 0, -1, 0},
      {"target 2.92 truncated", {2, 2, 2, 2}, 0.24F, 3, 0.25F, 0, 0.25F},
  };
  // Two rows traced: {0, 3, 0, 1} at 0.75 has the target 4 × 0.75 + 1 = 4, and the sum from the
  // top goes 1, 1, 4, stopping at bin 1, while from the bottom it goes 0, 3, 3, 4, stopping at bin
  // 3. {2, 2, 2, 2} at 0.24 has 2.92, cut to 2, which a single end bin reaches; without the cut a
  // second bin would be needed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Curve<uint32_t> h;
    h.Reset(static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) h[static_cast<int>(i)] = c.entries[i];
    // Since 0 is a valid share, -1 shows whether the call wrote its result at all; it is set again
    // before the second call for the same reason.
    float covered = -1;
    EXPECT_EQ(h.UpperPercentile(c.fraction, &covered), c.upper);
    EXPECT_FLOAT_EQ(covered, c.upper_covered);
    covered = -1;
    EXPECT_EQ(h.LowerPercentile(c.fraction, &covered), c.lower);
    EXPECT_FLOAT_EQ(covered, c.lower_covered);
    EXPECT_EQ(h.UpperPercentile(c.fraction), c.upper);  // No share asked for.
  }
}

TEST(Curve, AddsOnlyTablesOfTheSameSize) {
  Curve<int> a, b, c;
  a.Reset(2);
  b.Reset(2);
  c.Reset(3);
  a[0] = 1;
  b[0] = 2;
  b[1] = 3;
  a += b;
  EXPECT_EQ(Entries(a), (std::vector<int64_t>{3, 3}));
  // Adding a table of three entries to one of two changes nothing and reports nothing, so callers
  // must match the sizes themselves.
  a += c;
  EXPECT_EQ(Entries(a), (std::vector<int64_t>{3, 3}));
}

TEST(MakeHistogram, SixteenBitBinsShiftAwayLowBits) {
  const struct {
    uint16_t max;
    int bins;
  } cases[] = {{65535, 8192}, {16383, 8192}, {4095, 4096}, {8192, 4097}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    const cv::Mat image = Random16(37, 53, CV_16UC1, c.max, c.max);
    Curve<uint32_t> h;
    ASSERT_TRUE(MakeHistogram(image, c.max, h, 1).ok());
    ASSERT_EQ(h.size(), c.bins);
    // The bin count is (max >> shift) + 1: 65535 >> 3 and 16383 >> 1 both give 8191, so 8192 bins,
    // 4095 unshifted gives 4096, and 8192 >> 1 gives 4096, so 4097 bins.
    const int shift = c.bins == 4096 ? 0 : c.max == 65535 ? 3 : 1;
    EXPECT_EQ(
        Entries(h),
        Bincount(image, "np.minimum(a.astype(int) >> " + std::to_string(shift) + ", rows - 1)",
                 c.bins));
  }
}

TEST(MakeHistogram, CountsAGridOfOneAndThreeChannels) {
  // Colour images count three samples per pixel, then divide each bin by 3.
  const cv::Mat colour = Random16(41, 30, CV_16UC3, 4095, 5);
  Curve<uint32_t> h;
  ASSERT_TRUE(MakeHistogram(colour, uint16_t{4095}, h, 3).ok());
  // Slicing rows and columns keeps the channel axis, so ravel counts blue, green and red together,
  // as the function does before it divides. The division below truncates per bin: a count of 5
  // becomes 1.
  std::vector<int64_t> expected = Bincount(colour, "a[::3, ::3]", 4096);
  for (int64_t& count : expected) count /= 3;
  EXPECT_EQ(Entries(h), expected);
  cv::Mat eight(19, 23, CV_8UC1);
  cv::randu(eight, 0, 256);
  // An 8-bit image gets 256 bins whatever maximum is passed: samples above 100 are still counted
  // under their own value.
  ASSERT_TRUE(MakeHistogram(eight, uint16_t{100}, h, 2).ok());
  EXPECT_EQ(Entries(h), Bincount(eight, "a[::2, ::2]", 256));
}

TEST(MakeHistogram, TheRecordFormCountsWhiteBalancedSamples) {
  RawParams params;
  params.rawType = 1;
  params.whiteLevel = 4095;
  for (float& black : params.blackLevel) black = 64;
  params.asShotNeutral[0] = 2;  // Red halves.
  cv::Mat raw(4, 4, CV_16UC1, cv::Scalar(1000));
  Curve<uint32_t> h;
  ASSERT_TRUE(MakeHistogram(raw, params, h, 1).ok());
  ASSERT_EQ(h.size(), 4096);
  // (1000 − 64) / ((4080 − 64) / 4095) + 0.5 → 954; red is divided by 2 more → 477.
  EXPECT_EQ(h[954], 12U);
  // Red is one position in each 2 × 2 cell, so 4 of the 16 samples are halved, and the 12 greens
  // and blues stay in bin 954.
  EXPECT_EQ(h[477], 4U);
}

TEST(MakeHistogram, RefusesWhatItCannotCount) {
  Curve<uint32_t> h;
  RawParams params;
  const cv::Mat eight(4, 4, CV_8UC1, cv::Scalar(1));
  EXPECT_EQ(MakeHistogram(eight, params, h, 1).code, kInvalidParam);
  // The code tells the causes apart: an element type that cannot be counted, a UMat, and a step of
  // 0 each have their own.
  EXPECT_EQ(MakeHistogram(cv::Mat(4, 4, CV_32FC1), uint16_t{255}, h, 1).code, kUnsupported);
  EXPECT_EQ(MakeHistogram(cv::UMat(4, 4, CV_16UC1), uint16_t{255}, h, 1).code, kNotImplement);
  EXPECT_EQ(MakeHistogram(eight, uint16_t{255}, h, 0).code, kInvalidParam);
  // Two channels: 256 zero bins and success.
  ASSERT_TRUE(MakeHistogram(cv::Mat(4, 4, CV_8UC2, cv::Scalar(3, 3)), uint16_t{9}, h, 1).ok());
  EXPECT_EQ(h.size(), 256);
  EXPECT_EQ(h[3], 0U);
  params.rawType = 9;
  EXPECT_EQ(MakeHistogram(cv::Mat(4, 4, CV_16UC1), params, h, 1).code, kInvalidParam);
}

TEST(MakeHistogram, FloatBinsMatchBincountWithMasksOffsetsAndSteps) {
  const struct {
    const char* name;
    int rows, cols, step;
    cv::Point offset;
    bool mask;
    int width;
  } cases[] = {
      {"heights not divisible by 4", 10, 13, 4, {0, 0}, false, 4},
      {"1002 rows, step 2", 1002, 7, 2, {0, 0}, false, 4},
      {"offset grid with a mask", 23, 17, 3, {2, 1}, true, 4},
      {"a width that is no power of two", 31, 29, 1, {0, 0}, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat image = Random16(c.rows, c.cols, CV_16UC1, 1023, c.rows);
    cv::Mat mask;
    if (c.mask) {
      mask = cv::Mat(c.rows, c.cols, CV_8UC1);
      // The upper bound is exclusive, so the mask holds zeros and ones.
      cv::randu(mask, 0, 2);
    }
    Curve<int32_t> h;
    ASSERT_TRUE(
        MakeHistogram(image, h, 1023, static_cast<float>(c.width), c.step, mask, c.offset).ok());
    // Bins are centred on multiples of the width, hence the half width. For width 4 this is (2 +
    // 1023) / 4 + 1 = 257.25, cut to 257: samples 0 and 1 fall in bin 0, 2 to 5 in bin 1, and 1023
    // in bin 256.
    const int bin_count = static_cast<int>((c.width * 0.5F + 1023) / c.width + 1);
    ASSERT_EQ(h.size(), bin_count);
    const std::string half = std::to_string(c.width / 2.0), width = std::to_string(c.width);
    std::string select = "a[" + std::to_string(c.offset.y) + "::" + std::to_string(c.step) + ", " +
                         std::to_string(c.offset.x) + "::" + std::to_string(c.step) + "]";
    std::string bins =
        "np.minimum(np.floor((" + select + " + " + half + ") / " + width + "), rows - 1)";
    if (c.mask) {
      // Bincount sends a single image, so the mask travels as a second channel. Merging requires
      // equal depths, so the mask is widened to 16 bits first.
      const cv::Mat both = [&] {
        cv::Mat planes[] = {image, cv::Mat()}, out;
        mask.convertTo(planes[1], CV_16U);
        cv::merge(planes, 2, out);
        return out;
      }();
      // The channel goes in before the closing bracket: a[1::3, 2::3] becomes a[1::3, 2::3, 0] for
      // samples and a[1::3, 2::3, 1] for the mask. Both keep the same grid, so each sample is
      // paired with its own mask value.
      std::string sel0 = select, sel1 = select;
      sel0.insert(sel0.size() - 1, ", 0");
      sel1.insert(sel1.size() - 1, ", 1");
      EXPECT_EQ(Entries(h), Bincount(both,
                                     "np.minimum(np.floor((" + sel0 + " + " + half + ") / " +
                                         width + "), rows - 1)[" + sel1 + " != 0]",
                                     bin_count));
    } else {
      EXPECT_EQ(Entries(h), Bincount(image, bins, bin_count));
    }
  }
}

TEST(MakeHistogram, FloatBinsCollectHalfAWidthEitherSide) {
  const cv::Mat values = (cv::Mat_<float>(1, 4) << 0.4F, 0.5F, -3, 300);
  Curve<int32_t> h;
  ASSERT_TRUE(MakeHistogram(values, h, 255, 1, 1, cv::noArray(), {0, 0}).ok());
  ASSERT_EQ(h.size(), 256);
  // With width 1 the bin is floor(value + 0.5): 0.4 gives 0, while 0.5 already gives 1. The value
  // -3 is collected in bin 0 and 300 in bin 255, so no sample is lost at the ends.
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[1], 1);
  EXPECT_EQ(h[255], 1);
  const cv::Mat zeros(2, 4, CV_8UC1, cv::Scalar(0));
  // One row of the mask matches the 1 × 4 values, and its zeros exclude every sample. The whole 2
  // × 4 mask has another size and is refused, as is a bin width of 0 below.
  ASSERT_TRUE(MakeHistogram(values, h, 255, 1, 1, zeros(cv::Rect(0, 0, 4, 1)), {0, 0}).ok());
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(MakeHistogram(values, h, 255, 1, 1, zeros, {0, 0}).code, kInvalidParam);
  EXPECT_EQ(MakeHistogram(values, h, 255, 0, 1, cv::noArray(), {0, 0}).code, kInvalidParam);
}

TEST(MakeHistogramBGR, CountsEachChannelAlikeOnAView) {
  const cv::Mat parent = Random16(40, 40, CV_16UC3, 255, 9);
  const cv::Mat view = parent(cv::Rect(3, 5, 31, 27));  // Not continuous.
  Curve<int32_t> blue, green, red;
  ASSERT_TRUE(MakeHistogramBGR(view, blue, green, red, 255, 1, 2, cv::noArray()).ok());
  // BytesOf packs the view for numpy, whereas the function under test must step over the parent's
  // samples between rows; a mistake in the row stride would show up here. The tables come in
  // channel order: blue 0, green 1, red 2.
  EXPECT_EQ(Entries(blue), Bincount(view, "a[::2, ::2, 0]", 256));
  EXPECT_EQ(Entries(green), Bincount(view, "a[::2, ::2, 1]", 256));
  EXPECT_EQ(Entries(red), Bincount(view, "a[::2, ::2, 2]", 256));
  EXPECT_EQ(
      MakeHistogramBGR(cv::Mat(4, 4, CV_16UC1), blue, green, red, 255, 1, 1, cv::noArray()).code,
      kInvalidParam);
}

TEST(MakeHistogram, ChannelFormSubtractsTheOffsetAndScalesTheMask) {
  const cv::Mat image = Random16(20, 16, CV_16UC3, 1023, 11);
  cv::Mat half_mask(10, 8, CV_8UC1);
  cv::randu(half_mask, 0, 2);
  Curve<uint32_t> h;
  ASSERT_TRUE(MakeHistogram(image, h, 1023, 1, 1, half_mask, {0, 0}, 1, 100).ok());
  ASSERT_EQ(h.size(), 1024);
  cv::Mat mask;
  // The mask has half the image's size on both axes, and the function enlarges it itself.
  // Nearest-neighbour scaling makes one mask value decide a block of 2 × 2 pixels.
  cv::resize(half_mask, mask, image.size(), 0, 0, cv::INTER_NEAREST);
  std::vector<int64_t> expected(1024);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      if (mask.at<uint8_t>(y, x) == 0) continue;
      // The offset of 100 is subtracted before binning: a green sample of 350 counts in bin 250,
      // and samples below 100 gather in bin 0.
      ++expected[std::clamp(image.at<cv::Vec3w>(y, x)[1] - 100, 0, 1023)];
    }
  }
  EXPECT_EQ(Entries(h), expected);

  const struct {
    cv::Mat source;
    int channel;
    const char* line;
  } refusals[] = {
      {cv::Mat(4, 4, CV_16UC1), 1, "hqc: invalid channel"},
      {cv::Mat(4, 4, CV_16UC4), 0, "hqc: channels other than 1 or 3 is not supported yet."},
      {cv::Mat(), 0, "hqc: empty input."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.line);
    support::LogCapture log;
    EXPECT_EQ(
        MakeHistogram(refusal.source, h, 1023, 4, 1, cv::noArray(), {0, 0}, refusal.channel, 0)
            .code,
        kInvalidParam);
    EXPECT_TRUE(log.Contains(refusal.line));
    // The size is that of the refused request, (2 + 1023) / 4 + 1 cut to 257, not the 1024 of the
    // earlier success, so a refusal does not preserve the caller's old table.
    EXPECT_EQ(h.size(), 257);  // Reset before the checks.
  }
}

TEST(MakeHistogram, FloatFormsRefuseAMaximumThatLeavesNoBin) {
  // (0.5 + max) / 1 + 1 truncates to 0 bins: nothing could be counted, and nothing may be written.
  const cv::Mat one(4, 4, CV_16UC1, cv::Scalar(0));
  const cv::Mat three(4, 4, CV_16UC3, cv::Scalar::all(0));
  // For -1 the formula gives 0.5, cut to 0 bins; for -100 it gives -98.5, which would be a
  // negative size. All three float forms have to refuse both.
  for (const float max_value : {-1.0F, -100.0F}) {
    SCOPED_TRACE(max_value);
    Curve<uint32_t> channel;
    EXPECT_EQ(MakeHistogram(three, channel, max_value, 1, 1, cv::noArray(), {0, 0}, 1, 0).code,
              kInvalidParam);
    Curve<int32_t> plain;
    EXPECT_EQ(MakeHistogram(one, plain, max_value, 1, 1, cv::noArray(), {0, 0}).code,
              kInvalidParam);
    Curve<int32_t> blue, green, red;
    EXPECT_EQ(MakeHistogramBGR(three, blue, green, red, max_value, 1, 1, cv::noArray()).code,
              kInvalidParam);
  }
}

TEST(RawHistogramG, CountsGreenSamplesOnly) {
  const cv::Mat raw = Random16(12, 10, CV_16UC1, 65535, 3);
  RawParams params;
  params.rawType = 1;
  // A span of fixed extent needs a source of exactly that length, so the vector is sized by the
  // same constant.
  std::vector<int32_t> counts(kRawGreenBins);
  ASSERT_TRUE(RawHistogramG(raw, params, std::span<int32_t, kRawGreenBins>(counts), 2).ok());
  std::vector<int32_t> expected(kRawGreenBins);
  for (int y = 0; y < raw.rows; y += 2) {
    // Row 0 of raw type 1 has its greens at odd columns, and a row step of 2 visits only rows of
    // that kind. Each bin is 16 values wide: a sample of 65535 goes to bin 65535 >> 4 = 4095.
    for (int x = 1; x < raw.cols; x += 2) {  // Even rows are red, green.
      ++expected[raw.at<uint16_t>(y, x) >> 4];
    }
  }
  EXPECT_EQ(counts, expected);
  params.rawType = 7;
  EXPECT_EQ(RawHistogramG(raw, params, std::span<int32_t, kRawGreenBins>(counts), 2).code,
            kInvalidParam);
}

// A step longer than the image visits one coordinate per axis, the first on the grid, however far
// the step and the origin run past an int; an origin before the image is first brought onto it.
TEST(MakeHistogram, StepsAndOriginsFarBeyondTheImageCountTheirGridAlone) {
  cv::Mat grey(8, 8, CV_16UC1), colour(8, 8, CV_16UC3);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Each pixel has a value of its own, as 10 × x stays below 100, so with bins of width 1 the
      // filled bin names the pixel visited: 230 is row 2, column 3.
      grey.at<uint16_t>(y, x) = static_cast<uint16_t>(100 * y + 10 * x);
      colour.at<cv::Vec3w>(y, x) = cv::Vec3w::all(static_cast<uint16_t>(100 * y + 10 * x));
    }
  }
  const auto only = [](int bins, int bin) {
    std::vector<int64_t> expected(bins, 0);
    if (bin >= 0) expected[bin] = 1;
    return expected;
  };
  constexpr int kFar = INT32_MAX;
  // From -5, a step of INT32_MAX leads to 2147483642, far past column 7, so no pixel is visited.
  // From (-9, -18), one step of 9 across and two down land exactly on pixel (0, 0).
  const struct {
    const char* grid;
    int step;
    cv::Point origin;
    int bin;  // Of the one sample visited, or -1 for none.
  } cases[] = {
      {"far step from inside", kFar, {3, 2}, 230},
      {"far step from the origin", kFar - 1, {0, 0}, 0},
      {"far step from before the image", kFar, {-5, -5}, -1},
      {"a step past the image, from whole steps before it", 9, {-9, -18}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grid);
    Curve<int32_t> one;
    ASSERT_TRUE(MakeHistogram(grey, one, 1000, 1, c.step, cv::noArray(), c.origin).ok());
    EXPECT_EQ(Entries(one), only(one.size(), c.bin));
    Curve<uint32_t> channel;
    ASSERT_TRUE(
        MakeHistogram(colour, channel, 1000, 1, c.step, cv::noArray(), c.origin, 1, 0).ok());
    EXPECT_EQ(Entries(channel), only(channel.size(), c.bin));
  }
  // A grid from the lowest origin, two apart, is the grid from 0.
  Curve<int32_t> lowest, from_zero;
  // INT32_MIN is even, so steps of 2 from it pass through 0 and visit the same pixels. The way
  // from the origin to the image is 2^31, one more than an int can hold.
  ASSERT_TRUE(MakeHistogram(grey, lowest, 1000, 1, 2, cv::noArray(), {INT32_MIN, INT32_MIN}).ok());
  ASSERT_TRUE(MakeHistogram(grey, from_zero, 1000, 1, 2, cv::noArray(), {0, 0}).ok());
  EXPECT_EQ(Entries(lowest), Entries(from_zero));

  // The forms without an origin start at sample 0 (green at 1 in a red-green row).
  Curve<uint32_t> sixteen;
  ASSERT_TRUE(MakeHistogram(grey, 4095, sixteen, kFar).ok());
  EXPECT_EQ(Entries(sixteen), only(sixteen.size(), 0));
  Curve<int32_t> blue, green, red;
  ASSERT_TRUE(MakeHistogramBGR(colour, blue, green, red, 1000, 1, kFar, cv::noArray()).ok());
  EXPECT_EQ(Entries(red), only(red.size(), 0));
  RawParams params;
  params.rawType = 1;
  std::vector<int32_t> counts(kRawGreenBins);
  ASSERT_TRUE(RawHistogramG(grey, params, std::span<int32_t, kRawGreenBins>(counts), kFar).ok());
  std::vector<int32_t> expected(kRawGreenBins);
  // The first green is at row 0, column 1, with the value 10; shifted right by 4 it falls in bin
  // 0.
  expected[10 >> 4] = 1;
  EXPECT_EQ(counts, expected);
}

TEST(PlotHistogram, DrawsColumnsScaledToTheLargestBin) {
  Curve<uint32_t> h;
  h.Reset(2);
  h[0] = 10;
  h[1] = 5;
  const cv::Mat plot = PlotHistogram(h);
  ASSERT_EQ(plot.size(), cv::Size(1000, 1000));
  // Columns below 500 show bin 0, reaching the top; the rest bin 1, half as high.
  EXPECT_EQ(plot.at<uint8_t>(1, 10), 255);
  EXPECT_EQ(plot.at<uint8_t>(0, 10), 0);
  EXPECT_EQ(plot.at<uint8_t>(499, 900), 0);
  EXPECT_EQ(plot.at<uint8_t>(501, 900), 255);
  // The largest bin is 0 here, so there is no scale to draw by, and the plot must stay black.
  Curve<uint32_t> zeros;
  zeros.Reset(8);
  EXPECT_EQ(cv::countNonZero(PlotHistogram(zeros)), 0);
}

}  // namespace
}  // namespace hqc::isp
