#pragma once

#include <cstdarg>

// A printf-style logger that writes each line to a descriptor with one system call and no lock,
// for callbacks from C libraries. Its lines look like those of base/log.h, with a tag ("tvq" if
// null) in place of the source file, and are cut at 1023 bytes: a longer one loses its line feed,
// and the next line follows it on the same line.
class STLog {
 public:
  static constexpr int kStandardOutput = 1;  // W and E lines then go to standard error.
  static constexpr int kStandardError = 2;

  constexpr explicit STLog(int descriptor = kStandardError) : descriptor_(descriptor) {}

  // Moves a logger from standard error to a file, which stays open for the life of the process.
  // Call it before other threads use the logger.
  void setup(const char* path);

  [[gnu::format(printf, 3, 4)]] void verbose(const char* tag, const char* format, ...) const;
  [[gnu::format(printf, 3, 4)]] void debug(const char* tag, const char* format, ...) const;
  [[gnu::format(printf, 3, 4)]] void info(const char* tag, const char* format, ...) const;
  [[gnu::format(printf, 3, 4)]] void warn(const char* tag, const char* format, ...) const;
  [[gnu::format(printf, 3, 4)]] void error(const char* tag, const char* format, ...) const;

  void write(const char* tag, const char* letter, const char* message) const;

 private:
  void writeFormatted(const char* tag, const char* letter, const char* format,
                      va_list arguments) const;

  int descriptor_;
};
