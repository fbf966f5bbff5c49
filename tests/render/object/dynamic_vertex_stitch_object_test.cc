// The dynamic-vertex stitch planes drawn on llvmpipe and compared with numpy renders of an analytic
// sphere with markers (fisheye_scene.py): pictures, marker positions, the per-vertex stabilisation
// of a rolling-shutter picture, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/scene/camera.h"
#include "media/playlist/time/sample_time.h"
#include "model/scripted_stabilizer.h"
#include "object/fisheye_scene.h"
#include "object/gl_object_test.h"
#include "render/model/render_model_type.h"
#include "render/object/dynamic_vertex_stitch_object.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

constexpr float kPi = 3.1415927f;
constexpr int kLens = 256;  // pixels per lens picture side
constexpr int kPlaneW = 512;
constexpr int kPlaneH = 256;

// A plane as the factory makes it, and what numpy must see on it.
struct PlaneCase {
  const char* name;
  RenderModelType type;
  int layout;         // of the frame: 2 gives each lens its own texture
  bool leftLensOnly;  // the frame holds only the -z lens's picture
  float span;
  float start;
  const char* kind;
};

PlaneCase DoublePlane(bool dynamicVertex, int layout) {
  return {layout == 2 ? "two lenses, two textures" : "two lenses, one texture",
          RenderModelType::MakePlaneStitching(TwoLensModel(kLens), dynamicVertex, layout, 0),
          layout,
          false,
          2 * kPi,
          0,
          "double"};
}

// Lens 1 of the model alone, on the full turn or the half around -z.
PlaneCase SinglePlane(bool dynamicVertex, bool halfTurn) {
  return {halfTurn ? "one lens, half turn" : "one lens, full turn",
          RenderModelType::MakePlaneFisheyeDewarp(TwoLensModel(kLens, true), 1, dynamicVertex,
                                                  halfTurn ? 1 : 0, 0, 0),
          0,
          true,
          halfTurn ? kPi : 2 * kPi,
          halfTurn ? kPi / 2 : 0,
          "left"};
}

class DynamicVertexStitchTest : public GlObjectTest {
 protected:
  // numpy's two lens pictures side by side (2L x L), rows exposed over the sweep.
  std::vector<uint8_t> Picture(double sweepMs, double degreesPerSecond) {
    return ScenePicture(dir / "picture", kLens, "double", sweepMs, degreesPerSecond);
  }

  // A media texture over columns x0..x0 + w of a picture `width` wide.
  std::shared_ptr<MediaTexture> Texture(const std::vector<uint8_t>& picture, int x0, int w,
                                        int width = 2 * kLens) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < kLens; ++y) {
      const auto row = picture.begin() + (static_cast<size_t>(y) * width + x0) * 4;
      pixels.insert(pixels.end(), row, row + static_cast<size_t>(w) * 4);
    }
    return RgbaTexture(w, kLens, pixels.data());
  }

  // The whole picture as one texture, one texture per lens, or the -z lens alone.
  std::shared_ptr<FrameTextureData> Frame(const std::vector<uint8_t>& picture, int layout,
                                          bool leftLensOnly = false) {
    if (leftLensOnly) return KeptFrame({Texture(picture, 0, kLens)});
    if (layout == 2) return KeptFrame({Texture(picture, 0, kLens), Texture(picture, kLens, kLens)});
    return KeptFrame({Texture(picture, 0, 2 * kLens)});
  }

  std::shared_ptr<FisheyeRenderObject> Made(const RenderModelType& type) {
    scene = NewScene();
    std::shared_ptr<FisheyeRenderObject> object(FisheyeRenderObject::CreateObject(type, 1, 0));
    EXPECT_NE(dynamic_cast<DynamicVertexPlaneObject*>(object.get()), nullptr);
    scene->AddChild(object);
    return object;
  }

  std::vector<uint8_t> Render() {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    return GlObjectTest::Render(camera, kPlaneW, kPlaneH);
  }

  Measured Measure(const std::vector<uint8_t>& plane, const PlaneCase& c) {
    return MeasureScene(plane, dir / "plane", "equirect",
                        {std::to_string(kPlaneW), std::to_string(kPlaneH), std::to_string(c.span),
                         std::to_string(c.start), c.kind});
  }

  // The drawn plane against numpy's: 30 dB or more, and every marker found within 0.3 degrees.
  void ExpectSceneInPlace(const PlaneCase& c) {
    const Measured m = Measure(Render(), c);
    EXPECT_GE(m.psnr, 30.0);
    for (const Measured::Marker& marker : m.markers) {
      EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
    }
    EXPECT_GE(m.markers.size(), 10u);
  }
};

