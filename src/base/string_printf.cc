#include "base/string_printf.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "base/scoped_locale.h"

namespace {

constexpr size_t kStackBufferSize = 1024;
constexpr int kMaxVectorArguments = 32;

int Format(char* buffer, size_t size, const char* format, va_list arguments) {
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return length;
}

// False on a format error, which adds nothing.
bool AppendFormatted(std::string* destination, const char* format, va_list arguments) {
  const auto locale = chisel::ScopedLocale::Classic();
  char buffer[kStackBufferSize];
  const int length = Format(buffer, sizeof buffer, format, arguments);
  if (length < 0) return false;
  if (static_cast<size_t>(length) < sizeof buffer) {
    destination->append(buffer, length);
    return true;
  }
  // Not formatted in place: an argument may point into the destination.
  std::string text(length, '\0');
  if (Format(text.data(), text.size() + 1, format, arguments) != length) return false;
  *destination += text;
  return true;
}

}  // namespace

void StringAppendPrintfV(std::string* destination, const char* format, va_list arguments) {
  AppendFormatted(destination, format, arguments);
}

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list arguments;
  va_start(arguments, format);
  StringAppendPrintfV(&result, format, arguments);
  va_end(arguments);
  return result;
}

const std::string& StringPrintfTo(std::string* destination, const char* format, ...) {
  // Formatted apart: an argument may point into the destination, and a format error keeps it.
  std::string text;
  va_list arguments;
  va_start(arguments, format);
  const bool formatted = AppendFormatted(&text, format, arguments);
  va_end(arguments);
  if (formatted) *destination = std::move(text);
  return *destination;
}

void StringAppendPrintf(std::string* destination, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  StringAppendPrintfV(destination, format, arguments);
  va_end(arguments);
}

std::string StringPrintfVector(const char* format, const std::vector<std::string>& arguments) {
  if (arguments.size() > kMaxVectorArguments) {
    std::fprintf(stderr,
                 "StringPrintfVector currently only supports up to %d arguments. "
                 "Feel free to add support for more if you need it.\n",
                 kMaxVectorArguments);
    std::abort();
  }
  std::array<const char*, kMaxVectorArguments> texts;
  texts.fill("");
  for (size_t i = 0; i < arguments.size(); ++i) texts[i] = arguments[i].c_str();
  return std::apply([format](auto... text) { return StringPrintf(format, text...); }, texts);
}
