// The sphere stitch programs on constant maps: clipping, the exact colour-gain switch, the
// two-texture reads and the seam weight where both lenses are invalid.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qelrender
