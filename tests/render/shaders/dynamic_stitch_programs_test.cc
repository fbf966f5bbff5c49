// The sphere stitch programs on constant maps: clipping, the exact colour-gain switch, the
// two-texture reads, the seam weight under the lenses' validity, and the plain, Panini and blended
// projections of the vertex stage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gl_program_runner.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using testing::Concat;
using testing::GlPicture;
using testing::GlProgramRunner;
using testing::GlTexture;
using testing::Identity4;

struct Case {
  const char* what;
  bool twoTextures;
  std::vector<float> lenses;  // left u, v, right u, v
  float alpha;                // seam weight of the left lens
  float fisheyeAlpha;         // validity of both lenses
  float gainSwitch;           // VSParam[8].z
  std::vector<float> clip;    // FSParam[1]
  std::vector<float> colour;  // expected RGB
};

TEST(DynamicStitchProgramsTest, ClippingGainsAndTheSeamWeightOnConstantMaps) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  // Left image 0.8, 0.6, 0.4; the right image's four texels differ, read without filtering.
  const std::vector<float> left = {0.8f, 0.6f, 0.4f};
  const std::vector<float> rightTexels = {0.1f, 0.1f, 0.1f, 1, 0.2f, 0.2f, 0.2f, 1,
                                          0.3f, 0.6f, 0.9f, 1, 0.4f, 0.4f, 0.4f, 1};
  const std::vector<float> black = {0, 0, 0};
  const Case cases[] = {
      {"in range", false, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 1, 0, {1, 1, -1, 0}, left},
      {"beyond u = 1 with single-lens bounds",
       false,
       {1.2f, 0.5f, 0.5f, 0.5f},
       1,
       1,
       0,
       {1, 1, -1, 0},
       black},
      {"below v = 0 on the negative side",
       false,
       {0.5f, -0.1f, 0.5f, 0.5f},
       1,
       1,
       0,
       {1, 1, -1, 0},
       black},
      {"beyond v = 1 on the positive side",
       false,
       {0.5f, 1.1f, 0.5f, 0.5f},
       1,
       1,
       0,
       {1, 0, 1, 0},
       black},
      {"clipping off", false, {0.5f, -0.1f, 0.5f, 0.5f}, 1, 1, 0, {0, 1, -1, 0}, left},
      {"gain switch at 0.999 is off",
       false,
       {0.5f, 0.5f, 0.5f, 0.5f},
       1,
       1,
       0.999f,
       {0, 0, 0, 0},
       left},
      {"gain switch at 1 halves",
       false,
       {0.5f, 0.5f, 0.5f, 0.5f},
       1,
       1,
       1,
       {0, 0, 0, 0},
       {0.4f, 0.3f, 0.2f}},
      {"two textures: right at 0.75 reads 0.5",
       true,
       {0.25f, 0.5f, 0.75f, 0.5f},
       0,
       1,
       0,
       {0, 0, 0, 0},
       {0.3f, 0.6f, 0.9f}},
      {"two textures: v below 0 is cut",
       true,
       {0.25f, -0.1f, 0.75f, 0.5f},
       1,
       1,
       0,
       {1, -1, 0, 0},
       black},
      {"two textures: u beyond 1 is not cut",
       true,
       {0.6f, 0.5f, 0.75f, 0.5f},
       1,
       1,
       0,
       {1, -1, 0, 0},
       left},
      {"both lenses invalid keep the lookup weight",
       true,
       {0.25f, 0.5f, 0.75f, 0.5f},
       0.25f,
       0,
       0,
       {0, 0, 0, 0},
       {0.25f * 0.8f + 0.75f * 0.3f, 0.6f, 0.25f * 0.4f + 0.75f * 0.9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qelengine::ShaderSetup setup =
        c.twoTextures ? DynamicStitchDoubleFisheye2TextureRenderProgram::Setup()
                      : DynamicStitchDoubleFisheyeRenderProgram::Setup();
    std::string log;
    const uint32_t program = gl.Build(setup, &log);
    ASSERT_NE(program, 0u) << log;
    const std::vector<float> vs = Concat({Identity4(),
                                          Identity4(),
                                          {1, 1, c.gainSwitch, 1},
                                          {0, 0, 0, 0},
                                          Identity4(),
                                          {0, 0, 0, 0},
                                          {0, 0, 0, 0}});
    const std::vector<float> texFormat =
        Concat({Identity4(), Identity4(), {0, 0, 0, 0}, {4, 1, 0, 0}});
    const std::map<std::string, GlTexture> textures = {
        {"samplerImage", gl.FloatTexture(1, 1, 4, {left[0], left[1], left[2], 1}, false)},
        {"samplerImageRight", gl.FloatTexture(4, 1, 4, rightTexels, false)},
        {"leftUVLookupMap", gl.FloatTexture(1, 1, 4, c.lenses, false)},
        {"leftAlphaLookupMap", gl.FloatTexture(1, 1, 1, {c.alpha}, false)},
        {"fisheyeAlphaMap", gl.FloatTexture(1, 1, 1, {c.fisheyeAlpha}, false)},
        {"colorAdjustMap", gl.FloatTexture(1, 1, 1, {0.5f}, false)},
        {"leftFusionMap", gl.FloatTexture(1, 1, 4, {1, 1, 1, 0}, false)},
        {"rightFusionMap", gl.FloatTexture(1, 1, 4, {1, 1, 1, 0}, false)}};
    const GlPicture picture = gl.Draw(program, setup, 4, 4,
                                      {{"VSParam", vs},
                                       {"TexFormatParam", texFormat},
                                       {"FSParam", Concat({{1, 1, 1, 1}, c.clip})}},
                                      textures);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const float* p = picture.At(x, y);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(p[ch], c.colour[ch], 1e-4) << x << "," << y;
        EXPECT_EQ(p[3], 1.0f);
      }
    }
  }
}

