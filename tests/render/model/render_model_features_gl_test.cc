#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <opencv2/imgcodecs.hpp>

#include "render/model/plane_stitching_render_model.h"
#include "render/model/render_model_fixture.h"
#include "render/model/scripted_stabilizer.h"
#include "render/model/sphere_render_model.h"
#include "render/object/sticker_render_object.h"

namespace qelrender {
namespace {

using T = RenderModelType;
constexpr float kPi = 3.14159265f;

class FeatureTest : public ModelEngineTest {
 protected:
  std::shared_ptr<PlaneStitchingRenderModel> MakePlane() {
    auto model = std::make_shared<PlaneStitchingRenderModel>(T::MakePlaneEquirectangular(0, 0, 0));
    EXPECT_TRUE(model->Init(&context));
    return model;
  }

  static StickerInfo Sticker(float size, glm::vec3 location) {
    StickerInfo info;
    info.size = size;
    location = glm::normalize(location);
    for (int i = 0; i < 3; ++i) info.location[i] = location[i];
    return info;
  }

  static std::shared_ptr<qelengine::Object3D> Child(RenderModel& model, const std::string& name) {
    auto* plane = dynamic_cast<PlaneStitchingRenderModel*>(&model);
    auto* sphere = dynamic_cast<SphereRenderModel*>(&model);
    const auto& group = plane ? plane->GetObjectGroup() : sphere->GetObjectGroup();
    return group->FindChildByName(name);
  }
};

// The logo object exists while the logo is on and the model has a group; enabling and resizing
// rebuild it, a new location or picture does not.
TEST_F(FeatureTest, LogoObjectFollowsItsSettings) {
  auto model = std::make_shared<PlaneStitchingRenderModel>(T::MakePlaneEquirectangular(0, 0, 0));
  model->SetLogoLocation(0, 0, 1);
  model->SetLogoEnable(true);
  EXPECT_EQ(model->GetLogoFeature().GetLogoObject(), nullptr);
  EXPECT_EQ(model->GetLogoInfo().location[2], 1.0f);
  ASSERT_TRUE(model->Init(&context));
  const std::weak_ptr<StickerRenderObject> first = model->GetLogoFeature().GetLogoObject();
  ASSERT_FALSE(first.expired());
  EXPECT_EQ(Child(*model, "LogoObject"), first.lock());
  EXPECT_EQ(first.lock()->GetParam().location[2], 1.0f);  // the location set before the group

  model->SetLogoLocation(0, -1, 0);
  EXPECT_EQ(model->GetLogoFeature().GetLogoObject(), first.lock());
  model->SetLogoSize(0.5f);
  EXPECT_TRUE(first.expired());
  ASSERT_NE(Child(*model, "LogoObject"), nullptr);
  model->SetLogoEnable(false);
  EXPECT_EQ(Child(*model, "LogoObject"), nullptr);
  EXPECT_EQ(model->GetLogoFeature().GetLogoObject(), nullptr);

  // Through a rebuild of the stream objects the logo stays, behind the stream object.
  model->SetLogoEnable(true);
  T next = T::MakePlaneEquirectangular(0, 0, 0);
  next.SetSphereSlices(30);
  ASSERT_TRUE(model->UpdateModel(next));
  ASSERT_NE(Child(*model, "LogoObject"), nullptr);
  EXPECT_EQ(model->GetObjectGroup()->Children().front().get(), model->ActiveObject());
}

// The logo is a sticker that faces along its location, turned by pi for facing 1.
TEST_F(FeatureTest, LogoStickerTakesTheFacing) {
  for (int32_t facing : {0, 1}) {
    LogoFeatureImpl logo(StickerRenderObject::kSphereMesh, facing);
    qelengine::RenderObjectGroup group("group", glm::vec3(0, 1, 0));
    logo.SetLogoSize(0.7f);
    logo.SetLogoEnable(true);
    logo.SetRenderObjectGroup(&group);
    ASSERT_NE(logo.GetLogoObject(), nullptr);
    const StickerInfo& param = logo.GetLogoObject()->GetParam();
    EXPECT_FLOAT_EQ(param.angle, facing == 1 ? 3.1415927f : 0.0f);
    EXPECT_FLOAT_EQ(param.size, 0.7f);
    EXPECT_EQ(param.location[1], -1.0f);
    EXPECT_TRUE(param.alignToLocation);
    EXPECT_FALSE(param.mirrored);
    EXPECT_EQ(logo.GetLogoObject()->GetMeshKind(), StickerRenderObject::kSphereMesh);
    logo.SetRenderObjectGroup(nullptr);
    EXPECT_EQ(logo.GetLogoObject(), nullptr);
    EXPECT_TRUE(group.Children().empty());
  }
}

// On the sphere the logo follows the stabilised view of each new frame.
TEST_F(FeatureTest, SphereLogoFollowsTheStabilisation) {
  auto model = std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0),
                                                   std::make_shared<BaseCameraController>(), true);
  ASSERT_TRUE(model->Init(&context));
  auto stabilizer = std::make_shared<ScriptedStabilizer>(0.002);
  model->SetStablizer(stabilizer);
  model->SetLogoSize(0.4f);
  model->SetLogoEnable(true);
  auto texture = RgbTexture(16, 8, std::vector<uint8_t>(16 * 8 * 3, 90));
  for (double ms : {100.0, 400.0}) {
    auto sample = std::make_shared<tvq::MediaSample>(tvq::FramePtr());
    sample->GetMeta()->clipTime = tvq::ClipTime(0, ms);
    ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(texture, sample)}, tvq::ClipTime(0, ms)));
    const glm::quat expected = stabilizer->GetStabilizerQuaternion(ms);
    const glm::quat got = model->GetLogoFeature().GetLogoObject()->Quaternion();
    EXPECT_NEAR(std::abs(glm::dot(got, expected)), 1.0f, 1e-5) << ms;
  }
}

