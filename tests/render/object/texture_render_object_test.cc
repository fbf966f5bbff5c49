// The frame-independent rules of the render-object bases: sampler names and slots, the texture
// coordinate matrix, the box-filter sizes and the stabilisation change test.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include <Eigen/Geometry>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "media/playlist/time/sample_time.h"
#include "render/model/scripted_stabilizer.h"
#include "render/object/spherical_render_object.h"
#include "render/shaders/program_catalogue.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

// The smallest concrete object that lets the tests run the base-class code: the overrides are
// stubs or return a value a test has set, and the setters write protected base state directly. No
// graphics resources are created, so a test covers just the arithmetic, the lookups and the
// bookkeeping.
class Probe : public SphericalRenderObject {
 public:
  explicit Probe(int32_t flip = 0) : SphericalRenderObject("probe"), flip_(flip) {}
  int SetupResources() override { return 0; }
  bool IsFisheye() override { return false; }
  int32_t NeedFlipTextureY() override { return flip_; }
  // The qualified call bypasses virtual dispatch. A plain GetFilteringBoxSize() on a Probe is what
  // the perspective test uses, so this is the way to reach the base class's own version.
  glm::vec2 OrthographicBox(float w, float h) {
    return TextureRenderObject::GetFilteringBoxSize(w, h);
  }
  // Stores a bare pointer without taking ownership: the camera has to outlive the calls that read
  // it, and nullptr stands for "no camera".
  void SetCamera(qelengine::Camera* camera) { camera_ = camera; }
  void SetRotation(float degrees) { textureRotation_ = degrees; }
  void SetClipTime(tvq::ClipTime time) { clipTime_ = time; }
  // This is the texture's flip, applied last. The flip given to the constructor is the object's
  // own, returned by NeedFlipTextureY() and applied first, so the two are not interchangeable once
  // there is a rotation.
  void SetFlip(bool flip) { flipTextureY_ = flip; }
  void SetTextureMatrix(const glm::mat4& m) { textureMatrix_ = m; }
  void SetColorFormat(const std::string& format) { colorFormat_ = format; }
  // FsSlot() and VsSlot() read the slot tables that BindTexture() fills, so a test can see which
  // slot changed and that the others did not.
  qelengine::Id FsSlot(int i) const { return drawResources_.FSTextures[i]; }
  qelengine::Id VsSlot(int i) const { return drawResources_.VSTextures[i]; }

  // Keyed by colour format. ShaderSetups() hands out a copy of the current map, so a test can edit
  // or replace it before the call it wants to check.
  std::map<std::string, qelengine::ShaderSetup> setups = FrameProgramSetups("NormalProgram");
  // Angle in radians that the content covers. With pi, a 2:1 texture 1920 texels high has 1920 /
  // pi texels per radian, which the perspective expectations build on.
  float contentAngle = 3.1415927f;

 protected:
  void UpdateParams(qelengine::Camera*, bool) override {}
  std::map<std::string, qelengine::ShaderSetup> ShaderSetups() override { return setups; }
  void ApplyUniforms(const std::shared_ptr<MediaTexture>&) override {}
  float GetContentMaxAngle() override { return contentAngle; }

 private:
  int32_t flip_;
};

