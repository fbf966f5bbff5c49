#include "stitch/cuda/cuda_template_blender.h"

#include <gmock/gmock.h>

#include <opencv2/core.hpp>
#include <opencv2/core/cuda.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/status.h"
#include "blender_closed_forms.h"
#include "stitch/template/blender_type.h"
#include "stitch/template/template_blender_formats.h"
#include "support/cuda.h"
#include "support/log_capture.h"
#include "support/offsets.h"

namespace tvq::stitcher {
namespace {

const cv::Size kFrame(512, 256), kMap(160, 80), kPano(150, 75);

std::string Offset() { return testing_cuda::SideBySideOffset(kFrame); }

// A smooth picture, so that both blenders' samplers agree to rounding.
cv::Mat Picture() {
  cv::Mat picture(kFrame, CV_8UC3);
  picture.forEach<cv::Vec3b>([](cv::Vec3b& p, const int* at) {
    const double x = at[1] * 0.05, y = at[0] * 0.07;
    p = {cv::saturate_cast<uchar>(128 + 100 * std::sin(x + y)),
         cv::saturate_cast<uchar>(128 + 100 * std::cos(x - 0.5 * y)),
         cv::saturate_cast<uchar>(128 + 90 * std::sin(0.7 * x) * std::cos(y))};
  });
  return picture;
}

class CudaTemplateBlender : public testing::Test {
 protected:
  CudaTemplateBlender() {
    support::UseCudaDevice();
    blender_ = std::make_unique<CudaTemplateBlenderImpl>();
    blender_->setBlenderType(1);
    blender_->setMapSize(kMap.width, kMap.height);
  }
#ifndef TELVANOR_CUDA_DEVICE
  ~CudaTemplateBlender() override {
    blender_.reset();
    EXPECT_EQ(hostcuda::LiveResourceCount(), 0);
  }
#endif

