/*
 * Checks that each shader setup in the catalogue matches the program built from it, then that the
 * colour and box-filter steps give the right pixels. The first tests walk ProgramCatalogue() and
 * compare declared blocks, samplers, slots and inputs with the linked program, once through
 * GlProgramRunner and once through the engine's own CreateShader. The later ones pack uniform
 * blocks as flat float lists, draw NormalProgram variants offscreen and compare the pixels with
 * closed forms or an OpenCV resize. Those lists carry no field names, so their order has to follow
 * the blocks that the shaders read.
 */
#include "render/shaders/program_catalogue.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <string>

#include "engine/gfx/resource/resource_container.h"
#include "gl_program_runner.h"
#include "model/render_model_fixture.h"

namespace qelrender {
namespace {

using testing::Concat;
using testing::GlPicture;
using testing::GlProgramRunner;
using testing::GlTexture;
using testing::Identity4;

// Desktop GL has no external images: the external variants' bodies are built with plain samplers.
const std::vector<std::pair<std::string, std::string>> kExternalAsPlain = {
    {"__samplerExternal2DY2YEXT", "sampler2D"}, {"samplerExternalOES", "sampler2D"}};

// Copies the atom's text out, so that names compare by content and can be joined into search
// strings.
std::string Str(const qelengine::StringAtom& atom) { return atom.AsString().CStr(); }

// The setup is written apart from what the GL linker decides, so each declaration is looked up
// again in the linked program or in the GLSL text. One program that fails to build ends the test,
// since the checks after it need a valid handle.
TEST(ProgramCatalogueTest, EveryDesktopProgramLinksWithItsBlocksSamplersAndInputs) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  int built = 0;
  for (const ProgramCatalogueEntry& entry : ProgramCatalogue()) {
    SCOPED_TRACE(entry.name);
    qelengine::ShaderSetup setup = entry.setup();
    // This skip comes before built is counted, which is why the total at the end is one less than
    // the catalogue's size.
    if (entry.program == "OESToRGBProgram") {
      EXPECT_EQ(setup.VertexSource(1).Length(), 0);  // GLSL ES only, in language slot 2
      continue;
    }
    if (entry.program == "TextureRectNV12ToRGBProgram") {
      EXPECT_EQ(Str(setup.Locator.Name()), "");
    } else {
      EXPECT_EQ(Str(setup.Locator.Name()), entry.name);
    }
    const bool external =
        entry.variant == ProgramVariant::OES || entry.variant == ProgramVariant::OESExternal;
    std::string log;
    // Both arms of the conditional need one type, so the other variants pass an empty replacement
    // list of the same vector type.
    uint32_t program =
        gl.Build(setup, &log, external ? kExternalAsPlain : decltype(kExternalAsPlain){});
    ASSERT_NE(program, 0u) << log;
    ++built;

    for (int i = 0; i < setup.NumUniformBlocks(); ++i) {
      // A block is an ordinary uniform here: glGetUniformLocation gives -1 for the name of a real
      // GLSL uniform block. It also gives -1 for a uniform that the linker dropped, so this shows
      // that the program still uses the block.
      EXPECT_GE(gl.Gl()->glGetUniformLocation(program, Str(setup.UniformBlockName(i)).c_str()), 0)
          << "uniform not found: " << Str(setup.UniformBlockName(i));
      // Blocks are made of whole vec4s of 16 bytes; a size such as 160 is ten of them.
      EXPECT_EQ(setup.UniformBlockByteSize(i) % 16, 0);
    }
    // Slots count each stage's samplers in the order the source declares them.
    const std::string vertex = setup.VertexSource(1).CStr();
    const std::string fragment = setup.FragmentSource(1).CStr();
    // Index 0 is the vertex stage and 1 the fragment stage, each with its own last position and
    // next slot.
    size_t last[2] = {0, 0};
    int nextSlot[2] = {0, 0};
    for (int i = 0; i < setup.NumTextures(); ++i) {
      const int stage = setup.TextureBindStage(i);
      const std::string& source = stage == 0 ? vertex : fragment;
      // The leading space and the semicolon make the match exact: without them "samplerImage"
      // would also be found inside "samplerImage_sub0" or "samplerImageRight".
      const size_t at = source.find(" " + Str(setup.TextureName(i)) + ";");
      ASSERT_NE(at, std::string::npos) << Str(setup.TextureName(i));
      EXPECT_GT(at, last[stage]) << Str(setup.TextureName(i));
      last[stage] = at;
      // Slots start at 0 in each stage and have no gaps: two fragment samplers take 0 and 1 even
      // if a vertex sampler, with slot 0 of its own, is listed between them.
      EXPECT_EQ(setup.TextureBindSlot(i), nextSlot[stage]++);
      const auto type = setup.TextureType(i);
      // rfind from position 0 is a prefix test, so samplerImageRight counts as a frame sampler
      // too, while uvReMapTexture does not and stays a 2D texture even in the external variants.
      const bool image = Str(setup.TextureName(i)).rfind("samplerImage", 0) == 0;
      if (external && image) {
        EXPECT_EQ(type, qelengine::TextureType::TextureExternal);
      } else if (entry.program != "TextureRectNV12ToRGBProgram") {
        EXPECT_EQ(type, qelengine::TextureType::Texture2D);
      }
    }
    const qelengine::VertexLayout& layout = setup.InputLayout();
    for (int i = 0; i < layout.NumComponents(); ++i) {
      const auto attr = layout.ComponentAt(i).Attr;
      // The attribute's enum value doubles as its location. An input that the vertex shader never
      // reads would give -1 and fail here as well.
      EXPECT_EQ(gl.Gl()->glGetAttribLocation(program, qelengine::VertexAttr::ToString(attr)),
                static_cast<int>(attr));
    }
  }
  EXPECT_EQ(built, static_cast<int>(ProgramCatalogue().size()) - 1);
}

using ProgramCatalogueEngineTest = ModelEngineTest;

// As the engine links them: every sampler that a plain, NV12 or YUV program reads takes its
// texture from the unit that the engine binds the texture of its declared stage and slot to, one
// unit each; a texture bound at a slot whose sampler the program never reads goes nowhere.
TEST_F(ProgramCatalogueEngineTest, EveryFrameProgramSamplerReadsTheUnitOfItsDeclaredSlot) {
  // currentContext() is dereferenced at once, so the fixture has to leave its GL context current.
  QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
  qelengine::_priv::gfxResourceContainer& container = *gfx->GetResourceContainer();
  int programs = 0;
  for (const ProgramCatalogueEntry& entry : ProgramCatalogue()) {
    const bool frameVariant = entry.variant == ProgramVariant::Plain ||
                              entry.variant == ProgramVariant::NV12 ||
                              entry.variant == ProgramVariant::YUV;
    // GLSL ES only; its fallback is built in an ES context elsewhere.
    if (!frameVariant || entry.program == "OESToRGBProgram") continue;
    SCOPED_TRACE(entry.name);
    const qelengine::ShaderSetup setup = entry.setup();
    // The shader made between push and pop carries this label, which lets DestroyResources free it
    // at the end of the round instead of letting the shaders pile up over the catalogue.
    const qelengine::ResourceLabel label = gfx->PushResourceLabel();
    const qelengine::Id id = gfx->CreateShader(setup);
    gfx->PopResourceLabel();
    ASSERT_EQ(gfx->QueryResourceInfo(id).State, qelengine::ResourceState::Valid);
    const qelengine::_priv::shader* linked = container.Shaders().Lookup(id);
    ASSERT_NE(linked, nullptr);
    std::set<GLint> units;
    for (int i = 0; i < setup.NumTextures(); ++i) {
      const std::string name = Str(setup.TextureName(i));
      SCOPED_TRACE(name);
      const GLint location = gl->glGetUniformLocation(linked->glProgram, name.c_str());
      const qelengine::ShaderStage::Code stage = setup.TextureBindStage(i);
      const int32_t slot = setup.TextureBindSlot(i);
      ASSERT_GE(slot, 0);
      ASSERT_LT(slot, stage == qelengine::ShaderStage::VS
                          ? qelengine::GfxConfig::MaxNumVertexTextures
                          : qelengine::GfxConfig::MaxNumFragmentTextures);
      // Stage and slot together pick the entry, so the range checks above have to come first: the
      // slot becomes part of an array index here.
      const int32_t bound =
          linked->samplerMappings[qelengine::_priv::shader::samplerIndex(stage, slot)];
      if (location < 0) {
        // Declared and never read: the linker dropped it, and nothing is bound for it.
        EXPECT_EQ(bound, -1);
        continue;
      }
      GLint unit = -1;
      // For a sampler uniform the value read back is the texture unit it samples from, which has
      // to be the unit that the engine recorded.
      gl->glGetUniformiv(linked->glProgram, location, &unit);
      EXPECT_EQ(unit, bound);
      EXPECT_TRUE(units.insert(unit).second) << "unit " << unit << " read twice";
    }
    // A program with samplers reads at least one.
    EXPECT_EQ(units.empty(), setup.NumTextures() == 0);
    ++programs;
    gfx->DestroyResources(label);
  }
  // Guards against a filter that skips every entry, with which the loop would pass without
  // checking anything.
  EXPECT_GT(programs, 0);
}

// What the catalogue lacks fails its fatal check: an unknown or missing program name, a variant of
// a plain program, and a variant outside the five, which would otherwise share the plain one's
// name.
TEST(ProgramCatalogueTest, WhatTheCatalogueLacksFailsTheCheck) {
  // EXPECT_DEATH runs the call in a child process and matches its error output, so the failed
  // check ends the child and this test goes on.
  EXPECT_DEATH(BuildProgramSetup("NoSuchProgram", ProgramVariant::Plain), "Check failed");
  EXPECT_DEATH(BuildProgramSetup(nullptr, ProgramVariant::Plain), "Check failed");
  EXPECT_DEATH(BuildProgramSetup("Remap", ProgramVariant::NV12), "Check failed");
  for (const int variant : {-1, 5, 9}) {
    SCOPED_TRACE(variant);
    EXPECT_DEATH(BuildProgramSetup("NormalProgram", static_cast<ProgramVariant>(variant)),
                 "Check failed");
  }
  // The same program name with a valid variant succeeds, so the deaths in the loop come from the
  // variant and not from the name.
  EXPECT_EQ(Str(BuildProgramSetup("NormalProgram", ProgramVariant::OESExternal).Locator.Name()),
            "NormalProgram_OES_EXTERNAL");
}

// The order of the names matters because slots are counted from it: the OES variants declare
// samplerImage ahead of uvReMapTexture, the plain and NV12 ones after it.
TEST(ProgramCatalogueTest, VariantsDeclareChromaPlanesAndTheirOwnSamplerOrder) {
  auto names = [](const qelengine::ShaderSetup& s) {
    std::vector<std::string> out;
    for (int i = 0; i < s.NumTextures(); ++i) out.push_back(Str(s.TextureName(i)));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(PlaneRemap::Setup()), (V{"uvReMapTexture", "samplerImage", "samplerImageRight"}));
  EXPECT_EQ(names(PlaneRemap_NV12::Setup()),
            (V{"uvReMapTexture", "samplerImage", "samplerImage_sub0", "samplerImageRight",
               "samplerImageRight_sub0"}));
  EXPECT_EQ(names(NormalProgram_YUV::Setup()),
            (V{"samplerImage", "samplerImage_sub0", "samplerImage_sub1", "samplerImageRight",
               "samplerImageRight_sub0", "samplerImageRight_sub1"}));
  EXPECT_EQ(names(PlaneRemap_OES::Setup()),
            (V{"samplerImage", "uvReMapTexture", "samplerImageRight"}));
  EXPECT_EQ(names(PlaneRemap_OES_EXTERNAL::Setup()),
            (V{"samplerImage", "uvReMapTexture", "samplerImageRight"}));
  auto map = FrameProgramSetups("MercatorPlaneProgram");
  // The size is checked before the lookups because operator[] on a map adds a default entry for a
  // key that is absent.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(Str(map["NV12"].Locator.Name()), "MercatorPlaneProgram_NV12");
  EXPECT_EQ(Str(map["RGB"].Locator.Name()), "MercatorPlaneProgram");
  // Every frame-sampling block pair stays as declared.
  qelengine::ShaderSetup yuv = MercatorPlaneProgram_YUV::Setup();
  ASSERT_EQ(yuv.NumUniformBlocks(), 3);
  EXPECT_EQ(Str(yuv.UniformBlockName(1)), "TexFormatParam");
  // 160 bytes are two 4 x 4 matrices of 64 and two vec4s of 16, the same 40 floats that
  // TexFormatBlock packs.
  EXPECT_EQ(yuv.UniformBlockByteSize(1), 160);
  EXPECT_EQ(yuv.UniformBlockLayoutHash(1), 0x9ad44a8du);
  EXPECT_EQ(yuv.UniformBlockBindStage(2), qelengine::ShaderStage::FS);
  EXPECT_EQ(yuv.UniformBlockBindSlot(2), 1);
}

// ---- Colour steps ------------------------------------------------------------------------------

// Full-range BT.601 or BT.709 as the frame builds it, with the limited-range scaling folded in.
std::vector<float> ColourMatrix(bool bt709, bool limited) {
  const float kr = bt709 ? 1.5748f : 1.402f, kgu = bt709 ? 0.1873f : 0.344f,
              kgv = bt709 ? 0.4681f : 0.714f, kb = bt709 ? 1.8556f : 1.772f;
  // Limited range keeps luma in 16..235 and chroma in 16..240, so luma is stretched by 255/219 =
  // 1.164 and chroma by 255/224 = 1.138.
  const float ys = limited ? 255.0f / 219.0f : 1.0f, cs = limited ? 255.0f / 224.0f : 1.0f;
  // The offset is added after the stretch and so has to be stretched too: luma 16/255 then gives
  // 0, and 235/255 gives 219/255 * 255/219 = 1.
  const float yo = limited ? -16.0f / 255.0f * ys : 0.0f;
  // Columns: Y, U, V, 1.
  return {ys, ys, ys, 0, 0, -kgu * cs, kb * cs, 0, kr * cs, -kgv * cs, 0, 0, yo, yo, yo, 1};
}

// Packs "TexFormatParam": a matrix left at identity, the colour matrix, the chroma zero point with
// the box size in texels, and the texture size. A box of 1 x 1 suits a draw at the texture's own
// scale.
std::vector<float> TexFormatBlock(const std::vector<float>& colourMatrix, float offset, float boxW,
                                  float boxH, float width, float height) {
  return Concat({Identity4(), colourMatrix, {offset, 0, boxW, boxH}, {width, height, 0, 0}});
}

// Packs NormalProgram's "VSParam" for a plain projection: type 1, no transition and identity
// matrices, so the quad fills the target and pixels map straight to texture coordinates.
std::vector<float> NormalVs() {
  return Concat({Identity4(), {1, 0, 0, 0}, Identity4(), {1, 1, 1, 1}, {1, 0, 0, 0}});
}

// One patch's 8-bit code values, in limited range as the test below uses them.
struct Yuv {
  uint8_t y, u, v;
};

// One picture of flat patches in three formats, drawn through each variant of NormalProgram.
TEST(ProgramCatalogueTest, FormatsOfOnePictureAgreeInLimitedRangeBt709) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  const int w = 8, h = 8;
  const Yuv patches[4] = {{40, 100, 180}, {120, 128, 128}, {200, 60, 150}, {90, 170, 70}};
  std::vector<uint8_t> yPlane(w * h), uPlane(w * h / 4), vPlane(w * h / 4), uvPlane(w * h / 2),
      rgb(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Patches are 4 x 4 pixels, two to a row: pixel (5, 2) is in patch 0 * 2 + 1 = 1 and pixel
      // (5, 6) in patch 1 * 2 + 1 = 3.
      const Yuv& p = patches[(y / 4) * 2 + x / 4];
      yPlane[y * w + x] = p.y;
      // Limited-range BT.709 closed form.
      const double Y = (p.y - 16) / 219.0, U = (p.u - 128) / 224.0, V = (p.v - 128) / 224.0;
      const double rgbValues[3] = {Y + 1.5748 * V, Y - 0.1873 * U - 0.4681 * V, Y + 1.8556 * U};
      for (int c = 0; c < 3; ++c) {
        // For the first patch Y is 24/219 = 0.1096 and V is 52/224 = 0.2321, so red is 0.4752,
        // stored as 121. The last patch's red comes to -0.07 and is clamped to 0.
        rgb[(y * w + x) * 4 + c] =
            static_cast<uint8_t>(std::lround(std::clamp(rgbValues[c], 0.0, 1.0) * 255));
      }
      rgb[(y * w + x) * 4 + 3] = 255;
    }
  }
  for (int y = 0; y < h / 2; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      // Chroma has half the size each way, so a patch covers 2 x 2 samples here. Patch borders
      // fall on chroma sample borders, and no sample mixes two patches.
      const Yuv& p = patches[(y / 2) * 2 + x / 2];
      uPlane[y * w / 2 + x] = p.u;
      vPlane[y * w / 2 + x] = p.v;
      // NV12 interleaves the pair: the sample at (2, 1) has index 6, with U in byte 12 and V in
      // byte 13.
      uvPlane[(y * w / 2 + x) * 2] = p.u;
      uvPlane[(y * w / 2 + x) * 2 + 1] = p.v;
    }
  }
  const GlTexture yTex = gl.Texture(w, h, 1, yPlane, false);
  const std::map<std::string, std::vector<float>> rgbBlocks = {
      {"VSParam", NormalVs()},
      {"TexFormatParam", TexFormatBlock(Identity4(), 0, 1, 1, w, h)},
      {"FSParam", {0, 0, 0, 0}}};
  const auto yuvMatrix = ColourMatrix(true, true);
  // 0.50196 is 128/255, the code value of neutral chroma, which has to be taken off before the
  // matrix applies.
  const std::map<std::string, std::vector<float>> yuvBlocks = {
      {"VSParam", NormalVs()},
      {"TexFormatParam", TexFormatBlock(yuvMatrix, 0.50196f, 1, 1, w, h)},
      {"FSParam", {0, 0, 0, 0}}};

  std::string log;
  // Uses EXPECT because ASSERT cannot return from a function that has a result. The parameters are
  // generic, so callers name the map type: a bare braced list could not be deduced.
  auto draw = [&](const qelengine::ShaderSetup& setup, const auto& blocks, const auto& textures) {
    uint32_t program = gl.Build(setup, &log);
    EXPECT_NE(program, 0u) << log;
    return gl.Draw(program, setup, w, h, blocks, textures);
  };
  GlPicture fromRgb =
      draw(NormalProgram::Setup(), rgbBlocks,
           std::map<std::string, GlTexture>{{"samplerImage", gl.Texture(w, h, 4, rgb, false)}});
  GlPicture fromNv12 =
      draw(NormalProgram_NV12::Setup(), yuvBlocks,
           std::map<std::string, GlTexture>{
               {"samplerImage", yTex},
               {"samplerImage_sub0", gl.Texture(w / 2, h / 2, 2, uvPlane, false)}});
  GlPicture fromYuv = draw(NormalProgram_YUV::Setup(), yuvBlocks,
                           std::map<std::string, GlTexture>{
                               {"samplerImage", yTex},
                               {"samplerImage_sub0", gl.Texture(w / 2, h / 2, 1, uPlane, false)},
                               {"samplerImage_sub1", gl.Texture(w / 2, h / 2, 1, vPlane, false)}});
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) {
      const float want = rgb[i * 4 + c];
      // The drawn value is clamped like the reference, as a float target can hold the last patch's
      // negative red. The RGB draw only has to give back its input, hence the tighter limit than
      // for the two draws that convert.
      EXPECT_NEAR(std::clamp(fromRgb.rgba[i * 4 + c], 0.0f, 1.0f) * 255, want, 1.0) << i;
      EXPECT_NEAR(std::clamp(fromNv12.rgba[i * 4 + c], 0.0f, 1.0f) * 255, want, 3.0) << i;
      EXPECT_NEAR(std::clamp(fromYuv.rgba[i * 4 + c], 0.0f, 1.0f) * 255, want, 3.0) << i;
    }
  }
}

