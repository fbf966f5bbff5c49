#include "engine/core/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/core/call_stack.h"
#include "engine/core/containers/array.h"

namespace qelengine {
namespace {

constexpr int kCallStackSize = 4096;

std::atomic<int32_t> logLevel{static_cast<int32_t>(LogLevel::Debug)};

struct LogState {
  std::mutex mutex;
  Array<Ptr<Logger>> loggers;
};

LogState& State() {
  static LogState state;
  return state;
}

// Created during static initialisation, before main runs.
[[maybe_unused]] LogState& kStateCreated = State();

bool Enabled(LogLevel level) {
  return logLevel.load(std::memory_order_relaxed) >= static_cast<int32_t>(level);
}

}  // namespace

void Logger::VPrint(int32_t, const char*, va_list) {}

void Logger::AssertMsg(const char*, const char*, const char*, int32_t, const char*) {}

void Log::SetLogLevel(Level level) {
  logLevel.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

Log::Level Log::GetLogLevel() {
  return static_cast<Level>(logLevel.load(std::memory_order_relaxed));
}

void Log::AddLogger(const Ptr<Logger>& logger) {
  if (!logger) return;
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.loggers.Add(logger);
}

int32_t Log::GetNumLoggers() { return State().loggers.Size(); }

Ptr<Logger> Log::GetLogger(int32_t index) { return State().loggers[index]; }

#define QEL_LOG_LEVEL_FUNCTIONS(name)                            \
  void Log::name(const char* format, ...) {                      \
    if (!Enabled(Level::name)) return;                           \
    va_list args;                                                \
    va_start(args, format);                                      \
    VPrint(Level::name, format, args);                           \
    va_end(args);                                                \
  }                                                              \
  void Log::V##name(const char* format, va_list args) {          \
    if (Enabled(Level::name)) VPrint(Level::name, format, args); \
  }

QEL_LOG_LEVEL_FUNCTIONS(Error)
QEL_LOG_LEVEL_FUNCTIONS(Warn)
QEL_LOG_LEVEL_FUNCTIONS(Info)
QEL_LOG_LEVEL_FUNCTIONS(Debug)

#undef QEL_LOG_LEVEL_FUNCTIONS

void Log::VPrint(Level level, const char* format, va_list args) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.loggers.Empty()) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(stdout, format, copy);
    va_end(copy);
    std::fflush(nullptr);
    return;
  }
  for (int32_t i = 0; i < state.loggers.Size(); ++i) {
    // Each logger consumes its own copy of the arguments.
    Ptr<Logger> logger = state.loggers[i];
    va_list copy;
    va_copy(copy, args);
    logger->VPrint(static_cast<int32_t>(level), format, copy);
    va_end(copy);
  }
}

void Log::AssertMsg(const char* condition, const char* message, const char* file, int32_t line,
                    const char* function) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.loggers.Empty()) {
    char callStack[kCallStackSize];
    WriteCallStack(callStack, kCallStackSize);
    std::fprintf(stdout,
                 "\n\n*** ENGINE ASSERT: %s\n  msg=%s\n  file=%s\n  line=%d\n  func=%s\n  "
                 "callstack:\n%s\n",
                 condition, message ? message : "none", file, line, function, callStack);
    std::fflush(stdout);
    return;
  }
  for (int32_t i = 0; i < state.loggers.Size(); ++i)
    state.loggers[i]->AssertMsg(condition, message, file, line, function);
}

namespace _priv {

void CheckFailed(const char* condition, const char* message, const char* file, int line,
                 const char* function) {
  Log::AssertMsg(condition, message, file, line, function);
  std::abort();
}

void FatalError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log::VError(format, args);
  va_end(args);
  std::abort();
}

}  // namespace _priv
}  // namespace qelengine