TEST(TextureRenderObjectTest, SamplerNamesAndSlots) {
  Probe probe;
  EXPECT_EQ(probe.TextureNames(1), (std::vector<std::string>{"samplerImage"}));
  EXPECT_EQ(probe.TextureNames(2), (std::vector<std::string>{"samplerImage", "samplerImageRight"}));
  EXPECT_TRUE(probe.TextureNames(0).empty());
  {
    // The inner scope ends this capture before the next one starts below, so each check sees its
    // own messages.
    const support::LogCapture log;
    EXPECT_TRUE(probe.TextureNames(3).empty());
    EXPECT_TRUE(
        log.Contains("texture render object: probe no pre-defined texture name, require override "
                     "TextureNames()"));
  }
  // One plane per texture, so the slot is simply the texture's number.
  EXPECT_EQ(probe.TextureIndices("RGB", 2), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(probe.TextureIndicesSubPlane("NV12", 0, 1), (std::vector<int32_t>{1}));
  // The expected slots fit texture * planes + 1 + sub-plane, as each texture's planes lie
  // together. YUV has three planes, so sub-plane 1 gives 0 * 3 + 2 = 2 and 1 * 3 + 2 = 5; NV12
  // above has two, giving 0 * 2 + 1 = 1.
  EXPECT_EQ(probe.TextureIndicesSubPlane("YUV", 1, 2), (std::vector<int32_t>{2, 5}));
  // A single-plane format has no sub-planes, which yields an empty list.
  EXPECT_TRUE(probe.TextureIndicesSubPlane("RGB", 0, 1).empty());
  const support::LogCapture log;
  EXPECT_TRUE(probe.TextureIndices("OES", 1).empty());
  EXPECT_TRUE(log.Contains("texture render object: probe not support texture format: OES"));

  Probe tex;
  // With another program under "RGB" the name becomes that program's own sampler, so names come
  // from the setup and are not fixed by the object.
  tex.setups = {{"RGB", QuadProgram::Setup()}};
  EXPECT_EQ(tex.TextureNames(1), (std::vector<std::string>{"tex"}));
}

TEST(TextureRenderObjectTest, FrameChecksAndRefusals) {
  Probe probe;
  EXPECT_FALSE(probe.IsFrameTextureDataValid(nullptr));
  // By default the object takes exactly one texture per frame: none and two are both refused.
  auto two = std::make_shared<FrameTextureData>(std::vector<TextureData>(2));
  EXPECT_FALSE(probe.IsFrameTextureDataValid(two));
  auto one = std::make_shared<FrameTextureData>(std::vector<TextureData>(1));
  EXPECT_TRUE(probe.IsFrameTextureDataValid(one));
  // A frame without a media texture is refused, and nothing of the object changes.
  const support::LogCapture log;
  EXPECT_FALSE(probe.UpdateMediaTextures(one, tvq::ClipTime(0, 5.0)));
  EXPECT_EQ(probe.GetColorFormat(), "");
  EXPECT_EQ(probe.GetTextureWidth(), 0u);
}

// Treats m as affine: w = 1 lets the translation act, and the result is not divided by w.
glm::vec2 Map(const glm::mat4& m, float u, float v) {
  const glm::vec4 r = m * glm::vec4(u, v, 0, 1);
  return {r.x, r.y};
}

TEST(TextureRenderObjectTest, TexCoordMatrixRotatesAboutTheCentreAndFlips) {
  // Traced for (0.2, 0.7) at 90 degrees: relative to the centre it is (-0.3, 0.2), which turns
  // into (-0.2, -0.3), giving (0.3, 0.2). With the flip first, (0.2, 0.3) goes to (0.7, 0.2);
  // turning first and flipping afterwards would give (0.3, 0.8), so the second row pins the order.
  const struct {
    int32_t needFlip;
    float rotation;
    bool ignore;
    glm::vec2 want;  // image of (0.2, 0.7)
  } cases[] = {
      {0, 90, false, {1 - 0.7f, 0.2f}}, {1, 90, false, {0.7f, 0.2f}}, {0, 90, true, {0.2f, 0.7f}},
      {1, 90, true, {0.2f, 0.3f}},      {0, 0, false, {0.2f, 0.7f}},
  };
  for (const auto& c : cases) {
    Probe probe(c.needFlip);
    probe.SetRotation(c.rotation);
    // Ignoring the rotation leaves the flip in force: the row with both still expects v = 0.3.
    probe.ignoreTextureRotation_ = c.ignore;
    const glm::vec2 got = Map(probe.GetTexCoordMatrix(), 0.2f, 0.7f);
    EXPECT_NEAR(got.x, c.want.x, 1e-6f) << c.needFlip << c.rotation << c.ignore;
    EXPECT_NEAR(got.y, c.want.y, 1e-6f) << c.needFlip << c.rotation << c.ignore;
  }
}

// The texture's own transform and flip, composed with the rotation and the object's flip, worked
// out point by point: the object's flip first, then the turn about the centre, then the
// texture's transform, then the texture's flip.
TEST(TextureRenderObjectTest, TexCoordMatrixComposesTheTexturesTransformAndFlip) {
  // (u, v) -> (a u + b v + tx, c u + d v + ty)
  struct Affine {
    float a, b, c, d, tx, ty;
  };
  // The skew has b different from c and tx different from ty, so a transposed matrix or swapped
  // offsets would change the results. The identity rows isolate the flips.
  const Affine identity{1, 0, 0, 1, 0, 0}, skew{0.5f, 0.125f, -0.25f, 0.75f, 0.2f, 0.1f};
  const struct {
    int32_t needFlip;
    float rotation;
    bool ignore, flip;
    Affine texture;
  } cases[] = {
      {0, 0, false, true, identity}, {1, 0, false, true, identity}, {0, 0, false, false, skew},
      {0, 90, false, false, skew},   {1, 30, false, true, skew},    {1, 30, true, true, skew},
      {0, 270, false, true, skew},
  };
  // An independent calculation in plain scalars, one step per statement. The order of the
  // statements is the rule under test, as flips, turns and the skew do not commute in general.
  const auto expected = [](const auto& c, glm::vec2 p) {
    if (c.needFlip != 0) p.y = 1 - p.y;
    const float angle = c.ignore ? 0.0f : c.rotation * 3.1415927f / 180;
    const glm::vec2 r = p - glm::vec2(0.5f);
    p = glm::vec2(0.5f) + glm::vec2(std::cos(angle) * r.x - std::sin(angle) * r.y,
                                    std::sin(angle) * r.x + std::cos(angle) * r.y);
    const Affine& t = c.texture;
    p = {t.a * p.x + t.b * p.y + t.tx, t.c * p.x + t.d * p.y + t.ty};
    if (c.flip) p.y = 1 - p.y;
    return p;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "need flip " << c.needFlip << ", rotation " << c.rotation << ", ignored "
                 << c.ignore << ", flip " << c.flip << ", skewed " << (c.texture.a != 1));
    Probe probe(c.needFlip);
    probe.SetRotation(c.rotation);
    probe.ignoreTextureRotation_ = c.ignore;
    probe.SetFlip(c.flip);
    const Affine& t = c.texture;
    // glm fills matrices column by column, so the first four arguments are the first column (a, c)
    // and the offsets go into the last one.
    probe.SetTextureMatrix(glm::mat4(t.a, t.c, 0, 0, t.b, t.d, 0, 0, 0, 0, 1, 0, t.tx, t.ty, 0, 1));
    const glm::mat4 m = probe.GetTexCoordMatrix();
    // Three points that are not on one line determine an affine map completely, so agreement here
    // covers all six coefficients. The centre is left in place by the object's flip and the turn,
    // which isolates the texture's own part.
    for (const glm::vec2 p : {glm::vec2(0.2f, 0.7f), glm::vec2(0.9f, 0.05f), glm::vec2(0.5f)}) {
      const glm::vec2 got = Map(m, p.x, p.y), want = expected(c, p);
      EXPECT_NEAR(got.x, want.x, 1e-6f) << p.x << ", " << p.y;
      EXPECT_NEAR(got.y, want.y, 1e-6f) << p.x << ", " << p.y;
    }
  }
}

