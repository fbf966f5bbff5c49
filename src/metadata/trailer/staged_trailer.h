#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "metadata/source/io_source.h"

namespace extra_info {

// A run of bytes of a changed trailer: bytes that stand in the old trailer, `old` bytes from its
// start, or bytes held in memory.
struct TrailerPiece {
  int64_t length = 0;
  // -1 for held bytes.
  int64_t old = -1;
  std::shared_ptr<const std::vector<uint8_t>> held = nullptr;
  int64_t held_at = 0;
};

using TrailerPieces = std::vector<TrailerPiece>;

// The source as a change leaves it, from the trailer's start on: pieces of the old trailer, which
// stay in the source, and what the writers wrote, held in memory. Its memory grows with what is
// written, not with the trailer, since a move of bytes within it reads none. The bytes in front of
// `first_change` are not the change's to touch. The source must stay as it is while this lives.
class StagedTrailer final : public IOSource {
 public:
  StagedTrailer(IOSource* source, int64_t start, int64_t first_change, int64_t old_size);

  int GetSize(int64_t* size) override;
  int Read(void* dst, int len, int64_t pos) override;
  int Write(const void* src, int len, int64_t pos) override;
  int Truncate(int64_t size) override;
  int CopyWithin(int64_t from, int len, int64_t to) override;

  int64_t start() const { return start_; }
  int64_t old_size() const { return old_size_; }
  int64_t new_size() const;

  // The pieces of the new trailer's bytes from `offset` on, `length` of them.
  TrailerPieces Slice(int64_t offset, int64_t length) const;

  // The first offset at which the new trailer differs from the old one, or the shorter length.
  [[nodiscard]] int FirstDifference(int64_t* offset) const;

  // Whether every old byte that the new trailer holds from `offset` on lies at or behind its new
  // place, so that writing the new bytes in place from front to back reads none it overwrote.
  bool MovesOnlyDown(int64_t offset) const;

 private:
  // The index of the piece that begins at `offset`, splitting one that holds it.
  size_t SplitAt(int64_t offset);
  void Replace(int64_t offset, int64_t length, TrailerPieces with);
  void GrowTo(int64_t size);

  IOSource* const source_;
  const int64_t start_;
  const int64_t first_change_;
  const int64_t old_size_;
  TrailerPieces pieces_;
};

// Writes `pieces` at `pos` of `source`, in which the old trailer starts at `start`, a block of at
// most IOSource::kCopyBlock bytes at a time.
[[nodiscard]] int WritePieces(IOSource* source, int64_t start, const TrailerPieces& pieces,
                              int64_t pos);

// Bytes to be held in a piece.
TrailerPiece HeldPiece(std::vector<uint8_t> bytes);

}  // namespace extra_info
