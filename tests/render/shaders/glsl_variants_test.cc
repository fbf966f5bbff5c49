#include "render/shaders/glsl_variants.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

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

}  // namespace
}  // namespace qelrender
