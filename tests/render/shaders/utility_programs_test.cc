// The math of the utility, Mercator, equi-plane, sticker and normal programs, drawn over one quad
// and checked against closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "cube_frames.h"
#include "gl_program_runner.h"
#include "render/shaders/program_catalogue.h"

namespace qelrender {
namespace {

using testing::Concat;
using testing::GlPicture;
using testing::GlProgramRunner;
using testing::GlTexture;
using testing::Identity4;
using Blocks = std::map<std::string, std::vector<float>>;
using Textures = std::map<std::string, GlTexture>;
using testing::CubeCoordinateFrame;
using testing::EquirectOf;
using testing::kCubeTestPi;

constexpr double kPi = 3.14159265358979;

class ProgramMathTest : public ::testing::Test {
 protected:
  GlPicture Run(const qelengine::ShaderSetup& setup, int w, int h, const Blocks& blocks,
                const Textures& textures, float texScaleX = 1, float texScaleY = 1) {
    std::string log;
    const uint32_t program = gl.Build(setup, &log);
    EXPECT_NE(program, 0u) << log;
    if (program == 0) return {};
    return gl.Draw(program, setup, w, h, blocks, textures, texScaleX, texScaleY);
  }

  // Each texel holds its own centre's texture coordinate, so a draw reads back where it sampled.
  GlTexture CoordinateTexture(int w, int h) {
    std::vector<float> values;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        values.insert(values.end(), {(x + 0.5f) / w, (y + 0.5f) / h, 0.0f, 1.0f});
      }
    }
    return gl.FloatTexture(w, h, 4, values, true);
  }

  // Columns 0..w-1 hold the values 0..w-1 in red, nearest filtered.
  GlTexture ColumnTexture(int w, int h) {
    std::vector<float> values;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) values.insert(values.end(), {float(x), float(y), 0.5f, 1.0f});
    }
    return gl.FloatTexture(w, h, 4, values, false);
  }

  static std::vector<float> TexFormat(float w, float h) {
    return Concat({Identity4(), Identity4(), {0, 0, 1, 1}, {w, h, 0, 0}});
  }

  GlProgramRunner gl;
};

TEST_F(ProgramMathTest, PaddingProgramsRepeatAndMirrorTheImage) {
  ASSERT_TRUE(gl.Ok());
  const GlTexture image = ColumnTexture(12, 2);
  const Blocks quad = {{"VSParam", Concat({Identity4(), Identity4()})}};
  // Repeat, pads of a quarter each side: 18 columns, the left 3 show image columns 9..11, the
  // right 3 columns 0..2.
  Blocks repeat = quad;
  repeat["FSParams"] = {0.25f, 0.25f, 0, 0};
  GlPicture out = Run(RepeatPaddingProgram::Setup(), 18, 2, repeat, {{"tex", image}});
  for (int x = 0; x < 18; ++x) {
    const int want = x < 3 ? 9 + x : x < 15 ? x - 3 : x - 15;
    EXPECT_EQ(out.At(x, 0)[0], want) << x;
  }
  repeat["FSParams"] = {0, 0, 1, 0};  // no pads, red and blue swapped
  out = Run(RepeatPaddingProgram::Setup(), 12, 2, repeat, {{"tex", image}});
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(out.At(x, 0)[2], x);
    EXPECT_EQ(out.At(x, 0)[0], 0.5f);
  }
  // Mirror, half a width beyond u = 1: the right third mirrors the image's right half.
  Blocks mirror = quad;
  mirror["FSParams"] = {0.5f, 0, 0, 0};
  out = Run(MirrorPaddingProgram::Setup(), 18, 2, mirror, {{"tex", image}});
  for (int x = 0; x < 18; ++x) {
    const int want = x < 12 ? x : 23 - x;
    EXPECT_EQ(out.At(x, 0)[0], want) << x;
    EXPECT_EQ(out.At(x, 1)[1], 1.0f);
  }
}

