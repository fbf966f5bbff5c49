// Stickers drawn on llvmpipe into a flat equirectangular picture and onto the sphere, their dots
// against the closed forms of sticker_scene.py; the picture's life cycle and the blending.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "asset/image/image_asset.h"
#include "engine/core/app_context.h"
#include "engine/core/core.h"
#include "engine/gfx/gfx.h"
#include "engine/scene/camera.h"
#include "object/gl_object_test.h"
#include "render/object/sticker_render_object.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {
namespace {

// An equirectangular picture is twice as wide as high: 360 by 180 degrees.
constexpr int kPlaneW = 512;
constexpr int kPlaneH = 256;
constexpr int kView = 256;
constexpr float kFov = 1.5707964f;
// Under the stickers: a colour with an alpha of its own, which the stickers must keep.
const glm::vec4 kClear(0.2f, 0.4f, 0.6f, 0.6f);

// One placement to draw. The size and angle are in radians; the location needs no unit length,
// since Sticker and Description both normalise it.
struct StickerCase {
  const char* name;
  float size;
  float angle;
  bool mirrored;
  bool arc;
  glm::vec3 location;
  glm::mat4 rotation;
};

// The matrix column by column, as glm stores it, with a space before each number; Split drops the
// leading one.
std::string Numbers(const glm::mat4& m) {
  std::string out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) out += " " + std::to_string(m[c][r]);
  }
  return out;
}

std::vector<std::string> Split(const std::string& words) {
  std::istringstream in(words);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Makes the sticker picture once per test, puts one sticker at a time into a fresh scene, and
// hands what was drawn to the Python script, which measures how far the dots lie from their
// places.
class StickerObjectTest : public GlObjectTest {
 protected:
  void SetUp() override {
    GlObjectTest::SetUp();
    // A fatal failure in the base's SetUp returns from that function alone, so it has to be asked
    // for here before the set-up goes on.
    if (HasFatalFailure()) return;
    const std::string path = dir / "sticker";
    support::RunPython(support::ReadFile(STICKER_SCENE_SCRIPT), {"picture", path, "64"});
    std::string rgba = support::ReadFile(path);
    ASSERT_EQ(rgba.size(), 64u * 64 * 4);
    cv::Mat picture(64, 64, CV_8UC4, rgba.data());
    // OpenCV's encoder takes its channels as BGRA; without the swap the PNG would have red and
    // blue exchanged. The matrix shares the string's bytes, so the conversion happens in place.
    cv::cvtColor(picture, picture, cv::COLOR_RGBA2BGRA);
    std::vector<uint8_t> png;
    ASSERT_TRUE(cv::imencode(".png", picture, png));
    image = std::make_shared<ImageAsset>(png);
  }

  std::shared_ptr<StickerRenderObject> Sticker(const StickerCase& c, int32_t meshKind) {
    // A new scene for each call: the sticker of an earlier call is not in the next picture.
    scene = NewScene();
    StickerParam param;
    param.size = c.size;
    param.angle = c.angle;
    param.mirrored = c.mirrored;
    param.alignToLocation = c.arc;
    const glm::vec3 l = glm::normalize(c.location);
    param.location[0] = l.x;
    param.location[1] = l.y;
    param.location[2] = l.z;
    param.image = image;
    auto sticker = std::make_shared<StickerRenderObject>(1.0f, param, meshKind, "sticker");
    sticker->SetRotation(c.rotation);
    scene->AddChild(sticker);
    // A fatal assertion cannot be used in a function that returns a value, so a failed Init is
    // only recorded here.
    EXPECT_EQ(scene->Init(&context), 0);
    return sticker;
  }

  std::vector<uint8_t> Render(qelengine::Camera& camera, int w, int h) {
    return GlObjectTest::Render(camera, w, h, qelengine::PassClearValues::Clear(kClear));
  }

  std::vector<uint8_t> RenderPlane() {
    qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
    return Render(camera, kPlaneW, kPlaneH);
  }

  // The dots' errors in pixels, as numpy places them.
  std::vector<double> Dots(const std::vector<uint8_t>& drawn, int w, int h,
                           std::vector<std::string> arguments) {
    const std::string path = dir / "drawn";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the script opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(drawn.data()),
               static_cast<std::streamsize>(drawn.size()));
    // The script's mode word stays first and the file with its size follows it, so the caller must
    // pass at least the mode: "plane", path, "512", "256", then the sticker's numbers.
    arguments.insert(arguments.begin() + 1, {path, std::to_string(w), std::to_string(h)});
    std::istringstream out(support::RunPython(support::ReadFile(STICKER_SCENE_SCRIPT), arguments));
    // Each dot is a word, an index and an error. Reading stops at the first triple that does not
    // parse, so a failed script gives a short or empty list, and callers check the count.
    std::vector<double> errors;
    std::string word;
    int index = 0;
    double error = 0;
    while (out >> word >> index >> error) errors.push_back(error);
    return errors;
  }

  // The seven values in the script's order: size, angle, mirrored, arc and the unit location. They
  // must describe the same sticker that Sticker builds from the case.
  static std::vector<std::string> Description(const StickerCase& c) {
    const glm::vec3 l = glm::normalize(c.location);
    return Split(std::to_string(c.size) + " " + std::to_string(c.angle) + " " +
                 (c.mirrored ? "1" : "0") + " " + (c.arc ? "1" : "0") + " " + std::to_string(l.x) +
                 " " + std::to_string(l.y) + " " + std::to_string(l.z));
  }

  std::shared_ptr<ImageAsset> image;
};

