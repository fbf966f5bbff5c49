/*
 * Builds log lines and writes them to the console and, when one is open, to a log file. A message
 * gathers its text in a stream that starts with a prefix of time, process, thread, severity and
 * origin, and hands itself to the single sink when it is destroyed. The sink holds a mutex while
 * it writes or switches files. A failed check takes the same path and then ends the program.
 */
#include "base/log.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "base/string_printf.h"

namespace tvq {
namespace {

constexpr std::array kSeverityLetters = {"V", "I", "W", "E"};
constexpr std::array<std::string_view, 4> kSeverityNames = {"VERBOSE", "INFO", "WARNING", "ERROR"};

// The flush matters for a failed check too, since abort() need not write out what stdio still
// buffers.
void WriteAndFlush(std::string_view text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

LogConfig& GetLogConfig() {
  static LogConfig config;
  return config;
}

bool SetLogOption(LogConfig& config, int key, const std::string& value) {
  switch (key) {
    case kLogOptionMinSeverity:
      // An unknown name leaves min_severity as it was but still returns true. "WARNING" is found
      // at index 2, which is the value stored.
      if (const auto name = std::ranges::find(kSeverityNames, value);
          name != kSeverityNames.end()) {
        config.min_severity = static_cast<int>(name - kSeverityNames.begin());
      }
      return true;
    case kLogOptionFile:
      return LogSink::Instance().Open(value, /*append=*/true);
    default:
      return false;
  }
}

std::string LogTimestamp() {
  using namespace std::chrono;
  const auto now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::time_t now_s = now_ms / 1000;
  std::tm local{};
  localtime_r(&now_s, &local);
  char text[64];
  std::strftime(text, sizeof text, "%m-%d %T", &local);
  return StringPrintf("[%s.%03d]", text, static_cast<int>(now_ms % 1000));
}

std::string_view LogBaseName(std::string_view path) {
  // Without a separator, npos + 1 wraps to 0 and the whole path is returned.
  return path.substr(path.find_last_of("/\\") + 1);
}

std::string LogLinePrefix(const char* letter, const char* origin) {
  return StringPrintf("%s  %lu %lu %s %s:  ", LogTimestamp().c_str(),
                      static_cast<unsigned long>(getpid()), static_cast<unsigned long>(gettid()),
                      letter, origin);
}

LogMessage::LogMessage(std::string_view file, std::string_view /*function*/, int line, int severity)
    : severity_(std::clamp<int>(severity, VERBOSE, ERROR)) {
  // Keeps a global locale from putting grouping marks into logged numbers.
  stream_.imbue(std::locale::classic());
  stream_ << FormatPrefix(file, line);
}

LogMessage::LogMessage(std::string_view condition, std::string_view file, std::string_view function,
                       int line)
    : LogMessage(file, function, line, ERROR) {
  fatal_ = true;
  stream_ << "[Check failed (" << condition << ") " << LogBaseName(file) << ":" << line << "]";
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  LogSink::Instance().Write(*this);
  // Reached even if the sink dropped the line because of its severity.
  if (fatal_) std::abort();
}

LogMessage& LogMessage::operator<<(const char* text) {
  stream_ << (text ? text : "null");
  return *this;
}

LogMessage& LogMessage::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  stream_ << manipulator;
  return *this;
}

std::string LogMessage::FormatPrefix(std::string_view file, int line) const {
  const std::string origin = StringPrintf("%s:%04d", std::string(LogBaseName(file)).c_str(), line);
  return LogLinePrefix(kSeverityLetters[severity_], origin.c_str());
}

// Ending the message here tells the compiler that no code runs after a failed check.
void log_internal::Abort::operator&(const LogMessage& failed_check) const {
  // The destructor writes the line and aborts, because the check constructor set fatal_, so the
  // message is never destroyed a second time.
  failed_check.~LogMessage();
  std::abort();
}

LogSink& LogSink::Instance() {
  // Never destroyed: every line is flushed, and exit() closes the file.
  static LogSink* const sink = new LogSink;
  return *sink;
}

bool LogSink::Open(const std::string& path, bool append) {
  if (path.empty() || path.size() >= PATH_MAX) {
    std::cerr << "llog: failed to convert path to wchar_t array ........" << std::endl;
    return false;
  }
  const std::lock_guard lock(mutex_);
  // The old file is closed first, so if the new one cannot be opened, lines go to the console
  // alone. A path refused above leaves the old file in use.
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), append ? "a+e" : "w+e");
  if (!file_) std::cerr << " open log file err........" << std::endl;
  return file_ != nullptr;
}

void LogSink::Write(const LogMessage& message) {
  if (!log_internal::IsOn(message.severity())) return;
  const std::lock_guard lock(mutex_);
  WriteAndFlush(message.text(), message.severity() >= WARNING ? stderr : stdout);
  if (file_) WriteAndFlush(message.text(), file_);
}

}  // namespace tvq