TEST_F(ProgramMathTest, QuadSwapsOnlyAtExactlyOneAndAppliesItsTextureMatrix) {
  ASSERT_TRUE(gl.Ok());
  const GlTexture image =
      gl.FloatTexture(2, 1, 4, {0.1f, 0.2f, 0.3f, 1, 0.7f, 0.8f, 0.9f, 1}, false);
  // The texture matrix mirrors u.
  std::vector<float> mirrorU = Identity4();
  mirrorU[0] = -1;
  mirrorU[12] = 1;
  for (const auto& [flag, swapped] : {std::pair{1.0f, true}, {0.999f, false}}) {
    GlPicture out = Run(QuadProgram::Setup(), 2, 1,
                        {{"VSParam", Concat({Identity4(), mirrorU})}, {"FSParam", {flag, 0, 0, 0}}},
                        {{"tex", image}});
    EXPECT_FLOAT_EQ(out.At(0, 0)[0], swapped ? 0.9f : 0.7f) << flag;
    EXPECT_FLOAT_EQ(out.At(1, 0)[2], swapped ? 0.1f : 0.3f) << flag;
  }
}

TEST_F(ProgramMathTest, ConvertersApplyTheMatrixAndClampAsEachShould) {
  ASSERT_TRUE(gl.Ok());
  // Full-range BT.601; a bright red sample overshoots: R = Y + 1.402 (V - c) > 1.
  const std::vector<float> bt601 = {
      1,      1,       1, 0, 0, -0.344f, 1.772f, 0,
      1.402f, -0.714f, 0, 0, 0, 0,       0,      0.5f};  // alpha 0.5 from the matrix's last row
  const float y = 0.8f, u = 0.4f, v = 0.9f, c = 0.50196f;
  const double r = y + 1.402 * (v - c), g = y - 0.344 * (u - c) - 0.714 * (v - c),
               b = y + 1.772 * (u - c);
  const Blocks blocks = {{"VSParam", Identity4()}, {"FSParam", Concat({bt601, {c, 0, 0, 0}})}};
  const GlTexture yTex = gl.FloatTexture(2, 2, 1, {y, y, y, y}, false);
  GlPicture nv12 =
      Run(NV12ToRGBProgram::Setup(), 2, 2, blocks,
          {{"yTexture", yTex}, {"uvTexture", gl.FloatTexture(1, 1, 2, {u, v}, false)}});
  EXPECT_NEAR(nv12.At(1, 1)[0], r, 1e-5);
  EXPECT_GT(nv12.At(1, 1)[0], 1.0f);
  EXPECT_NEAR(nv12.At(1, 1)[1], g, 1e-5);
  EXPECT_NEAR(nv12.At(1, 1)[2], b, 1e-5);
  EXPECT_NEAR(nv12.At(1, 1)[3], 0.5f, 1e-6);

  GlPicture yuv = Run(YUV420PToRGBProgram::Setup(), 2, 2, blocks,
                      {{"yTexture", yTex},
                       {"uTexture", gl.FloatTexture(1, 1, 1, {u}, false)},
                       {"vTexture", gl.FloatTexture(1, 1, 1, {v}, false)}});
  EXPECT_FLOAT_EQ(yuv.At(0, 0)[0], 1.0f);
  EXPECT_NEAR(yuv.At(0, 0)[1], g, 1e-5);
  EXPECT_NEAR(yuv.At(0, 0)[2], b, 1e-5);
  EXPECT_FLOAT_EQ(yuv.At(0, 0)[3], 1.0f);

  // Rectangle textures are addressed in luma texels; chroma has half the resolution. The luma
  // plane varies by column so that the texel addressing shows.
  std::vector<uint8_t> luma = {50, 100, 150, 200, 50, 100, 150, 200};
  std::vector<uint8_t> chroma = {128, 128, 200, 60};
  const GlTexture yRect = gl.Texture(4, 2, 1, luma, false, false, true);
  const GlTexture uvRect = gl.Texture(2, 1, 2, chroma, false, false, true);
  GlPicture rect = Run(TextureRectNV12ToRGBProgram::Setup(), 4, 2,
                       {{"VSParam", Identity4()}, {"FSParam", bt601}},
                       {{"yTexture", yRect}, {"uvTexture", uvRect}}, 4, 2);
  for (int x = 0; x < 4; ++x) {
    const double yy = luma[x] / 255.0;
    const double uu = (x < 2 ? 128 : 200) / 255.0 - 0.50196,
                 vv = (x < 2 ? 128 : 60) / 255.0 - 0.50196;
    const double want[3] = {yy + 1.402 * vv, yy - 0.344 * uu - 0.714 * vv, yy + 1.772 * uu};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rect.At(x, 1)[k], std::clamp(want[k], 0.0, 1.0), 1e-4) << x << " " << k;
    }
    EXPECT_FLOAT_EQ(rect.At(x, 1)[3], 1.0f);
  }
}

