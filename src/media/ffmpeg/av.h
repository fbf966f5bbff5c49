// FFmpeg's core headers, with the C linkage that they do not declare themselves.
#pragma once

#include <cstdint>
#include <span>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace tvq {

// FFmpeg passes bytes as a pointer and an int. A null pointer or a negative size gives no bytes.
inline std::span<const uint8_t> BytesOf(const uint8_t* data, int size) {
  if (data == nullptr || size <= 0) return {};
  return {data, static_cast<size_t>(size)};
}

}  // namespace tvq
