#include "vision/isp/demosaic/demosaic.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fixtures.h"
#include "gpu/cuda/cumat/cumat.h"
#include "support/cuda.h"
#include "support/log_capture.h"

namespace hqc::isp {
namespace {

constexpr float kMax = 65535;
constexpr int kRcd = 0, kDfpd = 1, kSimple = 2, kLdi = 3, kLinear = 4;
constexpr int kAlgorithms[] = {kRcd, kDfpd, kSimple, kLdi, kLinear};

cv::Mat Demosaiced(const cv::Mat& raw, int raw_type, int algorithm, int rgb_order = 0,
                   float max = kMax) {
  cv::Mat out;
  const Status status = DemosaicOnce(raw, out, raw_type, max, algorithm, rgb_order);
  EXPECT_TRUE(status.ok()) << status;
  return out;
}

cv::Mat Swapped(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

cv::Rect Inside(cv::Size size, int border) {
  return {border, border, size.width - 2 * border, size.height - 2 * border};
}

TEST(Mosaic, EqualsNumpySlicingOnTheHostAndTheGpu) {
  support::UseCudaDevice();
  const cv::Mat parent = isp_test::SmoothScene(40, 52, 3);
  const cv::Mat view = parent(cv::Rect(2, 3, 46, 34));
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const cv::Mat expected = isp_test::MosaicInNumpy(view.clone(), raw_type);
    cv::Mat host;
    ASSERT_TRUE(MosaicOnce(view, host, raw_type).ok());
    EXPECT_EQ(cv::norm(host, expected, cv::NORM_INF), 0);

    CUMat source(view.clone()), target(view.rows, view.cols, CV_16UC1);
    cv::cuda::GpuMat source_header = source.toGpuMat(), target_header = target.toGpuMat();
    ASSERT_TRUE(MosaicOnce(source_header, target_header, raw_type).ok());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cv::norm(target.download(), expected, cv::NORM_INF), 0);
  }
}

TEST(Mosaic, RefusesWhatItCannotWrite) {
  support::UseCudaDevice();
  const cv::Mat colour(4, 4, CV_16UC3, cv::Scalar(1, 2, 3));
  cv::Mat other(2, 2, CV_16UC1, cv::Scalar(9));
  {
    support::LogCapture log;
    EXPECT_EQ(MosaicOnce(colour, other, 1).code, kInvalidParam);
    EXPECT_TRUE(log.Contains("hqc: output not pre-allocated"));
    EXPECT_EQ(other.at<uint16_t>(0, 0), 9);
  }
  cv::Mat out;
  EXPECT_EQ(MosaicOnce(cv::Mat(4, 4, CV_16UC1), out, 1).code, kInvalidParam);
  EXPECT_TRUE(out.empty());
  CUMat source(colour);
  cv::cuda::GpuMat source_header = source.toGpuMat(), empty_header;
  support::LogCapture log;
  EXPECT_EQ(MosaicOnce(source_header, empty_header, 1).code, kUninited);
  EXPECT_TRUE(log.Contains("hqc: output not pre-allocated"));
  EXPECT_EQ(MosaicOnce(colour, source_header, 1).code, kUnsupported);
}

TEST(Demosaic, FlatMosaicsComeBackExactly) {
  cv::Mat out;
  for (const int algorithm : kAlgorithms) {
    for (int raw_type = 0; raw_type < 4; ++raw_type) {
      SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type);
      const cv::Mat flat(70, 90, CV_16UC1, cv::Scalar(12345));
      out = Demosaiced(flat, raw_type, algorithm, raw_type % 2);
      EXPECT_EQ(cv::norm(out, cv::Mat(flat.size(), CV_16UC3, cv::Scalar::all(12345)), cv::NORM_INF),
                0);
    }
  }
}

// A flat colour has constant colour differences, which every algorithm reproduces exactly.
TEST(Demosaic, FlatColoursComeBackInTheirChannels) {
  const cv::Mat scene(48, 66, CV_16UC3, cv::Scalar(3000, 5000, 7000));
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    for (const int algorithm : kAlgorithms) {
      for (const int order : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type
                                        << " order " << order);
        const cv::Mat expected = order == 1 ? Swapped(scene) : scene;
        EXPECT_EQ(cv::norm(Demosaiced(raw, raw_type, algorithm, order), expected, cv::NORM_INF), 0);
      }
    }
  }
}

TEST(Demosaic, SmoothScenesReach40DecibelsInEveryPatternAndOrder) {
  const cv::Mat scene = isp_test::SmoothScene(150, 190, 11);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    for (const int algorithm : kAlgorithms) {
      for (const int order : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << " raw type " << raw_type
                                        << " order " << order);
        const cv::Mat out = Demosaiced(raw, raw_type, algorithm, order);
        const cv::Mat reference = order == 1 ? Swapped(scene) : scene;
        EXPECT_GT(isp_test::Psnr(out, reference, Inside(scene.size(), 6)), 40);
      }
    }
  }
}

