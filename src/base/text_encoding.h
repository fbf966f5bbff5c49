// Conversions between UTF-8, wide text (one code point per wchar_t) and the "local" encoding that
// the environment's locale names. Text that does not convert completely gives the empty string.
#pragma once

#include <string>
#include <string_view>

namespace chisel {

// Overlong forms, surrogates and code points above U+10FFFF are not UTF-8; the empty text is.
bool IsUtf8(std::string_view text);

// The text itself if it is UTF-8; otherwise it is taken to be in the local encoding.
std::string EnsureUtf8(std::string_view text);

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
std::wstring LocalToWide(std::string_view text);
std::string WideToLocal(std::wstring_view text);
std::string LocalToUtf8(std::string_view text);
std::string Utf8ToLocal(std::string_view text);

}  // namespace chisel
