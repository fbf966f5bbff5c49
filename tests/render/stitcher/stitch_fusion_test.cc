#include "render/stitcher/stitch_fusion.h"

#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "gpu/cuda/cumat/cumat.h"
#include "hand_made_cuda_frame.h"
#include "media/ffmpeg/frame_util.h"
#include "render/model/frame_texture_data.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/cv_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion_impl.h"
#include "sphere_scene.h"
#include "support/cuda.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using hqc::DeviceType;
using hqc::PixelFormat;

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfFov = 100.0 * kPi / 180.0;  // equidistant lenses of 200 degrees

cv::Vec3d Direction(double lon, double lat) {
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// The lenses look back (left, at the map's first column) and forward (right, at its middle
// column), as the stitcher's do: their seam is the circle through longitudes of plus and minus
// 90 degrees, which the fusion turns into the middle rows of its band.
cv::Vec3d ToLens(const cv::Vec3d& d, bool left) { return left ? cv::Vec3d(-d[0], d[1], -d[2]) : d; }
cv::Vec3d FromLens(const cv::Vec3d& l, bool left) { return ToLens(l, left); }

// Position of a direction in one lens's picture, normalised as the stitcher's maps are: the
// first pixel at 0, the last at 1.
cv::Vec2f LensPosition(const cv::Vec3d& d, bool left) {
  const cv::Vec3d local = ToLens(d, left);
  const double theta = std::acos(std::clamp(local[2], -1.0, 1.0));
  const double phi = std::atan2(local[1], local[0]);
  const double r = 0.5 * theta / kHalfFov;
  return {static_cast<float>(0.5 + r * std::cos(phi)), static_cast<float>(0.5 + r * std::sin(phi))};
}

// Fisheye-to-sphere map of one lens over a panorama of width x height.
cv::Mat SphereMap(int width, int height, bool left) {
  cv::Mat map(height, width, CV_32FC2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double lon = (x + 0.5) / width * 2 * kPi - kPi;
      const double lat = kPi / 2 - (y + 0.5) / height * kPi;
      map.at<cv::Vec2f>(y, x) = LensPosition(Direction(lon, lat), left);
    }
  }
  return map;
}

// A smooth scene: luma and chroma as functions of the direction.
cv::Vec3d Scene(const cv::Vec3d& d) {
  return {120 + 50 * d[0] + 30 * d[1], 128 + 20 * d[2], 128 - 15 * d[0]};
}

// Calls `paint(lens, x, y, direction)` for every pixel of both lens pictures of `side` x `side`,
// lens 0 the left one.
template <typename Paint>
void ForEachLensPixel(int side, Paint paint) {
  for (int lens = 0; lens < 2; ++lens) {
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const double u = x / (side - 1.0) - 0.5, v = y / (side - 1.0) - 0.5;
        const double theta = std::hypot(u, v) / 0.5 * kHalfFov;
        const double phi = std::atan2(v, u);
        paint(lens, x, y,
              FromLens({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                        std::cos(theta)},
                       lens == 0));
      }
    }
  }
}

// Both lenses side by side in one yuv420p frame, lens size `side`; `gain` scales the right lens's
// luma.
tvq::FramePtr SideBySide(int side, double gain) {
  tvq::FramePtr frame = tvq::NewAVFrame(2 * side, side, AV_PIX_FMT_YUV420P, 32);
  frame->color_range = AVCOL_RANGE_JPEG;
  ForEachLensPixel(side, [&](int lens, int x, int y, const cv::Vec3d& d) {
    const cv::Vec3d c = Scene(d);
    const double luma = (lens == 1 ? gain : 1.0) * c[0];
    frame->data[0][y * frame->linesize[0] + lens * side + x] =
        static_cast<uint8_t>(std::clamp(luma, 0.0, 255.0));
    if (x % 2 == 0 && y % 2 == 0) {
      const int cx = (lens * side + x) / 2, cy = y / 2;
      frame->data[1][cy * frame->linesize[1] + cx] = static_cast<uint8_t>(c[1]);
      frame->data[2][cy * frame->linesize[2] + cx] = static_cast<uint8_t>(c[2]);
    }
  });
  return frame;
}