// The compression warp of the point-of-view objects, and its upside-down read.
TEST_F(ProgramMathTest, RemapFollowsItsWarp) {
  ASSERT_TRUE(gl.Ok());
  const int size = 64;
  const GlTexture coords = CoordinateTexture(size, size);
  auto warp = [](double px, double py) {
    const double x = 2 * px - 1, y = 2 * py - 1;
    return std::pair{px + 0.5 * 0.0659716576 * std::sin(kPi * x),
                     py + 0.5 * y * (y + 1) * (y - 1) * (0.0782371908 * x * x + 0.05808549)};
  };
  for (float flip : {0.0f, 1.0f}) {
    GlPicture out =
        Run(Remap::Setup(), size, size,
            {{"VSParam", Identity4()}, {"FSParams", {float(size), float(size), flip, 0}}},
            {{"tex", coords}});
    double worst = 0;
    for (int y = 4; y < size - 4; ++y) {
      for (int x = 4; x < size - 4; ++x) {
        auto [wx, wy] = warp((x + 0.5) / size, (y + 0.5) / size);
        if (flip == 1.0f) wy = 1 - wy;
        worst = std::max({worst, std::abs(out.At(x, y)[0] - wx), std::abs(out.At(x, y)[1] - wy)});
      }
    }
    // The taps follow the warp's local stretch while the weights come from the unstretched grid, so
    // the read lands within a fifth of a texel of the warped point.
    EXPECT_LT(worst * size, 0.2) << flip;
  }
  // At the centre the warp leaves the coordinate as it is.
  auto [cx, cy] = warp(0.5, 0.5);
  EXPECT_NEAR(cx, 0.5, 1e-12);
  EXPECT_NEAR(cy, 0.5, 1e-12);
}

// A lookup texture of source positions: the identity, then a left-right mirror; switched off, the
// lookup is ignored.
TEST_F(ProgramMathTest, PlaneRemapReadsSourcePositionsFromItsLookup) {
  ASSERT_TRUE(gl.Ok());
  const int w = 32, h = 16, s = 5;
  const float dx = 640, dy = 320;  // stored positions are in pixels of a 640 x 320 picture
  auto lookup = [&](bool mirror) {
    std::vector<float> values;
    for (int r = 0; r < s; ++r) {
      for (int i = 0; i < s; ++i) {
        const float fx = float(i) / (s - 1);
        values.insert(values.end(), {(mirror ? 1 - fx : fx) * dx, float(r) / (s - 1) * dy});
      }
    }
    return gl.FloatTexture(s, s, 2, values, false);
  };
  const GlTexture coords = CoordinateTexture(w, h);
  for (const auto& [mirror, enabled] : {std::pair{false, true}, {true, true}, {true, false}}) {
    GlPicture out =
        Run(PlaneRemap::Setup(), w, h,
            {{"VSParam", Concat({Identity4(), Identity4()})},
             {"TexFormatParam", TexFormat(w, h)},
             {"FSParams", {float(s), float(s), dx, dy, enabled ? 1.0f : 0.0f, 0, 0, 0}}},
            {{"uvReMapTexture", lookup(mirror)}, {"samplerImage", coords}});
    double worst = 0;
    for (int y = 1; y < h - 1; ++y) {
      for (int x = 1; x < w - 1; ++x) {
        const double cx = (x + 0.5) / w, cy = (y + 0.5) / h;
        const double wantX = mirror && enabled ? 1 - cx : cx;
        worst =
            std::max({worst, std::abs(out.At(x, y)[0] - wantX), std::abs(out.At(x, y)[1] - cy)});
      }
    }
    EXPECT_LT(worst, 1e-3) << mirror << enabled;
  }
}

