/*
 * Checks the quick grey previews made from raw mosaics, and the splitting of an image into
 * interleaved phases. The previews reduce 2 × 2 cells to one value and map it through a tone
 * table, so the tests build the same table with BuildToneCurveLut and look up the index worked out
 * by hand or by numpy. Refusals are checked by status code, in places also by the logged line and
 * by an output that must keep its old content.
 */
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <opencv2/core.hpp>
#include <vector>

#include "fixtures.h"
#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "vision/isp/common/fast_gray.h"
#include "vision/isp/common/phases.h"
#include "vision/isp/curve/tone_curve.h"

namespace hqc::isp {
namespace {

TEST(FastGoodGray, WeighsTheCellsColoursOnHostAndGpu) {
  support::UseCudaDevice();
  const cv::Mat flat(4, 4, CV_16UC1, cv::Scalar(1000));
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(4095, table, true).ok());
  // (13933 × 1000 + 23435 × 2000 + 4732 × 1000) >> 16 = 999.
  cv::Mat half(2, 2, CV_8UC1);
  // The last argument picks the output size: false expects one pixel per cell, here 2 × 2 for a 4
  // × 4 mosaic, and true expects the mosaic's own size.
  ASSERT_TRUE(FastGoodGray(flat, half, 1, 4095, false).ok());
  EXPECT_EQ(half.at<uint8_t>(1, 1), table[999]);
  cv::Mat full(4, 4, CV_8UC1);
  ASSERT_TRUE(FastGoodGray(flat, full, 1, 4095, true).ok());
  EXPECT_EQ(full.at<uint8_t>(3, 0), table[999]);

  // The GPU form writes through headers onto the memory `in` and `out` own, which is why
  // `out.download()` sees the result and why both must outlive the headers.
  CUMat in(flat), out(2, 2, CV_8UC1);
  cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
  ASSERT_TRUE(FastGoodGray(in_header, out_header, 1, 4095, false).ok());
  EXPECT_EQ(out.download().at<uint8_t>(0, 1), table[999]);
  // A refused raw type leaves the device image as it was.
  const cv::Mat before(2, 2, CV_8UC1, cv::Scalar(7));
  // Filling with 7 first makes a write by the refused call visible.
  out.copyFrom(before);
  EXPECT_EQ(FastGoodGray(in_header, out_header, 8, 4095, false).code, kInvalidParam);
  EXPECT_EQ(cv::countNonZero(out.download() != before), 0);

  const struct {
    const char* name;
    cv::Mat output;
  } mismatches[] = {{"empty", cv::Mat()}, {"half height, full width", cv::Mat(2, 4, CV_8UC1)}};
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.name);
    support::LogCapture log;
    // The table of cases is const, while the call takes its output by a changeable reference, so a
    // local header is passed.
    cv::Mat output = c.output;
    EXPECT_EQ(FastGoodGray(flat, output, 1, 4095, false).code, kInvalidParam);
    EXPECT_TRUE(log.Contains("hqc: Size not matching"));
  }
  // An image without a whole cell has no grey to scale up to its size, on either side.
  for (const cv::Size size : {cv::Size(0, 0), cv::Size(1, 1), cv::Size(5, 1), cv::Size(1, 4)}) {
    SCOPED_TRACE(size);
    const cv::Mat thin(size, CV_16UC1, cv::Scalar(1000));
    cv::Mat output(size, CV_8UC1, cv::Scalar(7));
    support::LogCapture log;
    EXPECT_EQ(FastGoodGray(thin, output, 1, 4095, true).code, kInvalidParam);
    EXPECT_TRUE(log.Contains("hqc: Size not matching"));
    // The 0 × 0 case stops here: it has no pixel that must stay 7, and no device image is made for
    // it.
    if (size.area() == 0) continue;
    EXPECT_EQ(cv::countNonZero(output != 7), 0);
    CUMat thin_in(thin), thin_out(output);
    cv::cuda::GpuMat thin_in_header = thin_in.toGpuMat(), thin_out_header = thin_out.toGpuMat();
    EXPECT_EQ(FastGoodGray(thin_in_header, thin_out_header, 1, 4095, true).code, kInvalidParam);
  }
}

