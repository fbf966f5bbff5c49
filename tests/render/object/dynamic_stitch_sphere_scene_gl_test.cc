// The dynamic-stitch plane on the stitcher's own maps of a textured sphere, against numpy's
// evaluation of the stitch program on the very maps and pictures it drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/scene/camera.h"
#include "media/playlist/time/sample_time.h"
#include "model/scripted_stabilizer.h"
#include "object/gl_object_test.h"
#include "render/object/dynamic_stitch_render_object.h"
#include "render/object/dynamic_stitch_stitch_object.h"
#include "render/stitcher/algo_util.h"
#include "render/stitcher/dynamic_stitcher.h"
#include "render/stitcher/stitch_fusion.h"
#include "stitcher/sphere_scene.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {
namespace {

constexpr int kMapW = 256, kMapH = 128;
constexpr int kLens = testing::kLensSize;

template <typename T>
std::vector<T> ReadAll(const std::string& path) {
  const std::string bytes = support::ReadFile(path);
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

void Write(const std::string& path, const void* data, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void Write(const std::string& path, const ImageCPUData& map) {
  Write(path, map.Data(), static_cast<size_t>(map.Size()));
}

// A grey picture as RGBA rows from its bottom one up: the spherical objects flip the texture's
// v, so that row 0 of the picture is read at lens coordinate v = 0.
std::vector<uint8_t> TextureRows(const cv::Mat& grey) {
  std::vector<uint8_t> out(grey.total() * 4);
  size_t at = 0;
  for (int r = grey.rows - 1; r >= 0; --r) {
    for (int c = 0; c < grey.cols; ++c) {
      const uint8_t v = grey.at<uint8_t>(r, c);
      out[at++] = v;
      out[at++] = v;
      out[at++] = v;
      out[at++] = 255;
    }
  }
  return out;
}

std::shared_ptr<ImageCPUData> Constant(const ImageCPUData& like, float value) {
  std::vector<float> values(static_cast<size_t>(like.GetWidth()) * like.GetHeight(), value);
  return std::make_shared<ImageCPUData>(like.GetWidth(), like.GetHeight(), like.GetFormat(),
                                        like.GetUsage(), values.data(),
                                        static_cast<int32_t>(values.size() * sizeof(float)));
}

// The object suites' engine and scene, with textures of RGBA rows clamped to the edge and the
// plane drawn through the orthographic camera that fills the view with it.
class StitcherMapsGlTest : public GlObjectTest {
 protected:
  std::shared_ptr<MediaTexture> Texture(const std::vector<uint8_t>& rows, int w, int h) {
    textures.push_back(RgbaTexture(w, h, rows.data()));
    return textures.back();
  }

  using GlObjectTest::Render;
  std::vector<uint8_t> Render(int w, int h) {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    return Render(camera, w, h);
  }
};

// The first lens of the sphere pair alone, filling the left half of its picture.
constexpr char kOneLensOffset[] =
    "1_235.000_240.000_240.000_0.000_0.000_180.000_0.000000_0.000000_0.000000_1.00000000_"
    "-0.15885615_0.27797046_-0.11422986_960_480_41_134144";

// What numpy made of a drawing's maps and pictures: per point the colour, each lens's colour and
// the left lens's weight, and whether the point is well-conditioned.
struct Evaluation {
  std::vector<float> expected;
  std::vector<float> lenses;
  std::vector<uint8_t> compare;
};

// The plane drawn by the stitcher and the fusion from the frame's own pictures, with the fisheye
// alpha map, against numpy's evaluation of the stitch program on the very maps and pictures: a
// lens pair side by side in one picture, a pair in a picture each (drawn small enough for the box
// filter to average 3 x 3 texels), and one lens. The lens pair's two lenses, each drawn alone,
// agree where the seam blends them as well as numpy's do: read half a pixel outward, as the
// stitcher's positions were once read, they stood two levels apart.
TEST_F(StitcherMapsGlTest, PlaneOnTheStitchersMapsMatchesNumpyAndItsLensesAgree) {
  testing::SphereScene sphere;
  const std::vector<cv::Mat> lenses = sphere.Render();
  const struct {
    const char* what;
    const char* offset;
    uint8_t layout;
    int viewW, viewH;
  } cases[] = {{"lens pair, one picture", testing::kSphereOffset, 0, 960, 480},
               {"lens pair, a picture each", testing::kSphereOffset, 2, 320, 160},
               {"one lens", kOneLensOffset, 0, 480, 240}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool pair = c.offset == testing::kSphereOffset;
    const bool two = c.layout == 2;
    std::vector<cv::Mat> pictures = lenses;
    if (!two) {
      cv::Mat joined;
      cv::hconcat(lenses[0], lenses[1], joined);
      pictures = {joined};
    }
    std::vector<std::vector<uint8_t>> rows;
    for (const cv::Mat& picture : pictures) rows.push_back(TextureRows(picture));
    const auto frameFor = [&](int number) {
      std::shared_ptr<FrameTextureData> frame =
          testing::FrameOf(lenses, two, number, AV_PIX_FMT_YUV420P);
      for (size_t i = 0; i < pictures.size(); ++i) {
        frame->GetTextureData(static_cast<int>(i)).mediaTexture =
            Texture(rows[i], pictures[i].cols, pictures[i].rows);
      }
      return frame;
    };

    FisheyeRenderObject::Setup setup;
    setup.offset = c.offset;
    setup.imageLayout = c.layout;
    setup.slices = 16;
    setup.stacks = 8;
    setup.mapWidth = kMapW;
    setup.mapHeight = kMapH;
    setup.outputWidth = kLens;
    setup.outputHeight = kLens;
    setup.stitchOptimize = true;
    auto plane = std::make_shared<DynamicStitchDoubleFisheyeStitchObject>(setup, "plane");
    plane->stitcher_ =
        std::make_shared<DynamicStitcher>(c.offset, kMapW, kMapH, setup.blendAngle, 0);
    plane->stitcher_->SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
    plane->fusion_ = std::make_shared<StitchFusion>(0);
    plane->SetImageFusionEnable(true);
    scene->AddChild(plane);
    ASSERT_EQ(scene->Init(&context), 0);
    std::shared_ptr<FrameTextureData> frame = frameFor(0);
    ASSERT_TRUE(plane->UpdateMediaTextures(frame, testing::TimeOf(0)));
    EXPECT_EQ(plane->GetMaps().fisheyeAlphaUploaded, pair);
    const std::vector<uint8_t> drawn = Render(c.viewW, c.viewH);
    // Each lens alone: the seam weight 1 everywhere, then 0.
    std::vector<std::vector<uint8_t>> alone;
    for (const float weight : {1.0f, 0.0f}) {
      if (!pair) break;
      std::shared_ptr<FrameTextureData> forced = frameFor(1);
      for (const auto& map : frame->GetAllSideData()) {
        forced->AddSideData(map->GetUsage() == kAlphaLookupMap ? Constant(*map, weight) : map);
      }
      ASSERT_TRUE(plane->UpdateMediaTextures(forced, testing::TimeOf(1)));
      alone.push_back(Render(c.viewW, c.viewH));
    }
    scene->RemoveChild(plane);

    support::TempDir dir;
    for (size_t i = 0; i < rows.size(); ++i) {
      Write(dir / ("tex" + std::to_string(i) + ".u8"), rows[i].data(), rows[i].size());
    }
    ASSERT_TRUE(frame->HasSideData(kUVLookupMap));
    Write(dir / "uv.f32", *frame->GetSideData(kUVLookupMap));
    std::vector<std::string> command = {
        support::kPython, STITCH_PROGRAM_SCRIPT, dir.path(), std::to_string(pictures[0].cols),
        std::to_string(pictures[0].rows), std::to_string(pictures.size()), pair ? "2" : "1",
        std::to_string(kMapW), std::to_string(kMapH), std::to_string(c.viewW),
        std::to_string(c.viewH),
        // The box of the orthographic plane: the picture's height over the view's, in whole texels.
        std::to_string(pictures[0].rows / c.viewH)};
    if (pair) {
      const auto fisheye = frame->GetSideData(kFisheyeAlphaMap);
      ASSERT_NE(fisheye, nullptr);
      ASSERT_TRUE(frame->HasSideData(kLeftFusionMap) && frame->HasSideData(kRightFusionMap));
      Write(dir / "alpha.f32", *frame->GetSideData(kAlphaLookupMap));
      Write(dir / "fusion_left.f32", *frame->GetSideData(kLeftFusionMap));
      Write(dir / "fusion_right.f32", *frame->GetSideData(kRightFusionMap));
      Write(dir / "fisheye.f32", *fisheye);
      command.push_back(std::to_string(fisheye->GetWidth()));
      command.push_back(std::to_string(fisheye->GetHeight()));
    }
    support::CommandOutput(command);
    Evaluation numpy{ReadAll<float>(dir / "expected.f32"), ReadAll<float>(dir / "lenses.f32"),
                     ReadAll<uint8_t>(dir / "compare.u8")};
    const size_t points = static_cast<size_t>(c.viewW) * c.viewH;
    ASSERT_EQ(numpy.expected.size(), points * 3);
    ASSERT_EQ(numpy.lenses.size(), points * 7);
    ASSERT_EQ(numpy.compare.size(), points);

    int compared = 0;
    double sum = 0, worst = 0;
    for (size_t i = 0; i < points; ++i) {
      if (numpy.compare[i] == 0) continue;
      ++compared;
      double error = 0;
      for (int ch = 0; ch < 3; ++ch) {
        error = std::max(error, std::abs(drawn[i * 4 + ch] - 255.0 * numpy.expected[i * 3 + ch]));
      }
      sum += error;
      worst = std::max(worst, error);
    }
    EXPECT_GT(compared, static_cast<int>(points * 3 / 4));
    EXPECT_LT(worst, 3.0);
    EXPECT_LT(sum / compared, 0.4);
    if (!pair) continue;

    // Where the seam blends the lenses, away from the poles.
    int band = 0;
    double drawnApart = 0, numpyApart = 0;
    for (size_t i = 0; i < points; ++i) {
      const float weight = numpy.lenses[i * 7 + 6];
      if (numpy.compare[i] == 0 || weight <= 0.02f || weight >= 0.98f) continue;
      ++band;
      drawnApart += std::abs(alone[0][i * 4] - alone[1][i * 4]);
      numpyApart += 255.0 * std::abs(numpy.lenses[i * 7] - numpy.lenses[i * 7 + 3]);
    }
    ASSERT_GT(band, 500);
    EXPECT_LT(drawnApart / band, numpyApart / band + 0.25);
    EXPECT_LT(drawnApart / band, 0.5);
  }
}

// The sphere draws the stitcher's maps through its vertex stage, which numpy does not model; its
// two lenses, each drawn alone, still agree where the seam blends them. The seam's band is where
// a picture white in the left lens's half and black in the right's comes out grey.
TEST_F(StitcherMapsGlTest, SpheresLensesAgreeInTheSeamOnTheStitchersMaps) {
  testing::SphereScene sphere;
  const std::vector<cv::Mat> lenses = sphere.Render();
  cv::Mat joined;
  cv::hconcat(lenses[0], lenses[1], joined);
  cv::Mat halves(joined.size(), CV_8UC1, cv::Scalar(0));
  halves(cv::Rect(0, 0, joined.cols / 2, joined.rows)).setTo(255);
  FisheyeRenderObject::Setup setup;
  setup.offset = testing::kSphereOffset;
  setup.fisheyeModel = CreateFisheyeModelFromOffset(testing::kSphereOffset);
  setup.slices = 360;
  setup.stacks = 180;
  setup.mapWidth = kMapW;
  setup.mapHeight = kMapH;
  auto object = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "sphere");
  object->stitcher_ =
      std::make_shared<DynamicStitcher>(testing::kSphereOffset, kMapW, kMapH, setup.blendAngle, 0);
  object->stitcher_->SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
  // The camera looks along -z; the seam runs through the sphere's sides.
  object->SetSphereRotation(glm::mat4_cast(glm::angleAxis(1.5707964f, glm::vec3(0, 1, 0))));
  scene->AddChild(object);
  ASSERT_EQ(scene->Init(&context), 0);
  const auto frameFor = [&](int number, const cv::Mat& picture) {
    std::shared_ptr<FrameTextureData> frame =
        testing::FrameOf(lenses, false, number, AV_PIX_FMT_YUV420P);
    frame->GetTextureData(0).mediaTexture =
        Texture(TextureRows(picture), picture.cols, picture.rows);
    return frame;
  };
  std::shared_ptr<FrameTextureData> frame = frameFor(0, joined);
  ASSERT_TRUE(object->UpdateMediaTextures(frame, testing::TimeOf(0)));
  qelengine::PerspectiveCamera camera(1.5707964f, 1, 0.01f, 100);
  constexpr int kSide = 480;
  // The left lens alone, the right lens alone, and the seam weight.
  std::vector<std::vector<uint8_t>> drawn;
  for (const auto& [weight, picture] :
       {std::pair{1.0f, joined}, std::pair{0.0f, joined}, std::pair{-1.0f, halves}}) {
    std::shared_ptr<FrameTextureData> forced =
        frameFor(static_cast<int>(drawn.size()) + 1, picture);
    for (const auto& map : frame->GetAllSideData()) {
      forced->AddSideData(map->GetUsage() == kAlphaLookupMap && weight >= 0 ? Constant(*map, weight)
                                                                            : map);
    }
    ASSERT_TRUE(object->UpdateMediaTextures(forced, testing::TimeOf(1)));
    drawn.push_back(Render(camera, kSide, kSide));
  }
  int band = 0;
  double apart = 0;
  for (size_t i = 0; i < static_cast<size_t>(kSide) * kSide; ++i) {
    if (drawn[2][i * 4] <= 5 || drawn[2][i * 4] >= 250) continue;
    ++band;
    apart += std::abs(drawn[0][i * 4] - drawn[1][i * 4]);
  }
  ASSERT_GT(band, 5000);
  // 0.35; read half a pixel outward, 1.93.
  EXPECT_LT(apart / band, 0.5);
}

// The uv lookup map `map` turned a quarter about the vertical: its columns rolled by a quarter.
std::shared_ptr<ImageCPUData> QuarterTurned(const ImageCPUData& map) {
  const size_t w = map.GetWidth(), h = map.GetHeight();
  const auto* in = reinterpret_cast<const float*>(map.Data());
  std::vector<float> out(w * h * 4);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      std::memcpy(&out[(y * w + x) * 4], &in[(y * w + (x + w / 4) % w) * 4], 4 * sizeof(float));
    }
  }
  return std::make_shared<ImageCPUData>(map.GetWidth(), map.GetHeight(), map.GetFormat(),
                                        map.GetUsage(), out.data(),
                                        static_cast<int32_t>(out.size() * sizeof(float)));
}

