/*
 * Checks the CUDA engine that computes a pair of ratio maps for two panoramas, first as a whole
 * against its CPU counterpart and then kernel by kernel against OpenCV or host functions. An
 * engine needs Init with the panorama size before GetRatioMap, and may be given another size
 * later. The kernel tests upload host images into CUMat, pass them as ViewOf views, wait for the
 * device and only then download and compare. Every test selects the CUDA device before it touches
 * the GPU.
 */
#include "vision/fusion/cuda_poisson_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core/cuda.hpp>

#include "support/cuda.h"
#include "vision/fusion/fusion_kernels.h"
#include "vision/fusion/pano_wrap.h"
#include "vision/fusion/poisson_engine.h"
#include "vision/fusion/poisson_solver.h"
#include "vision/fusion/sphere_rotation.h"

namespace hqc {
namespace {

// A test panorama whose sine makes one full turn over the width, so its side edges meet without a
// seam. The wave s lies within -50 to 50, so with the offsets used here, up to 16, the channels
// stay between 50 and 186 and nothing saturates; two pictures of one size then differ by their
// offsets alone.
cv::Mat Smooth(int h, int w, double offset) {
  cv::Mat image(h, w, CV_8UC3);
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const double s = 30 * std::sin(j * 2 * M_PI / w) + 20 * std::cos(i * M_PI / h);
      image.at<cv::Vec3b>(i, j) = cv::Vec3b(cv::saturate_cast<uint8_t>(100 + s + offset),
                                            cv::saturate_cast<uint8_t>(120 - s + offset),
                                            cv::saturate_cast<uint8_t>(90 + s / 2 + offset));
    }
  }
  return image;
}

// Wraps the matrix's own device memory, so the matrix must outlive the kernels that use the view.
// Nothing here checks that T fits the element type: the caller pairs uchar3 with CV_8UC3, float3
// with CV_32FC3 and float with CV_32FC1.
template <typename T>
FusionView<T> ViewOf(const CUMat& mat) {
  return {mat.cols(), mat.rows(), static_cast<int>(mat.step()), reinterpret_cast<T*>(mat.data())};
}

TEST(MLPFusionMLPCUDA, AgreesWithTheCpuPoissonEngine) {
  support::UseCudaDevice();
  const cv::Mat left = Smooth(100, 200, 0), right = Smooth(100, 200, 16);
  ImageFusionMLPCpu cpu;
  ASSERT_TRUE(cpu.Init(200, 100).ok());
  cv::Mat cl, cr;
  ASSERT_TRUE(cpu.GetRatioMap(left, right, cl, cr).ok());

  MLPFusionMLPCUDA gpu;
  ASSERT_TRUE(gpu.Init(200, 100).ok());
  // int(200 * 1.20001) = 240, that is 40 columns more than the panorama.
  EXPECT_EQ(gpu.extended_width(), 240);
  const CUMat dl(left), dr(right);
  cv::cuda::GpuMat gl, gr;  // Empty: the engine provides the memory.
  ASSERT_TRUE(gpu.GetRatioMap(dl.toGpuMat(), dr.toGpuMat(), gl, gr).ok());
  ASSERT_EQ(gl.type(), CV_32FC3);
  ASSERT_EQ(gl.size(), cv::Size(200, 100));
  const cv::Mat hl = CUMat(gl).download(), hr = CUMat(gr).download();
  // The kernels blur with a clipped window and widen from int(1.20001 W): close, not equal.
  EXPECT_LE(cv::norm(hl, cl, cv::NORM_INF), 0.02);
  EXPECT_LE(cv::norm(hr, cr, cv::NORM_INF), 0.02);
  // The right picture is 16 levels brighter, so the maps have to leave 1 somewhere; two maps of
  // plain ones would agree without showing anything.
  EXPECT_GT(cv::norm(hl - cv::Scalar::all(1), cv::NORM_INF), 0.01);
}

