/*
 * Checks forward and inverse white balancing of Bayer and BGR images against hand-computed values,
 * a numpy model and, for the GPU, the CPU result. Black levels are given per position of the 2x2
 * cell, while neutral values are given per colour in R, G, B order, so the raw type decides which
 * pair a sample uses. The forward direction subtracts black and divides by a gain, and the inverse
 * multiplies by a gain and adds black back. Refused calls are checked for their status code and,
 * in several cases, for an untouched output.
 */
#include "vision/isp/white_balance/white_balance.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures.h"
#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"
#include "support/log_capture.h"

namespace hqc::isp {
namespace {

// Neutral values of one leave only the stretch between black and white.
constexpr float kEqual[3] = {1, 1, 1};
constexpr float kNoBlack[4] = {0, 0, 0, 0};

// The upper bound of a UNIFORM fill is exclusive, so max + 1 lets max itself occur. The fixed seed
// gives the same samples on each run.
cv::Mat Raw(int rows, int cols, int max, unsigned seed) {
  cv::Mat raw(rows, cols, CV_16UC1);
  cv::RNG(seed).fill(raw, cv::RNG::UNIFORM, 0, max + 1);
  return raw;
}

// Runs a uniform 2x2 image, the smallest whole cell, and returns its first sample. The output
// starts empty, so the call has to allocate it. EXPECT is used because ASSERT needs a function
// returning void.
uint16_t Balanced(uint16_t sample, float white, const float black[4], const float neutral[3]) {
  cv::Mat out;
  EXPECT_TRUE(
      RawWhiteBalancing(cv::Mat(2, 2, CV_16UC1, cv::Scalar(sample)), out, 1, black, white, neutral)
          .ok());
  return out.at<uint16_t>(0, 0);  // Red in raw type 1.
}

TEST(RawWhiteBalancing, StretchesToTheWhiteLevelRoundedTo16) {
  const struct {
    // White 4095 rounds down to 4080, so the gain is 4080 / 4095. 2040 gives 2047.5, and adding
    // 0.5 before truncation makes 2048. 4090 would give about 4105 and is clamped to 4095.
    uint16_t in, out;
  } cases[] = {{4080, 4095}, {4090, 4095}, {65535, 4095}, {0, 0}, {2040, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Balanced(c.in, 4095, kNoBlack, kEqual), c.out);
  }
  const float black[4] = {64, 64, 64, 64};
  EXPECT_EQ(Balanced(50, 4095, black, kEqual), 0);  // Below black.
  const float red_high[3] = {2, 1, 1};
  // Red is halved after the stretch: 2040 → 2048 → 1024.
  EXPECT_EQ(Balanced(2040, 4095, kNoBlack, red_high), 1024);
}

TEST(RawWhiteBalancing, PositionsTakeTheirOwnLevelsAndColours) {
  const cv::Mat raw = Raw(6, 8, 4095, 1);
  const float black[4] = {60, 62, 64, 66};
  const float neutral[3] = {0.5F, 1, 0.25F};
  cv::Mat out;
  ASSERT_TRUE(RawWhiteBalancing(raw, out, 0, black, 4095, neutral).ok());  // G R / B G.
  // The neutral values laid out by position for G R / B G: green 1, red 0.5, blue 0.25, green 1.
  const float ratio[4] = {1, 0.5F, 0.25F, 1};
  for (int y = 0; y < raw.rows; ++y) {
    for (int x = 0; x < raw.cols; ++x) {
      // Index of the sample within its 2x2 cell, row first; black levels use the same order.
      const int k = 2 * (y % 2) + x % 2;
      // The rounded white 4080 sets the range, but the full 4095 is the target. At k = 2, black 64
      // gives 0.25 * 4016 / 4095, about 0.245, so a sample of 164 becomes 408.
      const float gain = ratio[k] * (4080 - black[k]) / 4095;
      const float v = (raw.at<uint16_t>(y, x) - black[k]) / gain + 0.5F;
      ASSERT_EQ(out.at<uint16_t>(y, x), v < 0 ? 0 : static_cast<int>(std::min(4095.0F, v)));
    }
  }
}

// Both directions against a float32 numpy model, on a view whose rows are not contiguous.
TEST(RawWhiteBalancing, FollowsAFloatModelOnAView) {
  const cv::Mat parent = Raw(40, 60, 16383, 8);
  // The view starts at an odd row and column of its parent, yet the colour pattern is counted from
  // the view's own corner. A row holds 44 samples while the step spans 60, so code that ignores
  // the step reads wrong samples.
  const cv::Mat view = parent(cv::Rect(3, 5, 44, 30));
  const float black[4] = {512, 520, 530, 540};
  const float neutral[3] = {1.8F, 1, 0.55F};
  for (const bool inverse : {false, true}) {
    SCOPED_TRACE(inverse);
    cv::Mat out;
    ASSERT_TRUE((inverse ? InvRawWhiteBalancing(view, out, 3, black, 16383, neutral)
                         : RawWhiteBalancing(view, out, 3, black, 16383, neutral))
                    .ok());
    // The two directions are not exact mirrors: the inverse uses the full white level and floors
    // without adding a half, and its lower limit is black rather than zero.
    const cv::Mat model = isp_test::FromNumpy(
        "f = np.float32\n"
        "s = images[0].astype(f)\n"
        "black = np.array([512, 520, 530, 540], f)\n"
        "ratio = np.array([1.8, 1, 0.55], f) / f(1)\n"
        "colour = [[1, 2], [0, 1]]\n"  // Raw type 3: G B / R G.
        "w = f(16383); w16 = f(16368)\n"
        "out = np.empty_like(s)\n"
        "for dy in range(2):\n"
        "    for dx in range(2):\n"
        "        b = black[2 * dy + dx]; r = ratio[colour[dy][dx]]\n"
        "        v = s[dy::2, dx::2]\n"
        "        if " +
            std::string(inverse ? "True" : "False") +
            ":\n"
            "            out[dy::2, dx::2] = np.clip(np.floor(v * (r * (w - b) / w) + b), "
            "np.floor(b), w)\n"
            "        else:\n"
            "            out[dy::2, dx::2] = np.clip(np.floor((v - b) / (r * (w16 - b) / w) + "
            "f(0.5)), 0, w)\n"
            "sys.stdout.buffer.write(out.astype(np.uint16).tobytes())\n",
        view.rows, view.cols, CV_16UC1, {view.clone()});
    // One unit of slack, since a tiny float difference next to a whole number changes the floored
    // result by one.
    EXPECT_LE(cv::norm(out, model, cv::NORM_INF), 1);
  }
}

TEST(InvRawWhiteBalancing, StaysBetweenBlackAndWhite) {
  const float black[4] = {64, 64, 64, 64};
  const float red_high[3] = {2, 1, 1};
  cv::Mat raw(2, 2, CV_16UC1, cv::Scalar(65535)), out;
  raw.at<uint16_t>(1, 1) = 0;
  // The red product exceeds 16 bits before the clamp.
  ASSERT_TRUE(InvRawWhiteBalancing(raw, out, 1, black, 4095, red_high).ok());
  // Green is checked beside red: with neutral 1 it still reaches about 64574 before the clamp.
  EXPECT_EQ(out.at<uint16_t>(0, 0), 4095);
  EXPECT_EQ(out.at<uint16_t>(0, 1), 4095);
  // A zero sample lands on the black level, the lowest value the inverse returns.
  EXPECT_EQ(out.at<uint16_t>(1, 1), 64);
  raw.setTo(1000);
  ASSERT_TRUE(InvRawWhiteBalancing(raw, out, 1, black, 4095, red_high).ok());
  // Green has neutral 1, so only the levels act: 984.37 + 64 truncates to 1048.
  EXPECT_EQ(out.at<uint16_t>(0, 1), static_cast<int>(1000 * (4031.0F / 4095) + 64));
}

TEST(RawWhiteBalancing, RefusesBadImagesAndKinds) {
  // The sevens show that a refused call writes nothing. This 2x2 output also makes the 4x4 input
  // below a size mismatch, which is refused rather than reallocated.
  cv::Mat out(2, 2, CV_16UC1, cv::Scalar(7));
  EXPECT_EQ(RawWhiteBalancing(cv::Mat(2, 2, CV_8UC1), out, 1, kNoBlack, 4095, kEqual).code,
            kInvalidParam);
  EXPECT_EQ(RawWhiteBalancing(cv::Mat(4, 4, CV_16UC1), out, 1, kNoBlack, 4095, kEqual).code,
            kInvalidParam);
  EXPECT_EQ(out.at<uint16_t>(0, 0), 7);
  // An odd row count cannot be split into whole 2x2 cells.
  cv::Mat odd;
  EXPECT_EQ(RawWhiteBalancing(cv::Mat(3, 4, CV_16UC1), odd, 1, kNoBlack, 4095, kEqual).code,
            kInvalidParam);
  cv::Mat fresh;
  EXPECT_EQ(RawWhiteBalancing(cv::Mat(2, 2, CV_16UC1), fresh, 4, kNoBlack, 4095, kEqual).code,
            kInvalidParam);
  support::LogCapture log;
  cv::UMat umat(2, 2, CV_16UC1), umat_out;
  EXPECT_EQ(InvRawWhiteBalancing(umat, umat_out, 1, kNoBlack, 4095, kEqual).code, kUnsupported);
  EXPECT_TRUE(log.Contains("hqc: unsupported data type."));
}

// Raw type 1 is R G / G B, so red takes level 0, green level 1 and blue level 3; the second
// green's 66 is ignored. Four different levels make a wrong pick visible.
TEST(BgrWhiteBalancing, UsesTheFirstPositionOfEachColour) {
  RawParams params;
  params.rawType = 1;
  const float levels[4] = {64, 65, 66, 67};
  std::copy(levels, levels + 4, params.blackLevel);
  params.whiteLevel = 4095;
  const cv::Mat image(1, 1, CV_16UC3, cv::Scalar(1000, 1000, 1000));
  cv::Mat out;
  ASSERT_TRUE(BgrWhiteBalancing(image, out, params).ok());
  const auto expect = [](float black) {
    // The white level is not rounded to 16 here. Black 64 gives 936 / (4031 / 4095) + 0.5, which
    // truncates to 951.
    return static_cast<int>((1000 - black) / ((4095 - black) / 4095) + 0.5F);
  };
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(expect(67), expect(65), expect(64)));
  // A raw type outside the Bayer patterns succeeds and copies the pixels unchanged.
  params.rawType = 8;
  ASSERT_TRUE(BgrWhiteBalancing(image, out, params).ok());
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(1000, 1000, 1000));

