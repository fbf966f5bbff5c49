/*
 * Checks the bilinear samplers against a Python model and scipy on random images, and against
 * answers worked out by hand. For the comparison, RandomImage and Points feed Record, which runs
 * one sampler and appends its input and output to a shared byte string and its description to a
 * list of runs. One Python process then reads the whole string and prints two numbers per run, so
 * the string and the list must grow in step. Seeds come mostly from the length of that list, so a
 * run added early changes the random data of later ones. The remaining tests call the samplers
 * directly on small matrices.
 */
#include "geometry/bilinear_samplers.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/sampler_model.h"
#include "support/process.h"

namespace tvq::stitcher {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Fills the output before a recorded sampler runs, so a point that the sampler leaves alone shows
// up as 77. The Python script passes the same number to the model as a literal, so the two must
// change together.
constexpr float kUntouched = 77;

// The index adds 1 for a wrapped y, 2 for a wrapped x and 4 for normalised coordinates, so entry 6
// wraps x and takes normalised points. The tables must keep this order, because the position alone
// is what Points and the model receive as the mode.
template <typename E, int N>
using Members = std::array<Sampler<cv::Vec<E, N>>, kSamplerModes>;

// The named members, in the order of the mode index.
const Members<unsigned char, 1> kU8 = {sampleBilinearClampU8,     sampleBilinearWrapYU8,
                                       sampleBilinearWrapU8,      sampleBilinearWrapXYU8,
                                       sampleBilinearClampNormU8, sampleBilinearWrapYNormU8,
                                       sampleBilinearWrapNormU8,  sampleBilinearWrapXYNormU8};
const Members<unsigned char, 3> kVec3b = {
    sampleBilinearClampVec3b,    sampleBilinearWrapYVec3b,     sampleBilinearWrapVec3b,
    sampleBilinearWrapXYVec3b,   sampleBilinearClampNormVec3b, sampleBilinearWrapYNormVec3b,
    sampleBilinearWrapNormVec3b, sampleBilinearWrapXYNormVec3b};
const Members<unsigned short, 1> kU16 = {sampleBilinearClampU16,     sampleBilinearWrapYU16,
                                         sampleBilinearWrapU16,      sampleBilinearWrapXYU16,
                                         sampleBilinearClampNormU16, sampleBilinearWrapYNormU16,
                                         sampleBilinearWrapNormU16,  sampleBilinearWrapXYNormU16};
const Members<float, 1> kF32 = {sampleBilinearClampF32,     sampleBilinearWrapYF32,
                                sampleBilinearWrapF32,      sampleBilinearWrapXYF32,
                                sampleBilinearClampNormF32, sampleBilinearWrapYNormF32,
                                sampleBilinearWrapNormF32,  sampleBilinearWrapXYNormF32};
const Members<float, 2> kVec2f = {sampleBilinearClampVec2f,     sampleBilinearWrapYVec2f,
                                  sampleBilinearWrapVec2f,      sampleBilinearWrapXYVec2f,
                                  sampleBilinearClampNormVec2f, sampleBilinearWrapYNormVec2f,
                                  sampleBilinearWrapNormVec2f,  sampleBilinearWrapXYNormVec2f};
const Members<float, 3> kVec3f = {sampleBilinearClampVec3f,     sampleBilinearWrapYVec3f,
                                  sampleBilinearWrapVec3f,      sampleBilinearWrapXYVec3f,
                                  sampleBilinearClampNormVec3f, sampleBilinearWrapYNormVec3f,
                                  sampleBilinearWrapNormVec3f,  sampleBilinearWrapXYNormVec3f};
// Pixel types that the blenders sample through the run-time table and that have no named members.
const Members<unsigned char, 2> kVec2b = SamplerTable<unsigned char, 2>();
const Members<unsigned short, 3> kVec3w = SamplerTable<unsigned short, 3>();

// A random image of `size`, read through a region of a larger matrix when `region` is set, so
// that rows must be reached through their stride.
cv::Mat RandomImage(cv::Size size, int type, bool region, uint64_t seed) {
  // The upper bound is exclusive, so 256 and 65536 still let 255 and 65535 occur. Floats lie from
  // 0 up to 1.
  const double high = CV_MAT_DEPTH(type) == CV_8U ? 256 : CV_MAT_DEPTH(type) == CV_16U ? 65536 : 1;
  // With a region, an 11x9 image sits in an 18x14 matrix, 3 columns and 2 rows in from the corner,
  // so the next row starts 18 pixels on and not 11. Without one, the flag multiplies the margins
  // to zero.
  cv::Mat whole(size.height + 5 * region, size.width + 7 * region, type);
  cv::RNG(seed).fill(whole, cv::RNG::UNIFORM, 0, high);
  // The result shares the reference-counted pixels of the larger matrix, which keeps them alive
  // after the local is gone.
  return whole(cv::Rect(3 * region, 2 * region, size.width, size.height));
}

// Random points all round the image, then the values that need care on each axis.
std::vector<cv::Vec2f> Points(int mode, cv::Size size, uint64_t seed) {
  // From mode 4 on, the whole image spans 0 to 1, so points are scaled by 1 and not by the size in
  // pixels.
  const bool normalized = mode >= 4;
  const float w = normalized ? 1 : static_cast<float>(size.width);
  const float h = normalized ? 1 : static_cast<float>(size.height);
  std::mt19937 random(seed);
  // Scaled by a width of 7, this gives x from -14 to 21, which reaches well past both edges.
  std::uniform_real_distribution<float> along(-2, 3);
  std::vector<cv::Vec2f> points;
  for (int i = 0; i < 300; ++i) points.push_back({along(random) * w, along(random) * h});
  // Used as they stand, without scaling, and on one axis at a time with a random partner, so that
  // a difference can be traced to the axis that caused it.
  const float special[] = {0,    1,     0.5f,  -0.25f, -1e-7f, 2.5f, kNaN,
                           kInf, -kInf, 1e30f, -1e30f, -3,     1.25f};
  for (const float s : special) {
    points.push_back({s, along(random) * h});
    points.push_back({along(random) * w, s});
  }
  // Positions at and around the right edge, on the last row in pixel modes. For a width of 7 these
  // are 6, 6.5, 8.5, 7 and -7.
  for (const float x : {w - 1, w - 0.5f, w + 1.5f, w, -w}) points.push_back({x, h - 1});
  return points;
}

template <typename T>
void Append(std::string& bytes, const T* values, size_t count) {
  // Copies the values in the machine's own byte order with no separator, so the script must take
  // them with the same types and counts, and the source must be contiguous.
  bytes.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

// One sampler run over a set of points, written for the Python comparison.
struct SamplerRun {
  std::string name;
  int mode = 0;
  // Set for the sampler that refuses entries without a source. Such a run is compared with the
  // model but not with scipy.
  bool valid = false;
  bool integral = false;
  // The number of levels of an integer element, 256 or 65536, from which the tolerance is derived.
  // It stays 1 for floats.
  double range = 1;
};

template <typename E, int N>
void Record(std::string& bytes, std::vector<SamplerRun>& runs, Sampler<cv::Vec<E, N>> member,
            const cv::Mat& image, int mode, bool valid, const std::string& name) {
  // The seed is the number of runs so far, which makes the points differ between runs yet repeat
  // from one execution to the next.
  const std::vector<cv::Vec2f> points = Points(mode, image.size(), runs.size());
  std::vector<float> values;
  for (const cv::Vec2f& point : points) {
    cv::Vec<E, N> out = cv::Vec<E, N>::all(static_cast<E>(kUntouched));
    member(image, point, out, N);
    for (int c = 0; c < N; ++c) values.push_back(static_cast<float>(out[c]));
  }
  // The script reads pixels as float32 whatever the element type. Integers of 8 and 16 bits
  // convert exactly, so this loses nothing.
  cv::Mat pixels;
  image.convertTo(pixels, CV_32FC(N));
  // The script takes these seven 32-bit numbers in this order and works out from them how many
  // floats follow. A change here needs the same change there.
  const int32_t header[] = {mode,
                            valid,
                            std::is_integral_v<E>,
                            image.rows,
                            image.cols,
                            N,
                            static_cast<int32_t>(points.size())};
  Append(bytes, header, std::size(header));
  for (int r = 0; r < pixels.rows; ++r) Append(bytes, pixels.ptr<float>(r), pixels.cols * N);
  Append(bytes, &points[0][0], points.size() * 2);
  Append(bytes, values.data(), values.size());
  runs.push_back({name, mode, valid, std::is_integral_v<E>,
                  std::is_integral_v<E> ? 1 << (8 * sizeof(E)) : 1.0});
}

template <typename E, int N>
void RecordFamily(std::string& bytes, std::vector<SamplerRun>& runs, const Members<E, N>& members,
                  const char* word) {
  const struct {
    const char* what;
    cv::Size size;
    bool region;
  } images[] = {{"1x1", {1, 1}, false},
                {"one row", {7, 1}, false},
                {"one column", {1, 6}, false},
                {"7x5", {7, 5}, false},
                {"region 11x9", {11, 9}, true}};
  // Each pixel type gives 40 runs, eight modes on five images. The images one pixel wide or high
  // cover the case where an axis has no second pixel to blend with.
  for (int mode = 0; mode < kSamplerModes; ++mode) {
    for (const auto& i : images) {
      // One more than the seed that Record uses for the points of the same run, so the two random
      // streams do not start from the same seed.
      const cv::Mat image =
          RandomImage(i.size, cv::traits::Type<cv::Vec<E, N>>::value, i.region, runs.size() + 1);
      Record<E, N>(bytes, runs, members[mode], image, mode, false,
                   std::string(word) + " mode " + std::to_string(mode) + " " + i.what);
    }
  }
}

TEST(BilinearSamplers, EveryMemberFollowsTheRuleToTheBitAndInterpolatesLikeScipy) {
  std::string bytes;
  std::vector<SamplerRun> runs;
  RecordFamily(bytes, runs, kU8, "U8");
  RecordFamily(bytes, runs, kVec3b, "Vec3b");
  RecordFamily(bytes, runs, kU16, "U16");
  RecordFamily(bytes, runs, kF32, "F32");
  RecordFamily(bytes, runs, kVec2f, "Vec2f");
  RecordFamily(bytes, runs, kVec3f, "Vec3f");
  RecordFamily(bytes, runs, kVec2b, "Vec2b");
  RecordFamily(bytes, runs, kVec3w, "Vec3w");
  // A map with entries that have no source, one of them NaN, which does not count as none.
  for (const bool region : {false, true}) {
    // The size is 9 columns by 8 rows. A cv::Point gives the column first, while the two-number
    // form of at gives the row first, so (8, 0) is the top right entry and (6, 1) is in row 6.
    cv::Mat map = RandomImage({9, 8}, CV_32FC2, region, 99);
    for (const cv::Point at : {cv::Point(2, 3), cv::Point(5, 5), cv::Point(8, 0)}) {
      map.at<cv::Vec2f>(at)[0] = 0;
    }
    map.at<cv::Vec2f>(6, 1)[0] = 5e-9f;
    map.at<cv::Vec2f>(1, 6)[0] = kNaN;
    Record<float, 2>(bytes, runs, sampleBilinearClampValidVec2f, map, 0, true,
                     region ? "ClampValidVec2f region" : "ClampValidVec2f");
  }

  // The first number printed counts differences from the model; two NaNs count as equal, which a
  // plain comparison would deny. The second is the largest distance from scipy, over the points
  // where scipy gives no NaN in any channel.
  const std::string script =
      std::string(testing::kPythonSamplerModel) + support::kPythonTakeInput + R"(
while at < len(data):
    mode, valid, integral, rows, cols, n, count = take(np.int32, 7)
    image = take(f32, rows * cols * n).reshape(rows, cols, n)
    points = take(f32, count * 2).reshape(count, 2)
    ours = take(f32, count * n).reshape(count, n)
    model = sample(image, points, mode, valid, integral, 77)
    mismatches = np.sum(~((model == ours) | (np.isnan(model) & np.isnan(ours))))
    error = 0.0
    if not valid:
        scipy = interpolate(image, points, mode)
        usable = ~np.isnan(scipy).any(1)
        error = abs(scipy[usable] - ours[usable]).max()
    print(mismatches, error)
)";
  const std::vector<double> results = support::ParseNumbers(support::RunPython(script, {}, bytes));
  // Stops the test here if a number is missing, since the loop below indexes two results for each
  // run.
  ASSERT_EQ(results.size(), 2 * runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].name);
    EXPECT_EQ(results[2 * i], 0) << "points that differ from the model";
    // Truncation costs up to one level, and float32 positions a little more on 16 bits.
    const double tolerance = runs[i].integral ? 1 + 4e-6 * runs[i].range : 1e-5;
    // The limit is about 1.001 for 8 bits and 1.262 for 16 bits (1 + 4e-6 * 65536). Runs of the
    // valid-map sampler print an error of 0 and so pass here without a check.
    EXPECT_LE(results[2 * i + 1], tolerance);
  }
}