TEST_F(ProgramMathTest, MercatorAndEquiPlaneSampleTheRotatedSphere) {
  ASSERT_TRUE(gl.Ok());
  const int w = 64, h = 48;
  const GlTexture coords = CoordinateTexture(256, 128);
  // Rotation F about x by 30 degrees, column-major.
  const double a = kPi / 6;
  const std::vector<float> rotation = {1,
                                       0,
                                       0,
                                       0,
                                       0,
                                       float(std::cos(a)),
                                       float(std::sin(a)),
                                       0,
                                       0,
                                       float(-std::sin(a)),
                                       float(std::cos(a)),
                                       0,
                                       0,
                                       0,
                                       0,
                                       1};
  auto rotate = [&](double x, double y, double z) {
    return std::array<double, 3>{x, std::cos(a) * y - std::sin(a) * z,
                                 std::sin(a) * y + std::cos(a) * z};
  };
  const double ymax = 1.4844222;
  for (const bool mercator : {true, false}) {
    const qelengine::ShaderSetup setup =
        mercator ? MercatorPlaneProgram::Setup() : EquiPlaneProgram::Setup();
    Blocks blocks = {{"VSParam", Concat({Identity4(), Identity4()})},
                     {"TexFormatParam", TexFormat(256, 128)},
                     {"FSParam", mercator ? Concat({rotation, {float(ymax), 0, 0, 0}}) : rotation}};
    GlPicture out = Run(setup, w, h, blocks, {{"samplerImage", coords}});
    double worst = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const double u = (px + 0.5) / w, v = (py + 0.5) / h;
        const double phi =
            mercator ? kPi / 2 - std::atan(std::sinh((v - 0.5) * 2 * ymax)) : (1 - v) * kPi;
        const double theta = 2 * kPi * u;
        const auto p = rotate(-std::sin(phi) * std::sin(theta), std::cos(phi),
                              std::sin(phi) * std::cos(theta));
        const auto [su, sv] = EquirectOf(p[0], p[1], p[2]);
        // Stay clear of the seam and the poles, where the coordinate texture clamps.
        if (su < 0.02 || su > 0.98 || sv < 0.02 || sv > 0.98) continue;
        worst =
            std::max({worst, std::abs(out.At(px, py)[0] - su), std::abs(out.At(px, py)[1] - sv)});
      }
    }
    EXPECT_LT(worst, 2e-3) << (mercator ? "mercator" : "equi plane");
  }
  // ymax 0: every row shows the equator.
  GlPicture flat = Run(MercatorPlaneProgram::Setup(), w, 8,
                       {{"VSParam", Concat({Identity4(), Identity4()})},
                        {"TexFormatParam", TexFormat(256, 128)},
                        {"FSParam", Concat({Identity4(), {0, 0, 0, 0}})}},
                       {{"samplerImage", coords}});
  for (int py = 0; py < 8; ++py) EXPECT_NEAR(flat.At(10, py)[1], 0.5f, 1e-4f);
}

// Counts the covered columns of the middle row.
int CoveredWidth(const GlPicture& p) {
  int covered = 0;
  for (int x = 0; x < p.width; ++x) covered += p.At(x, p.height / 2)[3] > 0.5f;
  return covered;
}

