/*
 * Runs one sequence of positioned reads, writes and truncations against a memory source, a file
 * source and a staged trailer, which must agree in everything but the code they return on failure.
 * Further tests cover what is particular to memory and files, including a trailer beyond the range
 * of 32 bits.
 */
#include <gtest/gtest.h>

#include <memory>

#include "helpers.h"
#include "metadata/source/file_source.h"
#include "metadata/source/memory_source.h"
#include "metadata/trailer/staged_trailer.h"
#include "support/files.h"

namespace extra_info {
namespace {

using namespace std::string_literals;

// `source` holds "0123456789".
void ExpectPositionedAccess(IOSource& source, int failure) {
  std::string bytes(4, '\0');
  // 6 + 4 ends exactly at the size of 10 and is allowed; starting at 7 would need an eleventh
  // byte.
  EXPECT_EQ(source.Read(bytes.data(), 4, 6), 0);
  EXPECT_EQ(bytes, "6789");
  EXPECT_EQ(source.Read(bytes.data(), 4, 7), failure);
  EXPECT_EQ(source.Read(bytes.data(), 4, -1), failure);
  // Offset plus length would overflow here, so a range check must not depend on that sum.
  EXPECT_EQ(source.Read(bytes.data(), 4, std::numeric_limits<int64_t>::max()), failure);
  EXPECT_EQ(source.Read(bytes.data(), -1, 0), failure);
  EXPECT_EQ(source.Write("x", -1, 0), failure);
  EXPECT_EQ(source.Truncate(-1), -1);

  EXPECT_EQ(source.Truncate(5), 0);
  EXPECT_EQ(source.Write("a", 1, 0), 0);
  EXPECT_EQ(source.Write("bc", 2, 4), 0);
  // The content ends at 6, so bytes 6 and 7 are filled with zeros.
  EXPECT_EQ(source.Write("d", 1, 8), 0);
  EXPECT_EQ(source.Write("e", 1, IOSource::kAtEnd), 0);
  // A negative offset appends, just as kAtEnd does.
  EXPECT_EQ(source.Write("f", 1, -5), 0);
  int64_t size = 0;
  ASSERT_EQ(source.GetSize(&size), 0);
  bytes.resize(size);
  EXPECT_EQ(source.Read(bytes.data(), size, 0), 0);
  EXPECT_EQ(bytes, "a123bc\0\0def"s);
}

TEST(MemorySource, GivesPositionedAccessWithinItsLimits) {
  MemorySource source("0123456789", 10);
  ExpectPositionedAccess(source, -1);
  EXPECT_EQ(source.Truncate(12), -1);
  EXPECT_EQ(source.Write("x", 1, std::numeric_limits<int>::max()), -1);
  // Narrowed to 32 bits this offset would become 0 and overwrite the start.
  EXPECT_EQ(source.Write("x", 1, int64_t{1} << 32), -1);

  uint8_t* data = nullptr;
  int size = 0;
  source.GetData(&data, &size);
  // GetData hands over an array that the caller has to free.
  const std::unique_ptr<uint8_t[]> owner(data);
  EXPECT_EQ(std::string(data, data + size), "a123bc\0\0def"s);
}

TEST(FileSource, GivesPositionedAccessAndCreatesOnlyByAppending) {
  const support::TempDir dir;
  FileSource source(dir / "file");
  int64_t size = 0;
  EXPECT_EQ(source.GetSize(&size), 1);
  EXPECT_EQ(source.Write("x", 1, 0), 1);
  EXPECT_EQ(source.Truncate(0), -1);
  // Appending creates the file that the write at offset 0 did not.
  ASSERT_EQ(source.Write("0123456789", 10, IOSource::kAtEnd), 0);
  ExpectPositionedAccess(source, 1);
}

// A change staged over the whole of a source is a source of the same rules.
TEST(StagedTrailer, GivesPositionedAccessLikeTheSourceItChanges) {
  MemorySource under("0123456789", 10);
  StagedTrailer source(&under, 0, 0, 10);
  ExpectPositionedAccess(source, kRefused);
}

TEST(FileSource, CarriesATrailerBeyondFourGibibytes) {
  const support::TempDir dir;
  FileSource source(support::WriteFile(dir / "sparse", ""));
  // Cut to 32 bits this would be 5.
  const int64_t media_size = (int64_t{1} << 32) + 5;
  ASSERT_EQ(source.Truncate(media_size), 0);
  support::AppendFile(dir / "sparse", support::ChainedTrailer({{1, 1, "old"}, {3, 0, "gyro"}}));

  IOTool tool(&source);
  ASSERT_EQ(tool.ReadHeader(), 0);
  ASSERT_EQ(tool.DeleteFrame(FrameTypeMetadata), 0);
  // The header is read again to see the trailer as it stands after the deletion.
  ASSERT_EQ(tool.ReadHeader(), 0);
  EXPECT_EQ(tool.StartOffset(), media_size);
  EXPECT_EQ(ListedRecords(tool), (std::vector<support::TrailerRecord>{{3, 0, "gyro"}}));
}

}  // namespace
}  // namespace extra_info