TEST(BilinearSamplers, KnownAnswers) {
  // Between pixels, the weighted sum of four equal values lands just below 107 in floating point,
  // and truncation makes it 106. On a pixel nothing is lost.
  cv::Mat uniform(60, 80, CV_8UC1, cv::Scalar(107));
  cv::Mat ramp(1, 3, CV_8UC1);
  ramp.at<uchar>(0) = 0, ramp.at<uchar>(1) = 255, ramp.at<uchar>(2) = 10;
  cv::Mat steps(1, 2, CV_8UC1);
  steps.at<uchar>(0) = 10, steps.at<uchar>(1) = 11;
  cv::Mat columns(4, 8, CV_8UC1);
  // Column c holds 20c, so a result tells the position sampled: 70 is column 3.5. At -0.25,
  // wrapping gives 7.75, a quarter of column 7 and the rest of column 0, which is 140 / 4 = 35.
  for (int c = 0; c < 8; ++c) columns.col(c).setTo(c * 20);
  // In float, 1080 - 1e-7 rounds to 1080, one past the last row. The expected 1 is the value of
  // row 0, while the last row holds 80, so the two cannot be confused.
  cv::Mat tall(1080, 1, CV_8UC1);
  for (int r = 0; r < 1080; ++r) tall.at<uchar>(r) = r % 200 + 1;
  const struct {
    const char* what;
    Sampler<cv::Vec<uchar, 1>> member;
    const cv::Mat& image;
    cv::Vec2f point;
    int expected;
  } cases[] = {
      {"a uniform value blended comes out one less",
       sampleBilinearClampU8,
       uniform,
       {47.2245f, 37.9615f},
       106},
      {"a uniform value at a pixel stays", sampleBilinearClampU8, uniform, {47, 37}, 107},
      {"halfway between 0 and 255", sampleBilinearClampU8, ramp, {0.5f, 0}, 127},
      {"10.999 is truncated", sampleBilinearClampU8, steps, {0.999f, 0}, 10},
      {"a half between 10 and 11", sampleBilinearClampU8, steps, {0.5f, 0}, 10},
      {"the last column unblended", sampleBilinearClampU8, columns, {7, 1}, 140},
      {"NaN on a clamped axis is the last column", sampleBilinearClampU8, columns, {kNaN, 1}, 140},
      {"+inf on a clamped axis is the last column", sampleBilinearClampU8, columns, {kInf, 1}, 140},
      {"-inf on a clamped axis is column 0", sampleBilinearClampU8, columns, {-kInf, 1}, 0},
      {"normalised clamp at 1 scales by the size", sampleBilinearClampNormU8, columns, {1, 1}, 140},
      {"normalised wrap at 1 is the last column", sampleBilinearWrapNormU8, columns, {1, 0}, 140},
      {"normalised wrap at 0.5 is (cols - 1) / 2",
       sampleBilinearWrapNormU8,
       columns,
       {0.5f, 0},
       70},
      {"wrapped x between the last column and the first",
       sampleBilinearWrapU8,
       columns,
       {7.5f, 0},
       70},
      {"wrapped x at -0.25", sampleBilinearWrapU8, columns, {-0.25f, 0}, 35},
      {"wrapped x past the width", sampleBilinearWrapU8, columns, {9.5f, 0}, 30},
      {"a tiny negative wrapped y is row 0", sampleBilinearWrapYU8, tall, {0, -1e-7f}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Vec<uchar, 1> out = cv::Vec<uchar, 1>::all(0);
    c.member(c.image, c.point, out, 1);
    EXPECT_EQ(out[0], c.expected);
  }
}

TEST(BilinearSamplers, WrappedMapsBlendAcrossTheSeam) {
  cv::Mat map(2, 8, CV_32FC2);
  // The second channel is ten times the first, so swapped channels would show. At 7.5 the blend of
  // columns 7 and 0 is (3.5, 35).
  for (int c = 0; c < 8; ++c) map.col(c).setTo(cv::Scalar(c, 10 * c));
  const struct {
    float x;
    cv::Vec2f expected;
  } cases[] = {{7.5f, {3.5f, 35}}, {-0.25f, {1.75f, 17.5f}}, {9.5f, {1.5f, 15}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    cv::Vec2f out;
    // A y of 0.5 blends two equal rows, so only x affects the result.
    sampleBilinearWrapVec2f(map, {c.x, 0.5f}, out, 2);
    EXPECT_FLOAT_EQ(out[0], c.expected[0]);
    EXPECT_FLOAT_EQ(out[1], c.expected[1]);
  }
}

TEST(BilinearSamplers, NoPlaceOrNoImageLeavesTheOutputUntouched) {
  const cv::Mat image(4, 6, CV_32FC3, cv::Scalar(1, 2, 3));
  for (const float bad : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    cv::Vec3f out(9, 9, 9);
    // Each call puts the bad value on an axis that its sampler wraps. A clamped axis behaves
    // differently and takes NaN as the last column.
    sampleBilinearWrapVec3f(image, {bad, 1}, out, 3);
    sampleBilinearWrapYVec3f(image, {1, bad}, out, 3);
    sampleBilinearWrapXYNormVec3f(image, {bad, bad}, out, 3);
    EXPECT_EQ(out, cv::Vec3f(9, 9, 9));
  }
  cv::Vec3f out(9, 9, 9);
  sampleBilinearClampVec3f(cv::Mat(0, 6, CV_32FC3), {1, 1}, out, 3);
  sampleBilinearWrapVec3f(image.colRange(0, 0), {1, 1}, out, 3);
  // OpenCV reports rows and cols as -1 for a matrix of more than two dimensions, so such an image
  // has no usable size.
  const int sizes[] = {2, 3, 4};
  sampleBilinearClampVec3f(cv::Mat(3, sizes, CV_32FC3, cv::Scalar::all(1)), {1, 1}, out, 3);
  EXPECT_EQ(out, cv::Vec3f(9, 9, 9));
}

TEST(BilinearSamplers, WriteOnlyTheirOwnChannels) {
  // Past the member's channels the pixel and the output end; the address sanitiser sees any
  // access there.
  const cv::Mat image(3, 3, CV_8UC1, cv::Scalar(40));
  cv::Vec<uchar, 1> out = cv::Vec<uchar, 1>::all(0);
  sampleBilinearWrapXYU8(image, {1.5f, 1.5f}, out, 4);
  EXPECT_EQ(out[0], 40);
  // The second vector lies directly behind the first, so channels 4 to 6 of the requested six
  // would overwrite its fives.
  std::array<cv::Vec3f, 2> pair{cv::Vec3f(0, 0, 0), cv::Vec3f(5, 5, 5)};
  sampleBilinearClampVec3f(cv::Mat(2, 2, CV_32FC3, cv::Scalar(1, 2, 3)), {0.5f, 0.5f}, pair[0], 6);
  EXPECT_EQ(pair[0], cv::Vec3f(1, 2, 3));
  EXPECT_EQ(pair[1], cv::Vec3f(5, 5, 5));
  cv::Vec3f fewer(7, 7, 7);
  sampleBilinearClampVec3f(cv::Mat(2, 2, CV_32FC3, cv::Scalar(1, 2, 3)), {0, 0}, fewer, 2);
  EXPECT_EQ(fewer, cv::Vec3f(1, 2, 7));
}

TEST(BilinearSamplers, ValidMapSamplerRefusesEntriesNearOneWithoutSource) {
  cv::Mat map(3, 3, CV_32FC2, cv::Scalar(0.5, 0.25));
  map.at<cv::Vec2f>(1, 1) = {0, 0};
  map.at<cv::Vec2f>(2, 0) = {kNaN, 1};
  cv::Vec2f out(9, 9);
  // The entry at row 1, column 1 is the neighbour below and has no source. It spoils the result
  // although its weight is zero, and the output becomes (0, 0) instead of keeping its nines.
  sampleBilinearClampValidVec2f(map, {1, 0}, out, 2);  // exactly on a valid entry
  EXPECT_EQ(out, cv::Vec2f(0, 0));
  out = {9, 9};
  sampleBilinearClampVec2f(map, {1, 0}, out, 2);
  EXPECT_EQ(out, cv::Vec2f(0.5f, 0.25f));
  // The point lies on the last row between columns 0 and 1, so the NaN entry takes part and the
  // one without a source does not.
  sampleBilinearClampValidVec2f(map, {0.5f, 2}, out, 2);
  EXPECT_TRUE(std::isnan(out[0])) << "a NaN neighbour counts as a source";
}

TEST(BilinearSamplers, SignedIntegersTruncateTowardZero) {
  cv::Mat image(1, 2, CV_16SC1);
  image.at<short>(0) = -10, image.at<short>(1) = -11;
  cv::Vec<short, 1> out = cv::Vec<short, 1>::all(0);
  // The blend is -10.5, which truncation turns into -10 where rounding down would give -11.
  SampleBilinear<0, short, 1>(image, {0.5f, 0}, out, 1);
  EXPECT_EQ(out[0], -10);
}

TEST(BilinearSamplers, RunTimeChoiceFollowsTheIndexRule) {
  cv::Mat image = RandomImage({9, 7}, CV_32FC2, true, 5);
  const auto table = SamplerTable<float, 2>();
  for (int wrap = 0; wrap < 4; ++wrap) {
    for (int normalized = 0; normalized < 2; ++normalized) {
      const int mode = SamplerMode(wrap, normalized);
      SCOPED_TRACE(mode);
      // Outside the 9x7 image on both axes, so wrapping and clamping lead to different places: in
      // pixels, (5.7, 4.7) against (0, 6).
      const cv::Vec2f point(-3.3f, 11.7f);
      cv::Vec2f named, listed, chosen;
      kVec2f[mode](image, point, named, 2);
      table[mode](image, point, listed, 2);
      const SampledImage view(image);
      // The callable receives an object whose type carries the mode, which lets a number known
      // only at run time become a template argument.
      EXPECT_TRUE(WithSamplerMode(
          mode, [&](auto m) { SampleBilinearAt<decltype(m)::value>(view, point, chosen, 2); }));
      EXPECT_EQ(named, listed);
      EXPECT_EQ(named, chosen);
    }
  }
  // An index outside 0 to 7 must return false without calling the callable, whose body fails the
  // test.
  EXPECT_FALSE(WithSamplerMode(8, [](auto) { FAIL(); }));
  EXPECT_FALSE(WithSamplerMode(-1, [](auto) { FAIL(); }));
}

}  // namespace
}  // namespace tvq::stitcher
