// Frames, offsets and set-ups that the stitcher must refuse or survive, and what it shows then.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "fake_stabilizer.h"
#include "media/ffmpeg/frame_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitcher_impl.h"
#include "sphere_scene.h"
#include "support/log_capture.h"
#include "support/vulkan.h"

namespace qelrender {
namespace {

using testing::FakeStabilizer;
using testing::FrameOf;
using testing::kBlendAngle;
using testing::kMapHeight;
using testing::kMapWidth;
using testing::kSphereOffset;
using testing::kTemplate;
using testing::kVideo;
using testing::SphereScene;
using testing::TimeOf;

std::shared_ptr<FrameTextureData> TenBitFrame(int frameNumber) {
  auto frame = FrameOf({cv::Mat(32, 32, CV_8UC1, cv::Scalar(9)), cv::Mat(32, 32, CV_8UC1)}, false,
                       frameNumber, AV_PIX_FMT_YUV420P);
  tvq::FramePtr tenBit = tvq::NewAVFrame(64, 32, AV_PIX_FMT_YUV420P10LE, 32);
  auto sample = std::make_shared<tvq::MediaSample>(tenBit);
  *sample->GetMeta() = *frame->GetTextureData(0).sample->GetMeta();
  TextureData entry;
  entry.sample = sample;
  return std::make_shared<FrameTextureData>(std::vector<TextureData>{entry});
}

// The scene's two lens pictures and a video stitcher of their calibration.
struct SpherePair {
  SpherePair() { impl.SetDynamicStitchType(kVideo); }
  // Stitches frame `n` of the pictures, side by side in one NV12 texture, into `result`.
  bool Stitch(int n) {
    return impl.Process(FrameOf(lenses, false, n, AV_PIX_FMT_NV12), TimeOf(n), &result);
  }

  SphereScene scene;
  std::vector<cv::Mat> lenses = scene.Render();
  StitcherImpl impl{kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0};
  StitchResult result;
};

std::vector<cv::Mat> Resized(const std::vector<cv::Mat>& lenses, int size) {
  std::vector<cv::Mat> out(lenses.size());
  for (size_t i = 0; i < lenses.size(); ++i) cv::resize(lenses[i], out[i], cv::Size(size, size));
  return out;
}

TEST(StitcherRefusalsTest, OffsetWithoutLensesLeavesTheStitcherUnbuilt) {
  const std::vector<cv::Mat> lenses(2, cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
  for (const int type : {kTemplate, kVideo}) {
    SCOPED_TRACE(type);
    StitcherImpl impl("no lenses here", 64, 32, kBlendAngle, 0);
    impl.SetDynamicStitchType(type);
    support::LogCapture log;
    StitchResult result;
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
    impl.InitFromFrame(FrameOf(lenses, false, 1, AV_PIX_FMT_NV12));
    EXPECT_TRUE(log.Contains("cannot be stitched, stitcher not built")) << log.text();
    EXPECT_EQ(result.uvLookupMap, nullptr);
    EXPECT_FALSE(impl.GetStaticDewarpCalmtrackMap(&result));
    EXPECT_EQ(impl.GetColorAdjustMap(64, 32), nullptr);
    EXPECT_EQ(impl.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
  }
}

// A map of no pixels, of a negative size, or too large for the maps' integers or for any memory,
// which a configuration may carry, builds nothing: the frames are refused, and the getters give no
// maps. The large ones are refused before anything is allocated.
TEST(StitcherRefusalsTest, MapSizesWithoutPixelsOrBeyondMemoryLeaveTheStitcherUnbuilt) {
  SphereScene scene;
  const std::vector<cv::Mat> lenses = scene.Render();
  const struct {
    int width, height;
  } sizes[] = {{0, 0},    {-64, -32},    {64, 0},       {0, 32},           {-64, 32},
               {64, -32}, {64, 1 << 30}, {1 << 30, 64}, {1 << 20, 1 << 20}};
  for (const auto& size : sizes) {
    for (const int type : {kTemplate, kVideo}) {
      SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", type " << type);
      StitcherImpl impl(kSphereOffset, size.width, size.height, kBlendAngle, 0);
      impl.SetDynamicStitchType(type);
      support::LogCapture log;
      StitchResult result;
      EXPECT_FALSE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_NV12), TimeOf(0), &result));
      EXPECT_TRUE(log.Contains("cannot be stitched")) << log.text();
      EXPECT_EQ(result.uvLookupMap, nullptr);
      impl.InitFromFrame(FrameOf(lenses, false, 1, AV_PIX_FMT_NV12));
      EXPECT_FALSE(impl.IsInited());
      EXPECT_FALSE(impl.GetStaticDewarpCalmtrackMap(&result));
      EXPECT_EQ(impl.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
    }
  }
}

// Refuses, while it is OpenCV's default, every new matrix of at least `bytes` bytes as OpenCV does
// when memory runs out; the rest go to the allocator it replaced.
class RefusingAllocator : public cv::MatAllocator {
 public:
  explicit RefusingAllocator(size_t bytes) : bytes_(bytes) { cv::Mat::setDefaultAllocator(this); }
  ~RefusingAllocator() override { cv::Mat::setDefaultAllocator(previous_); }

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    size_t bytes = CV_ELEM_SIZE(type);
    for (int i = 0; i < dims; ++i) bytes *= static_cast<size_t>(sizes[i]);
    if (data == nullptr && bytes >= bytes_) CV_Error(cv::Error::StsNoMem, "Insufficient memory");
    return previous_->allocate(dims, sizes, type, data, step, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return previous_->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* data) const override { previous_->deallocate(data); }

