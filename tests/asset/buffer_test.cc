/*
 * Checks that record buffers held in memory, read from a file or typed by item give the same items
 * and respect the same bounds. Most tests build a buffer over seven 8-byte items stamped 0 to 6,
 * so an item's value equals its index and a wrong offset shows at once. The file tests add what
 * depends on a byte range: moving its start, a file that appears late, negative offsets and a file
 * shorter than its range.
 */
#include <gmock/gmock.h>

#include "asset/buffer/item_access.h"
#include "asset/buffer/mem_cached_file_buffer.h"
#include "asset/sensor/raw_items.h"
#include "fixtures.h"
#include "support/log_capture.h"

namespace qelrender {
namespace {

using testing::ElementsAre;
using Chunks = std::vector<std::vector<int64_t>>;

const std::string kSeven = Items({0, 1, 2, 3, 4, 5, 6}, 8);

// Copies each chunk out of the callback, so that the walk can be compared as nested lists after
// the buffer has moved on or been cleared.
template <typename Buffer>
Chunks Walk(Buffer& buffer, uint64_t chunk_size, bool clear, bool stop_at_once = false) {
  Chunks chunks;
  const auto collect = [&](void* items, uint64_t count, bool& stop) {
    chunks.emplace_back(static_cast<int64_t*>(items), static_cast<int64_t*>(items) + count);
    stop = stop_at_once;
  };
  EXPECT_TRUE(buffer.ConsumeClear(chunk_size, collect, clear));
  return chunks;
}

// The order matters: the walks without clearing must leave all seven items for the next one, and
// the clearing walk comes last because nothing remains after it.
template <typename Buffer>
void ExpectWalksOfSeven(Buffer& buffer) {
  EXPECT_EQ(Walk(buffer, 3, false), (Chunks{{0, 1, 2}, {3, 4, 5}, {6}}));
  EXPECT_EQ(buffer.Position(), 0u);
  // A chunk size of zero means one chunk with everything.
  EXPECT_EQ(Walk(buffer, 0, false), (Chunks{{0, 1, 2, 3, 4, 5, 6}}));
  // Stopping after the first chunk does not limit the clearing: the five items that were never
  // handed out are gone as well.
  EXPECT_EQ(Walk(buffer, 2, true, /*stop_at_once=*/true), (Chunks{{0, 1}}));
  EXPECT_EQ(buffer.Count(), 0u);
  EXPECT_EQ(Walk(buffer, 2, false), Chunks());
}

TEST(RecordBuffer, EveryKindWalksInChunks) {
  const support::TempDir dir;
  // The three bytes of "odd" are less than one item of 8, so the count stays seven.
  ExpectWalksOfSeven(*InMemory(kSeven + "odd", 8));
  ExpectWalksOfSeven(*InFile(dir / "a", kSeven + "odd", 8));
  // The range skips the two '#' bytes: 58 - 2 = 56 bytes, which is seven items.
  MemCachedFileBuffer<RawTimelapseItem> typed(support::WriteFile(dir / "b", "##" + kSeven), 2, 58,
                                              "");
  ExpectWalksOfSeven(typed);
}

TEST(RecordBuffer, ReadsNeverLeaveTheRecord) {
  const support::TempDir dir;
  for (const auto& buffer : {InMemory(kSeven, 8), InFile(dir / "a", kSeven, 8)}) {
    SCOPED_TRACE(buffer->IsFileBacked());
    EXPECT_EQ(ItemAt<int64_t>(*buffer, 5), 5);
    // A file read leaves the cursor after the item, at 6, while the memory buffer stays on the
    // item it was asked for.
    EXPECT_EQ(buffer->Position(), buffer->IsFileBacked() ? 6u : 5u);
    int64_t items[3] = {};
    EXPECT_TRUE(buffer->LastItem(items));
    EXPECT_EQ(items[0], 6);
    EXPECT_FALSE(buffer->ReadItem(items, 7));
    EXPECT_FALSE(buffer->Read(5, 3, items));
    // UINT64_MAX + 2 wraps round to 1, so a bounds check on the plain sum would let this read
    // through.
    EXPECT_FALSE(buffer->Read(UINT64_MAX, 2, items));
    EXPECT_FALSE(buffer->Seek(8));
    EXPECT_TRUE(buffer->Read(4, 3, items));
    EXPECT_THAT(items, ElementsAre(4, 5, 6));
  }

  // Bytes short of one item hold none, and have no last one either.
  for (const auto& empty : {InMemory("odd", 8), InFile(dir / "c", "odd", 8)}) {
    int64_t item = 0;
    EXPECT_FALSE(empty->LastItem(&item));
    EXPECT_FALSE(empty->ReadItem(&item, 0));
  }

  // The range ends at byte 32, so items 4 to 6 are in the file but outside the record, and reading
  // two items from index 3 must fail.
  MemCachedFileBuffer<RawTimelapseItem> typed(support::WriteFile(dir / "b", kSeven), 0, 32, "");
  std::vector<RawTimelapseItem> items;
  EXPECT_FALSE(typed.Read(9, 1, items));
  EXPECT_FALSE(typed.Read(3, 2, items));
  ASSERT_TRUE(typed.Read(2, 2, items));
  EXPECT_EQ(items.back().timestamp, 3);
}

TEST(FileBuffer, AdvancingMovesWhatTheCursorPointsAt) {
  const support::TempDir dir;
  const auto buffer = InFile(dir / "a", kSeven, 8);
  EXPECT_EQ(ItemAt<int64_t>(*buffer, 0), 0);
  EXPECT_TRUE(buffer->AdvanceStartOffset(16));
  // Reading item 0 left the cursor at 1. Dropping 16 bytes removes two items but keeps that index,
  // which now means item 1 + 2 = 3.
  EXPECT_EQ(ItemAt<int64_t>(*buffer, buffer->Position()), 3);
  // 56 - 16 = 40 bytes are left, so 41 is refused without effect and 40 empties the buffer.
  EXPECT_FALSE(buffer->AdvanceStartOffset(41));
  EXPECT_TRUE(buffer->AdvanceStartOffset(40));
  EXPECT_EQ(buffer->Count(), 0u);
}

TEST(FileBuffer, OnlyTheUntypedOneRecoversFromAMissingFile) {
  const support::TempDir dir;
  const support::LogCapture log;
  // Bytes 8 to 56 hold the six items stamped 1 to 6.
  RawDataFileBuffer untyped(dir / "late", 8, 56, 8, "");
  MemCachedFileBuffer<RawTimelapseItem> typed(dir / "late", 8, 56, "");
  EXPECT_EQ(LowerBound<RawTimelapseItem>(untyped, 3.0), std::nullopt);
  // With no file to read, the search by key ends at the item count, 6, instead of reporting a
  // failure.
  EXPECT_EQ(LowerBoundByKey<RawTimelapseItem>(untyped, 3), 6u);
  EXPECT_TRUE(log.Contains("failed seek to: 8"));

  support::WriteFile(dir / "late", kSeven);
  // Stamp 3 is at index 2, because the range starts at the item stamped 1.
  EXPECT_EQ(LowerBoundByKey<RawTimelapseItem>(untyped, 3), 2u);
  EXPECT_FALSE(ItemAt<RawTimelapseItem>(typed, 0));
}

// Offsets before the file's first byte make no range, whichever end they are.
TEST(FileBuffer, ANegativeOffsetHoldsNoItems) {
  const support::TempDir dir;
  const std::string path = support::WriteFile(dir / "a", kSeven);
  const support::LogCapture log;
  for (const auto& [start, end] : {std::pair<int64_t, int64_t>{0, -1}, {-8, 56}, {-16, -8}}) {
    SCOPED_TRACE(end);
    MemCachedFileBuffer<RawTimelapseItem> typed(path, start, end, "");
    EXPECT_EQ(typed.Count(), 0u);
    std::vector<RawTimelapseItem> items;
    EXPECT_TRUE(typed.Read(0, typed.Count(), items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(ItemAt<RawTimelapseItem>(typed, 0));
  }
}

TEST(FileBuffer, FailsOnAShortFile) {
  const support::TempDir dir;
  // The range promises 64 / 8 = 8 items, but the file has 59 bytes, so item 7 has only three of
  // its bytes.
  RawDataFileBuffer buffer(support::WriteFile(dir / "a", kSeven + "cut"), 0, 64, 8, "");
  EXPECT_FALSE(ItemAt<int64_t>(buffer, 7));
  EXPECT_EQ(ItemAt<int64_t>(buffer, 6), 6);
  // The walk must fail before it hands out a chunk, although seven whole items could be read.
  EXPECT_FALSE(buffer.ConsumeClear(
      0, [](void*, uint64_t, bool&) { FAIL(); }, false));
}

}  // namespace
}  // namespace qelrender