TEST(Demosaic, LinearMatchesTheBilinearBayerCode) {
  // The codes name the pattern from the second row and column on.
  const int codes[] = {cv::COLOR_BayerGB2BGR, cv::COLOR_BayerBG2BGR, cv::COLOR_BayerRG2BGR,
                       cv::COLOR_BayerGR2BGR};
  const cv::Mat scene = isp_test::SmoothScene(64, 80, 5);
  for (int raw_type = 0; raw_type < 4; ++raw_type) {
    SCOPED_TRACE(raw_type);
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, raw_type);
    cv::Mat reference;
    cv::cvtColor(raw, reference, codes[raw_type]);
    const cv::Rect inside = Inside(scene.size(), 5);
    EXPECT_LE(cv::norm(Demosaiced(raw, raw_type, kLinear)(inside), reference(inside), cv::NORM_INF),
              1);
  }
}

TEST(Demosaic, EdgeAwareAlgorithmsBeatLinearOnSharpGreyEdges) {
  // Grey squares of two levels with a slanted boundary through them.
  cv::Mat grey(160, 160, CV_16UC1);
  for (int y = 0; y < grey.rows; ++y) {
    for (int x = 0; x < grey.cols; ++x) {
      grey.at<uint16_t>(y, x) = ((x + y / 3) / 17 + y / 23) % 2 ? 50000 : 8000;
    }
  }
  cv::Mat scene;
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, scene);
  const cv::Mat raw = isp_test::MosaicInNumpy(scene, 1);
  const cv::Rect inside = Inside(scene.size(), 8);
  const double linear = isp_test::Psnr(Demosaiced(raw, 1, kLinear), scene, inside);
  EXPECT_GT(isp_test::Psnr(Demosaiced(raw, 1, kRcd), scene, inside), linear);
  EXPECT_GT(isp_test::Psnr(Demosaiced(raw, 1, kDfpd), scene, inside), linear);
}

TEST(Demosaic, SmallAndOddExtentsFillEveryPixel) {
  const cv::Size sizes[] = {{30, 4}, {4, 30}, {10, 10}, {11, 11}, {71, 71}, {131, 73}, {3, 3}};
  for (const cv::Size size : sizes) {
    for (const int algorithm : kAlgorithms) {
      SCOPED_TRACE(testing::Message() << size << " algorithm " << algorithm);
      const cv::Mat flat(size, CV_16UC1, cv::Scalar(777));
      EXPECT_EQ(cv::norm(Demosaiced(flat, 2, algorithm, 1),
                         cv::Mat(size, CV_16UC3, cv::Scalar::all(777)), cv::NORM_INF),
                0);
    }
  }
}

TEST(Demosaic, ThreadCountDoesNotChangeTheResult) {
  const cv::Mat raw = isp_test::MosaicInNumpy(isp_test::SmoothScene(200, 300, 8), 3);
  for (const int algorithm : kAlgorithms) {
    SCOPED_TRACE(algorithm);
    cv::Mat one, eight;
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = Demosaiced(raw, 3, algorithm, 1);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      eight = Demosaiced(raw, 3, algorithm, 1);
    }
    EXPECT_EQ(cv::norm(one, eight, cv::NORM_INF), 0);
  }
}

TEST(Demosaic, ClampsInterpolationToTheMaximum) {
  const cv::Mat flat(40, 40, CV_16UC1, cv::Scalar(2000));
  const cv::Mat out = Demosaiced(flat, 1, kSimple, 0, 1000);
  EXPECT_EQ(out.at<cv::Vec3w>(20, 20), cv::Vec3w(1000, 1000, 1000));
  EXPECT_EQ(out.at<cv::Vec3w>(0, 0), cv::Vec3w(2000, 2000, 2000));  // The band is not clamped.
}