TEST_F(ProgramMathTest, NormalProgramProjectsPlainPaniniAndTransitions) {
  ASSERT_TRUE(gl.Ok());
  const int size = 200;
  const GlTexture white = gl.FloatTexture(1, 1, 4, {1, 1, 1, 1}, false);
  // M1 takes the quad (x, y, 0, 1) to the view direction (0.5x, 0.5y, -0.5, 1).
  std::vector<float> toRay = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, -0.5f, 1};
  std::vector<float> half = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto vs = [](const std::vector<float>& m1, float type, float transition, float t,
               const std::vector<float>& m2, float d) {
    return Concat({m1, {type, transition, t, 0}, m2, {1, 1, 1, 1}, {d, 0, 0, 0}});
  };
  auto draw = [&](const std::vector<float>& vsBlock) {
    return Run(
        NormalProgram::Setup(), size, size,
        {{"VSParam", vsBlock}, {"TexFormatParam", TexFormat(1, 1)}, {"FSParam", {0, 0, 0, 0}}},
        {{"samplerImage", white}});
  };
  // Plain: the whole target. A Panini transition at t = 0 changes nothing.
  EXPECT_EQ(CoveredWidth(draw(vs(Identity4(), 1, 4, 0, half, 1))), size);
  // Plain into plain at t = 1 and t = 0.5: half and three quarters of the width.
  EXPECT_NEAR(CoveredWidth(draw(vs(Identity4(), 1, 1, 1, half, 0))), size / 2, 1);
  EXPECT_NEAR(CoveredWidth(draw(vs(Identity4(), 1, 1, 0.5f, half, 0))), size * 3 / 4, 1);
  // Panini at d = 0 is the rectilinear view; at d = 1 the corner ray at 45 degrees lands at
  // 2 tan(22.5 degrees) = 0.828.
  EXPECT_NEAR(CoveredWidth(draw(vs(toRay, 4, 0, 0, half, 0))), size, 1);
  EXPECT_NEAR(CoveredWidth(draw(vs(toRay, 4, 0, 0, half, 1))), size * 2 * std::tan(kPi / 8), 1.5);
}

TEST_F(ProgramMathTest, StickerFlattenCoversItsAngularSpanOnly) {
  ASSERT_TRUE(gl.Ok());
  const int w = 128, h = 64;
  const GlTexture sticker = gl.FloatTexture(1, 1, 4, {0.2f, 0.4f, 0.6f, 1}, false);
  // D turns the direction at (u, v) = (0.5, 0.5), which is -z, to the sticker centre -y.
  const std::vector<float> d = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  const float span = float(kPi / 2);
  // The directions come from the vertices, so the program draws over a fine grid.
  std::string log;
  const qelengine::ShaderSetup setup = StickerFlattenProgram::Setup();
  const uint32_t program = gl.Build(setup, &log);
  ASSERT_NE(program, 0u) << log;
  GlPicture out = gl.Draw(program, setup, w, h,
                          {{"VSParam", Concat({Identity4(), d})}, {"FSParam", {span, span, 0, 0}}},
                          {{"tex", sticker}}, 1, 1, 64);
  // On the equator row the sticker spans +-45 degrees of longitude: u in 0.375..0.625.
  for (int x = 0; x < w; ++x) {
    const double u = (x + 0.5) / w;
    const float* p = out.At(x, h / 2);
    if (std::abs(u - 0.5) < 0.12) {
      EXPECT_FLOAT_EQ(p[0], 0.2f) << x;
      EXPECT_FLOAT_EQ(p[3], 1.0f) << x;
    } else if (std::abs(u - 0.5) > 0.13) {
      EXPECT_EQ(p[3], 0.0f) << x;
      EXPECT_EQ(p[0], 1.0f) << x;
    }
  }
  // A sticker without width or height covers nothing (a zero span must not divide into NaN reads).
  for (const auto& [wu, wv] : {std::pair{0.0f, 0.0f}, {0.0f, span}, {span, 0.0f}}) {
    out = gl.Draw(program, setup, w, h,
                  {{"VSParam", Concat({Identity4(), d})}, {"FSParam", {wu, wv, 0, 0}}},
                  {{"tex", sticker}}, 1, 1, 64);
    int covered = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float* p = out.At(x, y);
        covered += !(p[0] == 1.0f && p[1] == 1.0f && p[2] == 1.0f && p[3] == 0.0f);
      }
    }
    EXPECT_EQ(covered, 0) << wu << " x " << wv;
  }
}

