/*
 * Checks the exact text that logging, assertion reports and call stacks produce, mostly by
 * capturing standard output or reading a caller's buffer. The log level and the list of loggers
 * belong to the whole process, so tests that change the level here set it back to Debug, while
 * added loggers and fatal calls are confined to child processes. The call stack tests surround
 * small buffers with known bytes to show where writing stops.
 */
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

// Writes what it receives into a list owned by the test, which must outlive it. The name in front
// of each entry shows which of several loggers was called, and in what order.
class RecordingLogger : public Logger {
 public:
  RecordingLogger(std::vector<std::string>* lines, std::string name)
      : lines(lines), name(std::move(name)) {}

  void VPrint(int32_t level, const char* format, va_list args) override {
    char text[256];
    // Text past 255 characters is cut. Reading `args` uses it up, so the caller has to give each
    // logger a list of its own.
    std::vsnprintf(text, sizeof text, format, args);
    lines->push_back(name + ":" + std::to_string(level) + ":" + text);
  }
  void AssertMsg(const char* condition, const char* message, const char*, int32_t line,
                 const char*) override {
    // A null message is replaced because appending a null pointer to a std::string is undefined.
    // The file and function are not recorded.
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
  // Later tests in this process rely on the level letting their output through.
  Log::SetLogLevel(Log::Level::Debug);
  EXPECT_EQ(GetCapturedStdout(), "x=5\na|b|7\nw\n");
  // The default output is used only while no logger has been added, which the captures in this
  // file depend on.
  EXPECT_EQ(Log::GetNumLoggers(), 0);
}

TEST(Log, AssertionReportIsExactAndIgnoresTheLevel) {
  Log::SetLogLevel(Log::Level::None);
  CaptureStdout();
  Log::AssertMsg("a == b", nullptr, "engine/thing.cc", 42, "void f()");
  const std::string report = GetCapturedStdout();
  // Restored before the first ASSERT, which would leave the test early and keep the level at None
  // for the tests after it.
  Log::SetLogLevel(Log::Level::Debug);

  const std::string head =
      "\n\n*** ENGINE ASSERT: a == b\n  msg=none\n  file=engine/thing.cc\n  line=42\n"
      "  func=void f()\n  callstack:\n";
  ASSERT_EQ(report.substr(0, head.size()), head);
  const std::string stack = report.substr(head.size());
  // The walker's lines in order: set-up, modules (the program first), frames.
  EXPECT_EQ(stack.rfind("SymInit: Symbol-SearchPath: '', symOptions: 1, UserName: '", 0), 0u);
  EXPECT_NE(stack.find("\nOS-Version: "), std::string::npos);
  // The program's own file name is part of the expected text, so renaming the test binary breaks
  // this search and the next.
  const auto module = stack.find(":core_tests (0x");
  const auto frame = stack.find(
      " (core_tests): (filename not available): qelengine::WriteCallStack(char*, int)\n");
  ASSERT_NE(module, std::string::npos);
  ASSERT_NE(frame, std::string::npos);
  EXPECT_LT(module, frame);
  // Cut down to the program's own line, so that the checks below cannot be met by another module's
  // line.
  const std::string moduleLine = stack.substr(module, stack.find('\n', module) - module);
  EXPECT_NE(moduleLine.find("), size: "), std::string::npos) << moduleLine;
  EXPECT_NE(moduleLine.find(" (result: 0), SymType: '-exported-'"), std::string::npos)
      << moduleLine;
  // The report ends with a complete line.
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
  // Of the 8 bytes, 7 may be written: up to 6 characters and the terminator at index 6.
  CallStackCapture capture(buffer, sizeof buffer);
  capture.OnOutput("abc");
  EXPECT_STREQ(buffer, "abc");
  // Neither an empty text nor a null one changes what is there.
  capture.OnOutput("");
  EXPECT_STREQ(buffer, "abc");
  capture.OnOutput(nullptr);
  EXPECT_STREQ(buffer, "abc");
  // Fills the space up to the limit: the last character gives way to the terminator.
  capture.OnOutput("defg");
  EXPECT_STREQ(buffer, "abcdef");
  // Once full, a later text only rewrites the terminator.
  capture.OnOutput("hij");
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(buffer[7], 'x');

  std::vector<char> report(4096, 'x');
  // The recursion has to produce more than 4094 characters, or the length below would be smaller.
  // The terminator then stands at index 4094 and the last byte keeps its 'x'.
  WriteFromDepth(120, report);
  EXPECT_EQ(std::strlen(report.data()), 4094u);
  EXPECT_EQ(report[4095], 'x');

  // Too small to hold a character: one byte takes the terminator, none takes nothing, and the
  // bytes around are never touched.
  const struct {
    int size;
    const char* expected;
  } small[] = {{1, "x\0xx"}, {0, "xxxx"}, {-3, "xxxx"}};
  for (const auto& c : small) {
    SCOPED_TRACE(c.size);
    char around[4];
    std::memset(around, 'x', sizeof around);
    // The call gets the second of four bytes, leaving one guard byte in front and at least two
    // behind. With a size of 1 just that byte becomes the terminator.
    WriteCallStack(around + 1, c.size);
    // Built with an explicit length because the expected bytes may contain a terminator in the
    // middle.
    EXPECT_EQ(std::string(around, sizeof around), std::string(c.expected, sizeof around));
  }
  WriteCallStack(nullptr, 16);
}

// Hands the walker's reports fixed entries, as its stack walk would.
class ReportingCapture : public CallStackCapture {
 public:
  using CallStackCapture::CallStackCapture;
  using CallStackCapture::OnFrame;
  using CallStackCapture::OnLookupError;
};

TEST(CallStack, FrameAndErrorLinesTakeTheirFixedForms) {
  // Only printed, never read through.
  const void* address = reinterpret_cast<const void*>(0x1234);
  const struct {
    CallStackWalker::Entry entry;
    const char* line;
  } cases[] = {
      {{address, "libx.so", "f(int)", "x.cc", 12}, "x.cc (12): f(int)\n"},
      {{address, "libx.so", "f(int)", nullptr, 0},
       "0x1234 (libx.so): (filename not available): f(int)\n"},
      {{address, nullptr, nullptr, nullptr, 0},
       "0x1234 ((module-name not available)): (filename not available): "
       "(function-name not available)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    char buffer[256];
    // A new capture for each case, so that its line is compared without the ones before. An entry
    // with a file name prints neither address nor module; without one, each missing name gets its
    // placeholder.
    ReportingCapture capture(buffer, sizeof buffer);
    capture.OnFrame(c.entry);
    EXPECT_STREQ(buffer, c.line);
  }
  char buffer[256];
  ReportingCapture capture(buffer, sizeof buffer);
  capture.OnLookupError("dladdr", 0, address);
  EXPECT_STREQ(buffer, "ERROR: dladdr, errno: 0 (Address: 0x1234)\n");
}

TEST(Log, LoggersReceiveEverythingInOrderAndSilenceTheDefault) {
  // Loggers stay for the rest of the process.
  support::ExpectInChild([] {
    std::vector<std::string> lines;
    // A null logger is ignored: the count at the end is 2.
    Log::AddLogger(Ptr<Logger>());
    Log::AddLogger(Ptr<Logger>(new RecordingLogger(&lines, "first")));
    Log::AddLogger(Ptr<Logger>(new RecordingLogger(&lines, "second")));
    CaptureStdout();
    Log::Warn("n=%d %s\n", 3, "three");
    Log::SetLogLevel(Log::Level::Error);
    Log::Info("dropped\n");
    // The Error level drops the Info line above but does not hold back assertions.
    Log::AssertMsg("cond", nullptr, "file", 9, "fn");
    const std::string out = GetCapturedStdout();
    const std::vector<std::string> expected = {
        "first:2:n=3 three\n", "second:2:n=3 three\n",  // one va_list, two loggers
        "first:assert:cond:(null):9", "second:assert:cond:(null):9"};
    // The child's verdict is its return value. Empty output shows that the default printing stops
    // once loggers are present.
    return out.empty() && lines == expected && Log::GetNumLoggers() == 2;
  });
}

TEST(LogDeath, FailedChecksAndFatalErrorsAbortWhateverTheLevel) {
  using support::ExpectEngineDeath;
  ExpectEngineDeath(
      [] {
        // Needs no restoring, since the process that sets it aborts.
        Log::SetLogLevel(Log::Level::None);
        const int value = 3;
        // The condition is reported as written, so the variable's name is part of the expected
        // text.
        QEL_ASSERT(value == 4);
      },
      "*** ENGINE ASSERT: value == 4\n  msg=none\n");
  ExpectEngineDeath([] { QEL_ASSERT_MSG(1 > 2, "numbers"); }, "  msg=numbers\n");
  ExpectEngineDeath([] { QEL_ERROR("fatal %d\n", 5); }, "fatal 5\n");
}

}  // namespace
}  // namespace qelengine
