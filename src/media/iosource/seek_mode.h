// What the sources share in interpreting the arguments of `IOSource::Seek`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "media/ffmpeg/av.h"

namespace tvq {

constexpr int SeekMode(int whence) { return whence & ~AVSEEK_FORCE; }

// The absolute position that a seek asks for; none unless the mode is one of the three that move.
// A sum that does not fit stays at the limit, which lies outside every file.
constexpr std::optional<int64_t> SeekTarget(int64_t offset, int whence, int64_t position,
                                            int64_t size) {
  const int mode = SeekMode(whence);
  if (mode == SEEK_SET) return offset;
  if (mode != SEEK_CUR && mode != SEEK_END) return std::nullopt;
  int64_t target = 0;
  if (!__builtin_add_overflow(mode == SEEK_CUR ? position : size, offset, &target)) return target;
  return offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace tvq
