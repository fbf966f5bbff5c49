/*
 * Builds an overlapping copy for byte stores out of their own Read and Write, one block at a time.
 */
#include "metadata/source/io_source.h"

#include <algorithm>
#include <vector>

namespace extra_info {

int IOSource::CopyWithin(int64_t from, int len, int64_t to) {
  if (len < 0 || from < 0 || to < 0) return -1;
  std::vector<uint8_t> block(std::min(len, kCopyBlock));
  // Downwards from the front, upwards from the back.
  const bool downwards = to < from;
  for (int done = 0; done < len;) {
    const int count = std::min(len - done, kCopyBlock);
    // Moving 3 MiB up by one byte takes the blocks at 2 MiB, 1 MiB and 0, so each is read before a
    // write reaches it.
    const int at = downwards ? done : len - done - count;
    if (const int error = Read(block.data(), count, from + at)) return error;
    if (const int error = Write(block.data(), count, to + at)) return error;
    done += count;
  }
  return 0;
}

}  // namespace extra_info