// A single lens on the sphere shows the stitcher's static dewarp map while the stitcher has no
// stabiliser, and the last frame's map while it has one, each as a frame that brings the map
// shows it.
TEST_F(StitcherMapsGlTest, OneLensSphereSwitchesBetweenTheStaticAndTheFramesMap) {
  testing::SphereScene sphere;
  const std::vector<cv::Mat> lenses = sphere.Render();
  cv::Mat joined;
  cv::hconcat(lenses[0], lenses[1], joined);
  const std::vector<uint8_t> rows = TextureRows(joined);
  const auto frameFor = [&](int number, const std::shared_ptr<ImageCPUData>& uv) {
    std::shared_ptr<FrameTextureData> frame =
        testing::FrameOf(lenses, false, number, AV_PIX_FMT_YUV420P);
    frame->GetTextureData(0).mediaTexture = Texture(rows, joined.cols, joined.rows);
    if (uv != nullptr) frame->AddSideData(uv);
    return frame;
  };
  FisheyeRenderObject::Setup setup;
  setup.offset = kOneLensOffset;
  setup.fisheyeModel = CreateFisheyeModelFromOffset(kOneLensOffset);
  setup.slices = 90;
  setup.stacks = 45;
  setup.mapWidth = kMapW;
  setup.mapHeight = kMapH;
  const auto stitcher =
      std::make_shared<DynamicStitcher>(kOneLensOffset, kMapW, kMapH, setup.blendAngle, 0);
  stitcher->SetDynamicStitchType(static_cast<int>(DynamicStitchType::TEMPLATE));
  qelengine::PerspectiveCamera camera(1.5707964f, 2.0f, 0.01f, 100);
  constexpr int kW = 256, kH = 128;

  // The static map and another, and what frames that bring them draw.
  StitchResult stitched;
  ASSERT_TRUE(stitcher->Process(frameFor(0, nullptr), testing::TimeOf(0), &stitched));
  StitchResult still;
  ASSERT_TRUE(stitcher->GetStaticDewarpCalmtrackMap(&still));
  const std::shared_ptr<ImageCPUData> turned = QuarterTurned(*still.uvLookupMap);
  // The camera looks along -z, at the back of the lens: the sphere turns half about y.
  const glm::mat4 halfTurn = glm::mat4_cast(glm::angleAxis(3.1415927f, glm::vec3(0, 1, 0)));
  const auto drawnWith = [&](const std::shared_ptr<ImageCPUData>& uv) {
    auto object = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "reference");
    object->SetSphereRotation(halfTurn);
    scene->AddChild(object);
    EXPECT_EQ(scene->Init(&context), 0);
    EXPECT_TRUE(object->UpdateMediaTextures(frameFor(1, uv), testing::TimeOf(1)));
    std::vector<uint8_t> drawn = Render(camera, kW, kH);
    scene->RemoveChild(object);
    return drawn;
  };
  const std::vector<uint8_t> stillDrawn = drawnWith(still.uvLookupMap);
  const std::vector<uint8_t> turnedDrawn = drawnWith(turned);
  for (const auto* drawn : {&stillDrawn, &turnedDrawn}) {
    EXPECT_GT(std::set<uint8_t>(drawn->begin(), drawn->end()).size(), 100u);
  }
  ASSERT_NE(stillDrawn, turnedDrawn);

  auto object = std::make_shared<DynamicStatichDoubleFisheyeRenderObject>(setup, "one lens");
  object->SetSphereRotation(halfTurn);
  object->stitcher_ = stitcher;
  scene->AddChild(object);
  ASSERT_EQ(scene->Init(&context), 0);
  ASSERT_TRUE(object->UpdateMediaTextures(frameFor(2, nullptr), testing::TimeOf(2)));
  ASSERT_TRUE(object->UpdateMediaTextures(frameFor(3, turned), testing::TimeOf(3)));
  EXPECT_EQ(Render(camera, kW, kH), stillDrawn);
  stitcher->SetStabilizer(std::make_shared<ScriptedStabilizer>(0.001));
  EXPECT_EQ(Render(camera, kW, kH), turnedDrawn);
  stitcher->SetStabilizer(nullptr);
  EXPECT_EQ(Render(camera, kW, kH), stillDrawn);
}

}  // namespace
}  // namespace qelrender
