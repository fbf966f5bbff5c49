#pragma once

#include <string>

namespace chisel {

// Replaces `data` by its gzip form. On failure it is unchanged.
bool GzipCompress(std::string& data);

// Replaces `data` by the contents of its first gzip member. False if that member is damaged or
// cut short, or if it is no gzip at all; `data` then holds what was decoded before the problem.
[[nodiscard]] bool GzipDecompress(std::string& data);

}  // namespace chisel