TEST_F(DynamicVertexStitchTest, EveryPlaneShowsTheSceneWithItsMarkersInPlace) {
  const std::vector<uint8_t> still = Picture(0, 0);
  for (const PlaneCase& c : {DoublePlane(true, 0), DoublePlane(true, 2), SinglePlane(true, false),
                             SinglePlane(true, true)}) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame = Frame(still, c.layout, c.leftLensOnly);
    ASSERT_TRUE(object->IsFrameTextureDataValid(frame));
    // Two lenses in two textures take two, every other layout one.
    EXPECT_FALSE(object->IsFrameTextureDataValid(Frame(still, c.layout == 2 ? 0 : 2)));
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
    ExpectSceneInPlace(c);
  }
}

// A one-lens plane shows its lens wherever the lens's rotation points it: lens 0 and an unturned
// lens 1 of a pair look along +z, a lens 1 turned by yaw 180 along -z. The full plane keeps the
// panorama's layout from longitude 0; the half plane is centred on the lens's own hemisphere.
TEST_F(DynamicVertexStitchTest, EachLensPlaneShowsItsOwnHemisphere) {
  const std::vector<uint8_t> pair = Picture(0, 0);
  const std::vector<uint8_t> plusZ = ScenePicture(dir / "single", kLens, "single", 0, 0);
  const struct {
    const char* name;
    int32_t lens;
    bool turned;  // lens 1 turned by yaw 180, onto -z
  } lenses[] = {{"lens 0", 0, false}, {"unturned lens 1", 1, false}, {"turned lens 1", 1, true}};
  for (const auto& l : lenses) {
    for (const bool half : {false, true}) {
      SCOPED_TRACE(testing::Message() << l.name << (half ? ", half plane" : ", full plane"));
      const PlaneCase c = {l.name,
                           RenderModelType::MakePlaneFisheyeDewarp(
                               TwoLensModel(kLens, l.turned), l.lens, true, half ? 1 : 0, 0, 0),
                           0,
                           true,
                           half ? kPi : 2 * kPi,
                           half ? (l.turned ? kPi / 2 : -kPi / 2) : 0,
                           l.turned ? "left" : "single"};
      const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
      ASSERT_EQ(scene->Init(&context), 0);
      // The lens's own picture alone: the +z lens numpy draws, or the -z half of the pair.
      const std::shared_ptr<FrameTextureData> frame =
          l.turned ? Frame(pair, 0, true) : KeptFrame({Texture(plusZ, 0, kLens, kLens)});
      ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 0.0)));
      ExpectSceneInPlace(c);
      // The capture times are taken along the directions drawn: the plane's middle vertex looks
      // at the middle of the span.
      const std::vector<glm::vec3>& directions =
          dynamic_cast<DynamicVertexPlaneObject*>(object.get())->GetDirections();
      const float middle = c.start + c.span / 2;
      const glm::vec3 expected(-std::sin(middle), 0, std::cos(middle));
      EXPECT_LT(glm::length(directions[directions.size() / 2] - expected), 1e-5f);
    }
  }
}

