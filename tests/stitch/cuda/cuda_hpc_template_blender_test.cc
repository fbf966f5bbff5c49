/*
 * Blends synthetic NV12 frames into cube faces with the template blender and compares them with
 * the CPU blender's panorama, read at the position each texel shows. The fixture sets the type,
 * map size and transform, which must precede init; face textures are handed over after it. The
 * other tests follow the state between calls: a new init drops gains and rotation, a failed one
 * leaves nothing to blend with, and unsuitable buffers or layouts are refused with a status or a
 * log line.
 */
#include "stitch/cuda/cuda_hpc_template_blender.h"

#include <gmock/gmock.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

#include "blender_closed_forms.h"
#include "gpu/cuda/cud_texture.h"
#include "stitch/template/template_blender_formats.h"
#include "support/cuda.h"
#include "support/log_capture.h"

namespace tvq::stitcher {
namespace {

using hqc::cud::CudBuffer2D;
using hqc::cud::CudTexture;

// The frame holds two lenses of 256 x 256 side by side. The map is the panorama size in which all
// face positions are given, and its chroma plane is 80 x 40.
const cv::Size kFrame(512, 256), kMap(160, 80);
// The chroma faces have a side of 15, so the odd size is covered as well.
constexpr int kFace = 30;

// For this frame the radius is 1480 * 256 / 3040 = 124.632, with the lens centres at (128, 128)
// and (384, 128).
std::string Offset() { return testing_cuda::SideBySideOffset(kFrame); }

// The values stay within 128 - 100 = 28 and 228, so nothing saturates, and the channel number
// shifts the phase so that swapped U and V would show. Slow waves keep the loss from repeated
// bilinear reading small.
cv::Mat Smooth(cv::Size size, int type, double fx, double fy) {
  cv::Mat image(size, type);
  const int channels = image.channels();
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        image.ptr<uchar>(y)[x * channels + c] =
            cv::saturate_cast<uchar>(128 + 100 * std::sin(fx * x + c) * std::cos(fy * y - 0.5 * c));
      }
    }
  }
  return image;
}

cv::Vec2f FacePosition(int face, int lx, int ly, int f) {
  return testing_cuda::FacePosition(face, lx, ly, f, kMap);
}

// Makes the inherited gain buffers public, so that a test can download what was uploaded for each
// lens.
struct Open : CudaHpcTemplateBlenderImpl {
  using CudaHpcTemplateBlenderImpl::uvGainBufs;
  using CudaHpcTemplateBlenderImpl::yGainBufs;
};

// The blender is created only after the device has been chosen, and it is left without init, since
// some tests check init itself.
class CudaHpcTemplateBlender : public testing::Test {
 protected:
  CudaHpcTemplateBlender() {
    support::UseCudaDevice();
    blender_ = std::make_unique<Open>();
    blender_->setBlenderType(20);
    blender_->setMapSize(kMap.width, kMap.height);
    blender_->setTransformType(TRANSFORMTYPE::CUBE);
  }
#ifndef TELVANOR_CUDA_DEVICE
  ~CudaHpcTemplateBlender() override {
    // Blender and textures both hold device memory, and members outlive the destructor body, so
    // they are released by hand before the count.
    blender_.reset();
    faces_ = {};
    uv_faces_ = {};
    EXPECT_EQ(hostcuda::LiveResourceCount(), 0);
  }
#endif

  static std::shared_ptr<CudBuffer2D> Buffer(const cv::Mat& image) {
    auto buffer = std::make_shared<CudBuffer2D>();
    EXPECT_TRUE(buffer->Create(image.cols, image.rows, static_cast<int>(image.elemSize())).ok());
    EXPECT_TRUE(buffer->Upload(image).ok());
    return buffer;
  }

  // The face textures of both planes, in closed form.
  void MakeFaces() {
    for (int face = 0; face < 6; ++face) {
      for (const bool uv : {false, true}) {
        const int f = uv ? kFace / 2 : kFace;
        cv::Mat positions(f, f, CV_32FC2);
        // Each texel stores the panorama position it shows, in pixels of kMap. The chroma faces
        // use the same units, so their positions are not halved.
        positions.forEach<cv::Vec2f>(
            [&](cv::Vec2f& p, const int* at) { p = FacePosition(face, at[1], at[0], f); });
        auto texture = std::make_shared<CudTexture>();
        EXPECT_TRUE(texture->Create(f, f, CV_32FC2, CudTexture::kSampled).ok());
        EXPECT_TRUE(texture->Upload(positions).ok());
        (uv ? uv_faces_ : faces_).push_back(texture);
      }
    }
  }