TEST(MLPFusionMLPCUDA, ChecksItsInputs) {
  support::UseCudaDevice();
  MLPFusionMLPCUDA engine;
  const CUMat good(Smooth(100, 200, 0));
  cv::cuda::GpuMat l, r;
  // Before Init even good images are refused, with a code of its own.
  EXPECT_EQ(engine.GetRatioMap(good.toGpuMat(), good.toGpuMat(), l, r).code, kUninited);
  ASSERT_TRUE(engine.Init(200, 100).ok());
  const CUMat wide(cv::Mat(100, 201, CV_8UC3, cv::Scalar::all(1)));
  const CUMat four(cv::Mat(100, 200, CV_8UC4, cv::Scalar::all(1)));
  const CUMat deep(cv::Mat(100, 200, CV_16UC3, cv::Scalar::all(1)));
  // The order of the engine's checks shows in the first case: its left image is empty and its
  // right one has the wrong width, and the message must name the empty one. The size cases spoil
  // one side at a time, and the last two have the right size, so that only the channel count or
  // the depth can be at fault.
  const struct {
    cv::cuda::GpuMat left, right;
    const char* message;
  } cases[] = {{cv::cuda::GpuMat(), wide.toGpuMat(), "input image empty"},
               {wide.toGpuMat(), good.toGpuMat(), "input image size invalid"},
               {good.toGpuMat(), wide.toGpuMat(), "input image size invalid"},
               {four.toGpuMat(), four.toGpuMat(), "input image channel invalid"},
               {deep.toGpuMat(), deep.toGpuMat(), "input image depth invalid"}};
  for (const auto& c : cases) {
    const Status status = engine.GetRatioMap(c.left, c.right, l, r);
    EXPECT_EQ(status.code, kInvalidParam);
    EXPECT_EQ(status.message, c.message);
  }
  // A width whose widened panorama leaves the int range is refused before anything is built, and
  // the engine keeps its size, where the widening's conversion was undefined.
  for (const int width : {INT32_MAX, 1789569707}) {
    EXPECT_EQ(engine.Init(width, 2).code, kInvalidParam);
    EXPECT_TRUE(engine.GetRatioMap(good.toGpuMat(), good.toGpuMat(), l, r).ok());
    EXPECT_EQ(engine.extended_width(), 240);
  }
  ImageFusion2 front(eComputeType::kCuda, ImageFusion2::ALGO_MGP);
  cv::Mat a, b;
  // The images are empty, yet the answer is that the call is not implemented rather than that a
  // parameter is invalid.
  EXPECT_EQ(front.GetRatioMapFast(a, b, a, b, cv::Mat()).code, kNotImplement);
}

