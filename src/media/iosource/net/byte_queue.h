#pragma once

#include <event2/buffer.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/log.h"
#include "media/ffmpeg/handles.h"

namespace tvq {

// Bytes received and not yet read, first in, first out. Not thread-safe.
class ByteQueue {
 public:
  ByteQueue() { CHECK(buffer_ != nullptr); }

  int64_t size() const { return static_cast<int64_t>(evbuffer_get_length(buffer_.get())); }
  bool empty() const { return size() == 0; }

  void Append(std::string_view bytes) {
    const int result = evbuffer_add(buffer_.get(), bytes.data(), bytes.size());
    CHECK(result == 0);
  }

  // Returns the count taken: `count`, or all there is; none for a negative `count`.
  int Take(uint8_t* destination, int count) {
    if (count <= 0) return 0;
    const int result = evbuffer_remove(buffer_.get(), destination, count);
    CHECK(result >= 0);
    return result;
  }

  // As many as there are, at most `count`.
  void Drop(int64_t count) {
    if (count <= 0) return;
    const int result = evbuffer_drain(buffer_.get(), count);
    CHECK(result == 0);
  }

  void Clear() { Drop(size()); }

 private:
  UniqueHandle<evbuffer, evbuffer_free> buffer_{evbuffer_new()};
};

}  // namespace tvq
