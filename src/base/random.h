// Cryptographically strong random values from the operating system, and UUIDs made of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chisel {

// False if the system refuses; `output` is then partly filled. It must not be null.
[[nodiscard]] bool RandBytes(void* output, uint64_t count);

// Aborts if the system refuses.
uint64_t RandUint64();

// A version-4 UUID in lower case.
std::string GenerateUuid();

// These test the 8-4-4-4-12 layout, not the version: in either case, and in lower case only.
bool IsValidUuid(std::string_view text);
bool IsValidUuidOutputString(std::string_view text);

}  // namespace chisel
