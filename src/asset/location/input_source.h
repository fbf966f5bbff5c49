// Reading parts of a trailer through the media library's input sources.
#pragma once

#include <cstdint>
#include <string>

#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"

namespace qelrender {

// Asks for the trailer category of the disk cache, unless `cache_directory` is empty.
tvq::IOSourceParam TrailerSourceParam(const std::string& uri, const std::string& cache_directory,
                                      bool read_ahead);

// Fails if the data end before `size` bytes have come.
[[nodiscard]] bool ReadExactly(tvq::IOSource& source, void* destination, uint64_t size);

}  // namespace qelrender
