// The values that both stored forms of a cube playlist read alike.
#pragma once

#include <string>

namespace tvq {

// Whether this is the version that we read. If not, logs it, with `separator` between its parts.
bool CheckCplVersion(int major, int minor, const char* separator);

// The number at the start of `text`, with a decimal point in any locale. Throws if there is none,
// or if it is beyond the range of a float.
float ParseResizeRate(const std::string& text);

}  // namespace tvq
