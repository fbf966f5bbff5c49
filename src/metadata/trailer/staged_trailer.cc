/*
 * Edits to a trailer are staged as a list of pieces in the order of the new bytes. No piece stores
 * its new place: it is the sum of the lengths in front of it, so each walk over the list keeps a
 * running `at`. Writes, truncations and moves check their range, then split, drop or insert
 * pieces, and the source is only read. WritePieces alone writes to a source, filling blocks from
 * pieces such as those Slice returns.
 */
#include "metadata/trailer/staged_trailer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "metadata/trailer/frame_info.h"
#include "metadata/trailer/layout.h"

namespace extra_info {
namespace {

// The first block that FirstDifference compares; they double up to IOSource::kCopyBlock, since a
// change usually differs at once where it begins.
constexpr int kFirstCompareBlock = 4096;

// The part shares the held vector instead of copying it, so splitting a large piece costs no
// memory for its bytes. `from + length` must stay within the piece; nothing here checks it.
TrailerPiece SubPiece(const TrailerPiece& piece, int64_t from, int64_t length) {
  TrailerPiece part = piece;
  part.length = length;
  if (part.old >= 0) {
    part.old += from;
  } else {
    part.held_at += from;
  }
  return part;
}

// Copies `length` bytes of `piece` from `from` on.
int ReadPiece(IOSource* source, int64_t start, const TrailerPiece& piece, int64_t from, int length,
              uint8_t* out) {
  if (piece.old >= 0) return source->Read(out, length, start + piece.old + from);
  std::copy_n(piece.held->data() + piece.held_at + from, length, out);
  return 0;
}

}  // namespace

TrailerPiece HeldPiece(std::vector<uint8_t> bytes) {
  // The length is taken before the move below empties `bytes`.
  TrailerPiece piece{.length = std::ssize(bytes)};
  piece.held = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return piece;
}

StagedTrailer::StagedTrailer(IOSource* source, int64_t start, int64_t first_change,
                             int64_t old_size)
    : source_(source), start_(start), first_change_(first_change), old_size_(old_size) {
  // An empty old trailer gets no piece. The other methods add no empty ones either, so each listed
  // piece has at least one byte.
  if (old_size > 0) pieces_.push_back({.length = old_size, .old = 0});
}

int64_t StagedTrailer::new_size() const {
  int64_t size = 0;
  for (const TrailerPiece& piece : pieces_) size += piece.length;
  return size;
}

int StagedTrailer::GetSize(int64_t* size) {
  *size = start_ + new_size();
  return 0;
}

int StagedTrailer::Read(void* dst, int len, int64_t pos) {
  const int64_t end = start_ + new_size();
  // Subtracting `len` from the end cannot overflow, as adding it to a huge `pos` could. A read
  // that crosses the end is refused, not shortened.
  if (len < 0 || pos < 0 || pos > end - len) return kRefused;
  auto* out = static_cast<uint8_t*>(dst);
  // With the trailer at 100, a read of 30 bytes at 90 takes 10 from the source here and the other
  // 20 from the pieces.
  if (pos < start_) {
    const int in_front = static_cast<int>(std::min<int64_t>(len, start_ - pos));
    if (const int error = source_->Read(out, in_front, pos)) return error;
    out += in_front;
    len -= in_front;
    pos += in_front;
  }
  int64_t at = 0;
  for (const TrailerPiece& piece : pieces_) {
    const int64_t offset = pos - start_;
    if (len == 0) break;
    if (offset < at + piece.length) {
      // Never negative: a read that goes on after a piece has moved `pos` exactly to that piece's
      // end.
      const int64_t from = offset - at;
      const int count = static_cast<int>(std::min<int64_t>(len, piece.length - from));
      if (const int error = ReadPiece(source_, start_, piece, from, count, out)) return error;
      out += count;
      len -= count;
      pos += count;
    }
    at += piece.length;
  }
  return 0;
}

int StagedTrailer::Write(const void* src, int len, int64_t pos) {
  // A negative position appends.
  if (pos < 0) pos = start_ + new_size();
  if (len < 0 || pos < first_change_ || pos - start_ > layout::kMaxTrailerSize - len) {
    return kRefused;
  }
  const int64_t offset = pos - start_;
  GrowTo(offset);
  if (len == 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(src);
  // Only bytes that exist can be replaced. In a trailer of 100 bytes, 30 bytes written at offset
  // 90 replace the last 10, and the size becomes 120.
  Replace(offset, std::min<int64_t>(len, new_size() - offset),
          {HeldPiece(std::vector<uint8_t>(bytes, bytes + len))});
  return 0;
}

int StagedTrailer::Truncate(int64_t size) {
  if (size < first_change_ || size > start_ + new_size()) return kRefused;
  // At the current end this is the number of pieces, and nothing is erased.
  const auto first = static_cast<std::ptrdiff_t>(SplitAt(size - start_));
  pieces_.erase(pieces_.begin() + first, pieces_.end());
  return 0;
}

int StagedTrailer::CopyWithin(int64_t from, int len, int64_t to) {
  const int64_t size = new_size();
  if (len < 0 || from < start_ || from - start_ > size - len || to < first_change_ ||
      to - start_ > layout::kMaxTrailerSize - len) {
    return kRefused;
  }
  // Taken before the list changes, so overlapping ranges copy the bytes as they were. The slice
  // shares ownership of held bytes, which therefore outlive the pieces that Replace drops.
  TrailerPieces moved = Slice(from - start_, len);
  const int64_t offset = to - start_;
  GrowTo(offset);
  Replace(offset, std::min<int64_t>(len, new_size() - offset), std::move(moved));
  return 0;
}

TrailerPieces StagedTrailer::Slice(int64_t offset, int64_t length) const {
  TrailerPieces slice;
  int64_t at = 0;
  for (const TrailerPiece& piece : pieces_) {
    // Clips the range to this piece. With pieces of 10 and 20 bytes, offset 5 and length 10 give
    // the last 5 of the first and the first 5 of the second.
    const int64_t begin = std::max(offset, at);
    const int64_t end = std::min(offset + length, at + piece.length);
    if (begin < end) slice.push_back(SubPiece(piece, begin - at, end - begin));
    at += piece.length;
  }
  return slice;
}

int StagedTrailer::FirstDifference(int64_t* offset) const {
  // Also the result when no byte differs: a trailer merely cut from 100 to 80 bytes gives 80.
  const int64_t common = std::min(old_size_, new_size());
  std::vector<uint8_t> ours, theirs;
  int64_t at = 0;
  for (const TrailerPiece& piece : pieces_) {
    if (at >= common) break;
    const int64_t length = std::min(piece.length, common - at);
    // A piece of the old trailer at its old place holds the same bytes.
    for (int64_t done = 0, block = kFirstCompareBlock; piece.old != at && done < length;) {
      const int count = static_cast<int>(std::min(length - done, block));
      ours.resize(count);
      theirs.resize(count);
      if (const int error = ReadPiece(source_, start_, piece, done, count, ours.data())) {
        return error;
      }
      // The old bytes at the same trailer offset; `common` keeps this within the old trailer.
      if (const int error = source_->Read(theirs.data(), count, start_ + at + done)) return error;
      const auto differ = std::ranges::mismatch(ours, theirs);
      if (differ.in1 != ours.end()) {
        *offset = at + done + (differ.in1 - ours.begin());
        return 0;
      }
      done += count;
      block = std::min<int64_t>(2 * block, IOSource::kCopyBlock);
    }
    at += piece.length;
  }
  *offset = common;
  return 0;
}

bool StagedTrailer::MovesOnlyDown(int64_t offset) const {
  int64_t at = 0;
  for (const TrailerPiece& piece : pieces_) {
    // All bytes of a piece move equally far, so its start decides for the whole piece, even if
    // `offset` falls inside it. Old bytes from 40 may go to 30, but not to 50.
    if (at + piece.length > offset && piece.old >= 0 && piece.old < at) return false;
    at += piece.length;
  }
  return true;
}

size_t StagedTrailer::SplitAt(int64_t offset) {
  int64_t at = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (at == offset) return i;
    // A copy, since the next assignment overwrites the entry that the second half is still cut
    // from.
    const TrailerPiece piece = pieces_[i];
    if (offset < at + piece.length) {
      pieces_[i] = SubPiece(piece, 0, offset - at);
      pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                     SubPiece(piece, offset - at, at + piece.length - offset));
      return i + 1;
    }
    at += piece.length;
  }
  // The end of the trailer, where an insertion appends.
  return pieces_.size();
}