  std::unique_ptr<CudaTemplateBlenderImpl> blender_;
};

TEST_F(CudaTemplateBlender, BlendsAsTheCpuBlenderDoes) {
  blender_->setColorAdjustEnable(true);  // Not for this type: the blend still runs.
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  TemplateBlenderBGR cpu;
  cpu.setBlenderType(0);
  cpu.setMapSize(kMap.width, kMap.height);
  ASSERT_EQ(cpu.init(Offset()).code, 0);
  const cv::Mat picture = Picture();
  cv::Mat expected(kPano, CV_8UC3);
  ASSERT_EQ(cpu.blendImage(picture, expected), 0);

  const hqc::CUMat frame(picture);
  hqc::CUMat out(kPano.height, kPano.width, CV_8UC3);
  cv::cuda::GpuMat output = out.toGpuMat();
  ASSERT_EQ(blender_->blendImage(frame.toGpuMat(), output), 0);
  const cv::Mat ours = out.download();
  EXPECT_GE(cv::PSNR(ours, expected), 40);
  EXPECT_GT(cv::mean(ours)[0], 60);  // Both lenses show the picture.

  // The same frame as two lens sources.
  hqc::CUMat pair_out(kPano.height, kPano.width, CV_8UC3);
  cv::cuda::GpuMat pair_output = pair_out.toGpuMat();
  ASSERT_EQ(blender_->blendImage(frame.toGpuMat(), frame.toGpuMat(), pair_output), 0);
  EXPECT_EQ(cv::norm(pair_out.download(), ours, cv::NORM_INF), 0);
}

// A host rotation of doubles turns the panorama as the CPU blender turns it, where every later
// blend was refused for a rotation that is not of floats.
TEST_F(CudaTemplateBlender, TakesAHostRotationOfAnyDepthAsTheCpuBlenderDoes) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  TemplateBlenderBGR cpu;
  cpu.setBlenderType(0);
  cpu.setMapSize(kMap.width, kMap.height);
  ASSERT_EQ(cpu.init(Offset()).code, 0);
  const double c = std::cos(0.3), s = std::sin(0.3);
  const cv::Mat turn = (cv::Mat_<double>(3, 3) << c, -s, 0, s, c, 0, 0, 0, 1);
  cpu.setRotation(turn);
  blender_->setRotation(turn);
  const cv::Mat picture = Picture();
  cv::Mat expected(kPano, CV_8UC3), unturned(kPano, CV_8UC3);
  ASSERT_EQ(cpu.blendImage(picture, expected), 0);
  const hqc::CUMat frame(picture);
  hqc::CUMat out(kPano.height, kPano.width, CV_8UC3);
  cv::cuda::GpuMat output = out.toGpuMat();
  ASSERT_EQ(blender_->blendImage(frame.toGpuMat(), output), 0);
  EXPECT_GE(cv::PSNR(out.download(), expected), 40);
  cpu.setRotation(cv::Mat());
  ASSERT_EQ(cpu.blendImage(picture, unturned), 0);
  EXPECT_LT(cv::PSNR(unturned, expected), 30);  // The turn shows.
}

// Two-plane frames blend plane by plane, from one frame or from one per lens.
TEST_F(CudaTemplateBlender, BlendsPlaneListsAsTheCpuBlenderDoes) {
  blender_->setBlenderType(NV12_CUDA);
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  TemplateBlenderNV12 cpu;
  cpu.setBlenderType(NV12_CPU);
  cpu.setMapSize(kMap.width, kMap.height);
  ASSERT_EQ(cpu.init(Offset()).code, 0);
  cv::Mat bgr = Picture(), planes[3];
  cv::split(bgr, planes);
  const cv::Mat y = planes[1];
  cv::Mat uv;
  cv::resize(bgr, uv, kFrame / 2, 0, 0, cv::INTER_AREA);
  cv::extractChannel(uv, planes[0], 0);
  cv::extractChannel(uv, planes[2], 2);
  cv::merge(std::vector<cv::Mat>{planes[0], planes[2]}, uv);
  const cv::Size pano(160, 80);
  std::vector<cv::Mat> expected = {cv::Mat(pano, CV_8UC1), cv::Mat(pano / 2, CV_8UC2)};
  ASSERT_EQ(cpu.blendImage(std::vector<cv::Mat>{y, uv}, expected), 0);

  const hqc::CUMat y_gpu(y), uv_gpu(uv);
  const std::vector<cv::cuda::GpuMat> frame = {y_gpu.toGpuMat(), uv_gpu.toGpuMat()};
  for (const bool per_lens : {false, true}) {
    SCOPED_TRACE(per_lens);
    hqc::CUMat out_y(pano.height, pano.width, CV_8UC1),
        out_uv(pano.height / 2, pano.width / 2, CV_8UC2);
    std::vector<cv::cuda::GpuMat> outputs = {out_y.toGpuMat(), out_uv.toGpuMat()};
    ASSERT_EQ(per_lens ? blender_->blendImage(frame, frame, outputs)
                       : blender_->blendImage(frame, outputs),
              0);
    EXPECT_GE(cv::PSNR(out_y.download(), expected[0]), 40);
    EXPECT_GE(cv::PSNR(out_uv.download(), expected[1]), 40);
  }
}

// The device maps bend rays with the lens table's curve, as the CPU set-up does: for a lens type
// that only the lens table lists (41) and for one of the first dozen (12).
TEST_F(CudaTemplateBlender, BuildsTheLensMapsOnTheDeviceAsTheCpuSetUpDoes) {
  for (const int lens_type : {3113, 12}) {
    SCOPED_TRACE(lens_type);
    const std::string offset = testing_cuda::SideBySideOffset(kFrame, lens_type);
    ASSERT_EQ(blender_->init(offset).code, 0);
    const cv::Mat cpu = blender_->getFisheye2SphereMap().clone();
    hqc::CUMat device(cv::Mat::zeros(cpu.size(), CV_32FC2));
    blender_->setFisheye2SphereMap(device.toGpuMat());
    ASSERT_EQ(blender_->buildFisheye2SphereMapsCuda(0).code, 0);
    const cv::Mat ours = device.download();
    cv::Mat difference;
    cv::absdiff(ours, cpu, difference);
    // Entry by entry, to a twentieth of a pixel of the frame, which leaves room for a device's
    // fast arithmetic; the type-4 curve would move type 41's entries by a fifth of the frame.
    EXPECT_EQ(cv::countNonZero(difference.reshape(1) > 1e-4), 0)
        << cv::norm(difference, cv::NORM_INF);
    EXPECT_GT(cv::countNonZero(ours.reshape(1) > 0), cpu.total());
  }
}

// Map rows run from pole to pole: as on the CPU, a map needs a column and two rows (before, a
// negative size threw out of init and an empty map was taken).
TEST_F(CudaTemplateBlender, InitRefusesAMapWithoutAColumnAndTwoRows) {
  TemplateBlenderBGR cpu;
  cpu.setBlenderType(0);
  for (const cv::Size size :
       {cv::Size(0, 0), cv::Size(1, 1), cv::Size(160, 1), cv::Size(-4, 4), cv::Size(4, -4)}) {
    SCOPED_TRACE(size);
    blender_->setMapSize(size.width, size.height);
    cpu.setMapSize(size.width, size.height);
    hqc::Status status;
    EXPECT_NO_THROW(status = blender_->init(Offset()));
    EXPECT_EQ(status.code, hqc::kInvalidParam);
    EXPECT_EQ(cpu.init(Offset()).code, hqc::kInvalidParam);
  }
  blender_->setMapSize(kMap.width, kMap.height);
  EXPECT_EQ(blender_->init(Offset()).code, 0);
}

TEST_F(CudaTemplateBlender, RefusesWhatItCannotBlendAndLeavesTheOutput) {
  const support::LogCapture log;
  EXPECT_EQ(blender_->init(support::kRingOffsetShort).code, hqc::kInvalidParam);
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  const hqc::CUMat frame(Picture());
  hqc::CUMat out(cv::Mat(kPano, CV_8UC3, cv::Scalar::all(9)));
  cv::cuda::GpuMat output = out.toGpuMat();
  const cv::Mat host = Picture();
  EXPECT_EQ(blender_->blend(host, output, 0), -1);
  EXPECT_TRUE(log.Contains("tvq::stitcher::CudaTemplateBlenderImpl::blendwrong input!"));
  EXPECT_EQ(blender_->blendImage(host, host, output), -1);
  // Plane lists without a plane write nothing.
  const std::vector<cv::cuda::GpuMat> no_planes;
  std::vector<cv::cuda::GpuMat> outputs = {output};
  EXPECT_EQ(blender_->blendImage(no_planes, outputs), -1);
  EXPECT_EQ(blender_->blendImage(no_planes, no_planes, outputs), -1);

  blender_->setTransformType(TRANSFORMTYPE::CUBE);
  EXPECT_EQ(blender_->blendImage(frame.toGpuMat(), output), -1);
  blender_->setTransformType(TRANSFORMTYPE::PANORAMA);
  blender_->setTemplateIndex(99);
  EXPECT_EQ(blender_->blendImage(frame.toGpuMat(), output), -1);
  blender_->setTemplateIndex(0);
#ifndef TELVANOR_CUDA_DEVICE
  hostcuda::FailNextCall("cudaLaunchKernel", cudaErrorInvalidConfiguration);
  EXPECT_EQ(blender_->blendImage(frame.toGpuMat(), output), hqc::kCudaError);
#endif
  EXPECT_EQ(cv::countNonZero(out.download().reshape(1) != 9), 0);

  // Without lens masks on the device there is nothing to blend with.
  blender_->setCudaAsBlenderFlag(0);
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  EXPECT_EQ(blender_->blendImage(frame.toGpuMat(), output), -1);
}

#ifndef TELVANOR_CUDA_DEVICE
// The device matrices only log their own failures: the set-up must see them.
TEST_F(CudaTemplateBlender, FailedDeviceCopiesAtInitReachTheCaller) {
  for (const char* call : {"cudaMallocPitch", "cudaMemcpy2D"}) {
    SCOPED_TRACE(call);
    hostcuda::FailNextCall(call, cudaErrorMemoryAllocation);
    EXPECT_EQ(blender_->init(Offset()).code, hqc::kCudaError);
  }
  ASSERT_EQ(blender_->init(Offset()).code, 0);
}
#endif

TEST_F(CudaTemplateBlender, SharesMapsAndPacksThemForTheArrangement) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  cv::Mat map(2 * kMap.height, kMap.width, CV_32FC2, cv::Scalar(0.25, 0.5));
  map.row(3).setTo(0);
  hqc::CUMat device(map);
  blender_->setFisheye2SphereMap(device.toGpuMat());
  cv::cuda::GpuMat left;
  blender_->getLeftMap(left);
  ASSERT_EQ(left.data, device.data());
  EXPECT_EQ(left.rows, kMap.height);

