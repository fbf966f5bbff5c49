#pragma once

#include <optional>
#include <string>

#include "metadata/io_tool.h"

namespace qelrender {

// Writes the records of `source` that are not empty, as they are and in the order of its list, to a
// file that is an indexed version-3 trailer. Returns what that file holds; a failure is logged. A
// FIFO whose reader goes is such a failure, and raises no SIGPIPE.
std::optional<extra_info::ParseInfo> WriteTrailerFile(extra_info::IOTool& source,
                                                      const std::string& path);

}  // namespace qelrender
