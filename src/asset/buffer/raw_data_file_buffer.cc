/*
 * Reads fixed-size items on demand from a byte range of a file, opening the source on first use.
 * Reads go through Seek, which skips the real seek when the source already stands at the cursor,
 * so sequential reads stay cheap. That shortcut relies on sourceAtCursor_ being false whenever the
 * two may differ.
 */
#include "asset/buffer/raw_data_file_buffer.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "asset/location/input_source.h"
#include "base/log.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_factory.h"

namespace qelrender {

// An end before the start is raised to the start. With 100 and 40 the range is empty, where the
// unsigned difference would otherwise wrap to a huge count.
RawDataFileBuffer::RawDataFileBuffer(std::string url, uint64_t start_offset, uint64_t end_offset,
                                     uint64_t element_size, std::string cache_directory)
    : url_(std::move(url)),
      cacheDirectory_(std::move(cache_directory)),
      startOffset_(start_offset),
      endOffset_(std::max(start_offset, end_offset)),
      elementSize_(element_size) {
  CHECK(elementSize_ > 0);
}

bool RawDataFileBuffer::Init() {
  if (initialised_) return false;
  auto source =
      tvq::IOSourceFactory::Create(TrailerSourceParam(url_, cacheDirectory_, /*read_ahead=*/true));
  {
    // Only the swap is locked: creation happens before it, and the old source is released after
    // it.
    const std::lock_guard lock(sourceMutex_);
    source_.swap(source);
  }
  initialised_ = MoveSourceToStart();
  return initialised_;
}

bool RawDataFileBuffer::Read(uint64_t start, uint64_t count, void* items) {
  // Subtracts instead of adding, so a huge count cannot overflow past the test.
  if (start > Count() || count > Count() - start) return false;
  if (count == 0) return true;
  if (!Seek(start)) return false;
  // After a failed read the source may stand anywhere. The cursor stays, and the cleared flag
  // forces a real seek next time.
  sourceAtCursor_ = ReadExactly(*source_, items, count * elementSize_);
  if (sourceAtCursor_) cursor_ += count;
  return sourceAtCursor_;
}

bool RawDataFileBuffer::ConsumeClear(uint64_t chunk_size, const ChunkCallback& callback,
                                     bool clear) {
  std::vector<uint8_t> chunk;
  const bool walked =
      WalkChunks(Count(), chunk_size, callback, [&](uint64_t start, uint64_t count) {
        chunk.resize(count * elementSize_);
        return Read(start, count, chunk.data()) ? chunk.data() : nullptr;
      });
  // Rewind comes first so that it also runs after a failed walk.
  if (!clear) return Rewind() && walked;
  Clear();
  return walked;
}

bool RawDataFileBuffer::AdvanceStartOffset(uint64_t bytes) {
  if (bytes > endOffset_ - startOffset_) return false;
  startOffset_ += bytes;
  // The cursor's index now means a different byte.
  sourceAtCursor_ = false;
  return true;
}

bool RawDataFileBuffer::Seek(uint64_t index) {
  if (index > Count() || !EnsureOpen()) return false;
  if (index == cursor_ && sourceAtCursor_) return true;
  // The end is reachable only when already there, as after reading the last item.
  return index < Count() && MoveSourceTo(index);
}

void RawDataFileBuffer::Interrupt() {
  const std::lock_guard lock(sourceMutex_);
  if (source_) source_->Interrupt();
}

void RawDataFileBuffer::Clear() {
  AdvanceStartOffset(endOffset_ - startOffset_);
  cursor_ = 0;
}

bool RawDataFileBuffer::Rewind() { return initialised_ ? MoveSourceToStart() : Init(); }

bool RawDataFileBuffer::MoveSourceTo(uint64_t index) {
  const auto position = static_cast<int64_t>(startOffset_ + index * elementSize_);
  sourceAtCursor_ = source_->Seek(position, SEEK_SET) == position;
  cursor_ = sourceAtCursor_ ? index : Count();
  return sourceAtCursor_;
}

bool RawDataFileBuffer::MoveSourceToStart() {
  if (MoveSourceTo(0)) return true;
  LOG(E) << "failed seek to: " << startOffset_;
  cursor_ = 0;
  return false;
}

}  // namespace qelrender
