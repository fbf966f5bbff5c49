#include "base/text_encoding.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cwchar>

#include "base/scoped_locale.h"

namespace chisel {
namespace {

// The smallest code point that needs 1, 2, 3 and 4 bytes, and the first byte's marker for each.
constexpr char32_t kFirstOfLength[] = {0, 0x80, 0x800, 0x10000};
constexpr uint8_t kLeadMarker[] = {0x00, 0xC0, 0xE0, 0xF0};

bool IsScalarValue(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring wide;
  while (!text.empty()) {
    const auto lead = static_cast<uint8_t>(text.front());
    const int ones = std::countl_one(lead);
    const size_t continuations = ones == 0 ? 0 : ones - 1;
    if (ones == 1 || ones > 4 || text.size() <= continuations) return {};

    char32_t c = lead & (0x7F >> ones);
    for (const char byte : text.substr(1, continuations)) {
      if ((byte & 0xC0) != 0x80) return {};
      c = c << 6 | (byte & 0x3F);
    }
    if (c < kFirstOfLength[continuations] || !IsScalarValue(c)) return {};
    wide += static_cast<wchar_t>(c);
    text.remove_prefix(continuations + 1);
  }
  return wide;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string utf8;
  for (const char32_t c : text) {
    if (!IsScalarValue(c)) return {};
    int continuations = 3;
    while (c < kFirstOfLength[continuations]) --continuations;
    utf8 += static_cast<char>(kLeadMarker[continuations] | c >> 6 * continuations);
    while (continuations-- > 0) utf8 += static_cast<char>(0x80 | (c >> 6 * continuations & 0x3F));
  }
  return utf8;
}

std::wstring LocalToWide(std::string_view text) {
  const auto locale = ScopedLocale::UserEncoding();
  std::mbstate_t state{};
  std::wstring wide;
  while (!text.empty()) {
    wchar_t c;
    const size_t length = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (length > text.size()) return {};  // Both error results are huge.
    wide += c;
    text.remove_prefix(length == 0 ? 1 : length);
  }
  return wide;
}

std::string WideToLocal(std::wstring_view text) {
  const auto locale = ScopedLocale::UserEncoding();
  std::mbstate_t state{};
  std::string local;
  for (const wchar_t c : text) {
    char bytes[MB_LEN_MAX];
    const size_t length = std::wcrtomb(bytes, c, &state);
    if (length > sizeof bytes) return {};
    local.append(bytes, length);
  }
  return local;
}

bool IsUtf8(std::string_view text) { return text.empty() || !Utf8ToWide(text).empty(); }

std::string EnsureUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : LocalToUtf8(text);
}

std::string LocalToUtf8(std::string_view text) { return WideToUtf8(LocalToWide(text)); }

std::string Utf8ToLocal(std::string_view text) { return WideToLocal(Utf8ToWide(text)); }

}  // namespace chisel
