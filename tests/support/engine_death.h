// Death tests of engine checks, whose reports go to standard output.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace support {

// A regular expression that matches `text` literally.
inline std::string LiteralPattern(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// Expects `statement` to abort with `text` (taken literally) in the engine's report. The child
// sends standard output, where the report goes, to standard error, which the death test reads.
inline void ExpectEngineDeath(const std::function<void()>& statement, std::string_view text) {
  // The child runs the program afresh: engine tests have threads, which a plain fork loses.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        statement();
      },
      LiteralPattern(text));
}

// Runs `body` in a child process, for what changes the process for good (loggers, the atom table,
// the surface pool), and expects it to return true.
inline void ExpectInChild(const std::function<bool()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(body() ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace support
