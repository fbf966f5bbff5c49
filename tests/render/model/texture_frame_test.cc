/*
 * Checks how a frame of texture planes derives its colour matrix, chroma offset and converter from
 * the format, colour space and texture type, and how plane handles behave when moved, assigned
 * over or destroyed. Helpers build frames around handles with the identifier 0, so no GL context
 * is set up. Matrices are compared with equations computed separately from the luma weights. Death
 * tests match the message of the check that stops the process.
 */
#include "render/model/texture_frame.h"

#include <gtest/gtest.h>

#include "render/model/color_converters.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

// Handles without GL textures: identifier 0 releases nothing.
std::vector<std::unique_ptr<STex>> Planes(int count, int textureType = 0) {
  std::vector<std::unique_ptr<STex>> planes;
  for (int i = 0; i < count; ++i) planes.push_back(std::make_unique<STex>(0, textureType, 0));
  return planes;
}

std::shared_ptr<TextureFrame> Frame(ColorFormat format, int colorSpace = 0, bool lowBit = false,
                                    int textureType = 0) {
  // Sub-planes come on top of the first plane: NV12 has 1 and gets 2 handles, YUV420P has 2 and
  // gets 3. The max keeps at least one, since a frame without planes stops the process.
  const int planes = std::max(1, 1 + ColorFormatSubPlaneCount(format));
  return std::make_shared<TextureFrame>(Planes(planes, textureType), 64, 32, format, colorSpace, 0,
                                        lowBit, false);
}

// RGB of (Y, Cb, Cr) samples in 0..1, by the closed-form BT.601 / BT.709 equations.
glm::vec3 Reference(float y, float cb, float cr, bool bt709, bool full) {
  // The three luma weights sum to 1, so green's follows from the other two: 0.587 for BT.601 and
  // 0.7152 for BT.709.
  const float kr = bt709 ? 0.2126f : 0.299f, kb = bt709 ? 0.0722f : 0.114f;
  const float kg = 1.0f - kr - kb;
  // Limited range spreads luma over 219 steps from 16 and chroma over 224 steps around 128. For y
  // = 0.5 that gives (127.5 - 16) / 219 = 0.509. Full range takes luma as it is and only centres
  // chroma.
  const float yy = full ? y : (y - 16.0f / 255) * 255.0f / 219;
  const float pb = full ? cb - 128.0f / 255 : (cb - 128.0f / 255) * 255.0f / 224;
  const float pr = full ? cr - 128.0f / 255 : (cr - 128.0f / 255) * 255.0f / 224;
  // Chroma is a scaled colour difference, pr = (r - yy) / (2 * (1 - kr)), so solving it gives red
  // and likewise blue; BT.601's red factor is 2 * 0.701 = 1.402. Green is what luma has left once
  // their shares are taken out, so it must come last.
  const float r = yy + 2 * (1 - kr) * pr;
  const float b = yy + 2 * (1 - kb) * pb;
  const float g = (yy - kr * r - kb * b) / kg;
  return {r, g, b};
}

