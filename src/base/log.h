// The program-wide log and the fatal checks.
//
//   LOG(I) << "opened " << path;
//   LOG_IF(W, dropped > 0) << dropped << " frames dropped";
//   CHECK_EQ(frames.size(), 1) << "one frame per packet";
//
// The severities are V, I, W and E. V and I lines go to standard output, W and E lines to standard
// error, and all of them to the log file once it is open. Any thread may log; lines stay whole.
// Checks guard invariants, never input: a failed one writes its line and aborts, in every build.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/check_operands.h"

namespace tvq {

enum LogSeverity : int { VERBOSE = 0, INFO = 1, WARNING = 2, ERROR = 3 };

struct LogConfig {
  std::atomic<int> min_severity = VERBOSE;  // Lines below it are dropped.
};

LogConfig& GetLogConfig();

enum LogOption : int {
  kLogOptionMinSeverity = 0,  // "VERBOSE", "INFO", "WARNING" or "ERROR"; other texts are ignored.
  kLogOptionFile = 1,         // Path of a log file to append to.
};

// False for an unknown key and for a file that cannot be opened.
bool SetLogOption(LogConfig& config, int key, const std::string& value);

// The local time as "[month-day hours:minutes:seconds.milliseconds]".
std::string LogTimestamp();

// What follows the last slash or backslash.
std::string_view LogBaseName(std::string_view path);

// The start of every line: time stamp, process id, thread id, level letter and origin.
std::string LogLinePrefix(const char* letter, const char* origin);

// One statement in flight; its line is written when it is destroyed. Use it through the macros.
class LogMessage {
 public:
  LogMessage(std::string_view file, std::string_view function, int line, int severity);
  // A failed check: aborts after writing.
  LogMessage(std::string_view condition, std::string_view file, std::string_view function,
             int line);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  // Pointers print as addresses, also those to bytes, which a stream would read as text.
  template <typename T>
  LogMessage& operator<<(const T& value) {
    using Decayed = std::decay_t<T>;
    using Pointee = std::remove_cv_t<std::remove_pointer_t<Decayed>>;
    if constexpr (std::is_pointer_v<Decayed> && !std::is_function_v<Pointee> &&
                  !std::is_same_v<Pointee, char>) {
      stream_ << static_cast<const void*>(value);
    } else {
      stream_ << value;
    }
    return *this;
  }
  // A null pointer prints "null".
  LogMessage& operator<<(const char* text);
  LogMessage& operator<<(char* text) { return *this << static_cast<const char*>(text); }
  LogMessage& operator<<(std::ostream& (*manipulator)(std::ostream&));

  std::ostream& stream() { return stream_; }
  int severity() const { return severity_; }
  std::string_view text() const { return stream_.view(); }

 private:
  std::string FormatPrefix(std::string_view file, int line) const;

  std::ostringstream stream_;
  bool fatal_ = false;
  int severity_;
};

// Where lines go. There is one, which outlives every static object that may still log.
class LogSink {
 public:
  static LogSink& Instance();

  // Sends further lines to `path` too, in place of any earlier file.
  bool Open(const std::string& path, bool append);
  void Write(const LogMessage& message);

 private:
  LogSink() = default;

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

namespace log_internal {

inline constexpr int kV = VERBOSE, kI = INFO, kW = WARNING, kE = ERROR;

// These turn a finished statement into a void expression; `&` binds more loosely than `<<`.
struct Discard {
  void operator&(const LogMessage&) const {}
};
struct Abort {
  [[noreturn]] void operator&(const LogMessage& failed_check) const;
};

inline bool IsOn(int severity) { return severity >= GetLogConfig().min_severity; }

}  // namespace log_internal
}  // namespace tvq

#define TVQ_LOG_AT(severity) ::tvq::LogMessage(__FILE__, __func__, __LINE__, severity)
#define TVQ_CHECK_FAILED(text) \
  ::tvq::log_internal::Abort() & ::tvq::LogMessage(text, __FILE__, __func__, __LINE__)
#define TVQ_CHECK_COMPARISON(text, a, b, op)                                 \
  while (const auto tvq_operands = ::tvq::log_internal::DescribeUnless(      \
             [](const auto& x, const auto& y) { return x op y; }, (a), (b))) \
  TVQ_CHECK_FAILED(text) << *tvq_operands

#define LOG(letter) TVQ_LOG_AT(::tvq::log_internal::k##letter)
#define LOG_IS_ON(letter) ::tvq::log_internal::IsOn(::tvq::log_internal::k##letter)
// Unparenthesised, so that what is streamed after the statement belongs to its message.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LOG_IF(letter, condition)                                             \
  !(::tvq::log_internal::IsOn(::tvq::log_internal::k##letter) && (condition)) \
      ? void()                                                                \
      : ::tvq::log_internal::Discard() & TVQ_LOG_AT(::tvq::log_internal::k##letter)

#define CHECK(condition) (condition) ? void() : TVQ_CHECK_FAILED(#condition)
// NOLINTEND(bugprone-macro-parentheses)
#define CHECK_EQ(a, b) TVQ_CHECK_COMPARISON("CHECK_EQ(" #a " , " #b ")", a, b, ==)
#define CHECK_NE(a, b) TVQ_CHECK_COMPARISON("CHECK_NE(" #a " , " #b ")", a, b, !=)
#define CHECK_OP(a, b, op) TVQ_CHECK_COMPARISON("CHECK_OP(" #a " , " #b ", " #op ")", a, b, op)
