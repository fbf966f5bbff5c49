#pragma once

#include <memory>

#include "media/iosource/format_cache/abstract_source_cache.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"

namespace tvq {

// Turns a parameter record into a chain of sources. The result is never empty: a location that
// cannot be opened fails in the source's own operations. Callable from any thread.
class IOSourceFactory {
 public:
  // The first of these that the record asks for, each wrapper around what the rest of it asks for:
  // HTTP/2, the file cache, dispose, buffering, curl. With none of them, FFmpeg reads.
  static IOSourcePtr Create(const IOSourceParam& param);

  // The same behind `cache`, if there is one and the record asks for the format-parse cache.
  static IOSourcePtr CreateWithCache(const IOSourceParam& param,
                                     std::shared_ptr<AbstractSourceCache> cache);
};

}  // namespace tvq