TEST(TextureFrameTest, ColourMatricesMatchTheClosedForms) {
  // In these rows colour space 1 gives BT.709, while 0, 2 and -1 give BT.601. The range follows
  // the format, not the space.
  const struct {
    ColorFormat format;
    int colorSpace;
    bool lowBit;
    bool full;
    bool bt709;
  } cases[] = {
      {ColorFormat::NV12, 0, false, false, false},
      {ColorFormat::NV12, 1, false, false, true},
      {ColorFormat::NV12, 2, false, false, false},
      {ColorFormat::NV12, -1, false, false, false},
      {ColorFormat::NV12_FULL, 0, false, true, false},
      {ColorFormat::YUV420P_FULL, 1, false, true, true},
      {ColorFormat::YUV420P_16, 1, true, false, true},
      {ColorFormat::NV12_16_FULL, 0, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << " space "
                                    << c.colorSpace << " low bit " << c.lowBit);
    const auto frame = Frame(c.format, c.colorSpace, c.lowBit);
    // Dividing by 65535 instead of 1023 makes a 10-bit sample about 64 times smaller, and the
    // chroma offset shrinks with it: 0.50196 / 64 = 0.0078431. The matrix has to win the factor
    // back, as the result is compared at normal scale.
    const float scale = c.lowBit ? 64.0f : 1.0f;
    EXPECT_FLOAT_EQ(frame->GetChromaOffset(), c.lowBit ? 0.0078431247f : 0.50196f);
    // Neither side clamps, so colours beyond 0..1 are compared too: (0.8, 0.2, 0.7) in limited
    // BT.601 has red = 0.858 + 1.402 * 0.225 = 1.17.
    for (const glm::vec3 ycc :
         {glm::vec3(0.5f, 0.5f, 0.5f), glm::vec3(0.3f, 0.6f, 0.4f), glm::vec3(0.8f, 0.2f, 0.7f)}) {
      // Samples as the shader reads them: 10-bit values over 65535 in low-bit containers.
      const glm::vec4 in(ycc.x / scale, ycc.y / scale - frame->GetChromaOffset(),
                         ycc.z / scale - frame->GetChromaOffset(), 1.0f);
      // Chroma was centred before the multiply, but the luma offset sits in the matrix's fourth
      // column, which takes effect through the input's w of 1.
      const glm::vec4 rgb = frame->GetColorMatrix() * in;
      // The rounded coefficients and 0.50196 for 128/255 stay within a few thousandths.
      const glm::vec3 want = Reference(ycc.x, ycc.y, ycc.z, c.bt709, c.full);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], want[i], 4e-3) << "channel " << i;
      EXPECT_FLOAT_EQ(rgb[3], 1.0f);
    }
  }
}

TEST(TextureFrameTest, LimitedRangeMatrixHasTheExpandedLumaColumn) {
  const auto frame = Frame(ColorFormat::NV12);
  const glm::mat4& m = frame->GetColorMatrix();
  // glm indexes by column first, so m[0] is what Y adds to each channel, 255 / 219 = 1.1643835.
  // m[3] takes off the black level 16 / 255 = 0.0627451 at the same scale.
  for (int row = 0; row < 3; ++row) {
    EXPECT_FLOAT_EQ(m[0][row], 1.1643835f);
    EXPECT_FLOAT_EQ(m[3][row], 1.1643835f * -0.0627451f);
  }
  // The low-bit flag only matters for 16-bit containers.
  EXPECT_EQ(Frame(ColorFormat::NV12, 0, true)->GetColorMatrix(), m);
  EXPECT_FLOAT_EQ(Frame(ColorFormat::NV12, 0, true)->GetChromaOffset(), 0.50196f);
}

TEST(TextureFrameTest, RgbFramesKeepIdentityUnlessExternal) {
  const auto rgb = Frame(ColorFormat::RGB8);
  EXPECT_EQ(rgb->GetColorMatrix(), glm::mat4(1.0f));
  EXPECT_EQ(rgb->GetChromaOffset(), 0.0f);
  // With texture type 4 even an RGB format gets the matrix of a default NV12 frame, so the format
  // alone does not decide.
  const auto external = Frame(ColorFormat::RGB8, 0, false, 4);
  EXPECT_EQ(external->GetColorMatrix(), Frame(ColorFormat::NV12)->GetColorMatrix());
  EXPECT_NE(Frame(ColorFormat::UNDEFINED_FORMAT)->GetColorMatrix(), glm::mat4(1.0f));
}

TEST(TextureFrameTest, FamilyTests) {
  // The raw codes are tested rather than the names, so renumbering the enumeration breaks these
  // expectations.
  for (uint32_t code = 0; code <= 25; ++code) {
    const auto format = static_cast<ColorFormat>(code);
    SCOPED_TRACE(code);
    const bool rgb = code == 12 || code == 13 || code == 14 || code == 15 || code == 18 ||
                     code == 19 || code == 22;
    EXPECT_EQ(IsRGBColorFormat(format), rgb);
    EXPECT_EQ(IsExternalYUVColorFormat(format), code == 20 || code == 21);
    EXPECT_EQ(ColorFormatHasAlpha(format), code == 13 || code == 15 || code == 22);
    const int sub = (code <= 1 || code == 4 || code == 5) ? 1 : (code >= 2 && code <= 11) ? 2 : 0;
    EXPECT_EQ(ColorFormatSubPlaneCount(format), sub);
  }
}