// The plane's logo follows (sphere rotation x facing) x (directional x stabilisation).
TEST_F(FeatureTest, PlaneLogoMatrixCombinesTheTurnsInOrder) {
  auto model = MakePlane();
  auto stabilizer = std::make_shared<ScriptedStabilizer>(0.002, 10.0);
  model->SetStablizer(stabilizer);
  auto sample = std::make_shared<tvq::MediaSample>(tvq::FramePtr());
  sample->GetMeta()->clipTime = tvq::ClipTime(0, 240.0);
  auto texture = RgbTexture(16, 8, std::vector<uint8_t>(16 * 8 * 3, 90));
  ASSERT_TRUE(model->UpdateMediaTexture({FrameOf(texture, sample)}, tvq::ClipTime(0, 240.0)));
  const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(1, 0, 0));
  model->SetSphereRotation(turn);
  const glm::mat4 expected =
      (turn * T::GetFacingMatrix(model->GetFacing())) *
      (stabilizer->GetDirectionalMatrix(250) * stabilizer->GetStabilizerMatrix(250));
  const glm::mat4 got = model->GetLogoMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(got[c][r], expected[c][r], 1e-6);
  }
}

TEST_F(FeatureTest, StickersKeepTheirIdsNamesAndObjects) {
  auto model = std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0),
                                                   std::make_shared<BaseCameraController>(), true);
  // One added before there is a group gets its object with the group.
  EXPECT_EQ(model->AddSticker(Sticker(0.2f, {0, 0, 1})), 1);
  ASSERT_TRUE(model->Init(&context));
  EXPECT_NE(Child(*model, "sticker1"), nullptr);
  EXPECT_EQ(model->AddSticker(Sticker(0.2f, {1, 0, 0})), 2);
  EXPECT_EQ(model->AddSticker(Sticker(0.2f, {0, 1, 0})), 3);
  model->RemoveSticker(2);
  model->RemoveSticker(7);
  std::vector<int32_t> ids;
  for (const StickerInfo& s : model->GetStickerSet().stickers) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(Child(*model, "sticker2"), nullptr);
  EXPECT_EQ(model->AddSticker(Sticker(0.2f, {0, -1, 0})), 4);

  // An angle keeps the object; a size, also a NaN one, makes a new one.
  StickerInfo info = model->GetStickerSet().stickers[1];
  const auto object = Child(*model, "sticker3");
  info.angle = 1.0f;
  model->UpdateSticker(info);
  EXPECT_EQ(Child(*model, "sticker3"), object);
  EXPECT_EQ(model->GetStickerSet().stickers[1].angle, 1.0f);
  EXPECT_EQ(std::static_pointer_cast<StickerRenderObject>(object)->GetParam().angle, 1.0f);
  info.size = std::numeric_limits<float>::quiet_NaN();
  model->UpdateSticker(info);
  const auto resized = Child(*model, "sticker3");
  EXPECT_NE(resized, object);
  model->UpdateSticker(info);
  EXPECT_NE(Child(*model, "sticker3"), resized);

  // They live in the group, not in the rebuilt objects, behind the stream object.
  T next = T::MakeSphereEquirectangular(0, 0, 0);
  next.SetSphereSlices(32);
  ASSERT_TRUE(model->UpdateModel(next));
  for (const char* name : {"sticker1", "sticker3", "sticker4"}) {
    EXPECT_NE(Child(*model, name), nullptr) << name;
  }
  EXPECT_EQ(model->GetObjectGroup()->Children().front().get(), model->ActiveObject());
}