const glm::mat4 kIdentity(1.0f);

TEST_F(StickerObjectTest, FlatStickersLandWhereTheClosedFormPutsThemAndKeepTheAlphaBelow) {
  const StickerCase cases[] = {
      {"near the nadir, shortest arc", 0.9f, 0.4f, false, true, {0.3f, -0.9f, 0.3f}, kIdentity},
      {"near the nadir, upright, mirrored",
       0.9f,
       0.4f,
       true,
       false,
       {0.3f, -0.9f, 0.3f},
       kIdentity},
      {"above the horizon, turned panorama",
       0.7f,
       -0.7f,
       false,
       false,
       {-0.77f, 0.2f, -0.6f},
       glm::rotate(kIdentity, 0.5f, glm::vec3(0.2f, 1, 0))},
  };
  for (const StickerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<StickerRenderObject> sticker = Sticker(c, /*meshKind=*/0);
    ASSERT_TRUE(sticker->HasTexture());
    const std::vector<uint8_t> drawn = RenderPlane();
    std::vector<std::string> arguments = Description(c);
    arguments.insert(arguments.begin(), "plane");
    for (const std::string& n : Split(Numbers(c.rotation))) arguments.push_back(n);
    const std::vector<double> errors = Dots(drawn, kPlaneW, kPlaneH, arguments);
    // Without this an empty list would pass the loop below unseen.
    ASSERT_EQ(errors.size(), 7u);
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_LT(errors[i], 1.5) << "dot " << i;
    // Outside the sticker the picture below shows; everywhere its alpha stays.
    size_t covered = 0;
    // The clear colour in bytes is 0.2 * 255 = 51, 102, 153, with an alpha of 153. A pixel counts
    // as covered when any of its colours differs from that.
    for (size_t p = 0; p < drawn.size(); p += 4) {
      EXPECT_EQ(drawn[p + 3], 153) << "pixel " << p / 4;
      if (drawn[p] != 51 || drawn[p + 1] != 102 || drawn[p + 2] != 153) ++covered;
    }
    // Squares of 0.7 to 0.9 radians cover 0.47 to 0.76 steradians: 3,000 to 12,000 pixels here.
    EXPECT_GT(covered, 2000u);
    // The picture has 512 * 256 / (2 * pi * pi), about 6,640 pixels per steradian at the horizon,
    // and more by one over the cosine of the latitude elsewhere. At 65 degrees below the horizon
    // that is about 15,600, and times 0.76 about 11,900. A sticker smeared over the whole picture
    // would cover up to 131,072.
    EXPECT_LT(covered, 30000u);
  }
}