  blender_->setFisheye2SphereMapForCalmtrack(device.toGpuMat(), kArrangeSideBySide);
  EXPECT_EQ(cv::norm(device.download(), map, cv::NORM_INF), 0);  // Its own arrangement.
  blender_->setFisheye2SphereMapForCalmtrack(device.toGpuMat(), kArrangeSeparate);
  cv::Mat packed = map.clone();
  packed.rowRange(0, kMap.height).setTo(cv::Scalar(0.125, 0.5));
  packed.rowRange(kMap.height, 2 * kMap.height).setTo(cv::Scalar(0.625, 0.5));
  packed.row(3).setTo(0);
  EXPECT_EQ(cv::norm(device.download(), packed, cv::NORM_INF), 0);
}

TEST_F(CudaTemplateBlender, FillsChromaPlanesWithMidGrey) {
  blender_->setBlenderType(5);
  EXPECT_EQ(blender_->getBlackVal(0), cv::Scalar(0, 128, 128));
  EXPECT_EQ(blender_->getBlackVal(1), cv::Scalar(128, 128, 128));
  blender_->bitDepthSelector = 1;
  EXPECT_EQ(blender_->getMaxVal(1), cv::Scalar(1023, 1023, 1023, 0));
  EXPECT_EQ(blender_->getBlackVal(1), cv::Scalar(512, 512, 512));
  blender_->setBlenderType(1);
  EXPECT_EQ(blender_->getBlackVal(1), cv::Scalar(0, 0, 0));
  const support::LogCapture log;
  blender_->setBlenderType(14);
  EXPECT_NO_THROW(blender_->getMaxVal(0));
  EXPECT_THROW(blender_->getBlackVal(0), std::runtime_error);
  blender_->setBlenderType(13);
  EXPECT_THROW(blender_->getMaxVal(0), std::runtime_error);
  EXPECT_TRUE(log.Contains("hqc: WHITE LEVEL SHOULD BE GIVEN BY USER!!!!!"));
}

}  // namespace
}  // namespace tvq::stitcher