// Records what a frame hands to its converter instead of drawing, so the forwarding can be checked
// without GL. Type, NV12 flag and matrix go to the base class, where the compatibility check finds
// them.
class FakeConverter : public ColorConverter {
 public:
  FakeConverter(int type, bool nv12, const glm::mat4& matrix)
      : ColorConverter(type, nv12, matrix, 0.3f) {}
  void SetInputTextures(const std::vector<qelengine::Id>& textures, int width,
                        int height) override {
    count = static_cast<int>(textures.size());
    w = width;
    h = height;
  }
  void Draw() override {}
  int count = 0, w = 0, h = 0;
};

TEST(TextureFrameTest, ConverterCompatibility) {
  const auto nv12 = Frame(ColorFormat::NV12);
  // A converter fits when its texture type, NV12 flag and matrix all equal the frame's. The
  // refusals below vary these in turn: type 5 against 0, three planes against two, and the BT.709
  // matrix against BT.601.
  const auto matching = std::make_shared<FakeConverter>(0, true, nv12->GetColorMatrix());
  EXPECT_TRUE(nv12->IsConverterCompatible(matching));
  EXPECT_FALSE(nv12->IsConverterCompatible(nullptr));
  EXPECT_FALSE(nv12->IsConverterCompatible(
      std::make_shared<FakeConverter>(5, true, nv12->GetColorMatrix())));
  EXPECT_FALSE(Frame(ColorFormat::YUV420P)->IsConverterCompatible(matching));
  EXPECT_FALSE(Frame(ColorFormat::NV12, 1)->IsConverterCompatible(matching));
  // An RGBA frame needs no conversion, so having no converter is its matching state.
  EXPECT_TRUE(Frame(ColorFormat::RGBA8)->IsConverterCompatible(nullptr));
  EXPECT_FALSE(Frame(ColorFormat::RGBA8)->IsConverterCompatible(matching));

  nv12->SetConverterInput(matching, {qelengine::Id(), qelengine::Id()});
  EXPECT_EQ(matching->count, 2);
  EXPECT_EQ(matching->w, 64);
  EXPECT_EQ(matching->h, 32);
  nv12->SetConverterInput(nullptr, {});
}

TEST(TextureFrameDeathTest, PlanesMustMatchTheFormat) {
  // The expected text is a regular expression matched against the dying child process's error
  // output, hence the escaped parentheses.
  EXPECT_DEATH(TextureFrame(Planes(0), 4, 4, ColorFormat::RGB8, 0, 0, false, false),
               "nativeTexures_.size\\(\\) > 0");
  EXPECT_DEATH(TextureFrame(Planes(1), 4, 4, ColorFormat::NV12, 0, 0, false, false),
               "needs 2 planes, frame has 1");
  EXPECT_DEATH(TextureFrame(Planes(2), 4, 4, ColorFormat::YUV420P, 0, 0, false, false),
               "needs 3 planes, frame has 2");
}

// A handle of a kind no GL call made holds nothing to release: it is logged, and the process
// goes on.
TEST(STex, AHandleOfAnotherKindIsLoggedAndLeftAlone) {
  // The capture has to exist before the inner block ends, because the handle's destructor writes
  // the message.
  support::LogCapture log;
  { STex other(9, 0, 3); }
  EXPECT_TRUE(log.Contains("TODO: support this api (api kind 3, texture 9 not released)"))
      << log.text();
}