std::shared_ptr<tvq::MediaSample> Sample(tvq::FramePtr frame, int key = 1, double ptsMs = 40.0) {
  auto sample = std::make_shared<tvq::MediaSample>(std::move(frame));
  sample->GetMeta()->frameKeyA = key;
  sample->GetMeta()->frameKeyB = 0;
  sample->GetMeta()->frameKeyC = 7;
  sample->GetMeta()->ptsMs = ptsMs;
  return sample;
}

std::shared_ptr<FrameTextureData> Frame(std::vector<std::shared_ptr<tvq::MediaSample>> samples) {
  std::vector<TextureData> entries(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) entries[i].sample = samples[i];
  return std::make_shared<FrameTextureData>(std::move(entries));
}

const float* Pixels(const ImageCPUData& image) {
  return reinterpret_cast<const float*>(image.Data());
}

TEST(StitchFusionTest, FloatMapReversesChannelsAndZeroesTheFourth) {
  cv::Mat wide(2, 5, CV_32FC3, cv::Scalar(9, 9, 9));
  cv::Mat map = wide(cv::Rect(1, 0, 3, 2));
  map.setTo(cv::Scalar(0.5, 0.7, 0.9));
  map.at<cv::Vec3f>(1, 2) = {0.1f, 0.2f, 0.3f};
  std::vector<float> out(2 * 3 * 4, -1.0f);
  FloatMapFromFusionMap(map, out.data());
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4),
            (std::vector<float>{0.9f, 0.7f, 0.5f, 0.0f}));
  EXPECT_EQ(std::vector<float>(out.end() - 4, out.end()),
            (std::vector<float>{0.3f, 0.2f, 0.1f, 0.0f}));
  EXPECT_DEATH(FloatMapFromFusionMap(cv::Mat(2, 2, CV_32FC4), out.data()),
               "CHECK_EQ\\(map.type\\(\\) , CV_32FC3\\)");
}

TEST(StitchFusionTest, SameMapComparesTheFirstTwoFloats) {
  const cv::Mat a(4, 6, CV_32FC2, cv::Scalar(0.25, 0.5));
  cv::Mat b = a.clone();
  EXPECT_TRUE(IsSameMap(a, b));
  b.at<cv::Vec2f>(3, 5)[1] += 0.000009f;
  EXPECT_TRUE(IsSameMap(a, b));
  b.at<cv::Vec2f>(3, 5)[1] += 0.00002f;
  EXPECT_FALSE(IsSameMap(a, b));
  b = a.clone();
  b.at<cv::Vec2f>(0, 0)[0] = std::nanf("");
  EXPECT_FALSE(IsSameMap(a, b));
  EXPECT_FALSE(IsSameMap(a, cv::Mat(4, 5, CV_32FC2, cv::Scalar(0.25, 0.5))));
  EXPECT_FALSE(IsSameMap(a, cv::Mat(4, 6, CV_32FC3, cv::Scalar(0.25, 0.5))));
  // Only two floats per element are compared.
  const cv::Mat c(2, 2, CV_32FC4, cv::Scalar(1, 2, 3, 4));
  EXPECT_TRUE(IsSameMap(c, cv::Mat(2, 2, CV_32FC4, cv::Scalar(1, 2, 0, 0))));
}