 private:
  size_t bytes_;
  cv::MatAllocator* previous_ = cv::Mat::getDefaultAllocator();
};

// Memory for a map that cannot be had refuses the frame, or leaves calmtrack off with the static
// map serving, where OpenCV's exception left the call; once memory is there the frame is stitched.
TEST(StitcherRefusalsTest, MapsThatMemoryRefusesAreRefusedNotThrown) {
  SpherePair pair;
  const size_t mapBytes = size_t{2} * kMapHeight * kMapWidth * sizeof(cv::Vec2f);
  {
    const RefusingAllocator noMemory(mapBytes);
    support::LogCapture log;
    EXPECT_FALSE(pair.Stitch(0));
    EXPECT_TRUE(log.Contains("cannot be stitched, stitcher not built: ")) << log.text();
    EXPECT_EQ(pair.result.uvLookupMap, nullptr);
  }
  ASSERT_TRUE(pair.Stitch(1));
  EXPECT_EQ(pair.impl.GetStaticCalmtrackMap().size(), cv::Size(kMapWidth, 2 * kMapHeight));
  EXPECT_NE(pair.result.uvLookupMap, nullptr);

  StitcherImpl impl(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetStabilizer(std::make_shared<FakeStabilizer>(0));
  impl.SetDynamicVertex(true);
  {
    const RefusingAllocator noMemory(mapBytes);
    support::LogCapture log;
    impl.SureInitCalmtrack(960, 480);
    EXPECT_TRUE(log.Contains("calmtrack init failed: ")) << log.text();
  }
  EXPECT_FALSE(impl.HasCalmtrackSystem());
  EXPECT_FALSE(impl.CalCalmtrackMap(TimeOf(0), nullptr).has_value());
}

// Map sizes the render object asks for come from its settings: one without pixels, or too wide
// for the maps' integer sizes, gives no map, and the sound size after it is made as before.
TEST(StitcherRefusalsTest, MapsOfSizesWithoutPixelsAreNone) {
  SpherePair pair;
  ASSERT_TRUE(pair.Stitch(0));
  const struct {
    uint32_t width, height;
  } sizes[] = {{0, 0}, {0, 48}, {96, 0}, {0x40000000u, 48}, {0x80000000u, 48}, {96, 0x80000000u}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    support::LogCapture log;
    EXPECT_EQ(pair.impl.GetFisheyeAlphaMap(size.width, size.height, 0.25f), nullptr);
    EXPECT_EQ(pair.impl.GetColorAdjustMap(size.width, size.height), nullptr);
    EXPECT_TRUE(log.Contains("no map of")) << log.text();
  }
  const auto alpha = pair.impl.GetFisheyeAlphaMap(96, 48, 0.25f);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetWidth(), 192u);
  EXPECT_EQ(alpha->GetHeight(), 48u);
}

TEST(StitcherRefusalsTest, FramesNoBlenderTakesGiveNoMaps) {
  DynamicStitcher stitcher(kSphereOffset, kMapWidth, kMapHeight, kBlendAngle, 0);
  stitcher.SetDynamicStitchType(kVideo);
  support::LogCapture log;
  StitchResult result;
  EXPECT_FALSE(stitcher.Process(TenBitFrame(0), TimeOf(0), &result));
  EXPECT_TRUE(log.Contains("hwframe have software format not support: yuv420p10le")) << log.text();
  stitcher.InitFromFrame(TenBitFrame(1));
  EXPECT_FALSE(stitcher.IsInited());
  // The render object asks after InitFromFrame whatever it gave; no blender means no map.
  EXPECT_EQ(stitcher.GetColorAdjustMap(64, 32), nullptr);
  EXPECT_EQ(stitcher.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
}

// A host may hand frames of textures only: without decoded pictures there is nothing to stitch,
// and the stitcher refuses the frame, keeps what it had, and stitches the next sound one.
TEST(StitcherRefusalsTest, FramesWithoutDecodedPicturesAreRefused) {
  SpherePair pair;
  ASSERT_TRUE(pair.Stitch(0));
  const std::shared_ptr<ImageCPUData> before = pair.result.uvLookupMap;
  std::shared_ptr<FrameTextureData> second = FrameOf(pair.lenses, false, 1, AV_PIX_FMT_NV12);
  std::vector<TextureData> withEmptySecond = second->GetTextureDatas();
  withEmptySecond.emplace_back();
  std::vector<TextureData> pictureless(1);
  pictureless[0].sample = std::make_shared<tvq::MediaSample>(tvq::FramePtr());
  const struct {
    const char* name;
    std::shared_ptr<FrameTextureData> frame;
  } cases[] = {
      {"no frame", nullptr},
      {"no entries", std::make_shared<FrameTextureData>(std::vector<TextureData>{})},
      {"textures only", std::make_shared<FrameTextureData>(std::vector<TextureData>(1))},
      {"a sample without a picture", std::make_shared<FrameTextureData>(pictureless)},
      {"a second entry without a sample",
       std::make_shared<FrameTextureData>(std::move(withEmptySecond))},
  };
  for (const auto& c : cases) {
    support::LogCapture log;
    EXPECT_FALSE(pair.impl.Process(c.frame, TimeOf(1), &pair.result)) << c.name;
    EXPECT_TRUE(log.Contains("cannot be stitched without a decoded picture")) << c.name;
    EXPECT_EQ(pair.result.uvLookupMap, before) << c.name;
  }
  EXPECT_TRUE(pair.Stitch(2));
}

TEST(StitcherRefusalsTest, RefusedNewFormatDropsTheBlenderAndItsMaps) {
  SpherePair pair;
  StitcherImpl& impl = pair.impl;
  ASSERT_TRUE(pair.Stitch(0));
  const auto alpha = impl.GetFisheyeAlphaMap(96, 48, 0.25f);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetWidth(), 192u);
  EXPECT_EQ(alpha->GetHeight(), 48u);
  EXPECT_EQ(alpha->GetFormat(), ColorFormat::FLOAT1);
  EXPECT_EQ(alpha->GetUsage(), kFisheyeAlphaMap);
  EXPECT_EQ(impl.GetFisheyeAlphaMap(96, 48, 0.25f + 1e-7f), alpha);

  support::LogCapture log;
  EXPECT_FALSE(impl.Process(TenBitFrame(1), TimeOf(1), &pair.result));
  EXPECT_TRUE(log.Contains("re-init blender"));
  EXPECT_FALSE(impl.HasBlender());
  EXPECT_EQ(impl.GetFisheyeAlphaMap(96, 48, 0.5f), nullptr);
  EXPECT_EQ(impl.GetColorAdjustMap(96, 48), nullptr);
}

TEST(StitcherRefusalsTest, HardwareFrameWithoutSoftwareFormatIsRefused) {
  SpherePair pair;
  StitcherImpl& impl = pair.impl;
  const auto frame = FrameOf(pair.lenses, false, 0, AV_PIX_FMT_NV12);
  ASSERT_TRUE(impl.Process(frame, TimeOf(0), &pair.result));
  // A CUDA frame of the same size whose frames context is missing.
  tvq::FramePtr cuda = tvq::NewAVFrame();
  cuda->format = AV_PIX_FMT_CUDA;
  cuda->width = frame->GetTextureData(0).sample->GetFrame()->width;
  cuda->height = frame->GetTextureData(0).sample->GetFrame()->height;
  auto input = std::make_shared<StitcherImpl::StitchInput>();
  input->mediaSamples.push_back(std::make_shared<tvq::MediaSample>(cuda));
  // Without CUDA the blender type stays and the blender is kept; with it the type changes and the
  // old blender goes before the new one is refused.
  for (const bool cudaUsable : {false, true}) {
    SCOPED_TRACE(cudaUsable);
    impl.SetHardwareProbes({cudaUsable, false, false, false, [] { return false; }});
    support::LogCapture log;
    EXPECT_FALSE(impl.SureInitBlender(input));
    EXPECT_TRUE(log.Contains("hwframe format not support: cuda")) << log.text();
    EXPECT_EQ(impl.HasBlender(), !cudaUsable);
  }
}

TEST(StitcherRefusalsTest, NewFrameSizeOrLensArrangementRebuildsTheBlender) {
  SpherePair pair;
  ASSERT_TRUE(pair.Stitch(0));
  {
    support::LogCapture log;
    ASSERT_TRUE(pair.Stitch(1));
    EXPECT_FALSE(log.Contains("blender type: ")) << "frames like the last keep their blender";
  }
  const struct {
    const char* what;
    std::vector<cv::Mat> lenses;
    bool twoTextures;
  } changes[] = {
      {"smaller frames", Resized(pair.lenses, 400), false},
      {"one texture per lens", Resized(pair.lenses, 400), true},
  };
  int frame = 2;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    support::LogCapture log;
    ASSERT_TRUE(pair.impl.Process(FrameOf(c.lenses, c.twoTextures, frame, AV_PIX_FMT_NV12),
                                  TimeOf(frame), &pair.result));
    ++frame;
    EXPECT_TRUE(log.Contains("re-init blender"));
    EXPECT_TRUE(log.Contains("blender type: NV12_CPU"));
    EXPECT_GE(pair.scene.Score(pair.result), 30.0);
  }
}

