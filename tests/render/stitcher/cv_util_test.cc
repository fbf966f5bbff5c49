/*
 * Checks the CPU helpers that merge and shift lookup maps and turn YUV planes into BGR images,
 * mainly against values worked out by hand. PaddedMap supplies maps whose rows are not contiguous,
 * so a helper that ignores the row step gives wrong numbers. Maps of the wrong type or size abort
 * the process and are covered by death tests, while planes that cannot hold the picture give an
 * empty image and a log line. The closing test compares the conversion with FFmpeg's scaler.
 */
#include "render/stitcher/cv_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "support/log_capture.h"

namespace qelrender {
namespace {

// A map whose rows are padded: a view into a wider matrix.
cv::Mat PaddedMap(int rows, int cols, float seed) {
  // The filler -7 lies outside the values the tests write, so reading across a row's end shows up
  // in the comparison. The view starts at column 1, which leaves one filler column before each row
  // and two after it.
  cv::Mat wide(rows, cols + 3, CV_32FC2, cv::Scalar(-7, -7));
  cv::Mat map = wide(cv::Rect(1, 0, cols, rows));
  // Entries differ from one another, so a swapped row or column is noticed: with seed 1.0, row 2,
  // column 3 holds about (4.2, -1.03).
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c)
      map.at<cv::Vec2f>(r, c) = {seed + r * 0.1f + c, seed - r - c * 0.01f};
  }
  // The view shares the reference-counted pixels of `wide`, so they outlive this function.
  return map;
}

// The probe runs again on every call, and says so each time.
TEST(CvUtilTest, MachineWithoutNvidiaHasNoCuda) {
  // Nothing here replaces the adapter probe, so the test expects a machine without an NVIDIA
  // adapter.
  support::LogCapture log;
  EXPECT_FALSE(CheckCudaAvailable());
  EXPECT_FALSE(CheckCudaAvailable());
  const std::string text = log.text();
  const std::string line = "current has no nvidia graphic cards, skip cuda init";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from one past the first hit demands a second copy of the line; an answer remembered
  // from the first call would log it once.
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

TEST(CvUtilTest, MergeUVMapInterleavesTheTwoMaps) {
  cv::Mat left(1, 2, CV_32FC2), right(1, 2, CV_32FC2);
  left.at<cv::Vec2f>(0, 0) = {0.1f, 0.2f};
  left.at<cv::Vec2f>(0, 1) = {0.3f, 0.4f};
  right.at<cv::Vec2f>(0, 0) = {0.5f, 0.6f};
  right.at<cv::Vec2f>(0, 1) = {0.7f, 0.8f};
  float out[8];
  // Each output pixel is four floats, the left pair and then the right pair, so the array needs 4
  // * rows * cols entries: 8 here.
  MergeUVMap(left, right, out);
  const float want[] = {0.1f, 0.2f, 0.5f, 0.6f, 0.3f, 0.4f, 0.7f, 0.8f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// The rows of the two maps are 8 and 9 entries wide in memory, while the output is packed. Row 2,
// column 3 starts at float (2 * 5 + 3) * 4 = 52 of 60.
TEST(CvUtilTest, MergeUVMapHonoursRowSteps) {
  const cv::Mat left = PaddedMap(3, 5, 1.0f);
  const cv::Mat right = PaddedMap(4, 6, 50.0f);  // larger than the left: only its corner is read
  std::vector<float> out(3 * 5 * 4, 0.0f);
  MergeUVMap(left, right, out.data());
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) {
      const float* px = &out[(r * 5 + c) * 4];
      EXPECT_EQ(px[0], left.at<cv::Vec2f>(r, c)[0]);
      EXPECT_EQ(px[1], left.at<cv::Vec2f>(r, c)[1]);
      EXPECT_EQ(px[2], right.at<cv::Vec2f>(r, c)[0]);
      EXPECT_EQ(px[3], right.at<cv::Vec2f>(r, c)[1]);
    }
  }
}

// The right map is one column short, then one row short, so both dimensions are checked
// separately. In the type cases just one of the two maps is wrong, which ties each message to its
// own argument.
TEST(CvUtilDeathTest, MergeUVMapRefusesWrongMaps) {
  std::vector<float> out(64);
  const cv::Mat left = PaddedMap(2, 4, 0.0f);
  EXPECT_DEATH(MergeUVMap(left, PaddedMap(2, 3, 0.0f), out.data()), "smaller than left");
  EXPECT_DEATH(MergeUVMap(left, PaddedMap(1, 4, 0.0f), out.data()), "smaller than left");
  EXPECT_DEATH(MergeUVMap(cv::Mat(2, 4, CV_32FC1), left, out.data()),
               "leftUVMap.type\\(\\) == CV_32FC2");
  EXPECT_DEATH(MergeUVMap(left, cv::Mat(2, 4, CV_32FC3), out.data()),
               "rightUVMap.type\\(\\) == CV_32FC2");
}

// x is halved and, for the right lens, moved by 0.5, while y stays. So x = 0.5 becomes 0.25 on the
// left and 0.75 on the right, and x = 1.0 stays at the right edge.
TEST(CvUtilTest, ConvertTo2FisheyeMergedMapMovesIntoItsHalf) {
  cv::Mat map(1, 2, CV_32FC2);
  map.at<cv::Vec2f>(0, 0) = {0.5f, 0.25f};
  map.at<cv::Vec2f>(0, 1) = {1.0f, 0.75f};
  const cv::Mat left = ConvertTo2FisheyeMergedMap(map, true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(map, false);
  EXPECT_EQ(left.at<cv::Vec2f>(0, 0), cv::Vec2f(0.25f, 0.25f));
  EXPECT_EQ(right.at<cv::Vec2f>(0, 0), cv::Vec2f(0.75f, 0.25f));
  EXPECT_EQ(right.at<cv::Vec2f>(0, 1)[0], 1.0f);

  const cv::Mat padded = PaddedMap(3, 4, 0.2f);
  const cv::Mat merged = ConvertTo2FisheyeMergedMap(padded, false);
  ASSERT_EQ(merged.size(), padded.size());
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      const cv::Vec2f in = padded.at<cv::Vec2f>(r, c);
      // Halving is exact in float and the addition is the same as in the expected formula, so no
      // tolerance is needed.
      EXPECT_EQ(merged.at<cv::Vec2f>(r, c), cv::Vec2f(in[0] * 0.5f + 0.5f, in[1]));
    }
  }
  EXPECT_DEATH(ConvertTo2FisheyeMergedMap(cv::Mat(2, 2, CV_32FC1), true),
               "map.type\\(\\) == CV_32FC2");
}