TEST(StitchFusionTest, ConfigFollowsTheFrameAndTheProbes) {
  const struct {
    const char* what;
    int format;
    int range;
    int flags;
    bool cuda;
    PixelFormat pixel;
    bool limited;
    DeviceType type;
  } cases[] = {
      {"yuv420p limited", AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0, false, PixelFormat::kYuv420,
       true, DeviceType::kCpu},
      {"yuv420p full", AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 0, false, PixelFormat::kYuv420, false,
       DeviceType::kCpu},
      {"rgb24", AV_PIX_FMT_RGB24, AVCOL_RANGE_MPEG, 0, false, PixelFormat::kRgb24, false,
       DeviceType::kCpu},
      {"yuvj420p", AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_MPEG, 0, false, PixelFormat::kYuv420, false,
       DeviceType::kCpu},
      {"nv12", AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 1, true, PixelFormat::kNv12, true,
       DeviceType::kCpu},
      {"rgba", AV_PIX_FMT_RGBA, AVCOL_RANGE_MPEG, 0, false, PixelFormat::kRgba32, false,
       DeviceType::kCpu},
      {"gray", AV_PIX_FMT_GRAY8, AVCOL_RANGE_MPEG, 0, false, PixelFormat::kUnknown, false,
       DeviceType::kCpu},
      {"cuda allowed", AV_PIX_FMT_CUDA, AVCOL_RANGE_MPEG, 1, true, PixelFormat::kNv12, true,
       DeviceType::kCuda},
      {"cuda without the flag", AV_PIX_FMT_CUDA, AVCOL_RANGE_JPEG, 8, true, PixelFormat::kNv12,
       false, DeviceType::kCpu},
      {"cuda without a device", AV_PIX_FMT_CUDA, AVCOL_RANGE_MPEG, 1, false, PixelFormat::kNv12,
       true, DeviceType::kCpu},
      {"hardware buffer", kPixFmtHardwareBuffer, AVCOL_RANGE_MPEG, 8, false, PixelFormat::kYuv420,
       true, DeviceType::kVulkan},
      {"image reader buffer", kPixFmtImageReaderHardwareBuffer, AVCOL_RANGE_JPEG, 9, false,
       PixelFormat::kYuv420, false, DeviceType::kVulkan},
      {"hardware buffer without the flag", kPixFmtHardwareBuffer, AVCOL_RANGE_MPEG, 1, false,
       PixelFormat::kUnknown, false, DeviceType::kCpu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StitchFusionImpl impl(c.flags);
    const bool cuda = c.cuda;
    impl.SetProbes({[cuda] { return cuda; }, [](DeviceType) { return true; }});
    tvq::FramePtr frame = tvq::NewAVFrame();
    frame->format = c.format;
    frame->color_range = static_cast<AVColorRange>(c.range);
    const FusionConfig config = impl.ChooseFusionConfig(tvq::MediaSample(frame));
    EXPECT_EQ(config.pixelFormat, c.pixel);
    EXPECT_EQ(config.limitedRange, c.limited);
    EXPECT_EQ(config.computeType, c.type);
  }
  // The stage frame decides the accelerated paths; the frame decides the CPU layout.
  StitchFusionImpl impl(1);
  impl.SetProbes({[] { return true; }, [](DeviceType type) { return type == DeviceType::kCuda; }});
  tvq::MediaSample staged(tvq::NewAVFrame(16, 16, AV_PIX_FMT_RGBA, 1));
  EXPECT_EQ(impl.ChooseFusionConfig(staged).pixelFormat, PixelFormat::kRgba32);
  staged.SetStageFrame(fixtures::HandMadeCudaFrame(64, 32));
  EXPECT_EQ(impl.ChooseFusionConfig(staged).computeType, DeviceType::kCuda);
  impl.SetProbes({[] { return true; }, [](DeviceType) { return false; }});
  EXPECT_EQ(impl.ChooseFusionConfig(staged).computeType, DeviceType::kCpu);
  EXPECT_DEATH(GetBestFrame(staged, DeviceType::kOpenCl), "computeType == hqc::eComputeType");
}

TEST(StitchFusionTest, EmptyMapsAndMismatchedFramesAreNotFused) {
  StitchFusion fusion(0);
  const cv::Mat map = SphereMap(32, 16, true);
  FusionInfo out;
  {
    support::LogCapture log;
    EXPECT_FALSE(fusion.Process(Frame({Sample(SideBySide(16, 1.0))}), cv::Mat(), map, out));
    EXPECT_TRUE(log.Contains("left/right fisheye to sphere map is empty"));
  }
  EXPECT_EQ(out.leftFusionMapData, nullptr);

  const auto checkNeutral = [&](const FusionInfo& info) {
    for (const auto& image : {info.leftFusionMapData, info.rightFusionMapData}) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->GetWidth(), 32u);
      EXPECT_EQ(image->GetHeight(), 16u);
      EXPECT_EQ(image->GetFormat(), ColorFormat::FLOAT4);
      ASSERT_EQ(image->Size(), 32 * 16 * 16);
      for (int i = 0; i < 32 * 16 * 4; ++i) ASSERT_EQ(Pixels(*image)[i], 1.0f);
    }
    EXPECT_EQ(info.leftFusionMapData->GetUsage(), 3);
    EXPECT_EQ(info.rightFusionMapData->GetUsage(), 4);
  };
  {
    support::LogCapture log;
    const auto frame = Frame({Sample(tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1)),
                              Sample(tvq::NewAVFrame(16, 16, AV_PIX_FMT_NV12, 1))});
    EXPECT_TRUE(fusion.Process(frame, map, map, out));
    EXPECT_TRUE(log.Contains("5.7k input 2 frame format not equal, image fusion disable"));
    checkNeutral(out);
  }
  {
    support::LogCapture log;
    auto staged = Sample(tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1));
    staged->SetStageFrame(tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1));
    FusionInfo other;
    EXPECT_TRUE(fusion.Process(
        Frame({staged, Sample(tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1))}), map, map, other));
    EXPECT_TRUE(log.Contains("just have one nullptr between stageFrame0 and stageFrame1"));
    checkNeutral(other);
  }
  EXPECT_FALSE(fusion.impl().IsInited());  // no fusion object was touched
}