TEST(TextureRenderObjectTest, BindTextureNeedsTheFormatTheSamplerAndATexture) {
  Probe probe;
  // The RGB program with a lookup map for the vertex stage too.
  probe.setups.at("RGB").AddTexture("vertexMap", qelengine::TextureType::Texture2D,
                                    qelengine::ShaderStage::VS, 3);
  // It has to differ from the default Id that free slots hold, or the comparisons at the end would
  // prove nothing.
  const qelengine::Id texture(7, 1, 2);
  const auto nothingBound = [&] {
    for (int i = 0; i < qelengine::GfxConfig::MaxNumFragmentTextures; ++i) {
      if (probe.FsSlot(i).IsValid()) return false;
    }
    for (int i = 0; i < qelengine::GfxConfig::MaxNumVertexTextures; ++i) {
      if (probe.VsSlot(i).IsValid()) return false;
    }
    return true;
  };
  // Stage 0 is the vertex stage and 1 the fragment stage. A sampler counts as found only in the
  // stage that declares it, so samplerImage at stage 0 and vertexMap at stage 1 are refused
  // although both names exist. A null message means that just the refusal is checked.
  const struct {
    const char* format;
    int32_t stage;
    const char* sampler;
    qelengine::Id id;
    const char* message;
  } refusals[] = {
      {"", 1, "samplerImage", texture,
       "can't bind texture: samplerImage, texture render object: probe not support texture "
       "format: "},
      {"OES", 1, "samplerImage", texture,
       "can't bind texture: samplerImage, texture render object: probe not support texture "
       "format: OES"},
      {"RGB", 1, "samplerMap", texture, "can't bind texture: samplerMap, texture symbol not found"},
      {"RGB", 0, "samplerImage", texture,
       "can't bind texture: samplerImage, texture symbol not found"},
      {"RGB", 1, "vertexMap", texture, "can't bind texture: vertexMap, texture symbol not found"},
      {"RGB", 1, "samplerImage", qelengine::Id::InvalidId(),
       "can't bind texture: samplerImage, qelengine::Id is invaild"},
      {"RGB", 2, "samplerImage", texture, nullptr},
  };
  // The same probe serves all rows, so a slot wrongly filled by one row would also fail the rows
  // after it.
  for (const auto& r : refusals) {
    SCOPED_TRACE(testing::Message() << r.format << " " << r.stage << " " << r.sampler);
    probe.SetColorFormat(r.format);
    const support::LogCapture log;
    EXPECT_FALSE(probe.BindTexture(r.stage, r.sampler, r.id));
    if (r.message != nullptr) {
      EXPECT_TRUE(log.Contains(r.message)) << log.text();
    }
    EXPECT_TRUE(nothingBound());
  }
  probe.SetColorFormat("RGB");
  ASSERT_TRUE(probe.BindTexture(1, "samplerImageRight", texture));
  ASSERT_TRUE(probe.BindTexture(0, "vertexMap", texture));
  const std::vector<int32_t> right = probe.TextureIndices("RGB", 2);
  // Must stop the test on failure, because right[1] is read below.
  ASSERT_EQ(right.size(), 2u);
  for (int i = 0; i < qelengine::GfxConfig::MaxNumFragmentTextures; ++i) {
    // The slot is taken from TextureIndices(), which ties binding to the same numbering: the
    // second RGB sampler fills right[1], and the remaining slots keep the default Id.
    EXPECT_EQ(probe.FsSlot(i), i == right[1] ? texture : qelengine::Id()) << i;
  }
  for (int i = 0; i < qelengine::GfxConfig::MaxNumVertexTextures; ++i) {
    EXPECT_EQ(probe.VsSlot(i), i == 3 ? texture : qelengine::Id()) << i;
  }
}