// A camera turning at 200 degrees/s about y exposes its rows over 20 ms: with one rotation per row
// the markers come back in place, with one per frame they are off by up to 2 degrees at the first
// and last rows. The half-turn plane times its vertices by the directions it draws.
TEST_F(DynamicVertexStitchTest, PerVertexRotationsUndoARollingShutter) {
  const std::vector<uint8_t> swept = Picture(20, 200);
  for (const bool halfTurn : {false, true}) {
    for (const bool perVertex : {true, false}) {
      const PlaneCase c = halfTurn ? SinglePlane(perVertex, true) : DoublePlane(perVertex, 0);
      SCOPED_TRACE(testing::Message() << c.name << (perVertex ? ", per vertex" : ", whole frame"));
      const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
      auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
      object->SetStablizer(stabilizer);
      object->SetStablizationEnable(true);
      ASSERT_EQ(scene->Init(&context), 0);
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(swept, c.layout, c.leftLensOnly),
                                              tvq::ClipTime(0, 0.0)));
      double worst = 0;
      int compared = 0;
      for (const Measured::Marker& marker : Measure(Render(), c).markers) {
        if (marker.nearSeam) continue;
        if (perVertex) {
          EXPECT_LT(marker.error, 0.3) << "marker " << marker.index;
        }
        worst = std::max(worst, marker.error);
        ++compared;
      }
      EXPECT_GE(compared, 10);
      if (perVertex) {
        // All times of a frame in one batch.
        EXPECT_EQ(stabilizer->batches, 1);
      } else {
        EXPECT_GT(worst, 1.2);
      }
      // A second draw of the same frame asks for nothing.
      Render();
      EXPECT_EQ(stabilizer->batches, perVertex ? 1 : 0);
    }
  }
}

// Without a sweep both paths show what the camera saw along inverse(C Q) d, C the sphere rotation
// and Q the frame's stabilisation, its directional part times its correction.
TEST_F(DynamicVertexStitchTest, PerVertexAndWholeFramePathsAgreeWithoutASweep) {
  const std::vector<uint8_t> still = Picture(0, 0);
  const glm::quat tilt = glm::angleAxis(glm::radians(25.0f), glm::normalize(glm::vec3(1, 1, 0)));
  const glm::quat heading = glm::angleAxis(glm::radians(15.0f), glm::vec3(0, 0, 1));
  const glm::mat4 sphere = glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(0.3f, 1, 0.2f));
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one lens" : "two lenses");
    std::vector<uint8_t> pictures[3];
    for (int path = 0; path < 3; ++path) {
      const bool perVertex = path == 0;
      const PlaneCase c = single ? SinglePlane(perVertex, true) : DoublePlane(perVertex, 0);
      const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
      object->SetSphereRotation(sphere);
      // The third picture: not stabilised.
      if (path < 2) {
        object->SetStablizer(std::make_shared<SweepStabilizer>(200, 0, tilt, heading));
      }
      ASSERT_EQ(scene->Init(&context), 0);
      ASSERT_TRUE(object->UpdateMediaTextures(Frame(still, c.layout, c.leftLensOnly),
                                              tvq::ClipTime(0, 40.0)));
      pictures[path] = Render();
    }
    EXPECT_LE(MaxDifference(pictures[0], pictures[1]), 2);
    EXPECT_GT(MaxDifference(pictures[0], pictures[2]), 100);
  }
}

// The objects take the colour matrix from the frame, so the three formats of one picture draw
// alike.
TEST_F(DynamicVertexStitchTest, RgbNv12AndYuvFramesOfOnePictureAgree) {
  for (const PlaneCase& c : {DoublePlane(true, 0), SinglePlane(true, false)}) {
    SCOPED_TRACE(c.name);
    // Each lens square in four patches.
    const auto frames = FlatPatchFrames(c.leftLensOnly ? kLens : 2 * kLens, kLens, kLens);
    ASSERT_EQ(frames[1]->GetTextureData(0).mediaTexture->GetColorFormatName(), "NV12");
    ASSERT_EQ(frames[2]->GetTextureData(0).mediaTexture->GetColorFormatName(), "YUV");
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    ASSERT_EQ(scene->Init(&context), 0);
    std::vector<uint8_t> drawn[3];
    for (int f = 0; f < 3; ++f) {
      ASSERT_TRUE(object->UpdateMediaTextures(frames[f], tvq::ClipTime(0, 0.0)));
      drawn[f] = Render();
    }
    for (int f = 1; f < 3; ++f) {
      SCOPED_TRACE(f == 1 ? "NV12" : "YUV");
      const PatchComparison inside = CompareInsidePatches(drawn[0], drawn[f], kPlaneW, kPlaneH);
      EXPECT_GT(inside.compared, kPlaneW * kPlaneH / 3);
      EXPECT_LE(inside.worst, 3);
    }
  }
}