// The host's frames may come without decoded pictures (textures only): such a frame, or one of
// more than two lenses, is not fused, and the output stays as it was.
TEST(StitchFusionTest, FramesWithoutPicturesOrOfThreeLensesAreRefused) {
  StitchFusion fusion(0);
  const cv::Mat map = SphereMap(64, 32, true);
  const auto picture = [] { return Sample(tvq::NewAVFrame(16, 16, AV_PIX_FMT_YUV420P, 1)); };
  const struct {
    const char* name;
    std::shared_ptr<FrameTextureData> frame;
  } cases[] = {
      {"no frame", nullptr},
      {"no entries", Frame({})},
      {"an entry without a sample", Frame({picture(), nullptr})},
      {"a sample without a picture", Frame({std::make_shared<tvq::MediaSample>(tvq::FramePtr())})},
      {"three lenses", Frame({picture(), picture(), picture()})},
  };
  const std::shared_ptr<ImageCPUData> kept =
      std::make_shared<ImageCPUData>(1, 1, ColorFormat::FLOAT4, kLeftFusionMap);
  for (const auto& c : cases) {
    support::LogCapture log;
    FusionInfo out;
    out.leftFusionMapData = kept;
    EXPECT_FALSE(fusion.Process(c.frame, map, map, out)) << c.name;
    EXPECT_TRUE(log.Contains("image fusion fail")) << c.name;
    EXPECT_EQ(out.leftFusionMapData, kept) << c.name;
    EXPECT_EQ(out.rightFusionMapData, nullptr) << c.name;
  }
  EXPECT_FALSE(fusion.impl().IsInited());
}

TEST(StitchFusionTest, CpuFusionEvensOutADarkerLensAndCachesTheResult) {
  constexpr int kSide = 256, kWidth = 800, kHeight = 400;
  // One frame holds both lenses: the maps address its halves.
  const cv::Mat left = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, true), true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, false), false);
  StitchFusion fusion(0);

  FusionInfo equal;
  ASSERT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), 1)}), left, right, equal));
  ASSERT_NE(equal.leftFusionMapData, nullptr);
  EXPECT_EQ(equal.leftFusionMapData->GetWidth(), static_cast<uint32_t>(kWidth));
  EXPECT_EQ(equal.leftFusionMapData->GetUsage(), 3);
  EXPECT_EQ(equal.rightFusionMapData->GetUsage(), 4);
  // Equal lenses need next to no correction anywhere.
  double deviation = 0;
  for (const auto& image : {equal.leftFusionMapData, equal.rightFusionMapData}) {
    for (int i = 0; i < kWidth * kHeight; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        deviation = std::max(deviation, std::fabs(Pixels(*image)[i * 4 + ch] - 1.0));
      }
      ASSERT_EQ(Pixels(*image)[i * 4 + 3], 0.0f);
    }
  }
  EXPECT_LT(deviation, 0.02);

  // The same frame and maps: the very same images, without computing.
  FusionInfo again;
  ASSERT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), 1)}), left, right, again));
  EXPECT_EQ(again.leftFusionMapData, equal.leftFusionMapData);
  EXPECT_EQ(again.rightFusionMapData, equal.rightFusionMapData);

  // The same frame with another map rebuilds the fusion once.
  {
    support::LogCapture log;
    cv::Mat moved = right.clone();
    moved.at<cv::Vec2f>(0, 0)[0] += 0.01f;
    FusionInfo rebuilt;
    ASSERT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), 1)}), left, moved, rebuilt));
    EXPECT_TRUE(log.Contains("work around image fusion bug, reset fusion."));
    EXPECT_NE(rebuilt.leftFusionMapData, equal.leftFusionMapData);
  }

  // A right lens 15% darker: the two lenses are corrected towards each other, the darker one
  // brightened, beyond what equal lenses get.
  FusionInfo darker;
  StitchFusion fresh(0);
  ASSERT_TRUE(
      fresh.Process(Frame({Sample(SideBySide(kSide, 0.85), 2, 80.0)}), left, right, darker));
  double leftShift = 0, rightShift = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    for (int ch = 0; ch < 3; ++ch) {
      leftShift += Pixels(*darker.leftFusionMapData)[i * 4 + ch] -
                   Pixels(*equal.leftFusionMapData)[i * 4 + ch];
      rightShift += Pixels(*darker.rightFusionMapData)[i * 4 + ch] -
                    Pixels(*equal.rightFusionMapData)[i * 4 + ch];
    }
  }
  const double samples = 3.0 * kWidth * kHeight;
  EXPECT_GT(std::fabs(leftShift - rightShift) / samples,
            0.002);  // most of the map is far from the seam
  EXPECT_LT(leftShift, 0.0);
  EXPECT_GT(rightShift, 0.0);
}

