/*
 * Checks the logging macros, the tagged logger and the status and enumeration names by comparing
 * the exact text they produce. Output is read back from a capture of the log file, from a
 * redirected descriptor or from the stderr of a child process that dies. The minimum severity is
 * process-wide state, so a test that raises it has to lower it again before it ends. Most line
 * patterns start with the shared stamp and then add the severity letter, source field and message.
 */
#include "base/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "base/performance_tracking.h"
#include "base/st_log.h"
#include "base/status.h"
#include "base/vision_enums.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace tvq {
namespace {

using testing::ContainsRegex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Ends with a space so that a test can append the severity letter directly, as in kStamp + "W tvq:
// 3 frames".
const std::string kStamp =
    R"(\[[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\]  [0-9]+ [0-9]+ )";

// What `write` sends to the descriptor `fd`.
std::string Captured(int fd, const std::function<void()>& write) {
  const support::TempDir dir;
  const std::string path = dir / "captured";
  // Text buffered earlier must go to the old target, or it would turn up in the captured file.
  std::fflush(nullptr);
  const int saved = dup(fd);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(file, fd);
  // `fd` now refers to the same open file, so this extra descriptor can go.
  close(file);
  write();
  // Has to precede the restore, otherwise buffered output would miss the file.
  std::fflush(nullptr);
  dup2(saved, fd);
  close(saved);
  return support::ReadFile(path);
}

// Both slashes and backslashes separate directories, so "x/y\z" gives "z". The line number is
// padded to four digits but not cut: 7 becomes 0007 and 12345 stays whole.
TEST(Log, NamesTheSourceByItsBaseNameAndLine) {
  const struct {
    const char *file, *field;
    int line;
  } cases[] = {
      {"\\a\\b", "b:0007", 7},
      {"\\a\\b", "b:12345", 12345},
      {"x/y\\z", "z:0040", 40},
      {"main", "main:0040", 40},
  };
  for (const auto& c : cases) {
    const LogMessage message(c.file, "tvq::Muxer::Open", c.line, VERBOSE);
    // The match covers the whole text, so nothing may follow the two spaces, and the function name
    // passed above must not appear.
    EXPECT_THAT(std::string(message.text()), MatchesRegex(kStamp + "V " + c.field + ":  "));
  }
}

TEST(Log, SendsProblemsToStandardErrorAndTheRestToStandardOutput) {
  const support::LogCapture log;
  std::string err;
  // The captures are nested so that both descriptors are redirected during the same two log calls.
  const std::string out = Captured(STDOUT_FILENO, [&err] {
    err = Captured(STDERR_FILENO, [] {
      LOG(I) << "routine";
      LOG(W) << "problem";
    });
  });
  EXPECT_THAT(out, AllOf(HasSubstr("routine"), Not(HasSubstr("problem"))));
  EXPECT_THAT(err, AllOf(HasSubstr("problem"), Not(HasSubstr("routine"))));
  EXPECT_THAT(log.text(), AllOf(HasSubstr("routine"), HasSubstr("problem")));
}

TEST(Log, LinesOfEightThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 100;
  const support::LogCapture log;
  {
    // Leaving this scope joins the threads, so all lines are written before the log is read.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([thread] {
        for (int i = 0; i < kLines; ++i) LOG(I) << "line " << thread << "/" << i << " end";
      });
    }
  }
  const auto lines = support::Split(log.text(), '\n');
  EXPECT_THAT(
      lines,
      testing::Each(MatchesRegex(kStamp + R"(I log_test\.cc:[0-9]{4}:  line [0-7]/[0-9]+ end)")));
  std::set<std::string> messages;
  // Cutting off the stamp leaves only thread and index, so a lost or repeated line would bring the
  // set below 800.
  for (const auto& line : lines) messages.insert(line.substr(line.find("line ")));
  EXPECT_EQ(messages.size(), kThreads * kLines);
}