// The equi-plane program must find every direction's own coordinate again, in both layouts.
TEST_F(ProgramMathTest, CubeFacesInvertTheirLayout) {
  ASSERT_TRUE(gl.Ok());
  const int pitch = 64;
  const float size = 60, offset = 2;
  for (const bool equiAngular : {false, true}) {
    const std::vector<float> values = CubeCoordinateFrame(pitch, size, offset, equiAngular);
    const GlTexture cube = gl.FloatTexture(3 * pitch, 2 * pitch, 4, values, true);
    std::vector<float> fs(40, 0.0f);
    for (int c = 0; c < 4; ++c) fs[c * 4 + c] = 1;  // no turn
    fs[36] = equiAngular ? 3 : 2;
    fs[37] = size;
    fs[38] = offset;
    fs[39] = float(pitch);
    const int w = 96, h = 48;
    GlPicture out = Run(CubemapEquiPlaneProgram::Setup(), w, h,
                        {{"VSParam", Identity4()},
                         {"TexFormatParam", TexFormat(3 * pitch, 2 * pitch)},
                         {"FSParam", fs}},
                        {{"samplerImage0", cube}});
    double worst = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const double u = (px + 0.5) / w, v = 1 - (py + 0.5) / h;
        if (u < 0.05 || u > 0.95 || v < 0.05 || v > 0.95) continue;
        worst = std::max({worst, std::abs(out.At(px, py)[0] - u), std::abs(out.At(px, py)[1] - v)});
      }
    }
    EXPECT_LT(worst, 2e-3) << (equiAngular ? "equi-angular" : "standard");
  }
}

// A cube equi-plane shown an equirectangular frame (projection type 1, or a background of type 1
// without tiles) reads it at the turned direction's coordinate, as the equirectangular plane
// program does: the rotation applies and v runs the same way as on a cube frame.
TEST_F(ProgramMathTest, CubeEquiPlanesReadEquirectangularFramesAtTheTurnedDirection) {
  ASSERT_TRUE(gl.Ok());
  const int w = 64, h = 48;
  const GlTexture coords = CoordinateTexture(256, 128);
  // Rotation about x by 30 degrees, then about y by 50, column-major.
  const double ax = kPi / 6, ay = 5 * kPi / 18;
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
  const double m[3][3] = {{cy, sy * sx, sy * cx}, {0, cx, -sx}, {-sy, cy * sx, cy * cx}};
  std::vector<float> fs(40, 0.0f);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) fs[c * 4 + r] = float(m[r][c]);
  }
  fs[15] = 1;
  fs[36] = 1;  // projection type, or background type, 1
  for (const bool tiles : {false, true}) {
    const qelengine::ShaderSetup setup =
        tiles ? CubeTileEquiPlaneProgram::Setup() : CubemapEquiPlaneProgram::Setup();
    GlPicture out =
        Run(setup, w, h,
            {{"VSParam", Identity4()}, {"TexFormatParam", TexFormat(256, 128)}, {"FSParam", fs}},
            {{"samplerImage0", coords}});
    double worst = 0;
    int compared = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const double u = (px + 0.5) / w, v = (py + 0.5) / h;
        const double phi = (1 - v) * kPi, theta = 2 * kPi * u;
        const double p[3] = {-std::sin(phi) * std::sin(theta), std::cos(phi),
                             std::sin(phi) * std::cos(theta)};
        double q[3];
        for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2];
        const auto [su, sv] = EquirectOf(q[0], q[1], q[2]);
        if (su < 0.02 || su > 0.98 || sv < 0.02 || sv > 0.98) continue;
        worst =
            std::max({worst, std::abs(out.At(px, py)[0] - su), std::abs(out.At(px, py)[1] - sv)});
        ++compared;
      }
    }
    EXPECT_GT(compared, w * h / 2);
    EXPECT_LT(worst, 2e-3) << (tiles ? "cube tiles" : "cube map");
  }
}