  // Both planes of the CPU blender's panorama of an NV12 frame.
  static std::vector<cv::Mat> CpuPanorama(const cv::Mat& y, const cv::Mat& uv) {
    TemplateBlenderNV12 cpu;
    cpu.setBlenderType(4);
    cpu.setMapSize(kMap.width, kMap.height);
    // ASSERT cannot be used in a function that returns a value, so a failure gives an empty list
    // and the callers assert that there are two planes.
    if (cpu.init(Offset()).code != 0) return {};
    std::vector<cv::Mat> pano = {cv::Mat(kMap, CV_8UC1), cv::Mat(kMap / 2, CV_8UC2)};
    if (cpu.blendImage(std::vector<cv::Mat>{y, uv}, pano) != 0) return {};
    return pano;
  }

  std::unique_ptr<Open> blender_;
  CudTextures faces_, uv_faces_;
};

TEST_F(CudaHpcTemplateBlender, CubeFacesShowThePanoramaOfTheCpuBlender) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  MakeFaces();
  blender_->setCube2PanoMaps(faces_, uv_faces_);
  const cv::Mat y = Smooth(kFrame, CV_8UC1, 0.05, 0.07);
  const cv::Mat uv = Smooth(kFrame / 2, CV_8UC2, 0.1, 0.13);

  const std::vector<cv::Mat> pano = CpuPanorama(y, uv);
  ASSERT_EQ(pano.size(), 2u);

  CudBuffers input = {Buffer(y), Buffer(uv)};
  CudBuffers output = {Buffer(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(0))),
                       Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(0)))};
  ASSERT_EQ(blender_->blendImage(input, output, false).code, 0);
  cv::Mat cube(2 * kFace, 3 * kFace, CV_8UC1);
  ASSERT_TRUE(output[0]->Download(cube).ok());

  // Each cube texel against the CPU panorama read at its position.
  cv::Mat expected(cube.size(), CV_8UC1);
  cv::Mat map_x(cube.size(), CV_32F), map_y(cube.size(), CV_32F);
  for (int y0 = 0; y0 < cube.rows; ++y0) {
    for (int x0 = 0; x0 < cube.cols; ++x0) {
      // Texel (70, 40) of the cube lies in column 2 of row 1, which is face 1 * 3 + 2 = 5, at (10,
      // 10) within it.
      const int face = (y0 / kFace) * 3 + x0 / kFace;
      const cv::Vec2f p = FacePosition(face, x0 % kFace, y0 % kFace, kFace);
      map_x.at<float>(y0, x0) = p[0];
      map_y.at<float>(y0, x0) = p[1];
    }
  }
  // The columns wrap, so a position past the last column, 159, blends with column 0.
  cv::remap(pano[0], expected, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  // The cube samples the fish-eye directly, while the reference is interpolated twice, so the two
  // agree closely but not bit for bit.
  EXPECT_GE(cv::PSNR(cube, expected), 30);
  EXPECT_GT(cv::mean(cube)[0], 60);

  // The chroma faces against the CPU chroma plane, whose column c shows map column 2c and whose
  // row r map row r (mapHeight - 1) / (rows - 1).
  cv::Mat cube_uv(kFace, 3 * kFace / 2, CV_8UC2), uv_x(cube_uv.size(), CV_32F);
  ASSERT_TRUE(output[1]->Download(cube_uv).ok());
  cv::Mat uv_y(cube_uv.size(), CV_32F), expected_uv;
  const int f = kFace / 2;
  for (int y0 = 0; y0 < cube_uv.rows; ++y0) {
    for (int x0 = 0; x0 < cube_uv.cols; ++x0) {
      const cv::Vec2f p = FacePosition((y0 / f) * 3 + x0 / f, x0 % f, y0 % f, f);
      uv_x.at<float>(y0, x0) = p[0] / 2;
      // The last map row lands on the last chroma row: 79 * 39 / 79 = 39. Plain halving would give
      // 39.5, which is past the plane.
      uv_y.at<float>(y0, x0) = p[1] * (pano[1].rows - 1) / (kMap.height - 1);
    }
  }
  cv::remap(pano[1], expected_uv, uv_x, uv_y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  cv::Mat uv_error;
  cv::absdiff(cube_uv, expected_uv, uv_error);
  // Viewed as one channel, the error has a mean over U and V together; otherwise element 0 would
  // cover U alone.
  EXPECT_LE(cv::mean(uv_error.reshape(1))[0], 1.5);
}

// A rotation handed in as a view into a larger matrix, whose rows lie a row step apart: the faces
// show the CPU panorama where the turned directions point.
TEST_F(CudaHpcTemplateBlender, ARotationViewTurnsTheFacesAsTheCpuPanoramaShows) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  MakeFaces();
  blender_->setCube2PanoMaps(faces_, uv_faces_);
  const cv::Mat y = Smooth(kFrame, CV_8UC1, 0.05, 0.07);
  const cv::Mat uv = Smooth(kFrame / 2, CV_8UC2, 0.1, 0.13);
  const std::vector<cv::Mat> pano = CpuPanorama(y, uv);
  ASSERT_EQ(pano.size(), 2u);

  // Turns about x, y and z in that order, set inside a matrix of noise.
  const double a = 0.3, b = -0.5, c = 0.8;
  // The rightmost factor acts first, so the product turns about x, then y, then z.
  const cv::Matx33f turn_f =
      cv::Matx33d(std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1) *
      cv::Matx33d(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)) *
      cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a));
  cv::Mat around(5, 7, CV_32F);
  cv::RNG(3).fill(around, cv::RNG::UNIFORM, -1, 1);
  // The view takes columns 2 to 4 and rows 1 to 3 of a matrix 7 floats wide, so its rows are 28
  // bytes apart instead of 12. Reading nine floats in a run would pick up the noise.
  cv::Mat rotation = around(cv::Rect(2, 1, 3, 3));
  // Size and type already match, so the copy writes into the view and does not allocate a new
  // matrix.
  cv::Mat(turn_f).copyTo(rotation);
  // Taken from the float matrix, so that the expected directions use the same rounded values as
  // the blender.
  const cv::Matx33d turn = turn_f;
  ASSERT_FALSE(rotation.isContinuous());
  blender_->setRotation(rotation);
  ASSERT_TRUE(blender_->rotating());

  CudBuffers input = {Buffer(y), Buffer(uv)};
  CudBuffers output = {Buffer(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(0))),
                       Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(0)))};
  ASSERT_EQ(blender_->blendImage(input, output, false).code, 0);
  cv::Mat cube(2 * kFace, 3 * kFace, CV_8UC1);
  ASSERT_TRUE(output[0]->Download(cube).ok());

  // A texel's panorama position names a direction d; the face shows the panorama where R d points.
  constexpr double kPi = std::numbers::pi;
  const double w = kMap.width, h = kMap.height;
  cv::Mat map_x(cube.size(), CV_32F), map_y(cube.size(), CV_32F);
  for (int y0 = 0; y0 < cube.rows; ++y0) {
    for (int x0 = 0; x0 < cube.cols; ++x0) {
      const cv::Vec2f p =
          FacePosition((y0 / kFace) * 3 + x0 / kFace, x0 % kFace, y0 % kFace, kFace);
      // Undoes FacePosition, whose columns run against the angle. Column 40 of 160 gives phi = 2
      // pi - pi / 2 = 3 pi / 2, and without a turn the formula below leads back to column 40.
      const double theta = p[1] * kPi / (h - 1), phi = 2 * kPi - 2 * kPi * p[0] / w;
      const cv::Vec3d d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                        std::cos(theta));
      // The rounded rotation can make the vector slightly longer than 1, and acos of a value above
      // 1 is not a number.
      const cv::Vec3d n = cv::normalize(turn * d);
      // Brings the angle from the range -pi to pi that atan2 returns into 0 to 2 pi.
      const double turned = std::fmod(std::atan2(n[1], n[0]) + 2 * kPi, 2 * kPi);
      map_x.at<float>(y0, x0) = static_cast<float>(w * (2 * kPi - turned) / (2 * kPi));
      map_y.at<float>(y0, x0) = static_cast<float>((h - 1) * std::acos(n[2]) / kPi);
    }
  }
  cv::Mat expected;
  cv::remap(pano[0], expected, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_WRAP);
  EXPECT_GE(cv::PSNR(cube, expected), 30);
  EXPECT_GT(cv::mean(cube)[0], 60);
}

