/*
 * Checks the bridge that carries the engine's log calls into the program's own log. The first test
 * registers the logger and sends messages through qelengine::Log. The second calls
 * EngineLogger::VPrint directly with levels of its own choosing. Both read the captured text back
 * and look for a level letter in front of each message.
 */
#include "render/object/engine_logger.h"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.h"

namespace qelrender {
namespace {

TEST(EngineLoggerTest, RegistersOnceAndCarriesLevelsAndAssertions) {
  // The count is taken relative to what is already registered, but the +1 holds only if nothing in
  // the process has registered this logger earlier; the other test here, which also registers it,
  // comes later.
  const int before = qelengine::Log::GetNumLoggers();
  RegisterEngineLogger();
  RegisterEngineLogger();
  EXPECT_EQ(qelengine::Log::GetNumLoggers(), before + 1);

  const support::LogCapture log;
  qelengine::Log::SetLogLevel(qelengine::LogLevel::Debug);
  qelengine::Log::Error("engine says %d\n", 1);
  qelengine::Log::Warn("engine says %s\n", "two");
  qelengine::Log::Info("engine says %.1f\n", 3.0);
  qelengine::Log::Debug("engine says %c\n", '4');
  // A text longer than the first formatting buffer.
  const std::string longText(3000, 'x');
  qelengine::Log::Info("%s|end", longText.c_str());
  qelengine::Log::AssertMsg("x > 0", nullptr, "render", 12, "f");
  // A null expression, file or function prints as "null", while the null message of the call above
  // leaves nothing between "fail: " and the full stop.
  qelengine::Log::AssertMsg(nullptr, "why", nullptr, 7, nullptr);

  const std::string text = log.text();
  for (const auto& [needle, letter] : {std::pair{"engine says 1", "E"},
                                       {"engine says two", "W"},
                                       {"engine says 3.0", "I"},
                                       {"engine says 4", "V"}}) {
    const size_t at = text.find(needle);
    ASSERT_NE(at, std::string::npos) << needle;
    // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the text.
    const size_t lineStart = text.rfind('\n', at) + 1;
    const std::string line = text.substr(lineStart, at - lineStart);
    EXPECT_NE(line.find(std::string(" ") + letter + " engine_logger.cc:"), std::string::npos)
        << line;
  }
  EXPECT_NE(text.find(longText + "|end"), std::string::npos);
  EXPECT_NE(text.find("ASSERT x > 0 fail: . [render#12 f]"), std::string::npos) << text;
  EXPECT_NE(text.find("ASSERT null fail: why. [null#7 null]"), std::string::npos) << text;
}

TEST(EngineLoggerTest, UnknownEngineLevelsAreInfo) {
  RegisterEngineLogger();
  const support::LogCapture log;
  EngineLogger logger;
  // VPrint takes a va_list, which only a C-style variadic function can build, hence this wrapper.
  auto print = [&](int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.VPrint(level, format, args);
    va_end(args);
  };
  print(0, "level zero %d", 0);
  print(5, "level five %d", 5);
  const std::string text = log.text();
  for (const char* needle : {"level zero 0", "level five 5"}) {
    const size_t at = text.find(needle);
    ASSERT_NE(at, std::string::npos);
    const size_t lineStart = text.rfind('\n', at) + 1;
    EXPECT_NE(text.substr(lineStart, at - lineStart).find(" I engine_logger.cc:"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qelrender