// The stitch programs' parameter blocks: VSParam with the first matrix, the projection mode, the
// transition (mode, weight, matrix) and the Panini record (focal, centre, distance); FSParam with
// the alpha maps' sizes and no clipping.
struct Projection {
  std::vector<float> first = Identity4();
  float mode = 1;
  float transition = 0, weight = 0;
  std::vector<float> second = Identity4();
  std::vector<float> panini = {1, 1, 1, 1, 0, 0, 0, 0};  // fx, fy, cx, cy, d
};
std::vector<float> VsParams(const Projection& p) {
  return Concat({p.first,
                 Identity4(),
                 {1, 1, 0, p.mode},
                 {p.transition, p.weight, 0, 0},
                 p.second,
                 p.panini});
}

// One constant texel per map, the fusion scales 1 (off); `fisheyeAlpha` is the lens-validity map,
// `fisheyeWidth` texels wide.
std::map<std::string, GlTexture> ConstantMaps(GlProgramRunner& gl, const std::vector<float>& lenses,
                                              float alpha, const std::vector<float>& fisheyeAlpha,
                                              int fisheyeWidth) {
  return {{"leftUVLookupMap", gl.FloatTexture(1, 1, 4, lenses, false)},
          {"leftAlphaLookupMap", gl.FloatTexture(1, 1, 1, {alpha}, false)},
          {"fisheyeAlphaMap", gl.FloatTexture(fisheyeWidth, 1, 1, fisheyeAlpha, false)},
          {"colorAdjustMap", gl.FloatTexture(1, 1, 1, {1}, false)},
          {"leftFusionMap", gl.FloatTexture(1, 1, 4, {1, 1, 1, 0}, false)},
          {"rightFusionMap", gl.FloatTexture(1, 1, 4, {1, 1, 1, 0}, false)}};
}

// Where the Panini projection puts the ray r (only its direction counts).
std::array<double, 2> Panini(std::array<double, 3> r, const std::vector<float>& record) {
  const double length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (double& c : r) c /= length;
  const double lat = std::acos(-r[1]) - 3.14159265358979 / 2, lon = std::atan2(r[0], -r[2]);
  const double d = record[4], s = std::abs((d + 1) / (d + std::cos(lon)));
  return {record[0] * std::sin(lon) * s / record[2], record[1] * std::tan(lat) * s / record[3]};
}

