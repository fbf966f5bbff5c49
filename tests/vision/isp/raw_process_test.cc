/*
 * Checks RawProcess, which takes off black levels, divides by a neutral colour and applies a gain
 * map to a mosaic, against results worked out separately. The forward model distorts a known clean
 * image in numpy, so undoing the distortion has to lead back to it. The other tests use small
 * images whose outputs can be computed by hand, or compare two runs with each other. Raw type 1,
 * with red at even rows and even columns, is the usual pattern here.
 */
#include "vision/isp/white_balance/raw_process.h"

#include <gtest/gtest.h>

#include <tbb/parallel_for.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "fixtures.h"
#include "support/log_capture.h"

namespace hqc::isp {
namespace {

constexpr RawProcessFlags kAllFlags{true, true, true};
constexpr float kNoBlack[4] = {0, 0, 0, 0};
constexpr float kEqual[3] = {1, 1, 1};

// A clean mosaic, and the raw image a camera would record of it: per-position gains over the
// frame whose smallest per map cell is 1 (times a common gain), a colour cast and black levels.
struct ForwardModel {
  cv::Mat clean, raw, map;
};

// Runs two numpy scripts that begin with the same setup. Seed 7 and the order of the draws, planes
// before common, give both the same gains, so the returned map matches the one the raw image was
// divided by. The common gain enters the map but not the raw image, because RawProcess hands it
// back instead of applying it. Green's cast is written as a literal 1, so cast[1] must be 1.
ForwardModel MakeForwardModel(int raw_type, const float black[4], const float cast[3]) {
  constexpr int kRows = 96, kCols = 128, kMapRows = 7, kMapCols = 9;
  ForwardModel model;
  model.clean =
      isp_test::MosaicInNumpy(isp_test::SmoothScene(kRows, kCols, raw_type, 500, 30000), raw_type);
  const std::string setup = "mh, mw = " + std::to_string(kMapRows) + ", " +
                            std::to_string(kMapCols) +
                            "\n"
                            "rng = np.random.default_rng(7)\n"
                            "planes = 1 + 0.4 * rng.random((4, mh, mw))\n"
                            "planes /= planes.min(axis=0)\n"
                            "common = 1 + rng.random((mh, mw))\n";
  // Plane k = 2 * dy + dx belongs to one position of the 2 x 2 cell; the four are stacked by rows
  // into a 28 x 9 map.
  model.map =
      isp_test::FromNumpy(setup +
                              "sys.stdout.buffer.write((planes * common).reshape(4 * mh, mw)"
                              ".astype(np.float32).tobytes())\n",
                          4 * kMapRows, kMapCols, CV_32FC1);
  const std::string colours =
      "[[[1, 0], [2, 1]], [[0, 1], [1, 2]], [[2, 1], [1, 0]], "
      "[[1, 2], [0, 1]]][" +
      std::to_string(raw_type) + "]";
  // The four positions of a cell all sample their plane at the cell's centre: the first row pair
  // has cy = 0.5, so fy = 0.5 / 95 * 6 = 0.03, and the last has 94.5, so 5.97. Black is added
  // after the division, so it has to come off first on the way back.
  model.raw = isp_test::FromNumpy(
      setup +
          "clean = images[0].astype(np.float64)\n"
          "black = [" +
          std::to_string(black[0]) + ", " + std::to_string(black[1]) + ", " +
          std::to_string(black[2]) + ", " + std::to_string(black[3]) +
          "]\n"
          "cast = [" +
          std::to_string(cast[0]) + ", 1, " + std::to_string(cast[2]) +
          "]\n"
          "colours = " +
          colours +
          "\n"
          "raw = np.empty((rows, cols))\n"
          "for dy in range(2):\n"
          "    for dx in range(2):\n"
          "        k = 2 * dy + dx\n"
          "        cy = np.arange(0, rows, 2) + 0.5\n"
          "        cx = np.arange(0, cols, 2) + 0.5\n"
          "        fy = cy / (rows - 1) * (mh - 1)\n"
          "        fx = cx / (cols - 1) * (mw - 1)\n"
          "        y0 = np.floor(fy).astype(int); y1 = np.minimum(y0 + 1, mh - 1); v = fy - y0\n"
          "        x0 = np.floor(fx).astype(int); x1 = np.minimum(x0 + 1, mw - 1); u = fx - x0\n"
          "        p = planes[k]\n"
          "        g = ((1 - v)[:, None] * ((1 - u) * p[y0][:, x0] + u * p[y0][:, x1]) +\n"
          "             v[:, None] * ((1 - u) * p[y1][:, x0] + u * p[y1][:, x1]))\n"
          "        raw[dy::2, dx::2] = clean[dy::2, dx::2] * cast[colours[dy][dx]] / g + black[k]\n"
          "sys.stdout.buffer.write(np.clip(np.rint(raw), 0, 65535).astype(np.uint16).tobytes())\n",
      kRows, kCols, CV_16UC1, {model.clean});
  return model;
}

TEST(RawProcess, UndoesBlackCastAndVignetteInEveryPattern) {
  const float black[4] = {64, 60, 66, 70};
  const float cast[3] = {1.4F, 1, 0.7F};
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const ForwardModel model = MakeForwardModel(raw_type, black, cast);
    // A plain cv::Mat copy would share the pixels and compare equal even if the map were
    // overwritten.
    const cv::Mat map_before = model.map.clone();
    cv::Mat out, gain;
    ASSERT_TRUE(RawProcess(model.raw, out, raw_type, cast, black, model.map, gain, kAllFlags).ok());
    // Rounding the raw image costs up to 0.5, which a plane gain below 1.4 and a cast of 0.7 can
    // at most double; rounding the output adds another 0.5.
    EXPECT_LE(cv::norm(out, model.clean, cv::NORM_INF), 2);
    ASSERT_EQ(gain.size(), cv::Size(9, 7));
    // The common part is handed back as its square root: at least 1 here.
    double lowest = 0;
    cv::minMaxLoc(gain, &lowest);
    EXPECT_GE(lowest, 1);
    // The caller's map is left alone.
    EXPECT_EQ(cv::norm(model.map, map_before, cv::NORM_INF), 0);
  }
}

TEST(RawProcess, FlagsChooseTheSteps) {
  cv::Mat raw(4, 6, CV_16UC1);
  cv::randu(raw, 0, 4000);
  // Below the black level of 64, so the subtraction has to stop at 0 and not wrap around.
  raw.at<uint16_t>(0, 0) = 10;
  const float black[4] = {64, 64, 64, 64};
  cv::Mat out;
  ASSERT_TRUE(RawProcess(raw, out, 1, kEqual, black, cv::Mat(), cv::noArray(), {}).ok());
  EXPECT_EQ(cv::norm(out, raw, cv::NORM_INF), 0);
  ASSERT_TRUE(
      RawProcess(raw, out, 1, kEqual, black, cv::Mat(), cv::noArray(), {false, true, false}).ok());
  EXPECT_EQ(out.at<uint16_t>(0, 0), 0);
  EXPECT_EQ(out.at<uint16_t>(1, 1), raw.at<uint16_t>(1, 1) - 64);

  const float neutral[3] = {2, 1, 4};
  cv::Mat flat(2, 2, CV_16UC1, cv::Scalar(1000));
  ASSERT_TRUE(
      RawProcess(flat, out, 1, neutral, kNoBlack, cv::Mat(), cv::noArray(), {true, false, false})
          .ok());
  // Red is divided by 2 and blue by 4, while both greens keep their 1000.
  EXPECT_EQ(cv::norm(out, cv::Mat_<uint16_t>({2, 2}, {500, 1000, 1000, 250}), cv::NORM_INF), 0);
  // An unknown type is logged but still processed with an ok status.
  for (const int unknown : {-1, 4, 7}) {  // Red everywhere: every position halved.
    SCOPED_TRACE(unknown);
    support::LogCapture log;
    ASSERT_TRUE(RawProcess(flat, out, unknown, neutral, kNoBlack, cv::Mat(), cv::noArray(),
                           {true, false, false})
                    .ok());
    EXPECT_EQ(cv::norm(out, cv::Mat(2, 2, CV_16UC1, cv::Scalar(500)), cv::NORM_INF), 0);
    EXPECT_TRUE(log.Contains("hqc: unknown raw type."));
  }
}

// The smallest of the four position gains in a map cell, capped at 1000, is the common part. What
// remains is applied to the pixels, and the square root of the common part is returned. A uniform
// 2 leaves the pixels at 1000 and returns 1.414; a uniform 1500 is capped, so the pixels take 1500
// / 1000 = 1.5 and become 1500.
TEST(RawProcess, SplitsTheMapIntoPerPositionAndCommonGains) {
  const cv::Mat raw(4, 4, CV_16UC1, cv::Scalar(1000));
  const struct { float gain, common; } cases[] = {{2, std::sqrt(2.0F)}, {1500, std::sqrt(1000.0F)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gain);
    const cv::Mat map(8, 3, CV_32FC1, cv::Scalar(c.gain));
    cv::Mat out, gain;
    ASSERT_TRUE(RawProcess(raw, out, 1, kEqual, kNoBlack, map, gain, kAllFlags).ok());
    EXPECT_NEAR(gain.at<float>(1, 2), c.common, 1e-5);
    const double scale = c.gain / std::min(c.gain, 1000.0F);
    EXPECT_EQ(out.at<uint16_t>(3, 3), static_cast<int>(std::nearbyint(1000 * scale)));
  }
  cv::Mat gain(1, 1, CV_32FC1, cv::Scalar(5)), out;
  ASSERT_TRUE(RawProcess(raw, out, 1, kEqual, kNoBlack, cv::Mat(), gain, kAllFlags).ok());
  EXPECT_EQ(gain.at<float>(0, 0), 5);  // No map: left as it was.
}

TEST(RawProcess, SaturatesAndGivesTheSameOnAView) {
  cv::Mat parent(10, 10, CV_16UC1);
  cv::randu(parent, 0, 65536);
  // Rows of the view lie a parent row apart in memory, unlike those of its clone. The pattern
  // counts from the view's own corner, so its first pixel is red although it sits in column 1 of
  // the parent.
  const cv::Mat view = parent(cv::Rect(1, 2, 6, 4));
  const float neutral[3] = {0.25F, 1, 0.25F};
  cv::Mat from_view, from_copy;
  ASSERT_TRUE(RawProcess(view, from_view, 1, neutral, kNoBlack, cv::Mat(), cv::noArray(),
                         {true, false, false})
                  .ok());
  ASSERT_TRUE(RawProcess(view.clone(), from_copy, 1, neutral, kNoBlack, cv::Mat(), cv::noArray(),
                         {true, false, false})
                  .ok());
  EXPECT_EQ(cv::norm(from_view, from_copy, cv::NORM_INF), 0);
  const uint16_t red = view.at<uint16_t>(0, 0);
  // Dividing by 0.25 multiplies by 4, so red values from 16384 up end at 65535.
  EXPECT_EQ(from_view.at<uint16_t>(0, 0), std::min(65535, red * 4));
}

TEST(RawProcess, GivesTheSameInsideAParallelLoop) {
  // Images of several widths and maps, each processed alone and then all at once from the
  // workers, where a worker that waits for the row pairs of one image may take up another.
  constexpr int kImages = 24;
  std::vector<cv::Mat> raws, maps, alone(kImages), together(kImages);
  cv::RNG rng(9);
  for (int i = 0; i < kImages; ++i) {
    raws.emplace_back(64 + 2 * (i % 5), 200 + 38 * i, CV_16UC1);
    rng.fill(raws.back(), cv::RNG::UNIFORM, 0, 65536);
    // Row counts are multiples of 4, one block per position, and the sizes vary so that scratch
    // data mixed up between images would change a result.
    maps.emplace_back(4 * (3 + i % 4), 5 + i % 7, CV_32FC1);
    rng.fill(maps.back(), cv::RNG::UNIFORM, 1.0, 3.0);
  }
  const float black[4] = {64, 65, 66, 67};
  const float neutral[3] = {0.6F, 1, 0.8F};
  for (int i = 0; i < kImages; ++i) {
    ASSERT_TRUE(
        RawProcess(raws[i], alone[i], 1, neutral, black, maps[i], cv::noArray(), kAllFlags).ok());
  }
  for (int round = 0; round < 4; ++round) {
    // Each iteration writes only together[i], so no lock is needed; the comparison waits until
    // parallel_for has returned. Repeating the rounds gives the scheduler other chances to
    // interleave the images.
    tbb::parallel_for(0, kImages, [&](int i) {
      RawProcess(raws[i], together[i], 1, neutral, black, maps[i], cv::noArray(), kAllFlags);
    });
    for (int i = 0; i < kImages; ++i) {
      ASSERT_EQ(together[i].size(), alone[i].size()) << "round " << round << ", image " << i;
      ASSERT_EQ(cv::norm(together[i], alone[i], cv::NORM_INF), 0)
          << "round " << round << ", image " << i;
    }
  }
}

TEST(RawProcess, RefusesBadInput) {
  const cv::Mat raw(4, 4, CV_16UC1, cv::Scalar(100));
  cv::Mat out;
  // Each case breaks one rule and keeps the rest valid, with a known raw type throughout, so a
  // refusal can be put down to the named fault. Three map rows cannot be split into four planes.
  const struct {
    const char* name;
    cv::Mat input, map;
    int raw_type;
  } cases[] = {
      {"colour input", cv::Mat(4, 4, CV_16UC3), cv::Mat(), 1},
      {"empty input", cv::Mat(), cv::Mat(), 1},
      {"odd size", cv::Mat(3, 4, CV_16UC1), cv::Mat(), 1},
      {"map of doubles", raw, cv::Mat(8, 2, CV_64FC1, cv::Scalar(1)), 1},
      {"map of three rows", raw, cv::Mat(3, 2, CV_32FC1, cv::Scalar(1)), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        RawProcess(c.input, out, c.raw_type, kEqual, kNoBlack, c.map, cv::noArray(), kAllFlags)
            .code,
        kInvalidParam);
  }
  support::LogCapture log;
  EXPECT_EQ(RawProcess(cv::Mat(4, 4, CV_16UC3), out, 1, kEqual, kNoBlack, cv::Mat(), cv::noArray(),
                       kAllFlags)
                .code,
            kInvalidParam);
  EXPECT_TRUE(log.Contains("hqc: input invalid."));
  // Size and type are valid here, so it is the UMat itself that is refused, with a code different
  // from that for bad input.
  cv::UMat umat(4, 4, CV_16UC1), umat_out;
  EXPECT_EQ(
      RawProcess(umat, umat_out, 1, kEqual, kNoBlack, cv::Mat(), cv::noArray(), kAllFlags).code,
      kUnsupported);
}

}  // namespace
}  // namespace hqc::isp