// Y = 0.5 with neutral chroma is mid grey in full range; Y = 16/255 is black in limited range. The
// plain variant adds only the keep-alive term to red.
TEST(ProgramCatalogueTest, ColourStepEdgeValues) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  std::string log;
  const qelengine::ShaderSetup setup = NormalProgram_NV12::Setup();
  const uint32_t program = gl.Build(setup, &log);
  ASSERT_NE(program, 0u) << log;
  const struct {
    float y, chroma;
    bool limited;
    float want;
  } cases[] = {{0.5f, 0.50196f, false, 0.5f}, {16.0f / 255, 0.50196f, true, 0.0f}};
  for (const auto& c : cases) {
    // Float textures keep the inputs unrounded: 0.5 in 8 bits would become 127/255 or 128/255,
    // about 0.002 off and far beyond the 2e-5 allowed.
    const GlTexture yTex = gl.FloatTexture(2, 2, 1, {c.y, c.y, c.y, c.y}, false);
    const GlTexture uvTex = gl.FloatTexture(1, 1, 2, {c.chroma, c.chroma}, false);
    GlPicture picture = gl.Draw(
        program, setup, 2, 2,
        {{"VSParam", NormalVs()},
         {"TexFormatParam", TexFormatBlock(ColourMatrix(false, c.limited), 0.50196f, 1, 1, 2, 2)},
         {"FSParam", {0, 0, 0, 0}}},
        {{"samplerImage", yTex}, {"samplerImage_sub0", uvTex}});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(picture.At(0, 0)[k], c.want, 2e-5f);
    EXPECT_NEAR(picture.At(0, 0)[3], 1.0f, 1e-6f);
  }

  const qelengine::ShaderSetup plain = NormalProgram::Setup();
  const uint32_t plainProgram = gl.Build(plain, &log);
  ASSERT_NE(plainProgram, 0u) << log;
  const GlTexture rgbTex = gl.FloatTexture(1, 1, 4, {0.25f, 0.5f, 0.75f, 1.0f}, false);
  // A colour matrix whose [4].x is 1000 and an offset of 1000 make the term visible: 1e-4 + 1e-5.
  std::vector<float> matrix = Identity4();
  matrix[0] = 1000.0f;
  GlPicture picture = gl.Draw(plainProgram, plain, 1, 1,
                              {{"VSParam", NormalVs()},
                               {"TexFormatParam", TexFormatBlock(matrix, 1000.0f, 1, 1, 1, 1)},
                               {"FSParam", {0, 1, 0, 0}}},  // red and blue swapped
                              {{"samplerImage", rgbTex}});
  // The term joins red before the swap, so it shows up in channel 2 with the input's 0.25. The
  // tolerance of 2e-6 is below the offset's share of 1e-5, so losing either part of the term
  // fails.
  EXPECT_NEAR(picture.At(0, 0)[2], 0.25f + 1.1e-4f, 2e-6f);
  EXPECT_FLOAT_EQ(picture.At(0, 0)[1], 0.5f);
  EXPECT_FLOAT_EQ(picture.At(0, 0)[0], 0.75f);
}

