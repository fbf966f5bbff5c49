#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "asset/buffer/raw_data_buffer.h"

namespace tvq {
class IOSource;
}

namespace qelrender {

// Items that stay in the bytes [start_offset, end_offset) of a local or remote file and are read on
// demand, through a read-ahead buffer and, if a directory is given, the disk cache.
class RawDataFileBuffer : public RawDataBufferBase {
 public:
  RawDataFileBuffer(std::string url, uint64_t start_offset, uint64_t end_offset,
                    uint64_t element_size, std::string cache_directory);

  // Opens the file, as every access does until it has worked. False if it is open already.
  bool Init();

  // Leaves the position behind the item.
  bool ReadItem(void* item, uint64_t index) override { return Read(index, 1, item); }
  bool Read(uint64_t start, uint64_t count, void* items) override;
  bool ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback, bool clear) override;
  bool LastItem(void* item) override { return Count() > 0 && ReadItem(item, Count() - 1); }
  bool AdvanceStartOffset(uint64_t bytes) override;
  bool Seek(uint64_t index) override;
  uint64_t Position() const override { return cursor_; }
  uint64_t Count() const override { return (endOffset_ - startOffset_) / elementSize_; }
  void Interrupt() override;
  bool IsFileBacked() const override { return true; }
  uint64_t ElementSize() const override { return elementSize_; }

  // The two ways in which a walk ends.
  void Clear();
  [[nodiscard]] bool Rewind();

 private:
  bool EnsureOpen() { return initialised_ || Init(); }
  bool MoveSourceTo(uint64_t index);
  bool MoveSourceToStart();

  const std::string url_;
  const std::string cacheDirectory_;
  uint64_t startOffset_;
  const uint64_t endOffset_;
  const uint64_t elementSize_;
  uint64_t cursor_ = 0;
  bool initialised_ = false;
  bool sourceAtCursor_ = false;

  std::mutex sourceMutex_;  // Keeps Interrupt away while the source is replaced.
  std::shared_ptr<tvq::IOSource> source_;
};

}  // namespace qelrender