TEST(FastHalfGray, MapsCellMeansThroughTheSCurve) {
  cv::Mat raw(6, 8, CV_16UC1);
  cv::randu(raw, 0, 5000);
  // The shift truncates as integer code does: a cell of 1, 2, 2, 2 sums to 7 and gives 1, not 2.
  // The int32 output has to match CV_32SC1.
  const cv::Mat means = isp_test::FromNumpy(
      "a = images[0].astype(np.int64)\n"
      "m = (a[0::2, 0::2] + a[0::2, 1::2] + a[1::2, 0::2] + a[1::2, 1::2]) >> 2\n"
      "sys.stdout.buffer.write(m.astype(np.int32).tobytes())\n",
      3, 4, CV_32SC1, {raw});
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(4095, table, true).ok());
  cv::Mat out;
  ASSERT_TRUE(FastHalfGray(raw, out, 4095).ok());
  ASSERT_EQ(out.size(), cv::Size(4, 3));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Samples reach 4999, so a cell mean can exceed the maximum of 4095; such cells take the
      // table's last entry.
      EXPECT_EQ(out.at<uint8_t>(i, j), table[std::min(means.at<int32_t>(i, j), 4095)]);
    }
  }
  EXPECT_EQ(FastHalfGray(cv::Mat(4, 4, CV_8UC1), out, 4095).code, kInvalidParam);
  // The 6 × 8 mosaic has 3 × 4 cells, so a 4 × 5 output asks for a row and a column of cells that
  // do not exist.
  cv::Mat too_large(4, 5, CV_8UC1);  // The stage itself refuses an output it would overrun for.
  EXPECT_EQ(common::FastHalfGrayCPU(raw, too_large, 4095).code, kInvalidParam);
}

TEST(FastHalfGray, GivesTheSameInsideAParallelLoop) {
  // Maximum values that change from image to image, so that the tone table is built again while
  // other images wait for it, from workers that may be handed another image as they wait.
  constexpr int kImages = 32;
  cv::Mat raw(64, 96, CV_16UC1);
  cv::randu(raw, 0, 65536);
  const auto maximum = [](int i) { return 60000 + 97 * i; };
  std::vector<cv::Mat> alone(kImages), together(kImages);
  // The references are made serially before the loop, one maximum after another, up to 60000 + 97
  // × 31 = 63007.
  for (int i = 0; i < kImages; ++i) ASSERT_TRUE(FastHalfGray(raw, alone[i], maximum(i)).ok());
  for (int round = 0; round < 4; ++round) {
    // Workers share `raw` for reading and write to separate, already allocated vector slots, so
    // the library's own state is what they contend for. The comparison waits until the loop has
    // ended, and the rounds repeat it because scheduling varies.
    tbb::parallel_for(0, kImages, [&](int i) { FastHalfGray(raw, together[i], maximum(i)); });
    for (int i = 0; i < kImages; ++i) {
      ASSERT_EQ(cv::norm(together[i], alone[i], cv::NORM_INF), 0)
          << "round " << round << ", image " << i;
    }
  }
}

TEST(FastBrightHalfGray, LiftsTheMeanAndRefusesBlackFrames) {
  cv::Mat raw(64, 64, CV_16UC1, cv::Scalar(164));
  cv::Mat out;
  ASSERT_TRUE(FastBrightHalfGray(raw, out, 4095, 64).ok());
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(4031, table, true).ok());
  // The mean above black lands at 18.42 % of the range above black.
  EXPECT_NEAR(out.at<uint8_t>(5, 5), table[static_cast<int>(4031 * 0.1842F)], 1);
  support::LogCapture log;
  // With all samples at black the mean above black is 0, and no gain could lift it.
  raw.setTo(64);
  EXPECT_EQ(FastBrightHalfGray(raw, out, 4095, 64).code, kInvalidParam);
  EXPECT_TRUE(log.Contains("hqc: input is probably a black frame. "));
  EXPECT_EQ(FastBrightHalfGray(cv::Mat(4, 4, CV_16UC3), out, 4095, 64).code, kInvalidParam);
}