// The cube-tile equi-plane's "FSParam": an identity rotation, then one atlas of slices `slice`
// (slice width, atlas width and height) for a level of `cols` x `rows` slices, faces `size`
// wide from `offset` on a pitch of `pitch`, slices overlapping by `overlap`, an index map of
// 1024 cells, and `background` (layer, size, offset, pitch; a layer of 0 for none).
std::vector<float> CubeTileFsParams(std::array<float, 3> slice, int cols, int rows, float size,
                                    float offset, int pitch, float overlap,
                                    std::array<float, 4> background) {
  std::vector<float> fs(40, 0.0f);
  for (int k = 0; k < 4; ++k) fs[k * 4 + k] = 1;
  const float params[] = {slice[0],
                          slice[1],
                          slice[2],
                          float(cols),
                          0,
                          0,
                          0,
                          -1,
                          0,
                          0,
                          0,
                          -1,
                          size,
                          offset,
                          float(pitch),
                          float(cols),
                          float(rows),
                          overlap,
                          1024,
                          0,
                          background[0],
                          background[1],
                          background[2],
                          background[3]};
  std::copy(std::begin(params), std::end(params), fs.begin() + 16);
  return fs;
}

// A tile atlas that holds every slice where the full frame has it: present slices read the atlas,
// missing ones (65535 in the index map) the background, or blue without one.
TEST_F(ProgramMathTest, CubeTilesReadPresentSlicesAndFallBackForMissingOnes) {
  ASSERT_TRUE(gl.Ok());
  const int pitch = 64, slice = 32, cols = 6, rows = 4;
  const float size = 60, offset = 2;
  const GlTexture frame = gl.FloatTexture(3 * pitch, 2 * pitch, 4,
                                          CubeCoordinateFrame(pitch, size, offset, false), true);
  auto indexMap = [&](bool present) {
    std::vector<float> cells(1024, 65535.0f);  // missing, as the objects store it
    if (present) {
      for (int k = 0; k < cols * rows; ++k) cells[k] = float(k) / 65535.0f;
    }
    return gl.FloatTexture(1024, 1, 1, cells, false);
  };
  const struct {
    const char* name;
    bool present;
    float background;
    bool blue;
    float overlap;
  } cases[] = {{"tiles", true, 0, false, 0},
               {"missing, no background", false, 0, true, 0},
               {"missing, cube background", false, 2, false, 0},
               // Slices no wider than their overlap step nowhere: the background alone.
               {"overlap of a whole slice, cube background", true, 2, false, float(slice)},
               {"overlap of a whole slice, no background", true, 0, true, float(slice)}};
  for (const auto& c : cases) {
    const std::vector<float> fs =
        CubeTileFsParams({float(slice), 3.0f * pitch, 2.0f * pitch}, cols, rows, size, offset,
                         pitch, c.overlap, {c.background, size, offset, float(pitch)});
    const int w = 96, h = 48;
    GlPicture out = Run(CubeTileEquiPlaneProgram::Setup(), w, h,
                        {{"VSParam", Identity4()},
                         {"TexFormatParam", TexFormat(3 * pitch, 2 * pitch)},
                         {"FSParam", fs}},
                        {{"samplerImage0", frame},
                         {"samplerImage1", frame},
                         {"sliceIndexMap", indexMap(c.present)}});
    double worst = 0;
    for (int py = 0; py < h; ++py) {
      for (int px = 0; px < w; ++px) {
        const double u = (px + 0.5) / w, v = 1 - (py + 0.5) / h;
        if (u < 0.05 || u > 0.95 || v < 0.05 || v > 0.95) continue;
        const float* p = out.At(px, py);
        if (c.blue) {
          worst = std::max(
              {worst, double(std::abs(p[0])), double(std::abs(p[1])), double(std::abs(p[2] - 1))});
        } else {
          worst = std::max({worst, std::abs(p[0] - u), std::abs(p[1] - v)});
        }
      }
    }
    EXPECT_LT(worst, 2e-3) << c.name;
  }
}