// Chroma of 128 is neutral, so the three channels show the luma scaling alone. Limited range gives
// (235 - 16) * 255 / 219 = 255; full range leaves 235.
TEST(CvUtilTest, YUV2BGRGivesWhiteForLimitedRangePeakWhite) {
  const cv::Mat y(4, 4, CV_8UC1, cv::Scalar(235));
  const cv::Mat u(2, 2, CV_8UC1, cv::Scalar(128));
  const cv::Mat uv(2, 2, CV_8UC2, cv::Scalar(128, 128));
  for (bool full : {false, true}) {
    const int want = full ? 235 : 255;
    for (const auto& planes : {std::vector<cv::Mat>{y, u, u}, std::vector<cv::Mat>{y, uv}}) {
      const cv::Mat bgr = YUV2BGR(planes, full);
      ASSERT_EQ(bgr.type(), CV_8UC3);
      ASSERT_EQ(bgr.size(), y.size());
      for (int ch = 0; ch < 3; ++ch) {
        double lo, hi;
        cv::Mat channel;
        cv::extractChannel(bgr, channel, ch);
        // With the smallest and the largest value both within 1 of the target, the whole channel
        // is covered.
        cv::minMaxLoc(channel, &lo, &hi);
        EXPECT_NEAR(lo, want, 1) << "planes " << planes.size() << " full " << full;
        EXPECT_NEAR(hi, want, 1);
      }
    }
  }
  // A wrong number of planes aborts, unlike planes of the wrong size or type, which give an empty
  // image.
  EXPECT_DEATH(YUV2BGR({y}, false), "yuv.size\\(\\) == 3");
}

// Planes that cannot hold the picture are refused, not read past; odd sizes round chroma up.
TEST(CvUtilTest, YUV2BGRRefusesPlanesThatDoNotHoldThePicture) {
  const cv::Mat y(64, 64, CV_8UC1, cv::Scalar(100));
  const cv::Mat u(32, 32, CV_8UC1, cv::Scalar(128));
  const cv::Mat uv(32, 32, CV_8UC2, cv::Scalar(128, 128));
  const cv::Mat uvBytes(32, 64, CV_8UC1, cv::Scalar(128));
  const cv::Mat odd(5, 7, CV_8UC1, cv::Scalar(100));
  // Luma of 64x64 needs 32x32 chroma. An interleaved plane may come as 32 pairs or as 64 bytes a
  // row, but 32 single bytes are half of what is needed. Luma 7 wide and 5 high needs chroma 4 by
  // 3, so 3 by 2 is refused.
  const struct {
    const char* name;
    std::vector<cv::Mat> planes;
    bool converts;
  } cases[] = {
      {"i420", {y, u, u}, true},
      {"nv12 as pairs", {y, uv}, true},
      {"nv12 as bytes", {y, uvBytes}, true},
      {"odd size", {odd, cv::Mat(3, 4, CV_8UC1, cv::Scalar(128)), cv::Mat(3, 4, CV_8UC1)}, true},
      {"empty planes", {cv::Mat(), cv::Mat(), cv::Mat()}, false},
      {"small u", {y, cv::Mat(2, 2, CV_8UC1), u}, false},
      {"small v", {y, u, cv::Mat(31, 32, CV_8UC1)}, false},
      {"narrow uv", {y, cv::Mat(32, 31, CV_8UC2)}, false},
      {"uv of one byte a sample", {y, u}, false},
      {"odd size, chroma rounded down",
       {odd, cv::Mat(2, 3, CV_8UC1), cv::Mat(2, 3, CV_8UC1)},
       false},
      {"16-bit luma", {cv::Mat(64, 64, CV_16UC1), uv}, false},
      {"16-bit chroma", {y, cv::Mat(32, 32, CV_16UC2)}, false},
      {"three-channel luma", {cv::Mat(64, 64, CV_8UC3), u, u}, false},
  };
  for (const auto& c : cases) {
    // One capture per case, so a refusal logged by an earlier case cannot satisfy this one.
    const support::LogCapture log;
    const cv::Mat bgr = YUV2BGR(c.planes, false);
    if (c.converts) {
      EXPECT_EQ(bgr.size(), c.planes[0].size()) << c.name;
      EXPECT_EQ(bgr.type(), CV_8UC3) << c.name;
    } else {
      EXPECT_TRUE(bgr.empty()) << c.name;
      EXPECT_TRUE(log.Contains("make no bgr image")) << c.name;
    }
  }
}