// A second Init of another size gives the maps a fresh engine of that size gives: no copy kept
// for the first size is read, past its end or in place of this request's values.
TEST(MLPFusionMLPCUDA, ASecondInitOfAnotherSizeStartsAfresh) {
  support::UseCudaDevice();
  // EXPECT rather than ASSERT inside, because a failing ASSERT returns without a value and this
  // lambda returns the two maps.
  const auto maps = [](MLPFusionMLPCUDA& engine, cv::Size size) {
    const CUMat left(Smooth(size.height, size.width, 0)),
        right(Smooth(size.height, size.width, 16));
    cv::cuda::GpuMat l, r;
    const Status status = engine.GetRatioMap(left.toGpuMat(), right.toGpuMat(), l, r);
    EXPECT_TRUE(status.ok()) << status.message;
    return std::pair{CUMat(l).download(), CUMat(r).download()};
  };
  // Shrinking could leave old values in use unnoticed, while growing could read beyond a buffer
  // sized for the first request, so both directions run.
  for (const auto& [first, second] : {std::pair{cv::Size(400, 200), cv::Size(200, 100)},
                                      std::pair{cv::Size(200, 100), cv::Size(400, 200)}}) {
    SCOPED_TRACE(testing::Message() << first << " then " << second);
    MLPFusionMLPCUDA fresh;
    ASSERT_TRUE(fresh.Init(second.width, second.height).ok());
    const auto expected = maps(fresh, second);
    MLPFusionMLPCUDA engine;
    ASSERT_TRUE(engine.Init(first.width, first.height).ok());
    // The result is dropped; the run is there to fill whatever the engine keeps at the first size
    // before the second Init.
    maps(engine, first);
    ASSERT_TRUE(engine.Init(second.width, second.height).ok());
    const auto got = maps(engine, second);
    ASSERT_EQ(got.first.size(), second);
    // Exactly zero, as both engines do the same work on the same input; a tolerance could hide
    // leftovers of the first size.
    EXPECT_EQ(cv::norm(got.first, expected.first, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(got.second, expected.second, cv::NORM_INF), 0);
  }
}

TEST(MLPFusionMLPCUDA, RunsAtTheWidthThatWidensByAnOddCount) {
  support::UseCudaDevice();
  MLPFusionMLPCUDA engine;
  ASSERT_TRUE(engine.Init(2048, 1024).ok());
  // 2048 * 1.20001 = 2457.6, cut to 2457. The 409 added columns cannot be shared equally between
  // the two sides.
  EXPECT_EQ(engine.extended_width(), 2457);
  const CUMat left(Smooth(1024, 2048, 0)), right(Smooth(1024, 2048, 10));
  cv::cuda::GpuMat l, r;
  ASSERT_TRUE(engine.GetRatioMap(left.toGpuMat(), right.toGpuMat(), l, r).ok());
  const cv::Mat map = CUMat(l).download();
  double low, high;
  // Seen as a single channel, the map yields bounds that cover all three colours at once.
  cv::minMaxLoc(map.reshape(1), &low, &high);
  EXPECT_GE(low, 0.5);
  EXPECT_LE(high, 2.0);
}

// Below ten columns no edge column is equalised and below four rows no row fades: those steps
// have nothing to do, which is no launch failure. A single row has no row above the middle.
TEST(MLPFusionMLPCUDA, RunsOnPanoramasTooSmallForTheEdgeSteps) {
  support::UseCudaDevice();
  // Each size leaves one step idle: 8 columns are too few for the edge columns, and 2 rows are too
  // few for the fading.
  for (const cv::Size size : {cv::Size(8, 4), cv::Size(40, 2)}) {
    SCOPED_TRACE(size);
    MLPFusionMLPCUDA engine;
    ASSERT_TRUE(engine.Init(size.width, size.height).ok());
    const CUMat left(Smooth(size.height, size.width, 0)),
        right(Smooth(size.height, size.width, 10));
    cv::cuda::GpuMat l, r;
    const Status status = engine.GetRatioMap(left.toGpuMat(), right.toGpuMat(), l, r);
    ASSERT_TRUE(status.ok()) << status.message;
    const cv::Mat map = CUMat(l).download();
    double low, high;
    cv::minMaxLoc(map.reshape(1), &low, &high);
    EXPECT_GE(low, 0.5);
    EXPECT_LE(high, 2.0);
  }
  // One row is refused by Init itself, before any picture is given.
  EXPECT_EQ(MLPFusionMLPCUDA().Init(2, 1).code, kInvalidParam);
}

// The turn of the pictures samples them as the host does, wrapping round at the side edges.
TEST(FusionKernels, RemapExtendTurnsAsTheHostDoes) {
  support::UseCudaDevice();
  constexpr int kWidth = 40, kHeight = 20;
  cv::Mat left(kHeight, kWidth, CV_8UC3), right(kHeight, kWidth, CV_8UC3);
  cv::randu(left, 0, 256);
  cv::randu(right, 0, 256);
  cv::Mat map_x, map_y;
  GetSphereRotateMap(0, kQuarterTurn, 0, left.size(), map_x, map_y);
  cv::Mat expected_left, expected_right;
  RotatePano(left, map_x, map_y, expected_left);
  RotatePano(right, map_x, map_y, expected_right);

  // int(40 * 1.20001) = 48, so 4 columns are added on each side.
  const int pad = (static_cast<int>(kWidth * 1.20001f) - kWidth) / 2;
  const cv::Mat zeros(kHeight, kWidth, CV_8UC3, cv::Scalar::all(0));
  const cv::Mat wide_zeros(kHeight, kWidth + 2 * pad, CV_8UC3, cv::Scalar::all(0));
  // The kernel reads the pictures themselves, not their padded copies: one column less.
  CUMat dl(left), dr(right), dx(cv::Mat(map_x - 1)), dy(map_y), ol(zeros), orr(zeros),
      wl(wide_zeros), wr(wide_zeros);
  // Three by two blocks of 16 make 48 by 32 threads: the widened outputs need all 48 columns, and
  // the 20 rows need the second row of blocks.
  fusion_kernels::RemapExtend(dim3(3, 2, 1), dim3(16, 16, 1), ViewOf<const uchar3>(dl),
                              ViewOf<const uchar3>(dr), ViewOf<const float>(dx),
                              ViewOf<const float>(dy), ViewOf<uchar3>(ol), ViewOf<uchar3>(orr),
                              ViewOf<uchar3>(wl), ViewOf<uchar3>(wr));
  // A launch returns before the kernel has finished, so reading back has to wait for this call,
  // which also reports errors raised while the kernel ran.
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  // The host rounds positions to 1/32 of a pixel, up to 4 levels between neighbours 255 apart, and
  // the kernel truncates.
  EXPECT_LE(cv::norm(ol.download(), expected_left, cv::NORM_INF), 5);
  EXPECT_LE(cv::norm(orr.download(), expected_right, cv::NORM_INF), 5);
  const cv::Mat wide = wl.download();
  EXPECT_LE(cv::norm(wide.colRange(pad, pad + kWidth), expected_left, cv::NORM_INF), 5);
  // The left padding repeats the last four picture columns, which stand at 40 to 43 of the widened
  // picture.
  EXPECT_EQ(cv::norm(wide.colRange(0, pad), wide.colRange(kWidth, kWidth + pad), cv::NORM_INF), 0);

  // Half a column left of the first lies between the last and the first; a position that is not a
  // number leaves its pixel.
  cv::Mat between_x(kHeight, kWidth, CV_32FC1, cv::Scalar(-0.5)), row_y(kHeight, kWidth, CV_32FC1);
  for (int i = 0; i < kHeight; ++i) row_y.row(i).setTo(i);
  // Column 6 gets a bad x and column 7 a bad y, so both coordinates are shown to be checked.
  between_x.col(6).setTo(std::nanf(""));
  row_y.col(7).setTo(std::nanf(""));
  // Taken before the second launch into the same outputs: pixels that launch skips must still hold
  // these values.
  const cv::Mat before = ol.download();
  CUMat bx(between_x), by(row_y);
  fusion_kernels::RemapExtend(dim3(3, 2, 1), dim3(16, 16, 1), ViewOf<const uchar3>(dl),
                              ViewOf<const uchar3>(dr), ViewOf<const float>(bx),
                              ViewOf<const float>(by), ViewOf<uchar3>(ol), ViewOf<uchar3>(orr),
                              ViewOf<uchar3>(wl), ViewOf<uchar3>(wr));
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cv::Mat turned = ol.download();
  for (int i = 0; i < kHeight; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Half of the last column and half of the first, cut to a whole level as the kernel does: 10
      // and 13 give 11. Column 5 stands for the columns with a valid position.
      const int mean = (left.at<cv::Vec3b>(i, kWidth - 1)[c] + left.at<cv::Vec3b>(i, 0)[c]) / 2;
      ASSERT_EQ(turned.at<cv::Vec3b>(i, 5)[c], mean) << i;
    }
  }
  EXPECT_EQ(cv::norm(turned.colRange(6, 8), before.colRange(6, 8), cv::NORM_INF), 0);
}

