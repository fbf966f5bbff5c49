// Messages of the neural flow library: printf-style texts written to the program log when the
// library's message level allows (errors from 1, warnings from 2; the default is 3).
#pragma once

#include <memory>

namespace hqz {

void SetLogLevel(int level);
int GetLogLevel();

// The formatted text in a buffer of 1000 characters, cut to 999; null when formatting fails.
std::shared_ptr<char[]> FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace hqz