TEST(Log, DropsLinesBelowTheMinimumSeverity) {
  const support::LogCapture log;
  ASSERT_TRUE(SetLogOption(GetLogConfig(), kLogOptionMinSeverity, "WARNING"));
  ASSERT_TRUE(SetLogOption(GetLogConfig(), kLogOptionMinSeverity, "no such level"));
  LOG(I) << "quiet";
  LOG_IF(E, false) << "quiet";
  const uint8_t bytes[] = {'a', 'b'};  // No terminating zero.
  // A null string prints as "null", the byte array as an address, since it has no terminator to
  // stop at, and true as 1.
  LOG(W) << "loud " << static_cast<const char*>(nullptr) << " " << bytes << " " << true;
  // Later tests log at I, which would be dropped if the level stayed at WARNING.
  SetLogOption(GetLogConfig(), kLogOptionMinSeverity, "VERBOSE");

  EXPECT_THAT(log.text(),
              AllOf(ContainsRegex("loud null 0x[0-9a-f]+ 1\n"), Not(HasSubstr("quiet"))));
  const std::string err = Captured(STDERR_FILENO, [&log] {
    // The log is a regular file, so no path below it can be opened.
    EXPECT_FALSE(SetLogOption(GetLogConfig(), kLogOptionFile, log.path() + "/below a file"));
    EXPECT_FALSE(SetLogOption(GetLogConfig(), 2, "VERBOSE"));
    EXPECT_FALSE(SetLogOption(GetLogConfig(), kLogOptionFile, ""));
  });
  // Three calls fail but only two messages are expected, so one of the failures is silent.
  EXPECT_EQ(err,
            " open log file err........\n"
            "llog: failed to convert path to wchar_t array ........\n");
}

TEST(Log, AFailedCheckIsInTheFileBeforeTheAbort) {
  const support::LogCapture log;
  int evaluations = 0;
  // The increment shows that a passing check evaluates its argument exactly once.
  CHECK_EQ(++evaluations, 1) << "never printed";
  EXPECT_EQ(evaluations, 1);

  // The check aborts in a child process. The parent can still read the message from the log file,
  // which proves it was written before the abort.
  EXPECT_EXIT(CHECK_EQ(evaluations, 42) << "the reason", testing::KilledBySignal(SIGABRT),
              "Check failed");
  EXPECT_THAT(log.text(), MatchesRegex(kStamp + R"(E .*\[Check failed \(CHECK_EQ\(evaluations , )" +
                                       R"(42\)\) log_test\.cc:[0-9]+\].*1.*42.*the reason.)"));
}

TEST(Log, AFailedComparisonShowsBothValues) {
  const int two = 2;
  // The operator is the third argument. 2 <= 1 is false, so the message shows the source text "two
  // , 1, <=" and then the values "(2 , 1)".
  EXPECT_DEATH(CHECK_OP(two, 1, <=),
               R"(E log_test\.cc:[0-9]{4}:  \[Check failed \(CHECK_OP\(two , 1, <=\)\) )"
               R"(log_test\.cc:[0-9]+\] \(2 , 1\))");
}

TEST(Log, TimesAScopeUnlessDisabled) {
  const support::LogCapture log;
  {
    PerformanceTrackingObj quiet("quiet");
    quiet.set_disabled(true);
    // The elapsed time is logged when the scope ends. Exactly one line is expected, so the
    // disabled object must add none.
    const PerformanceTrackingObj timer("QueryGpuDevices");
  }
  EXPECT_THAT(support::Split(log.text(), '\n'),
              ElementsAre(MatchesRegex(kStamp + R"(I .*:  \[QueryGpuDevices\] in \[[0-9]+ ms\])")));
}

