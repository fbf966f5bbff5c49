/*
 * Both directions push their input into the low end of a 32-bit word and take groups off above the
 * bits still pending. Older bits run off the top unused.
 */
#include "base/base64.h"

#include <cstdint>
#include <span>

namespace chisel {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(const void* data, size_t size) {
  std::string text;
  uint32_t bits = 0;
  int pending = 0;
  for (const uint8_t byte : std::span(static_cast<const uint8_t*>(data), size)) {
    bits = bits << 8 | byte;
    for (pending += 8; pending >= 6; pending -= 6) text += kAlphabet[bits >> (pending - 6) & 63];
  }
  // Fills the last group with zero bits on the right. The single byte "M", 01001101, gives 010011
  // and 010000, hence "TQ==" after padding.
  if (pending > 0) text += kAlphabet[bits << (6 - pending) & 63];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string Base64Decode(std::string_view text) {
  std::string bytes;
  uint32_t bits = 0;
  int pending = 0;
  for (const char character : text) {
    const size_t value = kAlphabet.find(character);
    if (value == std::string_view::npos) break;
    bits = bits << 6 | static_cast<uint32_t>(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      // The cast keeps the low 8 bits, dropping those already written.
      bytes += static_cast<char>(bits >> pending);
    }
  }
  return bytes;
}

}  // namespace chisel