// Smooth content in planes with padded rows, converted by FFmpeg's scaler for reference.
TEST(CvUtilTest, YUV2BGRMatchesFFmpegOnPaddedPlanes) {
  // The padding makes the row steps 88 bytes for y, 56 for u and v, and 112 for uv, none of them
  // equal to the picture's own row length.
  constexpr int kWidth = 64, kHeight = 48, kPad = 24;
  cv::Mat yWide(kHeight, kWidth + kPad, CV_8UC1, cv::Scalar(0));
  cv::Mat uWide(kHeight / 2, kWidth / 2 + kPad, CV_8UC1, cv::Scalar(0));
  cv::Mat vWide = uWide.clone();
  cv::Mat uvWide(kHeight / 2, kWidth / 2 + kPad, CV_8UC2, cv::Scalar(0, 0));
  cv::Mat y = yWide(cv::Rect(0, 0, kWidth, kHeight));
  cv::Mat u = uWide(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
  cv::Mat v = vWide(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
  cv::Mat uv = uvWide(cv::Rect(0, 0, kWidth / 2, kHeight / 2));
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      // Luma stays between 60 and 160, inside the limited range, so the same planes serve for both
      // range settings.
      y.at<uint8_t>(r, c) =
          static_cast<uint8_t>(60 + 100 * (0.5 + 0.5 * std::sin(c * 0.08 + r * 0.05)));
    }
  }
  for (int r = 0; r < kHeight / 2; ++r) {
    for (int c = 0; c < kWidth / 2; ++c) {
      u.at<uint8_t>(r, c) = static_cast<uint8_t>(128 + 30 * std::cos(c * 0.1));
      v.at<uint8_t>(r, c) = static_cast<uint8_t>(128 - 25 * std::sin(r * 0.12));
      // The same samples interleaved, so both layouts describe one picture and share one limit.
      uv.at<cv::Vec2b>(r, c) = {u.at<uint8_t>(r, c), v.at<uint8_t>(r, c)};
    }
  }
  for (bool nv12 : {false, true}) {
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << "nv12 " << nv12 << " full " << full);
      const cv::Mat ours = nv12 ? YUV2BGR({y, uv}, full) : YUV2BGR({y, u, v}, full);
      // Equal source and target sizes leave colour conversion and chroma upsampling as the work to
      // compare.
      SwsContext* sws = sws_getContext(kWidth, kHeight, nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P,
                                       kWidth, kHeight, AV_PIX_FMT_BGR24,
                                       SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr);
      ASSERT_NE(sws, nullptr);
      const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
      // The source range follows `full`, while the target is full range. The last three arguments
      // are neutral: brightness 0, and contrast and saturation 1.0 in 16.16 fixed point.
      sws_setColorspaceDetails(sws, bt601, full ? 1 : 0, bt601, 1, 0, 1 << 16, 1 << 16);
      const uint8_t* src[3] = {y.data, nv12 ? uv.data : u.data, nv12 ? nullptr : v.data};
      const int srcStride[3] = {static_cast<int>(y.step[0]),
                                static_cast<int>(nv12 ? uv.step[0] : u.step[0]),
                                static_cast<int>(v.step[0])};
      cv::Mat reference(kHeight, kWidth, CV_8UC3);
      uint8_t* dst[1] = {reference.data};
      const int dstStride[1] = {static_cast<int>(reference.step[0])};
      sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
      sws_freeContext(sws);
      cv::Mat diff;
      cv::absdiff(ours, reference, diff);
      double worst;
      // minMaxLoc with no mask or positions still takes one channel here, so reshape lays the
      // three side by side; `worst` is the largest difference over all of them.
      cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
      EXPECT_LE(worst, 3);
    }
  }
}

}  // namespace
}  // namespace qelrender
