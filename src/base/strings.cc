#include "base/strings.h"

#include <cstdlib>

#include "base/scoped_locale.h"

namespace chisel {
namespace {

// Maps the alphabet that starts at `from` onto the one that starts at `to`.
std::string MapLetters(std::string_view text, char from, char to) {
  std::string mapped(text);
  for (char& c : mapped) {
    if (c >= from && c <= from + ('z' - 'a')) c = static_cast<char>(c - from + to);
  }
  return mapped;
}

}  // namespace

std::string ToLower(std::string_view text) { return MapLetters(text, 'A', 'a'); }

std::string ToUpper(std::string_view text) { return MapLetters(text, 'a', 'A'); }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool EndsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return ToLower(text.substr(0, prefix.size())) == ToLower(prefix);
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         ToLower(text.substr(text.size() - suffix.size())) == ToLower(suffix);
}

double ParseLeadingDouble(const std::string& text) {
  const auto locale = ScopedLocale::Classic();
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace chisel
