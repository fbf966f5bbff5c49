/*
 * Pins down the byte layout that the archive writer produces and checks how the reader treats
 * whole, shortened and hostile input. Most tests build their bytes with the writer and hand them
 * to a reader, whose calls must follow the order of the writes because each one continues at the
 * cursor.
 */
#include "geometry/byte_archive.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tvq {
namespace {

using namespace std::string_view_literals;

// The view points into the writer's buffer and must not outlive it. A temporary writer is enough
// inside EXPECT_EQ, as it lives until the comparison is done.
std::string_view Bytes(const ByteArchiveWriter& writer) {
  return {writer.bytes().data(), writer.bytes().size()};
}

TEST(ByteArchive, EncodesLittleEndianWithMatricesRowByRow) {
  // A string is a 4-byte length and its characters. The sv suffix keeps the zero bytes, at which a
  // plain literal would end.
  EXPECT_EQ(Bytes(ByteArchiveWriter().WriteString("abc").WriteByte(7)), "\3\0\0\0abc\7"sv);
  EXPECT_EQ(Bytes(ByteArchiveWriter().WriteVector2({1.5, -2})),
            "\2\0\0\0\0\0\0\0\1\0\0\0\0\0\0\0\0\0\0\0\0\0\xf8\x3f\0\0\0\0\0\0\0\xc0"sv);
  // Eigen stores this matrix by columns, as 1 3 2 4, so copying its memory would not give these
  // bytes.
  EXPECT_EQ(Bytes(ByteArchiveWriter().WriteMatrix(Eigen::Matrix2i{{1, 2}, {3, 4}})),
            "\2\0\0\0\0\0\0\0\2\0\0\0\0\0\0\0\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0"sv);
  // Eigen's constructor takes w first, while the archive stores x, y, z and then w.
  EXPECT_EQ(Bytes(ByteArchiveWriter().WriteQuaternionList({Eigen::Quaterniond(4, 1, 2, 3)})),
            Bytes(ByteArchiveWriter().WriteU64(size_t{1}).WriteVec3({1, 2, 3}).WriteU64(4.0)));
}

TEST(ByteArchive, ReadsBackEveryFormAndThrowsAtEveryTruncation) {
  const Eigen::Matrix3d matrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const Eigen::VectorXd vector = Eigen::VectorXd::LinSpaced(5, 0, 1);
  const std::vector<Eigen::Vector3d> points = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<Eigen::Quaterniond> rotations = {{0.5, 0.5, -0.5, 0.5}};
  ByteArchiveWriter writer;
  writer.WriteString("tag").WriteMatrix(matrix).WriteVector(vector).WriteDoubleList({});
  // The single byte at the end makes even the longest truncation fall short of a complete read.
  writer.WriteVec3List(points).WriteQuaternionList(rotations).WriteByte(1);

  const auto read_all = [&](size_t size) {
    ByteArchiveReader reader({writer.bytes().begin(), writer.bytes().begin() + size});
    std::string tag;
    Eigen::Matrix3d read_matrix;
    Eigen::VectorXd read_vector;
    // Starts with one element, so reading the empty list must clear it.
    std::vector<double> doubles = {1};
    std::vector<Eigen::Vector3d> read_points;
    std::vector<Eigen::Quaterniond> read_rotations;
    uint8_t byte = 0;
    reader.ReadString(tag).ReadMatrix(read_matrix).ReadVector(read_vector).ReadDoubleList(doubles);
    reader.ReadVec3List(read_points).ReadQuaternionList(read_rotations).ReadByte(byte);
    return tag == "tag" && read_matrix == matrix && read_vector == vector && doubles.empty() &&
           read_points == points && read_rotations == rotations && byte == 1 &&
           reader.remaining() == 0;
  };
  EXPECT_TRUE(read_all(writer.bytes().size()));
  for (size_t size = 0; size < writer.bytes().size(); ++size) {
    EXPECT_THROW(read_all(size), std::runtime_error) << size;
  }
}

TEST(ByteArchive, FailedReadKeepsTheCursor) {
  // From cursor 2, three of the five bytes are left, one too few for the integer.
  ByteArchiveReader reader(std::vector<char>(5), 2);
  int32_t value = 0;
  try {
    reader.ReadInt32(value);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Premature end of array!");
  }
  EXPECT_EQ(reader.cursor(), 2);
  // With a start past the end, an unsigned 5 - 99 would wrap round to a huge number of bytes left.
  EXPECT_THROW(ByteArchiveReader(std::vector<char>(5), 99).ReadInt32(value), std::runtime_error);
}

TEST(ByteArchive, HugeCountsAllocateNothing) {
  // The second count times any element size wraps round to zero.
  for (const uint64_t count : {uint64_t{1} << 40, uint64_t{1} << 61}) {
    const auto bytes = ByteArchiveWriter().WriteU64(count).WriteVec3({1, 2, 3}).bytes();
    std::vector<Eigen::Vector3d> list;
    Eigen::VectorXd vector;
    // The type matters: a vector resized before the check would throw bad_alloc or length_error,
    // and neither is a runtime_error.
    EXPECT_THROW(ByteArchiveReader(bytes).ReadVec3List(list), std::runtime_error);
    EXPECT_THROW(ByteArchiveReader(bytes).ReadVector(vector), std::runtime_error);
    EXPECT_TRUE(list.empty());
  }
}

TEST(ByteArchive, ACountOfEmptyElementsIsBoundedByTheBytesLeft) {
  const auto bytes = ByteArchiveWriter().WriteU64(size_t{3}).WriteInt32(0).bytes();
  // Elements of size 0 need no bytes, so a product would accept any count. The limit is the 4
  // bytes left, which admits 3 and refuses 2^62.
  EXPECT_EQ(ByteArchiveReader(bytes).ReadCount(0), 3);
  const auto huge = ByteArchiveWriter().WriteU64(uint64_t{1} << 62).WriteInt32(0).bytes();
  EXPECT_THROW(ByteArchiveReader(huge).ReadCount(0), std::runtime_error);
}

TEST(ByteArchive, NegativeLengthsReadAsEmpty) {
  ByteArchiveReader reader(ByteArchiveWriter().WriteInt32(-5).WriteU64(int64_t{-1}).bytes());
  std::string text = "old";
  Eigen::VectorXd vector = Eigen::VectorXd::Ones(3);
  // The string takes only its 4-byte length, so the vector's count is read from the right place.
  // Both old values must be replaced.
  reader.ReadString(text).ReadVector(vector);
  EXPECT_EQ(text, "");
  EXPECT_EQ(vector.size(), 0);
}

}  // namespace
}  // namespace tvq
