#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/byte_buffer.h"
#include "media/iosource/cache/disk_cache_setting.h"
#include "media/iosource/file_cache/file_cache_errors.h"
#include "media/iosource/file_cache/simple_entry_list.h"

namespace tvq {

// One open slice: loaded and checked whole on first use, then read and written in memory. Offsets
// are inside the slice. Results are 0 or a `FileCacheError`, which is sticky; a slice too small for
// its CRC holds nothing. Not thread-safe.
class SliceFile {
 public:
  // `entryList` tells which bytes hold data, and is kept current. If it is empty, a file of this
  // slice's name is a leftover and is deleted.
  SliceFile(const DiskCacheSetting& setting, const std::string& hash, int64_t sliceFileSize,
            std::shared_ptr<SimpleEntryList> entryList, int index);

  // Shortens `*size` to the bytes that are cached from `offset` on, and copies those.
  [[nodiscard]] int ReadData(int64_t offset, uint8_t* destination, int64_t* size);
  [[nodiscard]] int WriteData(int64_t offset, const uint8_t* source, int64_t size);
  // Writes the file if anything has changed. Destruction does not.
  [[nodiscard]] int Sync();

  int index() const { return index_; }
  bool dirty() const { return dirty_; }

 private:
  // Both return `error_`.
  int InitIfNeeded();
  int CheckRange(int64_t offset, int64_t size);

  const std::string path_;
  const int64_t sliceFileSize_;
  const int64_t dataCapacity_;
  const int index_;
  const std::shared_ptr<SimpleEntryList> entryList_;
  int error_ = 0;
  bool dirty_ = false;
  chisel::ByteBuffer buf_;  // The image of the whole file; empty until it is needed.
};

}  // namespace tvq