TEST(StitcherRefusalsTest, FailedCalmtrackSystemGivesWayToTheStaticMap) {
  support::KeepLayerAndDriverLoaded();
  // The Vulkan calmtrack system cannot hold a map this wide, although the probe allows Vulkan.
  constexpr int kWideMap = 9000;
  constexpr int kLowMap = 4;
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(kSphereOffset, kWideMap, kLowMap, kBlendAngle, 8);
  impl.SetHardwareProbes({false, false, false, true, [] { return false; }});
  impl.SetDynamicStitchType(kTemplate);
  impl.SetStabilizer(std::make_shared<FakeStabilizer>());
  impl.SetDynamicVertex(true);
  StitchResult result, staticResult;
  support::LogCapture log;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
  EXPECT_TRUE(log.Contains("calmtrack init failed")) << log.text();
  EXPECT_FALSE(impl.HasCalmtrackSystem());
  EXPECT_FALSE(result.calmtrackQuat.has_value());
  ASSERT_TRUE(impl.GetStaticDewarpCalmtrackMap(&staticResult));
  ASSERT_EQ(result.uvLookupMap->Size(), staticResult.uvLookupMap->Size());
  EXPECT_EQ(std::memcmp(result.uvLookupMap->Data(), staticResult.uvLookupMap->Data(),
                        result.uvLookupMap->Size()),
            0);
  // Not tried again for frames of the same size.
  support::LogCapture again;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 1, AV_PIX_FMT_YUV420P), TimeOf(1), &result));
  EXPECT_FALSE(again.Contains("calmtrack ON"));
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

