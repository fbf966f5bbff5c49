/*
 * Formats printf-style texts into buffers of their own and passes errors and warnings to the log,
 * both held back by one shared level, which is atomic so that threads may read and change it at
 * once.
 */
#include "vision/flow/neural/messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/log.h"

namespace hqz {
namespace {

constexpr int kBufferSize = 1000;
constexpr int kErrorLevel = 1;
constexpr int kWarningLevel = 2;

std::atomic<int> level{3};

std::shared_ptr<char[]> Format(const char* format, va_list args) {
  std::shared_ptr<char[]> buffer(new char[kBufferSize]);
  // A negative count means failure; a text that was cut gives its full length and is kept.
  if (std::vsnprintf(buffer.get(), kBufferSize, format, args) < 0) return nullptr;
  return buffer;
}

}  // namespace

void SetLogLevel(int value) { level = value; }
int GetLogLevel() { return level; }

std::shared_ptr<char[]> FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto text = Format(format, args);
  va_end(args);
  return text;
}

void LogError(const char* format, ...) {
  // Tested first, so a silenced message is not formatted.
  if (level < kErrorLevel) return;
  va_list args;
  va_start(args, format);
  const auto text = Format(format, args);
  va_end(args);
  LOG(E) << (text ? text.get() : "null");
}

void LogWarning(const char* format, ...) {
  if (level < kWarningLevel) return;
  va_list args;
  va_start(args, format);
  const auto text = Format(format, args);
  va_end(args);
  LOG(W) << (text ? text.get() : "null");
}

}  // namespace hqz