TEST_F(CudaHpcTemplateBlender, GainsGoUpLensByLensAndANewSetUpDropsThem) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  // Gains for both lenses come in one matrix, lens 0 in rows 0 to 79 and lens 1 in rows 80 to 159.
  const cv::Size stacked(kMap.width, 2 * kMap.height);
  blender_->setColorGainMap(std::vector<cv::Mat>{cv::Mat(stacked, CV_16SC1, cv::Scalar(5)),
                                                 cv::Mat(stacked, CV_16SC2, cv::Scalar(6, 7))});
  EXPECT_TRUE(blender_->gaining());
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  EXPECT_FALSE(blender_->gaining());  // The new gain buffers hold nothing yet.

  // Y gains that lack lens 1: lens 0 gets both its planes' gains, and the gains stay off.
  blender_->setColorGainMap(std::vector<cv::Mat>{cv::Mat(kMap, CV_16SC1, cv::Scalar(-3)),
                                                 cv::Mat(stacked, CV_16SC2, cv::Scalar(8, 9))});
  EXPECT_FALSE(blender_->gaining());
  cv::Mat y(kMap, CV_16SC1), uv(kMap, CV_16SC2);
  // Lens 0 is read back to show that its upload took place even though the set as a whole was not
  // enough to switch the gains on.
  ASSERT_TRUE(blender_->yGainBufs[0]->Download(y).ok());
  ASSERT_TRUE(blender_->uvGainBufs[0]->Download(uv).ok());
  EXPECT_EQ(cv::countNonZero(y != -3), 0);
  std::vector<cv::Mat> channels;
  cv::split(uv, channels);
  EXPECT_EQ(cv::countNonZero(channels[0] != 8), 0);
  EXPECT_EQ(cv::countNonZero(channels[1] != 9), 0);
}

