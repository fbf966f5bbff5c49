#include "base/st_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"

namespace {
constexpr size_t kMaxLineLength = 1023;
}  // namespace

void STLog::setup(const char* path) {
  if (descriptor_ != kStandardError) {
    std::fputs("log instance have inited\n", stderr);
    return;
  }
  const int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    std::fprintf(stderr, "STLog::setup(file=%s) failed: %s\n", path, std::strerror(errno));
    return;
  }
  descriptor_ = descriptor;
}

// A C variadic function cannot forward its arguments, so each level needs a body of its own.
#define DEFINE_LEVEL(name, letter)                                   \
  void STLog::name(const char* tag, const char* format, ...) const { \
    va_list arguments;                                               \
    va_start(arguments, format);                                     \
    writeFormatted(tag, letter, format, arguments);                  \
    va_end(arguments);                                               \
  }
DEFINE_LEVEL(verbose, "V")
DEFINE_LEVEL(debug, "D")
DEFINE_LEVEL(info, "I")
DEFINE_LEVEL(warn, "W")
DEFINE_LEVEL(error, "E")
#undef DEFINE_LEVEL

void STLog::writeFormatted(const char* tag, const char* letter, const char* format,
                           va_list arguments) const {
  char message[kMaxLineLength + 1] = {};
  std::vsnprintf(message, sizeof message, format, arguments);
  write(tag, letter, message);
}

void STLog::write(const char* tag, const char* letter, const char* message) const {
  const std::string line = tvq::LogLinePrefix(letter, tag ? tag : "tvq") + message + '\n';
  const int length = static_cast<int>(std::min(line.size(), kMaxLineLength));
  const bool is_problem = letter[0] == 'W' || letter[0] == 'E';
  const int descriptor =
      descriptor_ == kStandardOutput && is_problem ? kStandardError : descriptor_;

  const int written = static_cast<int>(::write(descriptor, line.data(), length));
  if (written < length) {
    std::fprintf(stderr, "log write not complete, %d/%d(%s)\n", written, length,
                 std::strerror(errno));
  }
}