// Weights past 0 … 1 reach past the bytes' range, which the blends cap, as saturate_cast does.
TEST(FusionKernels, BlendsCapAtTheBytesRange) {
  support::UseCudaDevice();
  const cv::Mat a(2, 3, CV_8UC3, cv::Scalar(200, 10, 255)), b(2, 3, CV_8UC3, cv::Scalar(0, 250, 0));
  const cv::Mat ones(2, 3, CV_32FC3, cv::Scalar::all(1));
  CUMat da(a), db(b), ma(ones), mb(ones), out(a);
  // With 1.5 the channels come to 300, -110 and 382.5, with -0.5 to -100, 370 and -127.5, so every
  // channel is capped at one end and then at the other.
  for (const float alpha : {1.5f, -0.5f}) {
    SCOPED_TRACE(alpha);
    cv::Mat expected;
    cv::addWeighted(a, alpha, b, 1 - alpha, 0, expected);
    const dim3 block(32, 32, 1), grid(1, 1, 1);
    fusion_kernels::Alpha(grid, block, ViewOf<const uchar3>(da), ViewOf<const uchar3>(db), alpha,
                          ViewOf<uchar3>(out));
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_LE(cv::norm(out.download(), expected, cv::NORM_INF), 1);
    // Maps of ones leave the pictures unscaled, so the same expected image serves this blend too.
    fusion_kernels::Fusion(grid, block, ViewOf<const float3>(ma), ViewOf<const float3>(mb),
                           ViewOf<const uchar3>(da), ViewOf<const uchar3>(db), alpha,
                           ViewOf<uchar3>(out));
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_LE(cv::norm(out.download(), expected, cv::NORM_INF), 1);
  }
}