TEST(FastBrightHalfGray, TakesTheLastEntryForCellsFarAboveTheMean) {
  // A black frame but for one white cell: its gain carries that cell far beyond any integer.
  cv::Mat raw(2000, 2000, CV_16UC1, cv::Scalar(64));
  // One cell in 1,000,000 is white, so the mean is 65471 / 10^6 and the gain about 10^6 × 0.1842 =
  // 184,200. The white cell then comes to about 1.2 × 10^10, past the range of an int, and has to
  // be capped before it becomes an index.
  raw(cv::Rect(10, 10, 2, 2)).setTo(65535);
  cv::Mat out;
  ASSERT_TRUE(FastBrightHalfGray(raw, out, 65535, 64).ok());
  Curve<uint8_t> table;
  ASSERT_TRUE(BuildToneCurveLut(65535 - 64, table, true).ok());
  EXPECT_EQ(out.at<uint8_t>(5, 5), table[table.max_index()]);
  EXPECT_EQ(out.at<uint8_t>(0, 0), table[0]);
}

TEST(Phases, SplitAndMergeAreInverseAndHonourTheThreshold) {
  cv::Mat image(5, 5, CV_8UC3);
  cv::randu(image, 0, 256);
  std::vector<cv::Mat> phases;
  ASSERT_TRUE(SplitPhaseImages(image, 2, 2, phases).ok());
  ASSERT_EQ(phases.size(), 4U);
  ASSERT_EQ(phases[1].size(), cv::Size(2, 2));
  // Phases are numbered row offset first: phase 1 starts at column 1, so its (1, 1) is row 2,
  // column 3 of the image, and phase 2 starts at row 1. The fifth row and column fill no whole
  // cell and belong to no phase.
  EXPECT_EQ(phases[1].at<cv::Vec3b>(1, 1), image.at<cv::Vec3b>(2, 3));
  EXPECT_EQ(phases[2].at<cv::Vec3b>(1, 0), image.at<cv::Vec3b>(3, 0));
  cv::Mat merged(5, 5, CV_8UC3, cv::Scalar::all(0));
  ASSERT_TRUE(MergePhaseImages(merged, 2, 2, phases, 0).ok());
  EXPECT_EQ(cv::norm(merged(cv::Rect(0, 0, 4, 4)), image(cv::Rect(0, 0, 4, 4)), cv::NORM_INF), 0);
  EXPECT_EQ(merged.at<cv::Vec3b>(4, 4), cv::Vec3b(0, 0, 0));

  cv::Mat target(2, 2, CV_8UC1, cv::Scalar(105));
  target.at<uint8_t>(0, 1) = 120;
  std::vector<cv::Mat> one = {cv::Mat(2, 2, CV_8UC1, cv::Scalar(100))};
  // With a threshold of 10, the pixel at 105 differs from the phase's 100 by 5 and is kept, while
  // the one at 120 differs by 20 and is replaced.
  ASSERT_TRUE(MergePhaseImages(target, 1, 1, one, 10).ok());
  EXPECT_EQ(target.at<uint8_t>(0, 0), 105);
  EXPECT_EQ(target.at<uint8_t>(0, 1), 100);

  const cv::Mat before = target.clone();
  EXPECT_EQ(SplitPhaseImages(image, 0, 2, phases).code, kInvalidParam);
  EXPECT_EQ(SplitPhaseImages(cv::Mat(4, 4, CV_16UC1), 2, 2, phases).code, kInvalidParam);
  // Phases of unequal size are refused, as is the 3 × 3 phase below, which does not fit a 2 × 2
  // target at a step of 1. The final comparison shows that neither merge wrote before refusing.
  std::vector<cv::Mat> uneven = {cv::Mat(2, 2, CV_8UC1), cv::Mat(1, 2, CV_8UC1)};
  EXPECT_EQ(MergePhaseImages(target, 2, 1, uneven, 0).code, kInvalidParam);
  std::vector<cv::Mat> too_big = {cv::Mat(3, 3, CV_8UC1)};
  EXPECT_EQ(MergePhaseImages(target, 1, 1, too_big, 0).code, kInvalidParam);
  EXPECT_EQ(cv::norm(target, before, cv::NORM_INF), 0);
}

}  // namespace
}  // namespace hqc::isp