  cv::Mat wrong(1, 1, CV_16UC1, cv::Scalar(5));
  EXPECT_EQ(BgrWhiteBalancing(image, wrong, params).code, kInvalidParam);
  EXPECT_EQ(wrong.at<uint16_t>(0, 0), 5);
}

// No black level is involved, and the output must already have the right size and type. Pixels are
// B, G, R but neutral values R, G, B, so channel 0 is divided by neutral[2] and channel 2 by
// neutral[0].
TEST(WhiteBalancing16U, DividesByTheValuesThemselves) {
  cv::Mat image(3, 4, CV_16UC3);
  cv::randu(image, 0, 65536);
  cv::Mat out(image.size(), CV_16UC3);
  ASSERT_TRUE(internal::WhiteBalancing16U(image, out, 65535, kEqual).ok());
  EXPECT_EQ(cv::norm(image, out, cv::NORM_INF), 0);
  const float neutral[3] = {2, 1, 4};
  ASSERT_TRUE(internal::WhiteBalancing16U(image, out, 65535, neutral).ok());
  const cv::Vec3w in = image.at<cv::Vec3w>(1, 1), result = out.at<cv::Vec3w>(1, 1);
  EXPECT_EQ(result[0], static_cast<int>(in[0] / 4.0F + 0.5F));
  EXPECT_EQ(result[2], static_cast<int>(in[2] / 2.0F + 0.5F));
  cv::Mat empty, other(2, 2, CV_16UC3);
  EXPECT_EQ(internal::WhiteBalancing16U(image, empty, 65535, kEqual).code, kInvalidParam);
  EXPECT_EQ(internal::WhiteBalancing16U(image, other, 65535, kEqual).code, kUninited);
}