void StagedTrailer::Replace(int64_t offset, int64_t length, TrailerPieces with) {
  // Once both splits are made, neither call inserts.
  SplitAt(offset);
  SplitAt(offset + length);
  const auto first = static_cast<std::ptrdiff_t>(SplitAt(offset));
  const auto last = static_cast<std::ptrdiff_t>(SplitAt(offset + length));
  // erase returns the place of the cut, so the new pieces land there even if nothing was removed.
  pieces_.insert(pieces_.erase(pieces_.begin() + first, pieces_.begin() + last),
                 std::make_move_iterator(with.begin()), std::make_move_iterator(with.end()));
}

// Writers never leave a gap; one would read as zeros.
void StagedTrailer::GrowTo(int64_t size) {
  if (const int64_t gap = size - new_size(); gap > 0) {
    // The vector's bytes start as zeros. Both callers check the size limit first, which bounds
    // this allocation.
    pieces_.push_back(HeldPiece(std::vector<uint8_t>(gap)));
  }
}

int WritePieces(IOSource* source, int64_t start, const TrailerPieces& pieces, int64_t pos) {
  int64_t total = 0;
  for (const TrailerPiece& piece : pieces) total += piece.length;
  // Without pieces the block is empty, the loops do not run and nothing is written.
  std::vector<uint8_t> block(std::min<int64_t>(total, IOSource::kCopyBlock));
  int filled = 0;
  const auto flush_block = [&] {
    const int error = source->Write(block.data(), filled, pos);
    pos += filled;
    filled = 0;
    return error;
  };
  for (const TrailerPiece& piece : pieces) {
    for (int64_t done = 0; done < piece.length;) {
      // At least 1, since a full block is flushed at once; otherwise the loop would not advance.
      // Small pieces share a block, and a large one spans several.
      const int count =
          static_cast<int>(std::min<int64_t>(piece.length - done, std::ssize(block) - filled));
      if (const int error = ReadPiece(source, start, piece, done, count, block.data() + filled)) {
        return error;
      }
      filled += count;
      done += count;
      if (filled == std::ssize(block)) {
        if (const int error = flush_block()) return error;
      }
    }
  }
  return filled > 0 ? flush_block() : 0;
}

}  // namespace extra_info