#ifndef TELVANOR_CUDA_DEVICE
TEST_F(CudaHpcTemplateBlender, AFailedSetUpLeavesNothingToBlendWith) {
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  MakeFaces();
  blender_->setCube2PanoMaps(faces_, uv_faces_);
  // The next pitched allocation fails, and that is one made inside the second init. The frame
  // buffers are created only after the failure has been used up.
  hostcuda::FailNextCall("cudaMallocPitch", cudaErrorMemoryAllocation);
  EXPECT_EQ(blender_->init(Offset()).code, hqc::kCudaError);
  CudBuffers input = {Buffer(cv::Mat(kFrame, CV_8UC1, cv::Scalar(1))),
                      Buffer(cv::Mat(kFrame / 2, CV_8UC2, cv::Scalar::all(1)))};
  CudBuffers output = {Buffer(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(0))),
                       Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(0)))};
  // The first init had succeeded, but its set-up must not be used after a later one has failed.
  EXPECT_EQ(blender_->blendImage(input, output, false).code, hqc::kUninited);
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  // The face textures are not handed over again: those set before the failed init still serve.
  EXPECT_EQ(blender_->blendImage(input, output, false).code, 0);
  // Map buffers handed in bring their views: without lens 1's there is nothing to blend with.
  CudBuffers maps;
  // The list keeps hold of both map buffers, so that the complete pair can be given back after
  // lens 0's alone.
  blender_->getFisheye2SphereMapBufs(maps);
  blender_->setFisheye2SphereMapBufs({maps[0]});
  EXPECT_EQ(blender_->blendImage(input, output, false).code, hqc::kUninited);
  blender_->setFisheye2SphereMapBufs(maps);
  EXPECT_EQ(blender_->blendImage(input, output, false).code, 0);
}
#endif

TEST_F(CudaHpcTemplateBlender, RefusesOutputsAndLayoutsItCannotWrite) {
  const support::LogCapture log;
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  CudBuffers input = {Buffer(cv::Mat(kFrame, CV_8UC1, cv::Scalar(1))),
                      Buffer(cv::Mat(kFrame / 2, CV_8UC2, cv::Scalar::all(1)))};
  CudBuffers one = {Buffer(cv::Mat(2 * kFace, 3 * kFace, CV_8UC1, cv::Scalar(0)))};
  auto status = blender_->blendImage(input, one, false);
  EXPECT_EQ(status.code, hqc::kUnsupported);
  // The message is compared exactly, so rewording it in the blender breaks this test.
  EXPECT_EQ(status.message, "out_buf2d_vec.size() != 2");
  CudBuffers output = {one[0], Buffer(cv::Mat(kFace, 3 * kFace / 2, CV_8UC2, cv::Scalar::all(0)))};
  // No face textures yet.
  EXPECT_EQ(blender_->blendImage(input, output, false).code, hqc::kInvalidParam);
  blender_->setTransformType(TRANSFORMTYPE::PANORAMA);
  // The form with two inputs is refused for the layout; the face textures are still missing here
  // too, so the message shows which check answers.
  status = blender_->blendImage(input, input, output);
  EXPECT_EQ(status.message, "transformType != TRANSFORMTYPE::CUBE");

  blender_->setRotation(cv::Mat::eye(3, 3, CV_64F));
  EXPECT_TRUE(log.Contains("rot_mat.type() != CV_32FC1"));
  // A refused matrix must not switch rotation on.
  EXPECT_FALSE(blender_->rotating());
  const cv::Mat big = cv::Mat::eye(4, 4, CV_32F);
  // A 3 x 3 view into a 4 x 4 matrix is accepted, and rotation counts as on even though the values
  // are the identity.
  blender_->setRotation(big(cv::Rect(0, 0, 3, 3)));
  EXPECT_TRUE(blender_->rotating());
  // A new set-up forgets the rotation.
  ASSERT_EQ(blender_->init(Offset()).code, 0);
  EXPECT_FALSE(blender_->rotating());
}

}  // namespace
}  // namespace tvq::stitcher