// The frame is balanced in place by scaling red and blue to the green mean: 1000 needs a gain of 2
// and 500 a gain of 4, both reaching 2000.
TEST(WhiteBalance, GreyWorldHoldsOnLargeFlatFrames) {
  // 4.5 million cells: a single-precision sum would drift by several percent.
  cv::Mat raw(3000, 6000, CV_16UC1);
  for (int y = 0; y < raw.rows; ++y) {
    uint16_t* row = raw.ptr<uint16_t>(y);
    for (int x = 0; x < raw.cols; ++x) {
      const int k = 2 * (y % 2) + x % 2;  // Raw type 1: R G / G B.
      row[x] = k == 0 ? 1000 : k == 3 ? 500 : 2000;
    }
  }
  whiteBalance(raw, 0, 65535, 1);
  EXPECT_EQ(raw.at<uint16_t>(0, 0), 2000);
  EXPECT_EQ(raw.at<uint16_t>(2999, 5999), 2000);
  EXPECT_EQ(raw.at<uint16_t>(0, 1), 2000);
  cv::Mat unchanged = raw.clone();
  whiteBalance(raw, 0, 65535, 5);  // Unknown raw type: reported, nothing changes.
  EXPECT_EQ(cv::norm(raw, unchanged, cv::NORM_INF), 0);
}

