// Base64 with the standard alphabet and '=' padding (RFC 4648, section 4).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chisel {

std::string Base64Encode(const void* data, size_t size);

// Decodes up to the first character outside the alphabet, padding included, and ignores the rest.
std::string Base64Decode(std::string_view text);

}  // namespace chisel