TEST(Demosaic, TheFrontEndRefusesBadCalls) {
  support::UseCudaDevice();
  EXPECT_EQ(Demosaic::Create(1, kMax, 5, 0), nullptr);
  const cv::Mat raw(8, 8, CV_16UC1, cv::Scalar(5));
  cv::Mat out;
  EXPECT_EQ(DemosaicOnce(raw, out, 1, kMax, 5, 0).code, kNotImplement);
  EXPECT_TRUE(out.empty());
  {
    support::LogCapture log;
    ASSERT_TRUE(DemosaicOnce(raw, out, 1, 999, kLinear, 0).ok());
    EXPECT_TRUE(log.Contains("hqc: invalid max value (<1000)"));
    EXPECT_EQ(out.type(), CV_16UC3);
  }
  cv::Mat wrong_size(4, 8, CV_16UC3, cv::Scalar::all(1));
  EXPECT_EQ(DemosaicOnce(raw, wrong_size, 1, kMax, kRcd, 0).code, kInvalidParam);
  EXPECT_EQ(wrong_size.at<cv::Vec3w>(0, 0), cv::Vec3w(1, 1, 1));
  cv::Mat fresh;
  EXPECT_EQ(DemosaicOnce(cv::Mat(8, 8, CV_8UC1), fresh, 1, kMax, kRcd, 0).code, kInvalidParam);
  EXPECT_TRUE(fresh.empty());
  for (const int raw_type : {-1, 4}) {
    support::LogCapture log;
    EXPECT_EQ(DemosaicOnce(raw, fresh, raw_type, kMax, kRcd, 0).code, kInvalidParam);
    EXPECT_EQ(MosaicOnce(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1)), fresh, raw_type).code,
              kInvalidParam);
    EXPECT_TRUE(fresh.empty());
    EXPECT_TRUE(log.Contains("hqc: unknown raw type."));
  }

  CUMat gpu_out(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(3)));
  cv::cuda::GpuMat gpu_header = gpu_out.toGpuMat(), empty_header;
  EXPECT_EQ(DemosaicOnce(raw, gpu_header, 1, kMax, kRcd, 0).code, kUnsupported);
  CUMat gpu_raw(raw);
  cv::cuda::GpuMat raw_header = gpu_raw.toGpuMat();
  EXPECT_EQ(DemosaicOnce(raw_header, empty_header, 1, kMax, kRcd, 0).code, kUninited);
  for (const int algorithm : {kDfpd, kSimple, kLdi, kLinear}) {
    EXPECT_EQ(DemosaicOnce(raw_header, gpu_header, 1, kMax, algorithm, 0).code, kNotImplement);
  }
  EXPECT_EQ(cv::norm(gpu_out.download(), cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(3)), cv::NORM_INF),
            0);
}

TEST(RcdGpu, FollowsTheCpuAwayFromItsBorderAndSeams) {
  support::UseCudaDevice();
  const cv::Mat scene = isp_test::SmoothScene(150, 200, 21);
  for (const int order : {0, 1}) {
    SCOPED_TRACE(order);
    const cv::Mat raw = isp_test::MosaicInNumpy(scene, 0);
    const cv::Mat cpu = Demosaiced(raw, 0, kRcd, order);
    const auto demosaic = Demosaic::Create(0, kMax, kRcd, order);
    CUMat in(raw), out(raw.rows, raw.cols, CV_16UC3);
    cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
    ASSERT_TRUE(demosaic->Run(in_header, out_header).ok());
    ASSERT_TRUE(demosaic->Run(in_header, out_header).ok());  // Reuses its work images.
    const cv::Mat gpu = out.download();
    int compared = 0;
    for (int y = 12; y < raw.rows - 12; ++y) {
      for (int x = 12; x < raw.cols - 12; ++x) {
        const auto near_seam = [](int v) { return std::abs((v - 6 + 30) % 60 - 30) <= 4; };
        if (near_seam(x) || near_seam(y)) continue;
        ++compared;
        ASSERT_LE(cv::norm(cv::Vec3d(gpu.at<cv::Vec3w>(y, x)) - cv::Vec3d(cpu.at<cv::Vec3w>(y, x)),
                           cv::NORM_INF),
                  2)
            << y << ", " << x;
      }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(isp_test::Psnr(gpu, order == 1 ? Swapped(scene) : scene, Inside(scene.size(), 6)),
              40);
  }
}

#ifndef TELVANOR_CUDA_DEVICE
TEST(RcdGpu, FailuresAreLoggedAndLeaveTheOutput) {
  support::UseCudaDevice();
  const cv::Mat raw = isp_test::MosaicInNumpy(isp_test::SmoothScene(32, 32, 2), 1);
  const cv::Mat untouched(raw.size(), CV_16UC3, cv::Scalar::all(4));
  for (const char* call : {"cudaMallocPitch", "cudaLaunchKernel"}) {
    SCOPED_TRACE(call);
    CUMat in(raw), out(untouched);
    cv::cuda::GpuMat in_header = in.toGpuMat(), out_header = out.toGpuMat();
    support::LogCapture log;
    hostcuda::FailNextCall(call, cudaErrorMemoryAllocation);
    EXPECT_EQ(DemosaicOnce(in_header, out_header, 1, kMax, kRcd, 0).code, -1);
    EXPECT_TRUE(log.Contains(" E ") && log.Contains("hqc: cuda error: "));
    EXPECT_EQ(cv::norm(out.download(), untouched, cv::NORM_INF), 0);
  }
}
#endif

}  // namespace
}  // namespace hqc::isp