// The blur and the edge equalisation read their inputs as they were before the launch.
TEST(FusionKernels, BlurAndEdgesUseTheValuesFromBefore) {
  support::UseCudaDevice();
  cv::Mat a(12, 20, CV_32FC3), b(12, 20, CV_32FC3);
  cv::randu(a, 0.5, 2);
  cv::randu(b, 0.5, 2);
  CUMat da(a), db(b), ca(a), cb(b);
  // ca and cb hold the input while da and db are overwritten; a blur reading its own output would
  // mix in neighbours already blurred.
  fusion_kernels::Blur(dim3(1, 1, 1), dim3(32, 32, 1), ViewOf<float3>(da), ViewOf<float3>(db),
                       BlurSize{3, 11}, ViewOf<const float3>(ca), ViewOf<const float3>(cb));
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cv::Mat blurred = da.download();
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(7, 5), cv::Point(19, 11)}) {
    // Three columns by eleven rows around the point, cut to the image: at the corner (0, 0) 2 by 6
    // pixels remain, and the mean is over those 12 alone, with no border filled in.
    const cv::Rect window = cv::Rect(p.x - 1, p.y - 5, 3, 11) & cv::Rect(0, 0, 20, 12);
    const cv::Scalar mean = cv::mean(a(window));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(blurred.at<cv::Vec3f>(p)[c], mean[c], 1e-5);
  }

  // The edge columns hold 1 and 3 and must both become their mean, 2, which is a factor of 2 on
  // the left and 2/3 on the right. Over 20 columns the factor goes back towards 1, so one column
  // in it is 2 - 1/20 = 1.95 on the left, turning 1.5 into 2.925, and 2/3 + 1/60 on the right,
  // turning 1.5 into 1.025.
  cv::Mat m(3, 40, CV_32FC3, cv::Scalar::all(1.5));
  m.col(0).setTo(cv::Scalar::all(1));
  m.col(39).setTo(cv::Scalar::all(3));
  CUMat dm(m), copy(m);
  fusion_kernels::ControlLeftAndRight(dim3(1, 1, 1), dim3(32, 32, 1), ViewOf<float3>(dm), 20,
                                      ViewOf<const float3>(copy));
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  const cv::Mat edged = dm.download();
  EXPECT_FLOAT_EQ(edged.at<cv::Vec3f>(1, 0)[0], 2);
  EXPECT_FLOAT_EQ(edged.at<cv::Vec3f>(1, 39)[2], 2);
  EXPECT_NEAR(edged.at<cv::Vec3f>(1, 1)[1], 1.5 * (2 - 1.0 / 20), 1e-5);
  EXPECT_NEAR(edged.at<cv::Vec3f>(1, 38)[1], 1.5 * (2.0 / 3 + 1.0 / 60), 1e-5);
}

// The cosine kernels that the engine does not launch, against the host transform.
TEST(FusionKernels, CosineKernelsMatchTheHostTransform) {
  support::UseCudaDevice();
  cv::Mat image(18, 26, CV_32FC3);
  cv::randu(image, 0, 200);
  const cv::Mat ones(18, 26, CV_32FC1, cv::Scalar(1));
  // A divisor of ones leaves the coefficients as they are, so the combined kernel can be compared
  // with the bare transform.
  CUMat src(image), rows(18, 26, CV_32FC3), both(18, 26, CV_32FC3), q(ones);
  const dim3 block(32, 32, 1), grid(1, 1, 1);
  fusion_kernels::DctRows(grid, block, ViewOf<const float3>(src), ViewOf<float3>(rows));
  // Reads what the launch above writes, with no wait between them, so the two must run in the
  // order they are launched.
  fusion_kernels::DctColumnsAndDivide(grid, block, ViewOf<const float3>(rows),
                                      ViewOf<const float>(q), ViewOf<float3>(both));
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  std::vector<cv::Mat> planes, device;
  cv::split(image, planes);
  cv::split(both.download(), device);
  for (int c = 0; c < 3; ++c) {
    cv::Mat expected;
    CosineTransform(planes[c], expected, false);
    double largest;
    cv::minMaxLoc(cv::abs(expected), nullptr, &largest);
    // Relative to the largest coefficient, because single-precision sums carry errors in
    // proportion to the values they add up.
    EXPECT_LE(cv::norm(device[c], expected, cv::NORM_INF), 1e-3 * largest);
  }
  CUMat back_rows(18, 26, CV_32FC3), out(18, 26, CV_8UC3);
  fusion_kernels::InverseDctRows(grid, block, ViewOf<const float3>(both),
                                 ViewOf<float3>(back_rows));
  fusion_kernels::InverseDctColumns(grid, block, ViewOf<const float3>(back_rows),
                                    ViewOf<uchar3>(out));
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cv::Mat image8;
  image.convertTo(image8, CV_8U);
  // The way back must restore the picture without any further scaling; one level is left for
  // rounding to bytes.
  EXPECT_LE(cv::norm(out.download(), image8, cv::NORM_INF), 1);
}

}  // namespace
}  // namespace hqc
