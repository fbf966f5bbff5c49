/*
 * Checks the automatic tone curve in three ways: by hand-computed values, by how the result moves
 * when a synthetic scene gets brighter, and against a numpy model of the same rule. For the model,
 * each fixture becomes a histogram plus a row of settings; all of them go to one script run, which
 * returns a row of expected results per fixture. That row also carries a bit mask of the branches
 * taken, so a fixture that no longer reaches its branch fails. The last test uses the curve's EV
 * to check the three EVs chosen for local tone mapping.
 */
#include "vision/isp/curve/auto_curve.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <vector>

#include "fixtures.h"
#include "support/log_capture.h"
#include "vision/isp/curve/histogram.h"

namespace hqc::isp {
namespace {

// The second argument scales a table of factors, and EVs between two points are interpolated
// linearly. At −6, halfway between factor 0.5 at −8 and 1.0 at −4, the result is 0.75 × 0.25 =
// 0.1875. Outside the table the end factors hold, so 5 and 10 agree.
TEST(TargetLumaForEv, InterpolatesItsTable) {
  const struct {
    float ev, luma;
  } cases[] = {{-20, 0.00025F}, {-6, 0.1875F}, {0, 0.375F}, {10, 0.5F}, {5, 0.5F}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(TargetLumaForEv(c.ev, 0.25F), c.luma) << c.ev;
}

// The histogram of a textured scene of 16-bit values, scaled by `brightness`.
Curve<uint32_t> SceneHistogram(double brightness) {
  cv::Mat image(300, 400, CV_16UC1);
  // The fixed seed gives the same noise on each call, so two histograms differ by brightness
  // alone.
  cv::RNG rng(12);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      // At brightness 1 the values run from 1000 to about 7500, so doubling them stays far below
      // 65535 and the cast to 16 bits does not wrap.
      const double v = (1000 + 6000 * (0.5 + 0.5 * std::sin(x / 17.0) * std::cos(y / 23.0)) +
                        rng.uniform(0.0, 500.0)) *
                       brightness;
      image.at<uint16_t>(y, x) = static_cast<uint16_t>(v);
    }
  }
  Curve<uint32_t> histogram;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(MakeHistogram(image, uint16_t{65535}, histogram, 1).ok());
  return histogram;
}

TEST(AutoCurveParams, ATwiceBrighterSceneNeedsOneEvLess) {
  float ev = 0, strength = 0, contrast = 0, white = 0;
  ASSERT_TRUE(
      AutoCurveParams(SceneHistogram(1), 0, 65535, 0.1F, 0, &ev, &strength, &contrast, &white)
          .ok());
  float brighter_ev = 0;
  ASSERT_TRUE(AutoCurveParams(SceneHistogram(2), 0, 65535, 0.1F, 0, &brighter_ev, &strength,
                              &contrast, &white)
                  .ok());
  // The EV is a log2 of target over mean brightness above black, so doubling the scene takes off
  // log2 2 = 1. The black level doubles as well and narrows the range up to the maximum slightly,
  // hence the loose tolerance. Exposure 0 keeps the target luma the same for both scenes.
  EXPECT_NEAR(brighter_ev, ev - 1, 0.1);
  EXPECT_GT(ev, 0);
  float biased = 0;
  ASSERT_TRUE(AutoCurveParams(SceneHistogram(1), 0, 65535, 0.1F, 0.5F, &biased, &strength,
                              &contrast, &white)
                  .ok());
  EXPECT_FLOAT_EQ(biased, ev + 0.5F);
  EXPECT_GT(white, 0);
  EXPECT_LE(white, 1);
}

TEST(AutoCurveParams, BlackWhiteAndFlatHistogramsFail) {
  Curve<uint32_t> histogram;
  histogram.Reset(4096);
  // The log lines tell the failing checks apart. With all counts in bin 0 the mean is 0 and the
  // image is called black; with all in bin 700 the mean is 700 and no count lies below it. Neither
  // line contains the other, so a match is unambiguous.
  const struct {
    const char* name;
    int bin;
    const char* line;
  } cases[] = {
      {"all zero", -1, "probably a black or white image"},
      {"all in bin 0", 0, "probably a black image"},
      {"all in one bin", 700, "probably a black or white image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    histogram.Reset(4096);
    if (c.bin >= 0) histogram[c.bin] = 1000;
    support::LogCapture log;
    // Starting from 5 shows that a failing call still writes its outputs: 0 for the first three
    // and 1 for white.
    float ev = 5, strength = 5, contrast = 5, white = 5;
    EXPECT_EQ(AutoCurveParams(histogram, 1, 4095, 1, 0, &ev, &strength, &contrast, &white).code,
              kInvalidParam);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(ev, 0);
    EXPECT_EQ(strength, 0);
    EXPECT_EQ(contrast, 0);
    EXPECT_EQ(white, 1);
  }
}

// The branches of the automatic curve that a histogram can take, as the model reports them. The
// eighth octile feeds no output, so whether it is extrapolated cannot be seen and is not asked.
enum Branch : int {
  // Each value is one bit and must equal the number the script ors into `branches`; change both
  // together.
  kSeventhBoundaryExtrapolated = 1,
  // The left-over is a count standing where a log2 is expected. With 96 samples and no bin left
  // for octile 6 it is 96 − 6 × 96 / 8 = 24, far above ln 65 = 4.17, so that octile is then
  // extrapolated.
  kOctileLeftAsCount = 4,  // The bins ran out before the last octile boundary.
  kWhiteStopsAtTheTenth = 8,
  kBlackStopsAtTheTenth = 16,
  kStrengthClampedToOne = 32,
  kStrengthClampedToZero = 64,
};

// An independent reading of the automatic curve in numpy. Octile boundary o is the first bin past
// boundary o − 1 whose cumulative count exceeds (o + 1)/8 of the total (15/16 for the last); an
// octile without a boundary keeps what was left of the total. The white bin is the lowest one
// above the tenth whose bins above hold at most the clip count; the black bin count is one past
// the first bin whose cumulative count exceeds it, at most the tenth. Single precision where the
// rule has it; the fixtures keep every count sum below 2^24, so the order of sums cannot matter.
// Each row of the output: status, EV, strength, contrast, white, branches taken.
constexpr char kPythonAutoCurve[] = R"(
f32 = np.float32
counts, table = images[0].ravel().astype(np.int64), images[1]

def target_luma(ev):
    points = [-16, -12, -10, -8, -4, -2, 0, 3, 5]
    factors = [0.001, 0.05, 0.15, 0.5, 1.0, 1.3, 1.5, 2.0, 2.0]
    return f32(0.25 * np.interp(ev, points, factors))

FAILED = [-10, 0, 0, 0, 1, 0]

def auto_curve(h, e, m, p, bias):
    n, total = len(h), int(h.sum())
    weighted = int((np.arange(n) * h).sum())
    assert weighted < 2**24
    mean = f32(weighted) / f32(total) if total else f32('nan')
    if mean < 0.1:
        return FAILED
    cumulative = np.cumsum(h)
    q = np.zeros(8, np.float32)
    branches, last = 0, -1
    for o in range(8):
        share = total * (o + 1) / 8 if o < 7 else total * 15 / 16
        past = np.nonzero(cumulative[last + 1:] > share)[0]
        if len(past) == 0:
            q[o] = total - o * total / 8
            branches |= 4
            break
        last += 1 + past[0]
        q[o] = np.log2(last + 1.0)
    cut = min(n, int(mean))
    if total == 0 or h[:cut].sum() == 0 or h[cut:].sum() == 0:
        return FAILED
    lam = f32(np.log(1 + n))
    if q[6] > lam:
        q[6] = f32(1.5) * q[5] - f32(0.5) * q[4]
        branches |= 1
    if q[7] > lam:
        q[7] = f32(1.5) * q[6] - f32(0.5) * q[5]
    for j in range(1, 8):
        if q[j] == 0:
            q[j] = q[j - 1]
    at_least = lambda v: max(f32(v), f32(0.5))
    spread = (
        (q[2] - q[1]) / at_least(q[3] - q[1]) + (q[3] - q[2]) / at_least(q[3] - q[2])
        + (q[4] - q[3]) / at_least(q[4] - q[3]) + (q[5] - q[4]) / at_least(q[5] - q[3])
        + (q[6] - q[5]) / at_least(q[6] - q[3])) / f32(5)
    if spread <= 0:
        return FAILED
    step = f32(m) / f32(n - 1)
    clip = int(f32(total) * f32(p) / f32(100))
    tenth = n // 10
    top = int(np.nonzero(h)[0][-1])
    if top > tenth:
        first = int(np.nonzero(total - cumulative <= clip)[0][0])
        white_bin = max(tenth + 1, first)
        branches |= 8 if tenth + 1 > first else 0
    else:
        white_bin = top + 1
        branches |= 8
    over = np.nonzero(cumulative > clip)[0]
    black_bins = int(over[0]) + 1 if len(over) else n
    if black_bins >= tenth:
        black_bins = tenth
        branches |= 16
    black = int(f32(black_bins - 1) * step)
    above_black = f32(mean * step - f32(black))
    scene = np.log2(f32(above_black / f32(m)) / f32(e)) if e > 0 else 0.0
    ev = f32(np.log2(f32(f32(f32(m) - f32(black)) * target_luma(float(scene))) / above_black)
             + f32(bias))
    white = f32(np.floor(f32(white_bin) * step)) / f32(m)
    strength = float(f32(f32(white * f32(2.0 ** float(ev)) - 1) * f32(2.3))) / (max(ev, 0) + 1)
    branches |= 32 if strength >= 1 else 64 if strength <= 0 else 0
    contrast = float(f32((1 - spread) * f32(0.8)))
    return [0, ev, min(max(strength, 0), 1), min(max(contrast, 0), 1), white, branches]

out, at = [], 0
for bins, e, m, p, bias in table:
    out.append(auto_curve(counts[at:at + int(bins)], e, m, p, bias))
    at += int(bins)
sys.stdout.buffer.write(np.array(out, np.float32).tobytes())
)";

TEST(AutoCurveParams, MatchesAnIndependentModelOnEachBranch) {
  struct Segment {
    int first, last;
    uint32_t count;  // In every bin from first to last.
  };
  struct Input {
    int bins;
    // An exposure of 0 makes the model take a scene EV of 0 instead of a logarithm. The clip count
    // is truncated: 0.02 % of 576 samples is 0.115, so 0, and a speck of 16 samples in the top bin
    // still sets white.
    float exposure, max_value, clip_percent, ev_bias;
  };
  // The last three rows fail in the model, which then reports no branches. In the final one, 2 of
  // 16 samples lie in bin 0; the first octile needs more than 2, so its boundary is already the
  // top bin. The second keeps the left-over 16 − 2 = 14, the later ones copy it, and the spread is
  // 0. With eight bins the tenth is 0 bins, which puts black at −1 × 255 / 7, truncated to −36.
  const struct {
    const char* name;
    Input in;
    std::vector<Segment> segments;
    int branches;
  } cases[] = {
      {"broad: the seventh boundary extrapolated",
       {256, 0.01F, 4095, 1, 0},
       {{20, 204, 1}, {60, 120, 3}},
       kSeventhBoundaryExtrapolated},
      // ln 4097 = 8.318 lies between log2 319 and log2 320.
      {"the seventh boundary at bin 318: kept",
       {4096, 0.002F, 4095, 0.5F, 0},
       {{10, 318, 2}, {2000, 2085, 1}},
       kStrengthClampedToOne},
      {"the seventh boundary at bin 319: extrapolated",
       {4096, 0.002F, 4095, 0.5F, 0},
       {{11, 319, 2}, {2000, 2085, 1}},
       kSeventhBoundaryExtrapolated | kStrengthClampedToOne},
      {"dark: nothing above the tenth",
       {4096, 0.001F, 4095, 0.5F, 0},
       {{10, 305, 2}},
       kWhiteStopsAtTheTenth},
      {"a quarter in the top bin: the left-over count extrapolated",
       {64, 0, 1023, 1, 0},
       {{8, 40, 2}, {63, 63, 30}},
       kSeventhBoundaryExtrapolated | kOctileLeftAsCount | kBlackStopsAtTheTenth |
           kStrengthClampedToZero},
      {"more in the top bin: the left-over count copied",
       {64, 0, 1023, 1, 0},
       {{8, 40, 2}, {63, 63, 46}},
       kOctileLeftAsCount | kBlackStopsAtTheTenth | kStrengthClampedToZero},
      {"dark with a bright speck: full strength",
       {1024, 0.0005F, 65535, 0.02F, 0},
       {{3, 30, 20}, {1023, 1023, 16}},
       kStrengthClampedToOne},
      {"bright: no strength, target interpolated",
       {1024, 0.5F, 65535, 1, 0},
       {{700, 1003, 2}},
       kSeventhBoundaryExtrapolated | kBlackStopsAtTheTenth | kStrengthClampedToZero},
      {"twelve bins, a wide clip: both ends at the tenth",
       {12, 0, 255, 90, 0.5F},
       {{0, 11, 4}},
       kSeventhBoundaryExtrapolated | kWhiteStopsAtTheTenth | kBlackStopsAtTheTenth |
           kStrengthClampedToZero},
      {"eight bins: no tenth, black one bin below 0",
       {8, 0, 255, 1, 0},
       {{1, 6, 8}, {7, 7, 16}},
       kSeventhBoundaryExtrapolated | kOctileLeftAsCount | kBlackStopsAtTheTenth |
           kStrengthClampedToZero},
      {"a very bright scene: the lowest target, biased",
       {256, 1e6F, 4095, 1, -0.25F},
       {{20, 204, 1}, {60, 120, 3}},
       kSeventhBoundaryExtrapolated | kStrengthClampedToZero},
      {"nearly black: mean bin below 0.1", {256, 0.01F, 255, 1, 0}, {{0, 0, 152}, {1, 1, 8}}, 0},
      {"nothing below the truncated mean bin 10", {256, 0.01F, 255, 1, 0}, {{10, 11, 8}}, 0},
      {"all but one eighth in the top bin: grey",
       {256, 0.01F, 255, 1, 0},
       {{0, 0, 2}, {255, 255, 14}},
       0},
  };
  std::vector<Curve<uint32_t>> histograms;
  std::vector<int32_t> counts;
  cv::Mat table(0, 5, CV_32FC1);
  for (const auto& c : cases) {
    Curve<uint32_t>& h = histograms.emplace_back();
    h.Reset(c.in.bins);
    for (const Segment& s : c.segments) {
      // Segments may overlap and their counts add: in the broad fixture bins 60 to 120 hold 1 + 3
      // = 4.
      for (int i = s.first; i <= s.last; ++i) h[i] += s.count;
    }
    // The histograms lie end to end in one row, and the script finds each by adding up the bin
    // counts in the table, so both must be filled in the same order.
    counts.insert(counts.end(), h.data(), h.data() + h.size());
    // The order of these five values is the order in which the script unpacks a table row.
    const float row[] = {static_cast<float>(c.in.bins), c.in.exposure, c.in.max_value,
                         c.in.clip_percent, c.in.ev_bias};
    // The temporary matrix only wraps `row`; push_back copies the values into the table before
    // `row` goes out of scope. The const_cast is there because the constructor takes a non-const
    // pointer.
    table.push_back(cv::Mat(1, 5, CV_32FC1, const_cast<float*>(row)));
  }
  const cv::Mat model = isp_test::FromNumpy(
      kPythonAutoCurve, table.rows, 6, CV_32FC1,
      {cv::Mat(1, static_cast<int>(counts.size()), CV_32SC1, counts.data()), table});
  for (size_t i = 0; i < histograms.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const float* expected = model.ptr<float>(static_cast<int>(i));
    // This compares the model with the fixture, not with the code under test, so an edited fixture
    // cannot quietly stop covering its branch.
    EXPECT_EQ(static_cast<int>(expected[5]), c.branches) << "the fixture misses its branch";
    float ev = 9, strength = 9, contrast = 9, white = 9;
    const Status status =
        AutoCurveParams(histograms[i], c.in.exposure, c.in.max_value, c.in.clip_percent,
                        c.in.ev_bias, &ev, &strength, &contrast, &white);
    // Failing fixtures go through the same comparisons: the model's row for them holds status −10,
    // then 0, 0, 0 and white 1.
    EXPECT_EQ(status.code, static_cast<int>(expected[0]));
    EXPECT_NEAR(ev, expected[1], 1e-5);
    EXPECT_NEAR(strength, expected[2], 1e-5);
    EXPECT_NEAR(contrast, expected[3], 1e-5);
    EXPECT_NEAR(white, expected[4], 1e-6);
  }
}

TEST(AutoLocalToneMappingParams, SpreadsTheEvByMode) {
  RawParams params;
  params.baseEv = 0;
  const Curve<uint32_t> histogram = SceneHistogram(1);
  float auto_ev = 0, strength = 0, contrast = 0, white = 0;
  ASSERT_TRUE(
      AutoCurveParams(histogram, 0, 65535, 0.02F, 0, &auto_ev, &strength, &contrast, &white).ok());
  float evs[3], strengths[3], contrasts[3];
  int mode = 1;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, histogram, 65535, evs, strengths, contrasts, &mode).ok());
  // The scene's own EV is well above 1, so y is 1 and the three EVs are −3, 1 and 5. Mode 3 below
  // expects the middle EV without this clamp, which tells the two rules apart.
  const float y = std::clamp(auto_ev, -1.0F, 1.0F);
  EXPECT_FLOAT_EQ(evs[0], y - 4);
  EXPECT_FLOAT_EQ(evs[1], y);
  EXPECT_FLOAT_EQ(evs[2], y + 4);
  EXPECT_EQ(contrasts[0], contrasts[1]);

  params.baseEv = 1.5F;
  mode = 3;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, histogram, 65535, evs, strengths, contrasts, &mode).ok());
  EXPECT_FLOAT_EQ(evs[0], 1.5F);
  EXPECT_FLOAT_EQ(evs[1], auto_ev);
  EXPECT_FLOAT_EQ(evs[2], 1.5F);

  Curve<uint32_t> black;
  black.Reset(4096);
  black[0] = 100;
  // The mode is read and written. A black histogram gives no curve, yet the call succeeds: it
  // switches the mode to 3, keeps the base EV at both ends and puts 0 in the middle.
  mode = 0;
  ASSERT_TRUE(
      AutoLocalToneMappingParams(params, black, 65535, evs, strengths, contrasts, &mode).ok());
  EXPECT_EQ(mode, 3);
  EXPECT_FLOAT_EQ(evs[0], 1.5F);
  EXPECT_FLOAT_EQ(evs[1], 0);
  EXPECT_FLOAT_EQ(evs[2], 1.5F);
  EXPECT_EQ(contrasts[0], 0);
}

}  // namespace
}  // namespace hqc::isp