TEST_F(StickerObjectTest, SphereStickersLandWhereTheClosedFormPutsThem) {
  const StickerCase cases[] = {
      {"near the nadir, shortest arc", 0.9f, 0.4f, false, true, {0.3f, -0.9f, 0.3f}, kIdentity},
      {"in front, upright, mirrored", 0.8f, 1.0f, true, false, {0.5f, 0.1f, -0.86f}, kIdentity},
      {"turned node",
       0.8f,
       -0.3f,
       false,
       true,
       {-0.2f, -0.5f, 0.84f},
       glm::rotate(kIdentity, 0.3f, glm::vec3(0, 0, 1))},
  };
  for (const StickerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<StickerRenderObject> sticker =
        Sticker(c, StickerRenderObject::kSphereMesh);
    // Look at the sticker's centre as the node turns it.
    const glm::vec3 centre =
        glm::normalize(glm::vec3(c.rotation * glm::vec4(glm::normalize(c.location), 0.0f)));
    // The camera looks along -z at rest, and yaw then pitch turn that to (-sin yaw cos pitch, sin
    // pitch, -cos yaw cos pitch); these two lines invert it. The centre (0.5, 0.1, -0.86) gives a
    // yaw of about -30 degrees and a pitch of about 6.
    const float yaw = std::atan2(-centre.x, -centre.z);
    const float pitch = std::asin(centre.y);
    qelengine::PerspectiveCamera camera(kFov, 1, 0.01f, 100);
    // The right factor acts first: pitch about x, then yaw about the upright y axis, so the view
    // has no roll.
    camera.SetQuaternion(glm::angleAxis(yaw, glm::vec3(0, 1, 0)) *
                         glm::angleAxis(pitch, glm::vec3(1, 0, 0)));
    const std::vector<uint8_t> drawn = Render(camera, kView, kView);
    std::vector<std::string> arguments = Description(c);
    // The script takes the view's angles in degrees, while the camera takes radians.
    arguments.insert(arguments.begin(), {"sphere", std::to_string(glm::degrees(kFov))});
    for (const std::string& w : {std::string("1.0"), std::to_string(glm::degrees(yaw)),
                                 std::to_string(glm::degrees(pitch))}) {
      arguments.push_back(w);
    }
    for (const std::string& n : Split(Numbers(c.rotation))) arguments.push_back(n);
    const std::vector<double> errors = Dots(drawn, kView, kView, arguments);
    ASSERT_EQ(errors.size(), 7u);
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_LT(errors[i], 1.5) << "dot " << i;
  }
}

