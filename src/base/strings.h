// Byte-string helpers. None depends on the locale, and letter case means ASCII only.
#pragma once

#include <string>
#include <string_view>

namespace chisel {

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

// atof() with a decimal point: the number at the start of `text`, or 0 if there is none.
// StringPrintf() is its counterpart for printing.
double ParseLeadingDouble(const std::string& text);

}  // namespace chisel