TEST(StitcherRefusalsTest, BlenderCountsAsBuiltOnlyWhenEveryStepSucceeded) {
  // Lens pictures too small to model: the blender takes the offset, but the dewarp map it is
  // handed stays empty, and its dynamic stitcher cannot start.
  std::string offset = kSphereOffset;
  for (size_t at; (at = offset.find("_960_480_")) != std::string::npos;) {
    offset.replace(at, 9, "_2_1_");
  }
  const std::vector<cv::Mat> lenses(2, cv::Mat(32, 32, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(offset, kMapWidth, kMapHeight, kBlendAngle, 0);
  impl.SetDynamicStitchType(kVideo);
  StitchResult result;
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    support::LogCapture log;
    EXPECT_FALSE(impl.Process(FrameOf(lenses, false, f, AV_PIX_FMT_YUV420P), TimeOf(f), &result));
    EXPECT_TRUE(log.Contains("blender init DynamicStitcher fail, reason:"));
    EXPECT_FALSE(impl.IsInited());
    EXPECT_EQ(impl.GetFisheyeAlphaMap(64, 32, 0.5f), nullptr);
  }
}

TEST(StitcherRefusalsTest, AsyncAskedForAfterTheFirstFrameStaysSynchronous) {
  SpherePair pair;
  ASSERT_TRUE(pair.Stitch(0));
  pair.impl.SetAsync(true);
  ASSERT_TRUE(pair.Stitch(1));
  EXPECT_EQ(pair.impl.GetSentFrameCount(), 0);
  EXPECT_GE(pair.scene.Score(pair.result), 30.0);
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

// The first lens of the sphere pair alone.
constexpr char kOneLensOffset[] =
    "1_235.000_240.000_240.000_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_960_480_41_134144";
// The sphere pair and a third lens between them.
constexpr char kThreeLensOffset[] =
    "3_235.000_240.000_240.000_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_960_480_41_235.000_720.000_240.000_0.000_0.000_0.000_"
    "0.000000_0.000000_0.000000_1.00000000_-0.15885615_0.27797046_-0.11422986_960_480_41_"
    "235.000_480.000_240.000_0.000_0.000_90.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_960_480_41_134144";

TEST(StitcherRefusalsTest, OneLensStitchesFromItsCalmtrackMapWithoutABlender) {
  // A large search range hands maps and frames to the blender; one lens has none to take them.
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitcherImpl impl(kOneLensOffset, 64, 32, kBlendAngle, 0);
  impl.SetLargeSearchRange(true);
  impl.SetStabilizer(std::make_shared<FakeStabilizer>());
  impl.SetDynamicVertex(true);
  StitchResult result;
  ASSERT_TRUE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
  EXPECT_TRUE(impl.HasCalmtrackSystem());
  EXPECT_FALSE(impl.HasBlender());
  ASSERT_NE(result.uvLookupMap, nullptr);
  cv::Mat left, right;
  SplitUVMap(*result.uvLookupMap, false, left, right);
  EXPECT_GT(cv::norm(left, cv::NORM_INF), 0.1);
  EXPECT_EQ(cv::norm(right, cv::NORM_INF), 0.0);
  const cv::Mat alpha(32, 64, CV_32FC1, const_cast<uint8_t*>(result.alphaLookupMap->Data()));
  EXPECT_EQ(cv::countNonZero(alpha != 1.0f), 0);
}

TEST(StitcherRefusalsTest, BlenderThatRefusedTheOffsetLeavesTheStaticMapEvenlyBlended) {
  // Three lenses: the template stitch takes them, the blender does not.
  StitcherImpl impl(kThreeLensOffset, 64, 32, kBlendAngle, 0);
  {
    support::LogCapture log;
    StitchResult early;
    EXPECT_FALSE(impl.GetStaticDewarpCalmtrackMap(&early));
    EXPECT_TRUE(log.Contains("calmtrack stitch static map not inited."));
  }
  const std::vector<cv::Mat> lenses(2, cv::Mat(64, 64, CV_8UC1, cv::Scalar(100)));
  StitchResult result;
  support::LogCapture log;
  EXPECT_FALSE(impl.Process(FrameOf(lenses, false, 0, AV_PIX_FMT_YUV420P), TimeOf(0), &result));
  EXPECT_TRUE(log.Contains("blender init fail, reason:")) << log.text();
  ASSERT_TRUE(impl.HasBlender());
  // The refused blender has no template alpha to give.
  ASSERT_TRUE(impl.GetStaticDewarpCalmtrackMap(&result));
  EXPECT_TRUE(log.Contains("outside the 0 template alphas")) << log.text();
  const cv::Mat alpha(32, 64, CV_32FC1, const_cast<uint8_t*>(result.alphaLookupMap->Data()));
  EXPECT_EQ(cv::countNonZero(alpha != 1.0f), 0);
}

TEST(StitcherRefusalsTest, MapsTheBlenderCannotMakeAreEmptyOrZero) {
  SpherePair pair;
  StitcherImpl& impl = pair.impl;
  // Without a camera type the blender cuts no fisheye masks.
  impl.SetMapBuildMode(0);
  ASSERT_TRUE(pair.Stitch(0));
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    support::LogCapture log;
    // This lens type has no colour-adjust curve: asked again, it is tried again.
    EXPECT_EQ(impl.GetColorAdjustMap(96, 48), nullptr);
    EXPECT_TRUE(log.Contains("calculate color adjust map fail, because not support lens type"));
  }
  support::LogCapture log;
  const auto alpha = impl.GetFisheyeAlphaMap(96, 48, 0.25f);
  EXPECT_TRUE(log.Contains("calcFisheyeMaskv failed. return empty map.")) << log.text();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->GetWidth(), 192u);
  EXPECT_EQ(alpha->GetHeight(), 48u);
  ASSERT_EQ(alpha->Size(), 192 * 48 * 4);
  const cv::Mat pixels(48, 192, CV_32FC1, const_cast<uint8_t*>(alpha->Data()));
  EXPECT_EQ(cv::countNonZero(pixels), 0);
}

}  // namespace
}  // namespace qelrender
