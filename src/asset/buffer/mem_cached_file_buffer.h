#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "asset/buffer/raw_data_buffer.h"
#include "asset/buffer/raw_data_file_buffer.h"

namespace qelrender {

// Typed items in the bytes [start_offset, end_offset) of a file, which is opened at once. Once the
// start of the range could not be reached, every read fails. A negative offset makes no range.
template <typename Item>
class MemCachedFileBuffer : public RawDataBuffer<Item> {
 public:
  MemCachedFileBuffer(std::string url, int64_t start_offset, int64_t end_offset,
                      std::string cache_directory)
      : file_(std::move(url), AsOffset(start_offset, end_offset),
              AsOffset(end_offset, start_offset), sizeof(Item), std::move(cache_directory)),
        failed_(!file_.Init()) {}

  bool ReadItem(Item& item, uint64_t index) override {
    return !failed_ && file_.ReadItem(&item, index);
  }

  bool Read(uint64_t start, uint64_t count, std::vector<Item>& items) override {
    if (failed_ || count > Count()) return false;
    items.resize(count);
    return file_.Read(start, count, items.data());
  }

  bool ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback, bool clear) override {
    if (failed_) return false;
    std::vector<Item> chunk;
    const bool walked =
        WalkChunks(Count(), chunk_size, callback, [&](uint64_t start, uint64_t count) {
          return Read(start, count, chunk) ? chunk.data() : nullptr;
        });
    if (clear) {
      file_.Clear();
    } else {
      failed_ = !file_.Rewind();
    }
    return walked;
  }

  bool Seek(uint64_t index) override { return !failed_ && file_.Seek(index); }
  uint64_t Position() const override { return file_.Position(); }
  uint64_t Count() const override { return file_.Count(); }
  void Interrupt() override { file_.Interrupt(); }
  bool IsFileBacked() const override { return true; }

 private:
  // Unsigned, a negative end would reach almost to 2^64.
  static uint64_t AsOffset(int64_t offset, int64_t other_end) {
    return offset < 0 || other_end < 0 ? 0 : static_cast<uint64_t>(offset);
  }

  RawDataFileBuffer file_;
  bool failed_;
};

}  // namespace qelrender