TEST(TextureRenderObjectTest, OrthographicBoxSize) {
  auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  auto probe = std::make_shared<Probe>();
  // The object takes the output height from viewport[3] of the scene it belongs to, so it has to
  // be attached before a size is asked for.
  scene->AddChild(probe);
  scene->viewport[3] = 1080;
  qelengine::OrthographicCamera camera(-1, 1, 1, -1);
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(0));  // no camera
  probe->SetCamera(&camera);
  // The box is texels per output pixel. At zoom 1 the view spans the texture's full height, and
  // the quotient is cut to a whole number unless fractionalBoxSize_ is set.
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(1));  // 1920 / 1080 in integers
  probe->fractionalBoxSize_ = 1;
  EXPECT_FLOAT_EQ(probe->OrthographicBox(3840, 1920).x, 1920.0f / 1080.0f);
  probe->fractionalBoxSize_ = 0;
  probe->SetRotation(90);
  // A quarter turn lays the texture's width along the output's height: 3840 / 1080 = 3.56, cut to
  // 3.
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(3));
  // A quarter turn of the camera on top of the texture's brings the height back, so both rotations
  // count together. This state stays for the zoom cases below, which therefore work with 1920.
  camera.RotateZ(3.1415927f / 2);
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(1));
  // A non-zero fixed size is returned as it stands, before camera or viewport matter. It has to go
  // back to 0 before the computed size can be tested again.
  probe->fixedBoxFilteringSize_ = 2.5f;
  probe->SetCamera(nullptr);
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(2.5f));
  scene->viewport[3] = 0;
  probe->fixedBoxFilteringSize_ = 0;
  probe->SetCamera(&camera);
  // An output of no height gives 0 instead of a division by zero.
  EXPECT_EQ(probe->OrthographicBox(3840, 1920), glm::vec2(0));

  // Zoomed out past the texels an int counts, the box stays as large as the view asks: the
  // texture-format block takes it down to the texture. A zoom of 0 asks an infinite one.
  // At 2^-21 the view spans 2^21 x 1920 = 15 x 2^28 texels, at 2^-20 half that, within an int.
  scene->viewport[3] = 1080;
  // The visible span is 1920 / zoom texels. At 2^-20 that is 2013265920, and divided by 1080 it
  // gives 1864135.1, cut to 1864135 in the whole-number mode. At 1e-30 both columns agree, since a
  // float of that size has no fraction left.
  const struct {
    float zoom, whole, fractional;
  } zooms[] = {
      {std::ldexp(1.0f, -20), 1864135, 2013265920 / 1080.0f},
      {std::ldexp(1.0f, -21), 3728270, 4026531840 / 1080.0f},
      {0, INFINITY, INFINITY},
      {1e-30f, 1920e30f / 1080, 1920e30f / 1080},
  };
  for (const auto& z : zooms) {
    SCOPED_TRACE(z.zoom);
    camera.SetZoom(z.zoom);
    probe->fractionalBoxSize_ = 0;
    EXPECT_FLOAT_EQ(probe->OrthographicBox(3840, 1920).x, z.whole);
    probe->fractionalBoxSize_ = 1;
    EXPECT_FLOAT_EQ(probe->OrthographicBox(3840, 1920).x, z.fractional);
  }
  probe->fractionalBoxSize_ = 0;
}