// Grey lens pictures as RGBA, in one side-by-side frame or one frame per lens; the right lens's
// red is its grey times `gain`.
std::shared_ptr<FrameTextureData> RgbaFrame(const std::vector<cv::Mat>& lenses, bool twoTextures,
                                            double gain, int key) {
  std::vector<cv::Mat> pictures;
  for (int lens = 0; lens < 2; ++lens) {
    cv::Mat red = lenses[lens].clone();
    if (lens == 1) red.convertTo(red, CV_8U, gain);
    const cv::Mat channels[] = {red, lenses[lens], lenses[lens],
                                cv::Mat(red.size(), CV_8UC1, cv::Scalar(255))};
    cv::Mat rgba;
    cv::merge(channels, 4, rgba);
    pictures.push_back(rgba);
  }
  if (!twoTextures) {
    cv::Mat joined;
    cv::hconcat(pictures[0], pictures[1], joined);
    pictures = {joined};
  }
  std::vector<std::shared_ptr<tvq::MediaSample>> samples;
  for (const cv::Mat& picture : pictures) {
    tvq::FramePtr frame = tvq::NewAVFrame(picture.cols, picture.rows, AV_PIX_FMT_RGBA, 32);
    picture.copyTo(
        cv::Mat(picture.rows, picture.cols, CV_8UC4, frame->data[0], frame->linesize[0]));
    samples.push_back(Sample(frame, key));
  }
  return Frame(samples);
}

// The stitcher's own maps of a textured sphere, whose lenses agree to a fifth of a level along
// the seam. Read a pixel off, as they once were, they put equal lenses two levels apart, and the
// fusion corrected that phantom seam while it left a tenth of a real one.
TEST(StitchFusionTest, OnTheStitchersMapsEqualLensesStayAndADarkerChannelIsEvenedOut) {
  constexpr int kWidth = 800, kHeight = 400;
  testing::SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  int key = 20;
  for (const bool twoTextures : {false, true}) {
    DynamicStitcher stitcher(testing::kSphereOffset, kWidth, kHeight, 0.10472, 0);
    stitcher.SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
    StitchResult stitched;
    ASSERT_TRUE(stitcher.Process(testing::FrameOf(lenses, twoTextures, 0, AV_PIX_FMT_YUV420P),
                                 testing::TimeOf(0), &stitched));
    cv::Mat left, right;
    SplitUVMap(*stitched.uvLookupMap, twoTextures, left, right);
    for (const double gain : {1.0, 0.85}) {
      SCOPED_TRACE(::testing::Message() << "two textures " << twoTextures << ", gain " << gain);
      StitchFusion fusion(0);
      FusionInfo fused;
      ASSERT_TRUE(fusion.Process(RgbaFrame(lenses, twoTextures, gain, key++), left, right, fused));
      const std::vector<double> seam = scene.FusedSeam(stitched, fused, 0, gain);
      ASSERT_EQ(seam.size(), 7u);
      if (gain == 1.0) {
        EXPECT_LT(seam[6], 0.02);
      } else {
        // The darker red is cut to under a tenth of its step (the check asks for half).
        EXPECT_GT(seam[0], 15.0);
        EXPECT_LT(seam[1], 0.1 * seam[0]);
      }
      // Channels where the lenses agree gain no seam.
      for (int ch = gain == 1.0 ? 0 : 1; ch < 3; ++ch) {
        EXPECT_LT(seam[2 * ch], 0.3) << ch;
        EXPECT_LT(seam[2 * ch + 1] - seam[2 * ch], 0.1) << ch;
      }
    }
  }
}