TEST(WhiteBalance, ClampsGainsBeyondTheIntegerRange) {
  // Raw type 1 with black 1: the reds sum to exactly the black level, so the red gain is the
  // green sum over 0.01, about 2.2e9. One red above black must saturate, one below must reach 0.
  cv::Mat raw(2, 680, CV_16UC1);
  // Each colour has 340 samples per cell position, and 340 * 65534 / 0.01 is about 2.23e9, just
  // past the 32-bit signed limit of 2147483647. A much narrower image would no longer reach it.
  for (int x = 0; x < raw.cols; x += 2) {
    raw.at<uint16_t>(0, x) = 1;
    raw.at<uint16_t>(0, x + 1) = 65535;
    raw.at<uint16_t>(1, x) = 65535;
    raw.at<uint16_t>(1, x + 1) = 1;
  }
  // Raising one red and lowering another by one keeps the sum at 340, exactly 340 times black.
  raw.at<uint16_t>(0, 0) = 2;
  raw.at<uint16_t>(0, 2) = 0;
  whiteBalance(raw, 1, 65535, 1);
  EXPECT_EQ(raw.at<uint16_t>(0, 0), 65535);
  EXPECT_EQ(raw.at<uint16_t>(0, 2), 0);
  // A sample equal to black is zero before the gain and gets black added back, so it stays 1
  // however large the gain is.
  EXPECT_EQ(raw.at<uint16_t>(0, 4), 1);
  EXPECT_EQ(raw.at<uint16_t>(1, 1), 1);
}

// The GPU path on the host runtime gives the CPU loops' samples, with per-position levels.
TEST(RawWhiteBalancingCuda, EqualsTheCpuForAnyFourBlackLevels) {
  support::UseCudaDevice();
  const cv::Mat raw = Raw(34, 50, 4095, 4);
  const float neutral[3] = {1.7F, 1, 0.6F};
  const float levels[][4] = {{64, 64, 66, 66}, {10, 20, 30, 40}, {0, 0, 0, 0}};
  for (const auto& black : levels) {
    for (const bool inverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << black[0] << " " << black[3] << " " << inverse);
      cv::Mat expected;
      // InputArray and OutputArray accept both cv::Mat and GpuMat, so the same call takes the CPU
      // or the GPU path depending on its arguments.
      const auto run = [&](cv::InputArray in, cv::OutputArray out) {
        return inverse ? InvRawWhiteBalancing(in, out, 2, black, 4095, neutral)
                       : RawWhiteBalancing(in, out, 2, black, 4095, neutral);
      };
      ASSERT_TRUE(run(raw, expected).ok());
      CUMat in(raw), out(raw.rows, raw.cols, CV_16UC1);
      // The headers refer to the CUMat buffers, which is why out.download() below sees what was
      // written through out_header.
      cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
      // Capture starts after the uploads, so only messages from the balancing call count; a
      // warning fails the test even if the samples match.
      support::LogCapture log;
      ASSERT_TRUE(run(in_header, out_header).ok());
      EXPECT_FALSE(log.Contains(" W "));
      EXPECT_EQ(cv::norm(out.download(), expected, cv::NORM_INF), 0);
    }
  }
}

#ifndef TELVANOR_CUDA_DEVICE
// Built only without the device macro, because failure injection belongs to the host runtime.
TEST(RawWhiteBalancingCuda, ReportsFailuresAndLeavesTheOutput) {
  support::UseCudaDevice();
  const cv::Mat raw = Raw(8, 8, 4095, 5);
  CUMat in(raw), out(cv::Mat(8, 8, CV_16UC1, cv::Scalar(3))), small(4, 4, CV_16UC1);
  cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat(),
                   small_header = small.toGpuMat();
  EXPECT_EQ(RawWhiteBalancing(in_header, small_header, 1, kNoBlack, 4095, kEqual).code, kUninited);
  CUMat eight(8, 8, CV_8UC1);
  cv::cuda::GpuMat eight_header = eight.toGpuMat();
  EXPECT_EQ(RawWhiteBalancing(eight_header, out_header, 1, kNoBlack, 4095, kEqual).code,
            kInvalidParam);
  support::LogCapture log;
  // The failure is armed after the refused calls and just before the one meant to meet it. The
  // launch error must come back as code -1 with CUDA's own text, and the output must keep its
  // threes.
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  const Status status = RawWhiteBalancing(in_header, out_header, 1, kNoBlack, 4095, kEqual);
  EXPECT_EQ(status.code, -1);
  EXPECT_EQ(status.message, cudaGetErrorString(cudaErrorInvalidConfiguration));
  EXPECT_TRUE(log.Contains(" E ") && log.Contains("hqc: cuda error: "));
  EXPECT_EQ(cv::norm(out.download(), cv::Mat(8, 8, CV_16UC1, cv::Scalar(3)), cv::NORM_INF), 0);
}
#endif

}  // namespace
}  // namespace hqc::isp
