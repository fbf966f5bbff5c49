/*
 * Checks who owns and who sees the bytes of the reference-counted buffer types, and how ByteBuffer
 * grows. Block addresses and counted calls of a release function tell sharing from copying, and a
 * write through one holder must stay invisible to the others.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/buffer_ref.h"
#include "base/byte_buffer.h"

namespace chisel {
namespace {

// An empty buffer has a null Data, which must not reach the string constructor.
std::string Text(const BufferRef& buffer) {
  return buffer.IsEmpty() ? "" : std::string(buffer.Data(), buffer.Data() + buffer.Size());
}

TEST(BufferRef, FreezingAndSharingNeverCopy) {
  WritableBufferRef writable("abc", 3);
  const uint8_t* const block = writable.Data();
  const ReadOnlyBufferRef frozen(std::move(writable));
  const ReadOnlyBufferRef shared = frozen;

  EXPECT_TRUE(writable.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(frozen.Data(), block);
  EXPECT_EQ(shared.Data(), block);
}

TEST(BufferRef, WritingNeverReachesAnotherHolder) {
  const ReadOnlyBufferRef original("abc", 3);
  // The temporary goes away, but the original still holds the block, so the first write has to
  // copy.
  WritableBufferRef thawed{ReadOnlyBufferRef(original)};
  const WritableBufferRef copy = thawed;
  const ReadOnlyBufferRef snapshot = thawed;
  thawed.MutableData()[0] = 'x';

  EXPECT_EQ(Text(thawed), "xbc");
  EXPECT_EQ(Text(original), "abc");
  EXPECT_EQ(Text(copy), "abc");
  EXPECT_EQ(Text(snapshot), "abc");
}

TEST(BufferRef, AnAdoptedBlockIsReleasedOnceByItsLastHolder) {
  char block[] = "abc";
  int releases = 0;
  {
    WritableBufferRef writable(block, 3, [&](void* data) { releases += data == block; });
    // The size is unchanged and there is no other holder, so the bytes go straight into the
    // adopted block, which therefore reads "xyz" at the end.
    writable.Assign("xyz", 3);
    ReadOnlyBufferRef first(std::move(writable));
    const ReadOnlyBufferRef second = first;
    first = ReadOnlyBufferRef();
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
  EXPECT_STREQ(block, "xyz");
}

TEST(BufferRef, TakesItsOwnBytesAsInput) {
  WritableBufferRef buffer("abc", 3);
  buffer.Append(buffer);
  EXPECT_EQ(Text(buffer), "abcabc");
  // The source lies inside the buffer being replaced: two bytes from index 2 of "abcabc" are "ca".
  buffer.Assign(buffer.Data() + 2, 2);
  EXPECT_EQ(Text(buffer), "ca");
  buffer.Clear();
  EXPECT_EQ(buffer.Data(), nullptr);
}

TEST(BufferRef, ResizingKeepsBytesOnlyAtTheSameSize) {
  char block[] = "abcde";
  int releases = 0;
  WritableBufferRef buffer(block, 5, [&](void*) { ++releases; });
  // The same size, a null source and a zero length all leave the adopted block in place.
  buffer.Reallocate(5);
  buffer.Append(nullptr, 3);
  buffer.Append("xyz", 0);
  EXPECT_EQ(buffer.Data(), reinterpret_cast<const uint8_t*>(block));
  EXPECT_EQ(releases, 0);
  buffer.Append("xyz", 3);
  EXPECT_EQ(Text(buffer), "abcdexyz");
  EXPECT_EQ(releases, 1) << "appending copies the adopted block and lets it go";

  WritableBufferRef adopted(block, 5, [&](void*) { ++releases; });
  // Two bytes do not match the block's five, so it is released unwritten and a new one is used.
  adopted.Assign("pq", 2);
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(Text(adopted), "pq");
  EXPECT_STREQ(block, "abcde");
  adopted.Reallocate(7);
  EXPECT_EQ(adopted.Size(), 7);
  adopted.Reallocate(0);
  EXPECT_TRUE(adopted.IsEmpty());
  EXPECT_EQ(adopted.Data(), nullptr);
  const ReadOnlyBufferRef empty = WritableBufferRef();
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(ByteBuffer, GrowsByHalfAndKeepsItsBytes) {
  ByteBuffer buffer(0, 100);
  const std::string bytes(100, 'a');
  buffer.SetData(bytes.data(), bytes.size());
  buffer.AppendData("b", 1);

  EXPECT_EQ(buffer.capacity(), 150);
  EXPECT_EQ(std::string(buffer.data(), buffer.data() + buffer.size()), bytes + "b");
  // Index 101 lies within the capacity of 150 but just past the 101 bytes held, so the check goes
  // by size.
  EXPECT_DEATH(buffer[101] = 0, "Check failed");
}

}  // namespace
}  // namespace chisel