TEST(STLog, WritesTaggedLinesAndCutsLongOnes) {
  const support::TempDir dir;
  STLog log;
  log.setup((dir / "log").c_str());
  // A null tag falls back to "tvq".
  log.warn(nullptr, "%d frames", 3);
  log.debug("tag", "%s", std::string(5000, 'x').c_str());

  const auto lines = support::Split(support::ReadFile(dir / "log"), '\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_THAT(lines[0], MatchesRegex(kStamp + "W tvq:  3 frames"));
  // The limit of 1023 characters includes the stamp and tag, so fewer than 1023 of the 5000 x's
  // survive.
  EXPECT_THAT(lines[1], AllOf(MatchesRegex(kStamp + "D tag:  x+"), testing::SizeIs(1023)));
}

TEST(VisionNames, DescribeStatusesAndRoundTripEnumerations) {
  using namespace hqc;
  EXPECT_EQ(Status(kInvalidParam, "bad size").ToString(), "-10:invalid param bad size");
  EXPECT_THAT(Status(kCudaError).ToString(), testing::StartsWith("-70:unknown"));
  // Starts at 1 because 0 has no format and prints as "UNKNOWN".
  for (int value = 1; value <= static_cast<int>(PixelFormat::kGray); ++value) {
    const auto format = static_cast<PixelFormat>(value);
    EXPECT_EQ(PixelFormatFromString(PixelFormatToString(format)), format);
  }
  EXPECT_EQ(DeviceTypeFromString(DeviceTypeToString(DeviceType::kVulkan)), DeviceType::kVulkan);
  // This name works one way only: kSimd prints as "simd", but parsing "simd" gives kUnknown.
  EXPECT_EQ(DeviceTypeFromString(DeviceTypeToString(DeviceType::kSimd)), DeviceType::kUnknown);

  // The texts as log lines show them; a name misspelt the same way both ways would round-trip.
  const struct {
    int code;
    const char* text;
  } statuses[] = {
      {kOk, "0:ok "},
      {kNotImplement, "-2:not implement "},
      {kUnsupported, "-3:unspport "},
      {kException, "-4:exception "},
      {kCanceled, "-5:canceled "},
      {kUninited, "-11:uninited "},
      {kEagain, "-20:eagain "},
      {kEof, "-21:eof "},
      {kMetalError, "-30:metal error "},
      {kOpenCl2Error, "-40:opencl2 error "},
      {kOpenGlError, "-50:opengl error "},
      {kVulkanError, "-60:vulkan error "},
      {kOpenCvError, "-80:opencv error "},
      {-1, "-1:unknown "},
      {-6, "-6:unknown "},
      {1, "1:unknown "},
  };
  // With no message the text still ends in the space that would precede one.
  for (const auto& s : statuses) EXPECT_EQ(Status(s.code).ToString(), s.text);
  std::ostringstream out;
  // Nothing separates the streamed values, so the expected text is their names run together, with
  // "unknown" for each value outside its enumeration.
  out << Status(kEof, "end") << DeviceType::kOpenCl << static_cast<DeviceType>(9)
      << MediaKind::kImage << static_cast<MediaKind>(0) << BlendMode::kSoft
      << static_cast<BlendMode>(2);
  EXPECT_EQ(out.str(), "-21:eof endopenclunknownimageunknownsoftunknown");
  EXPECT_EQ(PixelFormatToString(PixelFormat::kNv21), "NV21");
  EXPECT_EQ(PixelFormatToString(static_cast<PixelFormat>(0)), "UNKNOWN");
  EXPECT_EQ(PixelFormatToString(static_cast<PixelFormat>(11)), "UNKNOWN");
  // Parsing is case-sensitive: "rgb24" is rejected while "RGB24" gives 1.
  EXPECT_EQ(PixelFormatFromString("rgb24"), PixelFormat::kUnknown);
  EXPECT_EQ(static_cast<int>(PixelFormatFromString("RGB24")), 1);
  EXPECT_EQ(static_cast<int>(DeviceTypeFromString("vulkan")), 7);
  EXPECT_EQ(DeviceTypeToString(DeviceType::kSimd), "simd");
  const char* const caches[] = {"cache prefer none", "cache prefer shared", "cache prefer L1",
                                "cache prefer equal", "invalid value"};
  // Preferences 0 to 3 have names; 4 is the first value past the end and, like -1, gives "invalid
  // value".
  for (int preference = 0; preference <= 4; ++preference) {
    EXPECT_EQ(CudaCacheConfigName(preference), caches[preference]);
  }
  EXPECT_EQ(CudaCacheConfigName(-1), "invalid value");
}

}  // namespace
}  // namespace tvq
