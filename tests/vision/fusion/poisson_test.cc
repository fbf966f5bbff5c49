/*
 * These tests check the screened Poisson fusion from its smallest steps up to the whole engine.
 * The cosine transform, denominator, divergence and circular shift are compared with their
 * formulas, and the solver has to rebuild an image from that image's own gradient fields. For the
 * engine, BuildTargetField makes one float field per channel and SolveScreenedPoisson turns those
 * into an 8-bit image, which one test recomputes in Python with NumPy and SciPy. GetRatioMap needs
 * a successful Init first, while the field and solve calls are used here without it. Other cases
 * fix how each entry point refuses unfit input: by a return code, an empty result or an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "support/process.h"
#include "vision/fusion/poisson_engine.h"
#include "vision/fusion/poisson_solver.h"

namespace hqc {
namespace {

// The generator is local and seeded by the caller, so a given size and seed produce the same
// values, from -1 up to 1, whatever order the tests run in.
cv::Mat Random(int rows, int cols, uint64_t seed) {
  cv::Mat image(rows, cols, CV_32FC1);
  cv::RNG rng(seed);
  rng.fill(image, cv::RNG::UNIFORM, -1, 1);
  return image;
}

// One coefficient of the orthonormal two-dimensional DCT-II, from its definition.
double DirectCoefficient(const cv::Mat& x, int k, int l) {
  const int rows = x.rows, cols = x.cols;
  double sum = 0;
  for (int i = 0; i < rows; ++i) {
    const double ci = std::cos(M_PI * (2 * i + 1) * k / (2.0 * rows));
    for (int j = 0; j < cols; ++j) {
      sum += x.at<float>(i, j) * ci * std::cos(M_PI * (2 * j + 1) * l / (2.0 * cols));
    }
  }
  // Index 0 is scaled by sqrt(1/n) and the others by sqrt(2/n), which makes the transform
  // orthonormal, so its inverse needs no further scaling. With a single row only k = 0 exists and
  // its scale is 1.
  const double sk = std::sqrt((k == 0 ? 1.0 : 2.0) / rows);
  const double sl = std::sqrt((l == 0 ? 1.0 : 2.0) / cols);
  return sum * sk * sl;
}

TEST(CosineTransform, MatchesTheOrthonormalDefinitionAtAnySize) {
  const struct {
    // The sizes combine odd and even lengths in either direction, and include a single row and a
    // single column, where one of the two transforms has length 1.
    int rows, cols;
  } sizes[] = {{101, 241}, {1024, 2457}, {7, 1},     {10, 24},
               {33, 57},   {101, 242},   {100, 241}, {1, 7}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.rows << " x " << size.cols);
    const cv::Mat x = Random(size.rows, size.cols, size.cols);
    cv::Mat forward, back;
    CosineTransform(x, forward, false);
    double largest = 0;
    const int last_row = size.rows - 1, last_col = size.cols - 1;
    // The clamps keep the probes inside narrow images: at 7 x 1 the third probe falls back to
    // column 0. Only five coefficients are checked because each direct evaluation sums over every
    // pixel.
    const int probes[][2] = {{0, 0},
                             {std::min(1, last_row), 0},
                             {0, std::min(1, last_col)},
                             {size.rows / 2, last_col},
                             {size.rows - 1, size.cols / 3}};
    for (const auto& p : probes)
      largest = std::max(largest, std::abs(DirectCoefficient(x, p[0], p[1])));
    for (const auto& p : probes) {
      // The tolerance works out as 1e-4 of the largest probed coefficient, and never less than
      // 1e-4, so a probe whose true value is near zero is not held to a relative bound it cannot
      // meet in float.
      EXPECT_NEAR(forward.at<float>(p[0], p[1]), DirectCoefficient(x, p[0], p[1]),
                  1e-5 * std::max(largest, 1.0) * 10)
          << p[0] << "," << p[1];
    }
    // The round trip involves all the coefficients, so it catches errors at positions the probes
    // miss.
    CosineTransform(forward, back, true);
    EXPECT_LT(cv::norm(back, x, cv::NORM_INF), 1e-4);
  }
}

TEST(PoissonDenominator, MatchesItsClosedForm) {
  // Relative: the smallest entry is lambda itself, which an absolute bound would not see.
  for (const cv::Size size :
       {cv::Size(4, 4), cv::Size(7, 5), cv::Size(24, 10), cv::Size(240, 100)}) {
    SCOPED_TRACE(size);
    cv::Mat den;
    ScreenedPoissonSolver().BuildDenominator(size, den);
    ASSERT_EQ(den.size(), size);
    ASSERT_EQ(den.type(), CV_32FC1);
    double worst = 0;
    cv::Point at;
    for (int r = 0; r < size.height; ++r) {
      for (int c = 0; c < size.width; ++c) {
        const double expected =
            1e-4 + 4 - 2 * std::cos(M_PI * c / size.width) - 2 * std::cos(M_PI * r / size.height);
        // The error is divided by the expected value. At row 0 and column 0 the cosines cancel the
        // 4 and leave 1e-4, so an absolute error of 1e-5 there would already be a tenth of the
        // entry.
        const double error = std::abs(den.at<float>(r, c) - expected) / expected;
        if (error > worst) worst = error, at = {c, r};
      }
    }
    EXPECT_LT(worst, 1e-6) << "at " << at;
  }
  cv::Mat den;
  ScreenedPoissonSolver().BuildDenominator(cv::Size(4, 4), den);
  // In row 0 the row cosine is 1, which leaves 1e-4 + 2 - 2 cos(pi c / 4): about 0.0001, 0.5859,
  // 2.0001 and 3.4143 for the four columns.
  const double first_row[] = {1e-4, 1e-4 + 2 - std::sqrt(2.0), 1e-4 + 2, 1e-4 + 2 + std::sqrt(2.0)};
  for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(den.at<float>(0, c), first_row[c]) << c;
  // A size without pixels has no denominator, where a negative one asked for a vector of no size.
  for (const cv::Size none : {cv::Size(0, 5), cv::Size(-1, 3), cv::Size(4, -2)}) {
    SCOPED_TRACE(none);
    // The output starts as a full denominator, so an early return that left the old one in place
    // would fail the check.
    cv::Mat kept = den.clone();
    EXPECT_NO_THROW(BuildPoissonDenominator(none, 1e-4f, 1e-8f, kept));
    EXPECT_TRUE(kept.empty());
  }
}

TEST(ScreenedPoissonSolver, RebuildsAnImageFromItsOwnGradients) {
  // The mean of a solution is lambda * mean(I) over the denominator's first entry, lambda: an
  // error of that entry shows as the same share of every solution's mean (0.17 at a mean of 128).
  // What remains is the float rounding of the divergence's sum, divided by lambda.
  const cv::Mat image = Random(30, 44, 3) * 100 + 128;
  std::vector<cv::Mat> fields;
  // The image itself comes back as the first of the five fields, which is why the offset test
  // further down only has to replace that one.
  ImageFusionMLPCpu::ComputeGradientFields(image, fields);
  ASSERT_EQ(fields.size(), 5u);
  ScreenedPoissonSolver solver;
  cv::Mat out;
  ASSERT_EQ(solver.Solve(fields, out), 0);
  EXPECT_LT(cv::norm(out, image, cv::NORM_INF), 0.01);
  EXPECT_NEAR(cv::mean(out)[0], cv::mean(image)[0], 0.02);
  std::vector<cv::Mat> shifted = fields;
  const cv::Mat lifted = image + 1000;
  // Adding a constant changes no gradient, so the other four fields stay valid and the solution
  // has to rise by the same 1000. The bound is wider because floats near 1128 are spaced eight
  // times further apart than those just above 128.
  shifted[0] = lifted;
  ASSERT_EQ(solver.Solve(shifted, out), 0);
  EXPECT_LT(cv::norm(out, lifted, cv::NORM_INF), 0.05);
  EXPECT_NEAR(cv::mean(out)[0], cv::mean(image)[0] + 1000, 0.02);

  // Each entry breaks one condition: the number of fields, the element type or the common size.
  // Solve reports these by returning -1, unlike the solver's single steps, which throw.
  const struct {
    const char* name;
    std::vector<cv::Mat> list;
  } refusals[] = {
      {"four fields", {fields[0], fields[1], fields[2], fields[3]}},
      {"six fields", {fields[0], fields[1], fields[2], fields[3], fields[4], fields[4]}},
      {"double field", {fields[0], fields[1], fields[2], fields[3], cv::Mat(30, 44, CV_64FC1)}},
      {"other size", {fields[0], fields[1], fields[2], fields[3], cv::Mat(30, 43, CV_32FC1)}},
  };
  for (const auto& r : refusals) EXPECT_EQ(solver.Solve(r.list, out), -1) << r.name;
}

TEST(CircularShift, WrapsBothWays) {
  const cv::Mat image = Random(5, 7, 9);
  cv::Mat left, right;
  // With seven columns, one step left and six steps right are the same shift.
  CircularShift(image, 0, -1, left);
  CircularShift(image, 0, 6, right);
  EXPECT_EQ(cv::norm(left, right, cv::NORM_INF), 0);
  cv::Mat down;
  // Pixel (0, 0) moves down 2 and right 3. The vacated corner is filled from row (0 - 2) mod 5 = 3
  // and column (0 - 3) mod 7 = 4.
  CircularShift(image, 2, 3, down);
  EXPECT_EQ(down.at<float>(2, 3), image.at<float>(0, 0));
  EXPECT_EQ(down.at<float>(0, 0), image.at<float>(3, 4));
  // Nothing to shift: an empty source, or one without columns, gives its own size.
  for (const cv::Mat& empty : {cv::Mat(), cv::Mat(3, 0, CV_32FC1)}) {
    // The destination already holds an image, so its size has to change for the check to pass.
    cv::Mat out = image.clone();
    CircularShift(empty, 1, 1, out);
    EXPECT_EQ(out.size(), empty.size());
  }
}

TEST(ImageFusionMLPCpu, FlatInputsMeetWithoutAStep) {
  ImageFusionMLPCpu engine;
  // The inputs differ by 20 levels, so a plain cut between them would show as one step of 20 down
  // the column. The solve has to spread the change so that neighbouring rows differ by at most 1.
  const cv::Mat a(40, 96, CV_8UC3, cv::Scalar::all(100)), b(40, 96, CV_8UC3, cv::Scalar::all(120));
  std::vector<cv::Mat> fields;
  engine.BuildTargetField(a, b, fields);
  cv::Mat fused;
  engine.SolveScreenedPoisson(fields, fused);
  ASSERT_EQ(fused.type(), CV_8UC3);
  for (int r = 1; r < fused.rows; ++r) {
    EXPECT_LE(std::abs(fused.at<cv::Vec3b>(r, 40)[1] - fused.at<cv::Vec3b>(r - 1, 40)[1]), 1) << r;
  }
  const cv::Mat grey(40, 96, CV_8UC1, cv::Scalar(50));
  // The vectors and the output image are reused from the colour case. The three old fields must be
  // replaced by one, since the number of fields decides the channels of the result.
  engine.BuildTargetField(grey, grey, fields);
  engine.SolveScreenedPoisson(fields, fused);
  EXPECT_EQ(fused.type(), CV_8UC1);
  EXPECT_LE(cv::norm(fused, grey, cv::NORM_INF), 1);
}

void AppendBytes(std::string& bytes, const cv::Mat& image) {
  // A window into a larger image has gaps between its rows. Cloning packs them, so one append
  // copies exactly the pixels and the reader can reshape the bytes without knowing a row step.
  const cv::Mat continuous = image.isContinuous() ? image : image.clone();
  bytes.append(reinterpret_cast<const char*>(continuous.data),
               continuous.total() * continuous.elemSize());
}

// The target field of two different images and its solve, from the engine's equations in double
// precision: the row ramp, the edge weights, the clamped neighbours and a scipy cosine-domain
// solve. Prints the largest field error and the 8-bit samples that differ from the rounded
// solution, leaving out those that lie within 0.02 of a rounding boundary.
constexpr char kPythonTargetField[] = R"(
from scipy.fft import dctn, idctn
while at < len(data):
    R, C, n = take(np.int32, 3)
    a = take(np.uint8, R * C * n).reshape(R, C, n).astype(np.float64)
    b = take(np.uint8, R * C * n).reshape(R, C, n).astype(np.float64)
    ours = take(np.float32, n * R * C).reshape(n, R, C).transpose(1, 2, 0)
    fused = take(np.uint8, R * C * n).reshape(R, C, n)
    lam, h = float(np.float32(1e-4)), R // 2
    ramp = np.array([1.0 if i < h - 2 else 0.0 if i > h + 1 else (h + 2 - i) * 0.2
                     for i in range(-1, R + 1)])
    al = ramp[1:-1, None, None]
    down = ((ramp[1:-1] + ramp[2:]) / 2)[:, None, None]
    up = ((ramp[1:-1] + ramp[:-2]) / 2)[:, None, None]
    def near(x):
        p = np.pad(x, ((1, 1), (1, 1), (0, 0)), mode="edge")
        return p[1:-1, :-2], p[1:-1, 2:], p[:-2, 1:-1], p[2:, 1:-1]
    al_, ar_, au_, ad_ = near(a)
    bl_, br_, bu_, bd_ = near(b)
    target = (-((1 - al) * (bl_ + br_ - 2 * b) + al * (al_ + ar_ - 2 * a))
              - ((1 - down) * (bd_ - b) + down * (ad_ - a))
              + ((1 - up) * (b - bu_) + up * (a - au_))
              + lam * ((1 - al) * b + al * a))
    r, c = np.mgrid[0:R, 0:C]
    den = lam + 4 - 2 * np.cos(np.pi * c / C) - 2 * np.cos(np.pi * r / R)
    u = np.stack([idctn(dctn(target[..., k], norm="ortho") / den, norm="ortho")
                  for k in range(n)], -1)
    clear = np.abs(u - np.floor(u) - 0.5) > 0.02
    expected = np.clip(np.rint(u), 0, 255)
    print(np.abs(ours - target).max(), np.sum((fused != expected) & clear), np.sum(clear),
          np.ptp(u))
)";

TEST(ImageFusionMLPCpu, TargetFieldAndSolveOfTwoDifferentImages) {
  // All cases draw from this one generator in turn, so reordering them or adding one in front
  // changes the noise that the later ones get.
  cv::RNG rng(5);
  // With ten rows the half height is 5, and the first image's weight falls from 1 through 0.8,
  // 0.6, 0.4 and 0.2 in rows 3 to 6, then stays 0. That case puts nearly half of its rows inside
  // the ramp.
  const struct {
    const char* name;
    int rows, cols, channels;
  } cases[] = {{"ten rows, the ramp rows 3 to 6", 10, 48, 3},
               {"one channel", 20, 40, 1},
               {"the widened size of a 100-row panorama", 100, 240, 3}};
  std::string bytes;
  for (const auto& c : cases) {
    cv::Mat left(c.rows, c.cols, CV_8UC(c.channels)), right(left.size(), left.type());
    for (int i = 0; i < c.rows; ++i) {
      for (int j = 0; j < c.cols; ++j) {
        for (int k = 0; k < c.channels; ++k) {
          // The wave stays within 55 of zero, so with noise the left image spans about 49 to 171
          // and the right about 106 to 174. Neither saturates. The right image follows the wave
          // inverted and halved, which gives the two clearly different gradients.
          const double wave = 40 * std::sin(j * 2 * M_PI / c.cols + k) + 15 * std::cos(i * 0.3);
          // The channel count is only known at run time, so samples are addressed by their
          // position in the interleaved row instead of through a fixed vector type.
          left.ptr<uint8_t>(i)[j * c.channels + k] =
              cv::saturate_cast<uint8_t>(110 + wave + rng.uniform(-6.0, 6.0));
          right.ptr<uint8_t>(i)[j * c.channels + k] =
              cv::saturate_cast<uint8_t>(140 - 0.5 * wave + rng.uniform(-6.0, 6.0));
        }
      }
    }
    ImageFusionMLPCpu engine;
    std::vector<cv::Mat> fields;
    engine.BuildTargetField(left, right, fields);
    ASSERT_EQ(fields.size(), static_cast<size_t>(c.channels));
    cv::Mat fused;
    engine.SolveScreenedPoisson(fields, fused);
    ASSERT_EQ(fused.type(), left.type());
    // The order of the appends is a contract with the script's take calls: three int32 values, the
    // left image, the right image, the float fields and the fused bytes. A change on one side
    // needs the same change on the other.
    const int32_t header[] = {c.rows, c.cols, c.channels};
    bytes.append(reinterpret_cast<const char*>(header), sizeof(header));
    AppendBytes(bytes, left);
    AppendBytes(bytes, right);
    // The fields go out as whole planes, one channel after another, and the script transposes them
    // back to rows, columns and channels.
    for (const cv::Mat& field : fields) AppendBytes(bytes, field);
    AppendBytes(bytes, fused);
  }
  // All the cases share one Python process. The script loops until the input is used up and prints
  // four numbers for each.
  const std::vector<double> results = support::ParseNumbers(
      support::RunPython(std::string(support::kPythonTakeInput) + kPythonTargetField, {}, bytes));
  // This has to stop the test, because a script that failed or printed too little would otherwise
  // make the loop index past the end of the results.
  ASSERT_EQ(results.size(), 4 * std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_LT(results[4 * i], 1e-3) << "largest target field error";
    EXPECT_EQ(results[4 * i + 1], 0) << "fused samples that differ from the rounded solve";
    // Leaving out fractions within 0.02 of one half drops about 4 percent of evenly spread values.
    // Requiring more than 90 percent to remain keeps the zero mismatches above from being met by
    // comparing almost nothing.
    EXPECT_GT(results[4 * i + 2], 0.9 * cases[i].rows * cases[i].cols * cases[i].channels)
        << "samples clear of a rounding boundary";
    // A solution that came out nearly flat would make the comparison trivial, so it has to span
    // more than 40 levels.
    EXPECT_GT(results[4 * i + 3], 40) << "range of the solution";
  }
}

TEST(ImageFusionMLPCpu, RatioMapsAndChecks) {
  ImageFusionMLPCpu engine;
  cv::Mat pano(50, 100, CV_8UC3), l, r;
  cv::randu(pano, 60, 160);
  // The images are valid here, so the code can only come from the missing Init.
  EXPECT_EQ(engine.GetRatioMap(pano, pano, l, r).code, kUninited);
  ASSERT_TRUE(engine.Init(100, 50).ok());
  EXPECT_EQ(engine.GetRatioMap(pano, cv::Mat(50, 100, CV_8UC1), l, r).code, kInvalidParam);
  EXPECT_EQ(engine.GetRatioMap(pano, cv::Mat(40, 100, CV_8UC3), l, r).code, kInvalidParam);
  ASSERT_TRUE(engine.GetRatioMap(pano, pano, l, r).ok());
  // An image fused with itself needs no correction, so the ratio stays within 0.01 of 1. The
  // samples lie from 60 to 159, far enough from 0 and 255 that clipping plays no part.
  EXPECT_LE(cv::norm(l - cv::Scalar::all(1), cv::NORM_INF), 0.01);
  // A new size gets a denominator of its own.
  ASSERT_TRUE(engine.Init(80, 40).ok());
  cv::Mat small(40, 80, CV_8UC3, cv::Scalar::all(90));
  ASSERT_TRUE(engine.GetRatioMap(small, small, l, r).ok());
  // The denominator belongs to the widened panorama, 80 columns plus 8 on each side, while the
  // maps come back at the original 80.
  EXPECT_EQ(engine.denominator().size(), cv::Size(96, 40));
  EXPECT_EQ(l.size(), cv::Size(80, 40));
}

// The blend reads both fields and the alpha as floats at the first field's size: fields of
// another kind give nothing, and windows of larger fields blend as copies of them do.
TEST(ImageFusionMLPCpu, AlphaBlendFieldsTakesFloatFieldsOfOneSize) {
  // The random values start at -1, so adding 1 and halving moves them into the range 0 to 1 that a
  // blend weight needs.
  const cv::Mat a = Random(6, 10, 1), b = Random(6, 10, 2), alpha = (Random(6, 10, 3) + 1) / 2;
  const cv::Mat blended = ImageFusionMLPCpu::AlphaBlendFields(a, b, alpha);
  ASSERT_EQ(blended.size(), a.size());
  // Alpha is the weight of the first field: 1 gives a and 0 gives b.
  const cv::Mat expected = (1 - alpha).mul(b) + alpha.mul(a);
  EXPECT_LT(cv::norm(blended, expected, cv::NORM_INF), 1e-6);
  const cv::Mat wide = Random(8, 16, 4);
  // Rows of the window are ten floats wide but sixteen apart. Reading it as one packed block would
  // mix in columns from outside, and the clone would then give another result.
  const cv::Mat window = wide(cv::Rect(3, 1, 10, 6));
  EXPECT_EQ(cv::norm(ImageFusionMLPCpu::AlphaBlendFields(window, b, alpha),
                     ImageFusionMLPCpu::AlphaBlendFields(window.clone(), b, alpha), cv::NORM_INF),
            0);
  // Each entry is refused with an empty image and no exception, so callers have to test the result
  // before using it.
  const struct {
    const char* what;
    cv::Mat a, b, alpha;
  } unfit[] = {
      {"8-bit fields", cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(1)),
       cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(1)), alpha},
      {"a smaller second field", a, Random(2, 3, 5), alpha},
      {"a smaller alpha", a, b, Random(2, 3, 6)},
      {"an alpha of three channels", a, b, cv::Mat(6, 10, CV_32FC3)},
      {"empty fields", cv::Mat(), cv::Mat(), cv::Mat()},
  };
  for (const auto& c : unfit) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ImageFusionMLPCpu::AlphaBlendFields(c.a, c.b, c.alpha).empty());
  }
}

// The target field reads both images as bytes at the first one's size, and the solve reads float
// fields of one size: other inputs give no fields and leave the fused image as it was.
TEST(ImageFusionMLPCpu, TargetFieldsAndSolvesOfInputsThatDoNotFit) {
  ImageFusionMLPCpu engine;
  const cv::Mat a(20, 40, CV_8UC3, cv::Scalar::all(90));
  const struct {
    const char* what;
    cv::Mat b;
  } pairs[] = {{"an empty second image", cv::Mat()},
               {"a smaller second image", cv::Mat(4, 8, CV_8UC3)},
               {"a one-channel second image", cv::Mat(20, 40, CV_8UC1)},
               {"float images", cv::Mat(20, 40, CV_32FC3)}};
  for (const auto& c : pairs) {
    SCOPED_TRACE(c.what);
    // Two stale fields are put in beforehand, so the list has to be cleared and not merely left
    // unfilled.
    std::vector<cv::Mat> fields(2, cv::Mat(1, 1, CV_32FC1));
    // For the float case the first image is made float as well. The pair then agrees in size and
    // type, and only the depth is left as a ground for refusal.
    const cv::Mat first = c.b.depth() == CV_32F ? cv::Mat(20, 40, CV_32FC3) : a;
    engine.BuildTargetField(first, c.b, fields);
    EXPECT_TRUE(fields.empty());
  }
  std::vector<cv::Mat> fields;
  engine.BuildTargetField(a, a, fields);
  ASSERT_EQ(fields.size(), 3u);
  const cv::Mat f(8, 8, CV_32FC1, cv::Scalar(1));
  // The lists are, in turn, without fields, with an empty field, with two sizes and with a byte
  // field behind a float one. The last two have a sound first field, so checking only the first
  // would let them through.
  const std::vector<cv::Mat> unfit[] = {
      {}, {cv::Mat()}, {f, cv::Mat(7, 8, CV_32FC1)}, {f, cv::Mat(8, 8, CV_8UC1)}};
  for (const auto& list : unfit) {
    SCOPED_TRACE(list.size());
    cv::Mat fused(2, 2, CV_8UC1, cv::Scalar(7));
    engine.SolveScreenedPoisson(list, fused);
    EXPECT_EQ(fused.size(), cv::Size(2, 2));
    EXPECT_EQ(fused.at<uint8_t>(0, 0), 7);
  }
  cv::Mat fused;
  // The same engine still solves a sound list after the refusals.
  engine.SolveScreenedPoisson(fields, fused);
  EXPECT_EQ(fused.size(), a.size());
  EXPECT_EQ(fused.type(), CV_8UC3);
}

// The divergence reads both fields as floats at the first one's size, like the transform takes
// only floats: other fields raise OpenCV's error before anything is read or written.
TEST(DivergenceWrap, TakesTwoFloatFieldsOfOneSize) {
  const cv::Mat gx = Random(4, 5, 7), gy = Random(4, 5, 8);
  cv::Mat out;
  DivergenceWrap(gx, gy, out);
  // Each term is a backward difference: the pixel minus its left neighbour in gx, plus the pixel
  // minus the one above it in gy.
  EXPECT_FLOAT_EQ(out.at<float>(2, 3), gx.at<float>(2, 3) - gx.at<float>(2, 2) +
                                           gy.at<float>(2, 3) - gy.at<float>(1, 3));
  // On the first row and column the missing neighbour is taken from the far end, column 4 of gx
  // and row 3 of gy.
  EXPECT_FLOAT_EQ(out.at<float>(0, 0), gx.at<float>(0, 0) - gx.at<float>(0, 4) +
                                           gy.at<float>(0, 0) - gy.at<float>(3, 0));
  for (const cv::Mat& other : {cv::Mat(4, 5, CV_8UC1), cv::Mat(2, 2, CV_32FC1), cv::Mat()}) {
    cv::Mat kept(1, 1, CV_32FC1, cv::Scalar(3));
    // The unfit field is tried in both positions. With the empty or smaller one first, the sizes
    // disagree in the other direction.
    EXPECT_THROW(DivergenceWrap(gx, other, kept), cv::Exception);
    EXPECT_THROW(DivergenceWrap(other, gx, kept), cv::Exception);
    EXPECT_EQ(kept.at<float>(0, 0), 3);
  }
}

// The solver's steps read their images as floats: images of another type or size, or a list of
// fields short of five, raise OpenCV's error and leave what they would write as it was.
TEST(ScreenedPoissonSolver, StepsRefuseImagesTheyWouldMisread) {
  ScreenedPoissonSolver solver;
  const cv::Mat f = Random(4, 6, 9);
  // This byte image has the right size, so the calls that receive it can only object to its type.
  cv::Mat kept(4, 6, CV_8UC1, cv::Scalar(3));
  const cv::Mat before = kept.clone();
  EXPECT_THROW(ScreenedPoissonSolver::FlipCheckerboardSign(kept), cv::Exception);
  EXPECT_THROW(solver.ClampSmall(kept), cv::Exception);
  cv::Mat out = f.clone();
  EXPECT_THROW(ScreenedPoissonSolver::Divide(f, cv::Mat(2, 2, CV_32FC1), out), cv::Exception);
  EXPECT_THROW(ScreenedPoissonSolver::Divide(kept, f, out), cv::Exception);
  // A real part is read from two-channel floats. Here f has one channel, while the next call has
  // two channels but not the destination's size.
  EXPECT_THROW(ScreenedPoissonSolver::CopyRealPart(f, out), cv::Exception);
  EXPECT_THROW(ScreenedPoissonSolver::CopyRealPart(cv::Mat(2, 2, CV_32FC2), out), cv::Exception);
  EXPECT_THROW(solver.BuildRhs({f, f, f}), cv::Exception);
  // One comparison at the end covers the refused calls together, since any of them that wrote
  // before throwing would have left a trace in kept or out.
  EXPECT_EQ(cv::norm(kept, before, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(out, f, cv::NORM_INF), 0);
  // The sound forms, by their definitions.
  cv::Mat flipped = f.clone();
  // The flip works in place: (0, 1) changes sign and its neighbour (0, 0) keeps its own.
  ScreenedPoissonSolver::FlipCheckerboardSign(flipped);
  EXPECT_FLOAT_EQ(flipped.at<float>(0, 1), -f.at<float>(0, 1));
  EXPECT_FLOAT_EQ(flipped.at<float>(0, 0), f.at<float>(0, 0));
  const cv::Mat twos(4, 6, CV_32FC1, cv::Scalar(2));
  ScreenedPoissonSolver::Divide(f, twos, out);
  EXPECT_FLOAT_EQ(out.at<float>(3, 5), f.at<float>(3, 5) / 2);
}

}  // namespace
}  // namespace hqc