// The vertex stage under the plain and the Panini projection, alone and blended with a second
// one: the quad's corners land where the closed forms put them, so the drawn rectangle's half
// width and half height in the middle row and column are those of its corner (1, 1).
TEST(DynamicStitchProgramsTest, PaniniAndBlendedProjectionsPlaceTheCorners) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  // The quad corner (x, y) becomes the view ray (0.5 x, 0.5 y, -0.5), and (0.5 x, 0.5 y) plainly.
  const std::vector<float> toRay = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, -0.5f, 1};
  const std::vector<float> half = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const std::vector<float> wide = {1.5f, 1, 2, 1, 1, 0, 0, 0};   // fx 1.5, cx 2, d 1
  const std::vector<float> straight = {1, 1, 1, 1, 0, 0, 0, 0};  // d 0: rectilinear
  const std::array<double, 3> corner = {0.5, 0.5, -0.5};
  const auto pw = Panini(corner, wide), ps = Panini(corner, straight);
  const struct {
    const char* what;
    Projection projection;
    std::array<double, 2> expected;
  } cases[] = {
      {"plain", {half, 1, 0, 0, Identity4(), wide}, {0.5, 0.5}},
      {"panini", {toRay, 4, 0, 0, Identity4(), wide}, pw},
      {"panini at distance 0", {toRay, 4, 0, 0, Identity4(), straight}, ps},
      {"plain into panini, half way",
       {half, 1, 4, 0.5f, toRay, wide},
       {0.5 * 0.5 + 0.5 * pw[0], 0.5 * 0.5 + 0.5 * pw[1]}},
      {"panini into plain, a quarter",
       {toRay, 4, 1, 0.25f, half, wide},
       {0.75 * pw[0] + 0.25 * 0.5, 0.75 * pw[1] + 0.25 * 0.5}},
      {"a transition of weight 0 is none", {half, 1, 4, 0, toRay, wide}, {0.5, 0.5}},
  };
  const qelengine::ShaderSetup setup = DynamicStitchDoubleFisheyeRenderProgram::Setup();
  std::string log;
  const uint32_t program = gl.Build(setup, &log);
  ASSERT_NE(program, 0u) << log;
  constexpr int size = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, GlTexture> textures =
        ConstantMaps(gl, {0.5f, 0.5f, 0.5f, 0.5f}, 1, {1}, 1);
    textures["samplerImage"] = gl.FloatTexture(1, 1, 4, {0.5f, 0.5f, 0.5f, 1}, false);
    const GlPicture picture =
        gl.Draw(program, setup, size, size,
                {{"VSParam", VsParams(c.projection)},
                 {"TexFormatParam", Concat({Identity4(), Identity4(), {0, 0, 0, 0}, {1, 1, 0, 0}})},
                 {"FSParam", Concat({{1, 1, 1, 1}, {0, 0, 0, 0}})}},
                textures);
    int width = 0, height = 0;
    for (int i = 0; i < size; ++i) {
      width += picture.At(i, size / 2)[3] > 0.5f;
      height += picture.At(size / 2, i)[3] > 0.5f;
    }
    EXPECT_NEAR(width, c.expected[0] * size, 1.5);
    EXPECT_NEAR(height, c.expected[1] * size, 1.5);
  }
}

// The seam weight where the two lenses' validity differs: the lookup weight a of the left lens
// becomes a wl / (a wl + (1 - a) wr), wl and wr read from the validity map at each lens's own
// coordinate (0.25 and 0.75 of a two-texel map); where both are 0 it stays a.
TEST(DynamicStitchProgramsTest, SeamWeightFollowsEachLensValidity) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  const std::vector<float> left = {0.8f, 0.6f, 0.4f}, right = {0.2f, 0.3f, 1.0f};
  const struct {
    float alpha, validLeft, validRight;
  } cases[] = {{0.6f, 0.5f, 1.0f},
               {0.9f, 0.0f, 0.5f},
               {0.2f, 1.0f, 0.0f},
               {0.5f, 0.25f, 0.75f},
               {0.3f, 0.0f, 0.0f}};
  for (const bool twoTextures : {false, true}) {
    const qelengine::ShaderSetup setup =
        twoTextures ? DynamicStitchDoubleFisheye2TextureRenderProgram::Setup()
                    : DynamicStitchDoubleFisheyeRenderProgram::Setup();
    std::string log;
    const uint32_t program = gl.Build(setup, &log);
    ASSERT_NE(program, 0u) << log;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (twoTextures ? "two textures" : "one texture") << ", weight " << c.alpha
                   << ", validity " << c.validLeft << " and " << c.validRight);
      std::map<std::string, GlTexture> textures =
          ConstantMaps(gl, {0.25f, 0.5f, 0.75f, 0.5f}, c.alpha, {c.validLeft, c.validRight}, 2);
      // Both lenses side by side in one texture, or each in its own.
      const std::vector<float> l = {left[0], left[1], left[2], 1},
                               r = {right[0], right[1], right[2], 1};
      textures["samplerImage"] =
          gl.FloatTexture(2, 1, 4, twoTextures ? Concat({l, l}) : Concat({l, r}), false);
      textures["samplerImageRight"] = gl.FloatTexture(2, 1, 4, Concat({r, r}), false);
      const GlPicture picture = gl.Draw(
          program, setup, 2, 2,
          {{"VSParam", VsParams(Projection())},
           {"TexFormatParam", Concat({Identity4(), Identity4(), {0, 0, 0, 0}, {2, 1, 0, 0}})},
           {"FSParam", Concat({{1, 1, 2, 1}, {0, 0, 0, 0}})}},
          textures);
      const double wl = c.alpha * c.validLeft, wr = (1 - c.alpha) * c.validRight;
      const double a = wl > 0 || wr > 0 ? wl / (wl + wr) : c.alpha;
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_NEAR(picture.At(1, 1)[ch], a * left[ch] + (1 - a) * right[ch], 1e-4) << ch;
      }
    }
  }
}

}  // namespace
}  // namespace qelrender