// The side-by-side picture as NV12 planes: luma, and U, V interleaved at half size.
std::pair<cv::Mat, cv::Mat> Nv12Planes(const tvq::FramePtr& yuv) {
  const int w = yuv->width, h = yuv->height;
  const cv::Mat y = cv::Mat(h, w, CV_8UC1, yuv->data[0], yuv->linesize[0]).clone();
  const cv::Mat u(h / 2, w / 2, CV_8UC1, yuv->data[1], yuv->linesize[1]);
  const cv::Mat v(h / 2, w / 2, CV_8UC1, yuv->data[2], yuv->linesize[2]);
  cv::Mat uv;
  cv::merge(std::vector<cv::Mat>{u, v}, uv);
  return {y, uv};
}

// Mean absolute difference of two images' colour ratios, and the mean correction of one.
double MeanDifference(const ImageCPUData& a, const ImageCPUData& b) {
  double sum = 0;
  for (size_t i = 0; i < a.Size() / sizeof(float); ++i)
    sum += std::fabs(Pixels(a)[i] - Pixels(b)[i]);
  return sum / (a.Size() / sizeof(float));
}
double MeanCorrection(const ImageCPUData& image) {
  double sum = 0;
  const size_t pixels = image.Size() / (4 * sizeof(float));
  for (size_t i = 0; i < pixels; ++i) {
    for (int ch = 0; ch < 3; ++ch) sum += Pixels(image)[i * 4 + ch] - 1.0;
  }
  return sum / (3.0 * pixels);
}

TEST(StitchFusionTest, CudaFramesAreFusedOnTheDeviceAsOnTheCpu) {
  support::UseCudaDevice();
  constexpr int kSide = 256, kWidth = 800, kHeight = 400;
  const cv::Mat left = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, true), true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, false), false);
  const auto [y, uv] = Nv12Planes(SideBySide(kSide, 0.85));

  tvq::FramePtr host = tvq::NewAVFrame(2 * kSide, kSide, AV_PIX_FMT_NV12, 32);
  host->color_range = AVCOL_RANGE_JPEG;
  y.copyTo(cv::Mat(kSide, 2 * kSide, CV_8UC1, host->data[0], host->linesize[0]));
  uv.copyTo(cv::Mat(kSide / 2, kSide, CV_8UC2, host->data[1], host->linesize[1]));
  StitchFusion reference(0);
  FusionInfo cpu;
  ASSERT_TRUE(reference.Process(Frame({Sample(host, 1)}), left, right, cpu));

  hqc::CUMat luma, chroma;
  luma.upload(y);
  chroma.upload(uv);
  StitchFusion fusion(1);
  fusion.impl().SetProbes({[] { return true; }, [](DeviceType) { return true; }});
  support::LogCapture log;
  FusionInfo cuda;
  for (int f = 0; f < 3; ++f) {
    tvq::FramePtr frame = fixtures::HandMadeCudaFrame(2 * kSide, kSide);
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->data[0] = luma.data();
    frame->linesize[0] = static_cast<int>(luma.step());
    frame->data[1] = chroma.data();
    frame->linesize[1] = static_cast<int>(chroma.step());
    ASSERT_TRUE(fusion.Process(Frame({Sample(frame, 10 + f)}), left, right, cuda)) << f;
  }
  // The first frame is tracked by its software format, the next by the CUDA format: one rebuild.
  const std::string text = log.text();
  size_t builds = 0;
  for (size_t at = text.find("accel type:cuda, format:NV12"); at != std::string::npos;
       at = text.find("accel type:cuda, format:NV12", at + 1)) {
    ++builds;
  }
  EXPECT_EQ(builds, 2u) << text;
  // The device samples the lenses at the band's own resolution, the CPU resizes a full remap:
  // the two agree closely, and both brighten the darker right lens and darken the left.
  EXPECT_LT(MeanDifference(*cuda.leftFusionMapData, *cpu.leftFusionMapData), 0.01);
  EXPECT_LT(MeanDifference(*cuda.rightFusionMapData, *cpu.rightFusionMapData), 0.01);
  for (const FusionInfo* info : {&cpu, &cuda}) {
    EXPECT_LT(MeanCorrection(*info->leftFusionMapData), -0.003);
    EXPECT_GT(MeanCorrection(*info->rightFusionMapData), 0.003);
  }

  // One CUDA picture holds both lenses, two hold one each; a third is refused.
  const auto picture = [&] {
    tvq::FramePtr frame = fixtures::HandMadeCudaFrame(2 * kSide, kSide);
    frame->data[0] = luma.data();
    frame->linesize[0] = static_cast<int>(luma.step());
    frame->data[1] = chroma.data();
    frame->linesize[1] = static_cast<int>(chroma.step());
    return Sample(frame, 20);
  };
  support::LogCapture three;
  EXPECT_FALSE(fusion.Process(Frame({picture(), picture(), picture()}), left, right, cuda));
  EXPECT_TRUE(three.Contains("the frame has 3 entries, not 1 or 2"));
}