TEST_F(DynamicVertexStitchTest, GridsThatVertexNumbersCannotAddressAndMissingLensesAreRefused) {
  const struct {
    uint32_t slices;
    uint8_t stacks;
  } cases[] = {{0, 50}, {100, 0}, {300, 250}, {0x80000000u, 50}};
  for (const auto& c : cases) {
    for (const bool single : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.slices << " x " << int(c.stacks)
                                      << (single ? ", one lens" : ", two lenses"));
      RenderModelType type = single ? SinglePlane(true, false).type : DoublePlane(true, 0).type;
      type.SetSphereSlices(c.slices);
      type.SetSphereStacks(c.stacks);
      EXPECT_NE(Made(type)->Init(&context), 0);
    }
  }
  auto oneLens = std::make_shared<FisheyeModel>(
      std::vector<FisheyeImageModel>{TwoLensModel(kLens)->lenses[0]}, 10);
  support::LogCapture log;
  EXPECT_NE(Made(RenderModelType::MakePlaneStitching(oneLens, true, 0, 0))->Init(&context), 0);
  EXPECT_TRUE(log.Contains("render model setup error, single fisheye offset but use double"));
  EXPECT_NE(
      Made(RenderModelType::MakePlaneFisheyeDewarp(oneLens, 1, true, 0, 0, 0))->Init(&context), 0);
}

// A stabiliser that answers fewer orientations than asked leaves the rotations as they were.
TEST_F(DynamicVertexStitchTest, AShortAnswerKeepsThePreviousRotations) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one lens" : "two lenses");
    const PlaneCase c = single ? SinglePlane(true, false) : DoublePlane(true, 0);
    const std::shared_ptr<FisheyeRenderObject> object = Made(c.type);
    auto stabilizer = std::make_shared<SweepStabilizer>(200, 20);
    object->SetStablizer(stabilizer);
    ASSERT_EQ(scene->Init(&context), 0);
    const std::shared_ptr<FrameTextureData> frame = Frame(Picture(0, 0), c.layout, c.leftLensOnly);
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 10.0)));
    Render();
    const auto* plane = dynamic_cast<DynamicVertexPlaneObject*>(object.get());
    const std::vector<glm::mat3> before = plane->GetStabMatrices();
    stabilizer->shortBy = 1;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 200.0)));
    support::LogCapture log;
    Render();
    EXPECT_TRUE(log.Contains("failed get quat list from stabilizer, expect: "));
    // One lens turns the vertices outside its picture with the frame.
    if (!single) {
      EXPECT_EQ(plane->GetStabMatrices(), before);
    }
    // Times that are no numbers cannot be ordered or answered: the update asks nothing at them,
    // the frame's own orientation neither (the frame's first drawing asks no more than a second
    // one, which makes no update), and nothing changes.
    const std::vector<glm::mat3> kept = plane->GetStabMatrices();
    stabilizer->shortBy = 0;
    stabilizer->brokenClock = true;
    const int batches = stabilizer->batches;
    ASSERT_TRUE(object->UpdateMediaTextures(frame, tvq::ClipTime(0, 300.0)));
    Render();
    EXPECT_TRUE(log.Contains("capture times are not finite"));
    EXPECT_EQ(stabilizer->batches, batches);
    const int updated = stabilizer->noNumberTimes;
    Render();
    EXPECT_EQ(updated, stabilizer->noNumberTimes - updated);
    EXPECT_EQ(plane->GetStabMatrices(), kept);
    stabilizer->brokenClock = false;
    // Turned at 10 ms, not 200.
    const glm::mat3 at10 = glm::mat3_cast(stabilizer->GetStabilizerQuaternion(10.0));
    EXPECT_LT(
        std::abs(plane->GetStabMatrices()[plane->GetStabMatrices().size() / 2][0][0] - at10[0][0]),
        0.05f);
  }
}

}  // namespace
}  // namespace qelrender