TEST(STexDeathTest, BorrowedAndUnknownKinds) {
  { STex borrowedEmpty(0, 0, STex::kBorrowedTexture); }  // silent
  // The check sits in the destructor: a borrowed handle may hold a name while it lives, but must
  // hold 0 when it goes.
  EXPECT_DEATH({ STex borrowed(7, 0, STex::kBorrowedTexture); }, "nativeId_ == 0");
  STex a(0, 5, 0);
  STex& alias = a;
  // The alias makes this a self-move. It runs in the child process, so a is intact here and the
  // move below still finds type 5.
  EXPECT_DEATH(a = std::move(alias), "&o != this");
  STex moved(std::move(a));
  EXPECT_EQ(moved.GetTextureType(), 5);
  EXPECT_EQ(a.GetTextureType(), 0);
  // Assigning over a borrowed texture leaves it to its owner; the handle then holds the new one.
  STex borrowed(9, 0, STex::kBorrowedTexture);
  // The new name is 0, so the handle's end releases nothing. Had it kept the borrowed 9, its
  // destructor would stop the process.
  borrowed = STex(0, 5, STex::kOwnedGlTexture);
  EXPECT_EQ(borrowed.GetTextureType(), 5);
  EXPECT_EQ(borrowed.GetApiKind(), STex::kOwnedGlTexture);
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

TEST(TextureFrameTest, FactoryFollowsFormatAndTextureType) {
  EXPECT_NE(std::dynamic_pointer_cast<OpenGLTextureRectNV12ToRgbConverterFactory>(
                Frame(ColorFormat::NV12, 0, false, 5)->GetConverterFactory()),
            nullptr);
  const auto nv12 = Frame(ColorFormat::NV12_16)->GetConverterFactory();
  ASSERT_NE(std::dynamic_pointer_cast<YuvToRgbConverterFactory>(nv12), nullptr);
  EXPECT_TRUE(nv12->Create()->IsNV12Input());
  // Texture type 5 changes the factory for NV12 above but not for this planar frame, whose
  // converters take type 0.
  const auto planar = Frame(ColorFormat::YUV_PLANAR8_ALT1, 0, false, 5)->GetConverterFactory();
  ASSERT_NE(std::dynamic_pointer_cast<YuvToRgbConverterFactory>(planar), nullptr);
  EXPECT_FALSE(planar->Create()->IsNV12Input());
  EXPECT_EQ(planar->Create()->GetInputTextureType(), 0);
  for (ColorFormat none : {ColorFormat::RGB8, ColorFormat::BGRA8_PACKED, ColorFormat::FLOAT1,
                           ColorFormat::FORMAT_17, ColorFormat::UNDEFINED_FORMAT}) {
    EXPECT_EQ(Frame(none)->GetConverterFactory(), nullptr) << static_cast<int>(none);
  }
  // Every Create makes a converter of its own.
  EXPECT_NE(nv12->Create(), nv12->Create());
}

}  // namespace
}  // namespace qelrender

namespace qelrender {
namespace {

TEST(TextureFrameTest, HandlesGoBeforeTheAttachment) {
  struct ProbeTex : STex {
    explicit ProbeTex(bool* gone) : gone(gone) {}
    ~ProbeTex() override { *gone = true; }
    bool* gone;
  };
  // Both flags live outside the block because the plane's destructor and the attachment's deleter
  // write to them while the frame is being destroyed.
  bool handleGone = false;
  bool goneFirst = false;
  {
    std::vector<std::unique_ptr<STex>> planes;
    planes.push_back(std::make_unique<ProbeTex>(&handleGone));
    TextureFrame frame(std::move(planes), 4, 4, ColorFormat::RGBA8, 0, 0, false, false);
    // The frame holds the only reference, so the deleter runs when the frame lets the attachment
    // go and copies handleGone at that moment. True means the plane was destroyed earlier, so
    // whatever an attachment keeps alive outlasts the handles.
    frame.SetAttachment(std::shared_ptr<void>(new int(0), [&](void* p) {
      goneFirst = handleGone;
      delete static_cast<int*>(p);
    }));
  }
  EXPECT_TRUE(goneFirst);
}

}  // namespace
}  // namespace qelrender