TEST(SphericalRenderObjectTest, PerspectiveBoxSize) {
  auto scene = std::make_shared<qelengine::Scene>("scene", glm::vec3(0, 1, 0));
  auto probe = std::make_shared<Probe>();
  scene->AddChild(probe);
  scene->viewport[3] = 1080;
  qelengine::PerspectiveCamera camera(3.1415927f / 2, 16.0f / 9, 0.1f, 100);
  probe->SetCamera(&camera);
  // The numbers below assume this field of view, so a different one should stop the test here.
  ASSERT_NEAR(camera.GetEffectiveFov(), 3.1415927f / 2, 1e-6f);
  // The view covers pi/2 of the content's pi, so 960 of 1920 texels fall on 1080 pixels: 0.8889.
  EXPECT_NEAR(probe->GetFilteringBoxSize(3840, 1920).x, 0.8888889f, 1e-6f);
  // The point-of-view objects' own output height stands in for the scene's.
  probe->SetUseCustomViewportHeight(true);
  probe->SetCustomViewportHeight(540);
  // Half the output height doubles the texels per pixel.
  EXPECT_NEAR(probe->GetFilteringBoxSize(3840, 1920).x, 2 * 0.8888889f, 2e-6f);
  probe->SetUseCustomViewportHeight(false);
  // Rolled to the side: 2:1 keeps the height, 16:9 (k = 1) takes the width and horizontal fov.
  camera.RotateZ(3.1415927f / 2);
  // 960 texels over pi leave 480 in view, and 480 / 1080 = 0.444.
  EXPECT_NEAR(probe->GetFilteringBoxSize(1920, 960).x, 0.8888889f / 2, 1e-6f);
  // The horizontal field of view follows from the tangent of the half angle times the aspect
  // ratio, not from the angle itself: 2 * atan(16 / 9) is about 2.117 rad, which gives a box of
  // about 1.2.
  const float hfov = 2 * std::atan(std::tan(3.1415927f / 4) * 16.0f / 9);
  EXPECT_NEAR(probe->GetFilteringBoxSize(1920, 1080).x, hfov / 2 * 1920 / (3.1415927f / 2) / 1080,
              1e-5f);
  // Far from the centre: theta = acos(1 / dist), the height scaled by tan(pi/2 - theta)/tan(half).
  qelengine::PerspectiveCamera wide(2.0f, 1, 0.1f, 100);
  wide.SetPosition(glm::vec3(0, 0, 2));
  probe->SetCamera(&wide);
  // From distance 2 a sphere of radius 1 is visible up to 60 degrees from the axis, and its
  // outline appears 30 degrees off the view direction. That is inside the half angle of 1 rad, so
  // the sphere fills tan(30 degrees) / tan(1) = 0.37 of the height, about 400 pixels. The 1280
  // texels up to theta over those pixels give about 3.2.
  const float theta = std::acos(0.5f), h = 1080 * std::tan(3.1415927f / 2 - theta) / std::tan(1.0f);
  EXPECT_NEAR(probe->GetFilteringBoxSize(3840, 1920).x, theta * 1920 / (3.1415927f / 2) / h, 1e-4f);
  // Content of no extent or a texture of no height: one sample, never infinity.
  probe->contentAngle = 0;
  EXPECT_EQ(probe->GetFilteringBoxSize(3840, 1920), glm::vec2(0));
  probe->contentAngle = 3.1415927f;
  EXPECT_EQ(probe->GetFilteringBoxSize(3840, 0), glm::vec2(0));
  // A fixed size needs no camera.
  probe->SetCamera(nullptr);
  probe->fixedBoxFilteringSize_ = 1.5f;
  EXPECT_EQ(probe->GetFilteringBoxSize(3840, 1920), glm::vec2(1.5f));
  // Without one, outside a pass, one sample.
  probe->fixedBoxFilteringSize_ = 0;
  EXPECT_EQ(probe->GetFilteringBoxSize(3840, 1920), glm::vec2(0));
  // Equals 2 * ln(tan(3 pi / 8)) = 2 * 0.8813736, the Mercator height from latitude -pi/4 up to
  // pi/4.
  EXPECT_NEAR(MercatorProjectedHeight(3.1415927f / 4), 1.7627472f, 1e-6f);
}