// A box of 4 texels averages 4 x 4 cells of a fine checkerboard like an area resize.
TEST(ProgramCatalogueTest, BoxFilterMatchesAreaResize) {
  GlProgramRunner gl;
  ASSERT_TRUE(gl.Ok());
  // 128 texels onto 32 pixels is 4 texels per pixel each way, which has to agree with the box of 4
  // x 4 passed to the draw.
  const int size = 128, out = 32;
  // A fixed seed gives the same board in every run.
  std::mt19937 random(7);
  cv::Mat board(size, size, CV_8UC4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const uint8_t v = ((x + y) % 2) ? 230 : 20;
      const uint8_t noise = static_cast<uint8_t>(random() % 20);
      // noise is at most 19, so the first channel never falls below 20 - 9 = 11 and cannot wrap.
      // Channel order has no effect, since the same bytes feed both paths and channels are
      // compared by index.
      board.at<cv::Vec4b>(y, x) = {static_cast<uint8_t>(v - noise / 2), v, noise, 255};
    }
  }
  cv::Mat reference;
  // The scale factors of 0 make OpenCV derive them from the sizes; at a whole ratio of 4,
  // INTER_AREA is the plain mean of each 4 x 4 cell.
  cv::resize(board, reference, cv::Size(out, out), 0, 0, cv::INTER_AREA);
  // A freshly created Mat has no gaps between its rows, so its pixels can be copied as one run of
  // total() * 4 bytes.
  std::vector<uint8_t> bytes(board.data, board.data + board.total() * 4);
  std::string log;
  const qelengine::ShaderSetup setup = NormalProgram::Setup();
  const uint32_t program = gl.Build(setup, &log);
  ASSERT_NE(program, 0u) << log;
  {
    GlPicture picture =
        gl.Draw(program, setup, out, out,
                {{"VSParam", NormalVs()},
                 {"TexFormatParam", TexFormatBlock(Identity4(), 0, 4, 4, size, size)},
                 {"FSParam", {0, 0, 0, 0}}},
                {{"samplerImage", gl.Texture(size, size, 4, bytes, true)}});
    double worst = 0;
    for (int y = 0; y < out; ++y) {
      for (int x = 0; x < out; ++x) {
        for (int c = 0; c < 3; ++c) {
          const double got = picture.At(x, y)[c] * 255.0;
          // At takes column then row, while cv::Mat::at takes row then column.
          worst = std::max(worst, std::abs(got - reference.at<cv::Vec4b>(y, x)[c]));
        }
      }
    }
    // Reading a single texel in place of the mean would miss by about 100, as the second channel
    // is 20 or 230 and averages 125. The limit of 3 leaves room for rounding only.
    EXPECT_LT(worst, 3.0);
  }
}

}  // namespace
}  // namespace qelrender
