#include "base/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "base/string_printf.h"

namespace chisel {
namespace {

bool HasUuidLayout(std::string_view text, std::string_view digits) {
  constexpr std::string_view kLayout = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  return std::ranges::equal(text, kLayout, [digits](char c, char slot) {
    return slot == '-' ? c == '-' : digits.find(c) != std::string_view::npos;
  });
}

}  // namespace

bool RandBytes(void* output, uint64_t count) {
  CHECK_NE(output, nullptr);
  for (uint64_t filled = 0; filled < count;) {
    const ssize_t got = getrandom(static_cast<char*>(output) + filled, count - filled, 0);
    if (got < 0 && errno != EINTR) return false;
    if (got > 0) filled += got;
  }
  return true;
}

uint64_t RandUint64() {
  uint64_t value = 0;
  const bool success = RandBytes(&value, sizeof value);
  CHECK(success) << "RandBytes failed";
  return value;
}

std::string GenerateUuid() {
  constexpr uint64_t kVersionMask = 0xF000, kVersion4 = 0x4000;
  constexpr uint64_t kVariantMask = 3ULL << 62, kVariant = 2ULL << 62;
  const uint64_t high = (RandUint64() & ~kVersionMask) | kVersion4;
  const uint64_t low = (RandUint64() & ~kVariantMask) | kVariant;
  return StringPrintf("%08x-%04x-%04x-%04x-%012llx", static_cast<uint32_t>(high >> 32),
                      static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
                      static_cast<uint16_t>(low >> 48), low & 0xFFFF'FFFF'FFFFULL);
}

bool IsValidUuid(std::string_view text) { return HasUuidLayout(text, "0123456789abcdefABCDEF"); }

bool IsValidUuidOutputString(std::string_view text) {
  return HasUuidLayout(text, "0123456789abcdef");
}

}  // namespace chisel