TEST(SphericalRenderObjectTest, StabilisationQuaternionsAndChangeTest) {
  Probe probe;
  // glm's constructor takes w first, so this is the identity: without a stabiliser nothing is
  // turned.
  EXPECT_EQ(probe.GetStablizationQuat(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(probe.GetDirectionalQuat(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(probe.GetStablizationMatrix(), glm::mat4(1.0f));
  EXPECT_FALSE(probe.IsStablizationValid());

  // The rows form one sequence and cannot be reordered, as each answer is relative to the call
  // before. The first call reports a change because there is nothing to compare with, a stabiliser
  // set while switched off does not count, and removing one while switched on does.
  const struct {
    const char* step;
    int stabilizer;  // 0 none, 1 or 2 one of two stabilisers
    bool enable;
    bool touch;  // the stabiliser's data moves on
    bool changed;
  } steps[] = {
      {"first call", 0, false, false, true},     {"nothing changed", 0, false, false, false},
      {"set while off", 1, false, false, false}, {"turned on", 1, true, false, true},
      {"still on", 1, true, false, false},       {"data moved on", 1, true, true, true},
      {"data settled", 1, true, false, false},   {"another stabiliser", 2, true, false, true},
      {"same again", 2, true, false, false},     {"removed", 0, true, false, true},
      {"still none", 0, true, false, false},
  };
  // Index 0 is null and stands for "none", so a row that sets touch must name stabiliser 1 or 2.
  auto stabilizers = std::array<std::shared_ptr<ScriptedStabilizer>, 3>{
      nullptr, std::make_shared<ScriptedStabilizer>(0.001),
      std::make_shared<ScriptedStabilizer>(0.002)};
  for (const auto& s : steps) {
    probe.SetStablizer(stabilizers[s.stabilizer]);
    probe.SetStablizationEnable(s.enable);
    if (s.touch) stabilizers[s.stabilizer]->Touch();
    // The call also records the state it saw, so it must run exactly once per row; a second call
    // would answer false.
    EXPECT_EQ(probe.CheckStablizationChanged(), s.changed) << s.step;
  }

  // With a stabiliser, at the frame's gyro time; the matrix is the quaternion's rotation.
  probe.SetStablizer(stabilizers[1]);
  EXPECT_TRUE(probe.IsStablizationValid());
  EXPECT_NEAR(glm::angle(probe.GetStablizationQuat()), 0.0f, 1e-6f);  // clip time 0
}

// A stabiliser whose correction is a skew turn, not unit length, so that no symmetry of the
// matrix hides a transposition, a sign or a normalisation.
class SkewStabilizer : public ScriptedStabilizer {
 public:
  SkewStabilizer() : ScriptedStabilizer(0.0, /*offsetMs=*/250) {}
  glm::quat GetStabilizerQuaternion(double timeMs) override {
    // The angle grows by 0.002 rad per millisecond, so the angle measured in the test reveals
    // which time was passed in.
    const glm::quat turn = glm::angleAxis(static_cast<float>(timeMs * 0.002),
                                          glm::normalize(glm::vec3(0.3f, -0.8f, 0.5f)));
    return turn * 1.1f;
  }
};

TEST(SphericalRenderObjectTest, StabilisationMatrixIsTheQuaternionsRotationAtTheGyroTime) {
  Probe probe;
  probe.SetStablizer(std::make_shared<SkewStabilizer>());
  probe.SetClipTime(tvq::ClipTime(0, 600.0));
  // The gyro time is the clip time plus the stabiliser's offset: 850 ms, a turn of 1.7 rad.
  const glm::quat q = probe.GetStablizationQuat();
  // glm::angle() expects unit length, so q is normalised first. At length 1.1 the w of a 1.7 rad
  // turn would be 0.726 instead of 0.660 and read as about 1.52 rad.
  EXPECT_NEAR(glm::angle(glm::normalize(q)), 1.7f, 1e-5f);
  // Eigen also takes w first, and toRotationMatrix() uses the components as they are without
  // normalising. A length of 1.1 would scale the product terms by 1.21, so the comparison is
  // sensitive to the length of q as well as to its direction.
  const Eigen::Matrix3f want = Eigen::Quaternionf(q.w, q.x, q.y, q.z).toRotationMatrix();
  const glm::mat4 m = probe.GetStablizationMatrix();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      // Eigen is indexed by row then column, glm by column then row. Outside the 3x3 rotation the
      // matrix must be the identity.
      const float expected = c < 3 && r < 3 ? want(r, c) : (c == r ? 1.0f : 0.0f);
      EXPECT_NEAR(m[c][r], expected, 1e-6f) << "column " << c << ", row " << r;
    }
  }
}

}  // namespace
}  // namespace qelrender