// Planes in memory the CPU could read: only the failing copy to host memory stops the fusion.
TEST(StitchFusionTest, CudaFramesOnTheCpuPathAreCopiedToHostMemoryFirst) {
  const cv::Mat map = SphereMap(64, 32, true);
  tvq::FramePtr frame = tvq::NewAVFrame(32, 16, AV_PIX_FMT_NV12, 32);
  frame->format = AV_PIX_FMT_CUDA;  // no frames context, so the copy is refused
  StitchFusion fusion(0);
  support::LogCapture log;
  FusionInfo out;
  EXPECT_FALSE(fusion.Process(Frame({Sample(frame)}), map, map, out));
  EXPECT_TRUE(fusion.impl().IsDownloading());
  EXPECT_TRUE(log.Contains("Error transferring hardware frame to system memory")) << log.text();
  EXPECT_TRUE(log.Contains("acquire Input Mat failed."));
  EXPECT_EQ(out.leftFusionMapData, nullptr);
}

// The fusion refuses a right map of another size than the left one: the frame fails, and the
// output and the cache keep the previous frame's images.
TEST(StitchFusionTest, ARefusedMapFailsTheFrame) {
  constexpr int kSide = 64, kWidth = 128, kHeight = 64;
  const cv::Mat left = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, true), true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, false), false);
  const cv::Mat narrow = ConvertTo2FisheyeMergedMap(SphereMap(kWidth - 8, kHeight, false), false);
  StitchFusion fusion(0);
  FusionInfo out;
  ASSERT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), 1)}), left, right, out));
  const FusionInfo first = out;
  {
    support::LogCapture log;
    EXPECT_FALSE(fusion.Process(Frame({Sample(SideBySide(kSide, 0.8), 2)}), left, narrow, out));
    EXPECT_TRUE(log.Contains("right_map.cols != map_width_")) << log.text();
  }
  EXPECT_EQ(out.leftFusionMapData, first.leftFusionMapData);
  EXPECT_EQ(out.rightFusionMapData, first.rightFusionMapData);
  FusionInfo again;
  ASSERT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), 1)}), left, right, again));
  EXPECT_EQ(again.leftFusionMapData, first.leftFusionMapData);
}

TEST(StitchFusionTest, DebugLevelSwitchesTheTraceOnForGood) {
  constexpr int kSide = 64, kWidth = 128, kHeight = 64;
  const cv::Mat left = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, true), true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(SphereMap(kWidth, kHeight, false), false);
  StitchFusion fusion(0);
  FusionInfo out;
  const auto traced = [&](int level, int key) {
    fusion.SetDebugLevel(level, "");
    support::LogCapture log;
    EXPECT_TRUE(fusion.Process(Frame({Sample(SideBySide(kSide, 1.0), key)}), left, right, out));
    const std::string text = log.text();
    const bool on = log.Contains("[stitch fusion] performance trace ==>");
    for (const char* line :
         {"[stitch fusion] until Init: ", "[stitch fusion] until SetFish2SphereMap: ",
          "[stitch fusion] until GetFusionMap: ",
          "[stitch fusion]    performance trace ==<< total:"}) {
      EXPECT_EQ(text.find(line) != std::string::npos, on) << line;
    }
    return on;
  };
  EXPECT_FALSE(traced(9, 1));
  EXPECT_TRUE(traced(10, 2));
  EXPECT_TRUE(traced(0, 3));
}