// The nearest sticker whose disc holds the point wins; a sticker of size 0 is picked at its very
// centre even where the cosine rounds past 1.
TEST_F(FeatureTest, PickStickerTakesTheNearestAndClampsTheCosine) {
  auto model = MakePlane();
  const int32_t wide = model->AddSticker(Sticker(1.0f, {0, 0, 1}));
  const int32_t near = model->AddSticker(Sticker(0.6f, {0.2f, 0, 1}));
  glm::vec2 view;
  ASSERT_TRUE(model->SpherePosToViewPoint(glm::normalize(glm::vec3(0.25f, 0, 1)), view));
  StickerInfo picked;
  ASSERT_TRUE(model->PickSticker(view, picked));
  EXPECT_EQ(picked.id, near);
  ASSERT_TRUE(model->SpherePosToViewPoint(glm::normalize(glm::vec3(-0.3f, 0, 1)), view));
  ASSERT_TRUE(model->PickSticker(view, picked));
  EXPECT_EQ(picked.id, wide);
  ASSERT_TRUE(model->SpherePosToViewPoint(glm::vec3(0, 0, -1), view));
  EXPECT_FALSE(model->PickSticker(view, picked));

  // Directions whose trip through the view point comes back with a cosine above 1.
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  int tried = 0;
  for (int found = 0; found < 3 && tried < 20000; ++tried) {
    const glm::vec3 d = glm::normalize(glm::vec3(normal(random), normal(random), normal(random)));
    glm::vec3 back;
    ASSERT_TRUE(model->SpherePosToViewPoint(d, view));
    ASSERT_TRUE(model->ViewPointToSpherePos(view, back));
    if (!(glm::dot(back, d) > 1.0f)) continue;
    ++found;
    auto dot = model->AddSticker(Sticker(0.0f, d));
    ASSERT_TRUE(model->PickSticker(view, picked));
    EXPECT_EQ(picked.id, dot);
    model->RemoveSticker(dot);
  }
  EXPECT_LT(tried, 20000) << "no direction rounds past 1";
}

// A sticker at the middle of the plane spans its angle across and atan(sin h) up and down.
TEST_F(FeatureTest, StickerViewRectHoldsItsCorners) {
  auto model = MakePlane();
  model->SetFacing(0);
  // (0, 0, -1) lies at u = 0.5, v = 0.5 with facing 0.
  const float size = 0.8f, h = size / 2;
  glm::vec4 rect;
  ASSERT_TRUE(model->GetStickerViewRect(Sticker(size, {0, 0, -1}), rect));
  const float width = h / kPi, height = 2 * std::atan(std::sin(h)) / kPi;
  EXPECT_NEAR(rect.x, 0.5f - width / 2, 1e-5);
  EXPECT_NEAR(rect.y, 0.5f - height / 2, 1e-5);
  EXPECT_NEAR(rect.z, width, 1e-5);
  EXPECT_NEAR(rect.w, height, 1e-5);
}

// A sticker in front of the camera shows over the sphere, also after the sphere object was
// rebuilt: the new stream object goes in ahead of it.
TEST_F(FeatureTest, StickersStayInFrontAfterARebuild) {
  const int w = 64, h = 64;
  MakeTarget(w, h);
  auto model = std::make_shared<SphereRenderModel>(T::MakeSphereEquirectangular(0, 0, 0),
                                                   std::make_shared<BaseCameraController>(), true);
  ASSERT_TRUE(model->Init(&context));
  ASSERT_TRUE(model->UpdateMediaTexture(
      {FrameOf(RgbTexture(64, 32, std::vector<uint8_t>(64 * 32 * 3, 128)))},
      tvq::ClipTime(0, 0.0)));
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 255)), png));
  StickerInfo sticker = Sticker(0.6f, {0, 0, 1});  // where the camera looks with facing 1
  sticker.image = std::make_shared<ImageAsset>(png);
  model->AddSticker(sticker);
  const auto centre = [&](const std::vector<uint8_t>& rgb) {
    const size_t i = (static_cast<size_t>(h / 2) * w + w / 2) * 3;
    return glm::ivec3(rgb[i], rgb[i + 1], rgb[i + 2]);
  };
  EXPECT_EQ(centre(DrawModel(*model)), glm::ivec3(255, 0, 0));
  T next = T::MakeSphereEquirectangular(0, 0, 0);
  next.SetSphereSlices(48);
  ASSERT_TRUE(model->UpdateModel(next));
  EXPECT_EQ(centre(DrawModel(*model)), glm::ivec3(255, 0, 0));
  model->RemoveSticker(1);
  EXPECT_EQ(centre(DrawModel(*model)), glm::ivec3(128, 128, 128));
}

}  // namespace
}  // namespace qelrender