// Slices cut with an overlap are each used from half the overlap into them; at the level's left
// and top edges, where a face starts at pixel 0, the first slice column and row are used from
// their own start. Nearest reads keep neighbouring cells apart.
TEST_F(ProgramMathTest, CubeTilesWithOverlapReadEverySliceFromItsOwnPart) {
  ASSERT_TRUE(gl.Ok());
  const int pitch = 64, sliceWidth = 36, overlap = 4, step = sliceWidth - overlap;
  const int cols = 3 * pitch / step, rows = 2 * pitch / step;
  const float size = 64, offset = 0;
  const std::vector<float> level = CubeCoordinateFrame(pitch, size, offset, false);
  const int aw = cols * sliceWidth, ah = rows * sliceWidth;
  std::vector<float> atlas;
  for (int y = 0; y < ah; ++y) {
    for (int x = 0; x < aw; ++x) {
      const int lx = std::min((x / sliceWidth) * step + x % sliceWidth, 3 * pitch - 1);
      const int ly = std::min((y / sliceWidth) * step + y % sliceWidth, 2 * pitch - 1);
      const float* t = &level[(size_t(ly) * 3 * pitch + lx) * 4];
      atlas.insert(atlas.end(), t, t + 4);
    }
  }
  std::vector<float> cells(1024, 65535.0f);
  for (int k = 0; k < cols * rows; ++k) cells[k] = float(k) / 65535.0f;
  const std::vector<float> fs =
      CubeTileFsParams({float(sliceWidth), float(aw), float(ah)}, cols, rows, size, offset, pitch,
                       float(overlap), {0, 0, 0, 0});
  const int w = 384, h = 192;
  GlPicture out = Run(CubeTileEquiPlaneProgram::Setup(), w, h,
                      {{"VSParam", Identity4()},
                       {"TexFormatParam", TexFormat(3 * pitch, 2 * pitch)},
                       {"FSParam", fs}},
                      {{"samplerImage1", gl.FloatTexture(aw, ah, 4, atlas, false)},
                       {"sliceIndexMap", gl.FloatTexture(1024, 1, 1, cells, false)}});
  // The angle between the direction read and the fragment's own, whose coordinate is (u, v).
  auto direction = [](double u, double v) {
    const double theta = 2 * kCubeTestPi * u, phi = kCubeTestPi * v;
    return std::array<double, 3>{-std::sin(phi) * std::sin(theta), std::cos(phi),
                                 std::sin(phi) * std::cos(theta)};
  };
  double worst = 0;
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const double u = (px + 0.5) / w, v = 1 - (py + 0.5) / h;
      if (u < 0.02 || u > 0.98) continue;
      const auto a = direction(u, v), b = direction(out.At(px, py)[0], out.At(px, py)[1]);
      const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      worst = std::max(worst, std::acos(std::clamp(dot, -1.0, 1.0)));
    }
  }
  // Within a texel of nearest reading (1.4 degrees); a neighbouring slice's part would be a step
  // of 32 texels away.
  EXPECT_LT(worst, 0.025);
}

}  // namespace
}  // namespace qelrender