// Both lenses side by side in one rgb24 frame; the right lens's channel `dark` is scaled by `gain`.
tvq::FramePtr SideBySideRgb(int side, int dark, double gain) {
  tvq::FramePtr frame = tvq::NewAVFrame(2 * side, side, AV_PIX_FMT_RGB24, 32);
  ForEachLensPixel(side, [&](int lens, int x, int y, const cv::Vec3d& d) {
    const cv::Vec3d rgb(140 + 60 * d[1], 120 + 50 * d[2], 100 - 40 * d[1] + 30 * d[0]);
    uint8_t* px = frame->data[0] + y * frame->linesize[0] + 3 * (lens * side + x);
    for (int ch = 0; ch < 3; ++ch) {
      const double value = (lens == 1 && ch == dark ? gain : 1.0) * rgb[ch];
      px[ch] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
    }
  });
  return frame;
}

// The stitch shaders scale each lens's colour c in [0, 1] as clamp((c + 1) s - 1). Across the
// seam, where both lenses show the same directions, equal lenses keep scales near 1 and a lens
// darker in one channel has that channel's step at least halved.
TEST(StitchFusionTest, FusionScalesCloseTheSeamStepOfADarkerChannel) {
  constexpr int kSide = 256, kWidth = 800, kHeight = 400, kRed = 0;
  const cv::Mat lensMaps[2] = {SphereMap(kWidth, kHeight, true), SphereMap(kWidth, kHeight, false)};
  const cv::Mat left = ConvertTo2FisheyeMergedMap(lensMaps[0], true);
  const cv::Mat right = ConvertTo2FisheyeMergedMap(lensMaps[1], false);
  for (const double gain : {1.0, 0.85}) {
    SCOPED_TRACE(gain);
    const tvq::FramePtr frame = SideBySideRgb(kSide, kRed, gain);
    StitchFusion fusion(0);
    FusionInfo out;
    ASSERT_TRUE(fusion.Process(Frame({Sample(frame)}), left, right, out));

    const cv::Mat picture(kSide, 2 * kSide, CV_8UC3, frame->data[0], frame->linesize[0]);
    // Each lens through its own map, whose last pixel is at 1.
    const auto resample = [&](int lens) {
      const cv::Mat pixels = lensMaps[lens] * static_cast<double>(kSide - 1);
      cv::Mat panorama;
      cv::remap(picture(cv::Rect(lens * kSide, 0, kSide, kSide)), panorama, pixels, cv::noArray(),
                cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      panorama.convertTo(panorama, CV_32FC3, 1.0 / 255);
      return panorama;
    };
    const cv::Mat leftPano = resample(0), rightPano = resample(1);
    double before = 0, after = 0, farthest = 0;
    for (int y = kHeight / 8; y < kHeight - kHeight / 8; ++y) {
      for (const int x : {kWidth / 4 - 1, kWidth / 4, 3 * kWidth / 4 - 1, 3 * kWidth / 4}) {
        const size_t at = (static_cast<size_t>(y) * kWidth + x) * 4;
        for (int ch = 0; ch < 3; ++ch) {
          const float sl = Pixels(*out.leftFusionMapData)[at + ch];
          const float sr = Pixels(*out.rightFusionMapData)[at + ch];
          farthest = std::max({farthest, std::fabs(sl - 1.0), std::fabs(sr - 1.0)});
          if (ch != kRed) continue;
          const float l = leftPano.at<cv::Vec3f>(y, x)[ch], r = rightPano.at<cv::Vec3f>(y, x)[ch];
          before += std::fabs(l - r);
          after += std::fabs(std::clamp((l + 1) * sl - 1, 0.0f, 1.0f) -
                             std::clamp((r + 1) * sr - 1, 0.0f, 1.0f));
        }
      }
    }
    if (gain == 1.0) {
      EXPECT_LT(farthest, 0.02);
    } else {
      EXPECT_LT(after, 0.5 * before);
    }
  }
}

}  // namespace
}  // namespace qelrender
