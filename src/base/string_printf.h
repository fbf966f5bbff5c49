// printf into std::string. Floating-point conversions always use a decimal point, whatever the
// process's locale. A format error leaves the destination as it was. An argument may point into
// the destination.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

[[gnu::format(printf, 1, 2)]] std::string StringPrintf(const char* format, ...);

// Replaces the contents of `destination` and returns it.
[[gnu::format(printf, 2, 3)]] const std::string& StringPrintfTo(std::string* destination,
                                                                const char* format, ...);

[[gnu::format(printf, 2, 3)]] void StringAppendPrintf(std::string* destination, const char* format,
                                                      ...);

[[gnu::format(printf, 2, 0)]] void StringAppendPrintfV(std::string* destination, const char* format,
                                                       va_list arguments);

// Passes each element as a "%s" argument. More than 32 of them abort.
std::string StringPrintfVector(const char* format, const std::vector<std::string>& arguments);
