// The engine's log: printf-style messages at four levels, pluggable loggers, and the report of a
// failed check. Formats carry their own line feed; nothing adds a prefix.
//
// Any thread may log. One mutex serialises all output and every call into a logger, so a logger
// must not log through Log itself. Without a logger, messages go to standard output.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/core/check.h"
#include "engine/core/containers/ref_counted.h"

namespace qelengine {

enum class LogLevel : int32_t { None = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// Receives every message and every failed check once registered. Both default to nothing.
class Logger : public RefCounted {
 public:
  virtual void VPrint(int32_t level, const char* format, va_list args);
  // `message` may be null.
  virtual void AssertMsg(const char* condition, const char* message, const char* file, int32_t line,
                         const char* function);
};

class Log {
 public:
  using Level = LogLevel;

  // The level starts at Debug: everything is printed.
  static void SetLogLevel(Level level);
  static Level GetLogLevel();

  // Loggers are only ever added. A null pointer is ignored.
  static void AddLogger(const Ptr<Logger>& logger);
  // These two take no lock: call them while output runs, but not while another thread adds a
  // logger, which may move the table. The index is not checked.
  static int32_t GetNumLoggers();
  static Ptr<Logger> GetLogger(int32_t index);

  static void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Info(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void Debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void VError(const char* format, va_list args);
  static void VWarn(const char* format, va_list args);
  static void VInfo(const char* format, va_list args);
  static void VDebug(const char* format, va_list args);
  static void VPrint(Level level, const char* format, va_list args);

  // Reports a failed check whatever the level, and returns; the caller aborts. Without a logger
  // the report goes to standard output with the calling thread's call stack.
  static void AssertMsg(const char* condition, const char* message, const char* file, int32_t line,
                        const char* function);
};

}  // namespace qelengine
