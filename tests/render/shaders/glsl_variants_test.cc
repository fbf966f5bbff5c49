#include "render/shaders/glsl_variants.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>

#include "render/shaders/program_catalogue.h"
#include "support/files.h"
#include "support/process.h"

namespace qelrender {
namespace {

// The box filter's limit is GLSL text: a decimal comma of the program's locale would be no number
// there, and every frame program would fail to build.
TEST(GlslVariantsTest, TheBoxLimitKeepsItsDecimalPointInEveryLocale) {
  GlslProgramText text;
  text.variant = ProgramVariant::Plain;
  text.boxLimit = 2.0f;
  text.samplers = {{"samplerImage", qelengine::ShaderStage::FS, qelengine::TextureType::Texture2D,
                    GlslSampler::Kind::Image}};
  const std::string plain = BuildFragmentSource(text);
  ASSERT_NE(plain.find("box.x <= 2.0 && box.y <= 2.0"), std::string::npos);

  const support::TempDir locales;
  support::CommandOutput({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales / "de_DE"});
  setenv("LOCPATH", locales.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE"), nullptr);
  const std::string decimalPoint = std::localeconv()->decimal_point;
  const std::string german = BuildFragmentSource(text);
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");

  EXPECT_EQ(decimalPoint, ",");
  EXPECT_EQ(german, plain);
}

// Limits of every size are written in full: the largest floats have some forty digits, where the
// text took the bytes of a buffer too short for them.
TEST(GlslVariantsTest, TheBoxLimitIsWrittenInFullAtAnySize) {
  GlslProgramText text;
  text.variant = ProgramVariant::Plain;
  text.samplers = {{"samplerImage", qelengine::ShaderStage::FS, qelengine::TextureType::Texture2D,
                    GlslSampler::Kind::Image}};
  for (const float limit : {0.5f, 1e29f, 1e30f, std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(limit);
    text.boxLimit = limit;
    const std::string source = BuildFragmentSource(text);
    const std::string before = "bool single = box.x <= ";
    const size_t at = source.find(before);
    ASSERT_NE(at, std::string::npos);
    const size_t start = at + before.size();
    const size_t end = source.find(" && box.y <= ", start);
    ASSERT_NE(end, std::string::npos);
    const std::string figure = source.substr(start, end - start);
    EXPECT_EQ(figure.find_first_not_of("0123456789."), std::string::npos) << figure;
    EXPECT_EQ(static_cast<float>(std::strtod(figure.c_str(), nullptr)), limit) << figure;
    EXPECT_NE(source.find("box.y <= " + figure + ";"), std::string::npos);
  }
}

}  // namespace
}  // namespace qelrender