// A picture that cannot be decoded draws nothing; a null one keeps the picture shown.
TEST_F(StickerObjectTest, PicturesAreReplacedOnlyByOnesThatExist) {
  const StickerCase c = {"nadir", 0.9f, 0.0f, false, true, {0, -1, 0}, kIdentity};
  const std::shared_ptr<StickerRenderObject> sticker = Sticker(c, 0);
  const std::vector<uint8_t> first = RenderPlane();
  sticker->SetImageAsset(nullptr);
  EXPECT_TRUE(sticker->HasTexture());
  // Compared byte for byte: the null asset must change nothing in the drawing.
  EXPECT_EQ(RenderPlane(), first);
  // Five bytes that are no image format: the asset exists, so it replaces the old picture, but
  // yields no texture.
  sticker->SetImageAsset(std::make_shared<ImageAsset>(std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(sticker->HasTexture());
  qelengine::OrthographicCamera camera(-1, 1, 1, -1, -10, 10);
  // The direct call shows the result that a scene's drawing does not hand to the test.
  EXPECT_EQ(sticker->OnRender(&camera), -1);
  const std::vector<uint8_t> bare = RenderPlane();
  // Blue alone is compared with the clear colour's 153.
  for (size_t p = 0; p < bare.size(); p += 4) {
    ASSERT_EQ(bare[p + 2], 153) << "pixel " << p / 4;
  }
  // The first asset can be set again after it was replaced, and gives the same picture as before.
  sticker->SetImageAsset(image);
  EXPECT_EQ(RenderPlane(), first);
}

// The placement turns the nadir onto the location; straight up the shortest arc is half a turn
// about x, and the upright placement of the nadir itself is half a turn about y.
TEST_F(StickerObjectTest, PlacementTurnsTheNadirOntoTheLocation) {
  // These are the degenerate directions. For the location straight up, the cross product with the
  // nadir is zero and gives no axis for the shortest arc, so the expected matrix fixes which half
  // turn is taken.
  const struct {
    glm::vec3 location;
    bool arc;
    glm::mat3 expected;
  } cases[] = {
      {{0, -1, 0}, true, glm::mat3(1.0f)},
      {{0, -1, 0}, false, glm::mat3(glm::rotate(kIdentity, -3.1415927f, glm::vec3(0, 1, 0)))},
      {{0, 1, 0}, true, glm::mat3(glm::rotate(kIdentity, 3.1415927f, glm::vec3(1, 0, 0)))},
  };
  for (const auto& c : cases) {
    StickerParam param;
    param.location[0] = c.location.x;
    param.location[1] = c.location.y;
    param.location[2] = c.location.z;
    param.alignToLocation = c.arc;
    // The matrix is read from a bare object, without a scene or Init: the placement depends on the
    // parameters alone. glm indexes it by column, then row.
    const glm::mat3 got(StickerRenderObject(1.0f, param, 0, "sticker").ModelMatrix());
    for (int col = 0; col < 3; ++col) {
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(got[col][row], c.expected[col][row], 1e-5);
    }
  }
  for (const glm::vec3 l : {glm::vec3(0.6f, 0.0f, 0.8f), glm::normalize(glm::vec3(-1, 2, -3))}) {
    for (const bool arc : {true, false}) {
      StickerParam param;
      param.location[0] = l.x;
      param.location[1] = l.y;
      param.location[2] = l.z;
      param.alignToLocation = arc;
      // The sticker's own angle spins it about its centre, so the nadir must land on the location
      // whatever the angle is; only that one direction is compared.
      param.angle = 0.9f;
      const glm::vec3 nadir =
          glm::mat3(StickerRenderObject(1.0f, param, 1, "s").ModelMatrix()) * glm::vec3(0, -1, 0);
      EXPECT_NEAR(glm::distance(nadir, l), 0.0f, 1e-5);
    }
  }
}

// A sticker whose size is no number or infinite covers nothing, flat or on the sphere, where the
// flat one painted the whole picture with its centre.
TEST_F(StickerObjectTest, StickersOfNoFiniteSizeCoverNothing) {
  for (const float size : {std::nanf(""), INFINITY, -INFINITY}) {
    SCOPED_TRACE(size);
    const StickerCase c = {"nadir", size, 0.0f, false, true, {0, -1, 0}, kIdentity};
    Sticker(c, 0);
    const std::vector<uint8_t> flat = RenderPlane();
    // This replaces the scene with the flat sticker, whose picture was already read back.
    Sticker(c, StickerRenderObject::kSphereMesh);
    qelengine::PerspectiveCamera camera(kFov, 1, 0.01f, 100);
    // A pitch of -90 degrees turns the view from -z to -y, straight at the nadir where the sticker
    // would be.
    camera.SetQuaternion(glm::angleAxis(-kFov, glm::vec3(1, 0, 0)));
    const std::vector<uint8_t> sphere = Render(camera, kView, kView);
    for (const std::vector<uint8_t>* drawn : {&flat, &sphere}) {
      int covered = 0;
      for (size_t p = 0; p < drawn->size(); p += 4) covered += (*drawn)[p + 2] != 153;
      EXPECT_EQ(covered, 0);
    }
  }
}

// Sphere stickers wider than the sphere allows keep finite corners.
TEST(StickerMeshTest, WideSphereStickersHaveFiniteCorners) {
  // Half of 2.4 is 1.2 radians, and sin^2 1.2 is about 0.87. At a corner the two add up to about
  // 1.74, which would leave the root of a negative number for the height.
  const MeshData mesh = SphereStickerMesh::BuildMesh(1.0f, 2.4f, 2.4f);
  ASSERT_EQ(mesh.Setup.NumVertices, 21 * 21);
  const auto* floats = reinterpret_cast<const float*>(mesh.Data.Data());
  // The layout's size is in bytes; divided by 4 it steps through the floats, of which the first
  // three are the position.
  const int32_t stride = mesh.Setup.Layout.ByteSize() / 4;
  int rim = 0;
  for (int32_t v = 0; v < mesh.Setup.NumVertices; ++v) {
    for (int k = 0; k < 3; ++k)
      ASSERT_TRUE(std::isfinite(floats[v * stride + k])) << "vertex " << v;
    // A height of exactly zero marks a vertex on the rim. More than four of them means that the
    // fold takes in more than the corner vertices.
    if (floats[v * stride + 1] == 0.0f) ++rim;
  }
  // sin^2 a + sin^2 b > 1 at the corners: those fold onto the rim.
  EXPECT_GT(rim, 4);
}

}  // namespace
}  // namespace qelrender
