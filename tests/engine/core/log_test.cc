#include "engine/core/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/call_stack.h"
#include "support/engine_death.h"

namespace qelengine {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class RecordingLogger : public Logger {
 public:
  RecordingLogger(std::vector<std::string>* lines, std::string name)
      : lines(lines), name(std::move(name)) {}

  void VPrint(int32_t level, const char* format, va_list args) override {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lines->push_back(name + ":" + std::to_string(level) + ":" + text);
  }
  void AssertMsg(const char* condition, const char* message, const char*, int32_t line,
                 const char*) override {
    lines->push_back(name + ":assert:" + condition + ":" + (message ? message : "(null)") + ":" +
                     std::to_string(line));
  }

 private:
  std::vector<std::string>* lines;
  std::string name;
};

TEST(Log, DefaultOutputIsTheFormattedTextAndFollowsTheLevel) {
  CaptureStdout();
  Log::Info("x=%d\n", 5);
  Log::Debug("%s|%s|%d\n", "a", "b", 7);
  Log::SetLogLevel(Log::Level::Warn);
  Log::Info("hidden\n");
  Log::Warn("w\n");
  Log::SetLogLevel(Log::Level::None);
  Log::Error("hidden too\n");
  Log::SetLogLevel(Log::Level::Debug);
  EXPECT_EQ(GetCapturedStdout(), "x=5\na|b|7\nw\n");
  EXPECT_EQ(Log::GetNumLoggers(), 0);
}

TEST(Log, AssertionReportIsExactAndIgnoresTheLevel) {
  Log::SetLogLevel(Log::Level::None);
  CaptureStdout();
  Log::AssertMsg("a == b", nullptr, "engine/thing.cc", 42, "void f()");
  const std::string report = GetCapturedStdout();
  Log::SetLogLevel(Log::Level::Debug);

  const std::string head =
      "\n\n*** ENGINE ASSERT: a == b\n  msg=none\n  file=engine/thing.cc\n  line=42\n"
      "  func=void f()\n  callstack:\n";
  ASSERT_EQ(report.substr(0, head.size()), head);
  const std::string stack = report.substr(head.size());
  // The walker's lines in order: set-up, modules (the program first), frames.
  EXPECT_EQ(stack.rfind("symbols: ", 0), 0u);
  const auto module = stack.find("module core_tests: ");
  const auto frame = stack.find(" (core_tests): ");
  ASSERT_NE(module, std::string::npos);
  ASSERT_NE(frame, std::string::npos);
  EXPECT_LT(module, frame);
  EXPECT_NE(stack.find("qelengine::WriteCallStack(char*, int)"), std::string::npos);
  EXPECT_EQ(stack.back(), '\n');

  CaptureStdout();
  Log::AssertMsg("c", "why", "f", 1, "g");
  EXPECT_NE(GetCapturedStdout().find("  msg=why\n"), std::string::npos);
}

// Deep enough that its frames alone outgrow the assertion report's buffer.
[[gnu::noinline]] void WriteFromDepth(int depth, std::vector<char>& buffer) {
  if (depth == 0) {
    WriteCallStack(buffer.data(), static_cast<int>(buffer.size()));
    return;
  }
  WriteFromDepth(depth - 1, buffer);
  asm volatile("" ::: "memory");  // keeps the recursion a recursion
}

TEST(CallStack, CaptureNeverWritesTheLastByte) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  CallStackCapture capture(buffer, sizeof buffer);
  capture.OnOutput("abc");
  EXPECT_STREQ(buffer, "abc");
  capture.OnOutput("");
  EXPECT_STREQ(buffer, "abc");
  // Fills the space up to the limit: the last character gives way to the terminator.
  capture.OnOutput("defg");
  EXPECT_STREQ(buffer, "abcdef");
  // Once full, a later text only rewrites the terminator.
  capture.OnOutput("hij");
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(buffer[7], 'x');

  std::vector<char> report(4096, 'x');
  WriteFromDepth(120, report);
  EXPECT_EQ(std::strlen(report.data()), 4094u);
  EXPECT_EQ(report[4095], 'x');
}

TEST(Log, LoggersReceiveEverythingInOrderAndSilenceTheDefault) {
  // Loggers stay for the rest of the process.
  support::ExpectInChild([] {
    std::vector<std::string> lines;
    Log::AddLogger(Ptr<Logger>());
    Log::AddLogger(Ptr<Logger>(new RecordingLogger(&lines, "first")));
    Log::AddLogger(Ptr<Logger>(new RecordingLogger(&lines, "second")));
    CaptureStdout();
    Log::Warn("n=%d %s\n", 3, "three");
    Log::SetLogLevel(Log::Level::Error);
    Log::Info("dropped\n");
    Log::AssertMsg("cond", nullptr, "file", 9, "fn");
    const std::string out = GetCapturedStdout();
    const std::vector<std::string> expected = {
        "first:2:n=3 three\n", "second:2:n=3 three\n",  // one va_list, two loggers
        "first:assert:cond:(null):9", "second:assert:cond:(null):9"};
    return out.empty() && lines == expected && Log::GetNumLoggers() == 2;
  });
}

TEST(LogDeath, FailedChecksAndFatalErrorsAbortWhateverTheLevel) {
  using support::ExpectEngineDeath;
  ExpectEngineDeath(
      [] {
        Log::SetLogLevel(Log::Level::None);
        const int value = 3;
        QEL_ASSERT(value == 4);
      },
      "*** ENGINE ASSERT: value == 4\n  msg=none\n");
  ExpectEngineDeath([] { QEL_ASSERT_MSG(1 > 2, "numbers"); }, "  msg=numbers\n");
  ExpectEngineDeath([] { QEL_ERROR("fatal %d\n", 5); }, "fatal 5\n");
}

}  // namespace
}  // namespace qelengine
