// The flat byte archive in which stabilisers, filters, boundaries and camera models keep their
// state. Values are little-endian, unpadded and untagged: writer and reader agree on their order.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvq {

static_assert(std::endian::native == std::endian::little, "values are archived as their raw bytes");

// A 64-bit integer or a double.
template <typename T>
concept EightByteValue = std::is_arithmetic_v<T> && sizeof(T) == 8;

// Appends values to its bytes. Not thread-safe.
class ByteArchiveWriter {
 public:
  const std::vector<char>& bytes() const& { return bytes_; }
  std::vector<char> bytes() && { return std::move(bytes_); }

  ByteArchiveWriter& WriteByte(uint8_t value) { return Append(&value, sizeof value); }
  ByteArchiveWriter& WriteInt32(int32_t value) { return Append(&value, sizeof value); }
  ByteArchiveWriter& WriteU64(EightByteValue auto value) { return Append(&value, sizeof value); }

  // A 32-bit length, then the characters.
  ByteArchiveWriter& WriteString(std::string_view text);

  // Rows and columns as 64-bit values, then the elements row by row.
  template <typename Scalar, int Rows, int Cols>
  ByteArchiveWriter& WriteMatrix(const Eigen::Matrix<Scalar, Rows, Cols>& matrix) {
    static_assert(Rows > 0 && Cols > 0, "the size must be fixed");
    WriteU64(int64_t{Rows}).WriteU64(int64_t{Cols});
    for (int row = 0; row < Rows; ++row) {
      for (int col = 0; col < Cols; ++col) Append(&matrix(row, col), sizeof(Scalar));
    }
    return *this;
  }
  ByteArchiveWriter& WriteVector2(const Eigen::Vector2d& vector) { return WriteMatrix(vector); }

  // The bare components, without dimensions: x, y, z (, w).
  ByteArchiveWriter& WriteVec3(const Eigen::Vector3d& vector);
  ByteArchiveWriter& WriteQuaternion(const Eigen::Quaterniond& q);

  // A 64-bit count, then the bare elements.
  ByteArchiveWriter& WriteVector(const Eigen::VectorXd& vector);
  ByteArchiveWriter& WriteDoubleList(const std::vector<double>& list);
  ByteArchiveWriter& WriteVec3List(const std::vector<Eigen::Vector3d>& list);
  ByteArchiveWriter& WriteQuaternionList(const std::vector<Eigen::Quaterniond>& list);

 private:
  ByteArchiveWriter& Append(const void* data, size_t size);

  std::vector<char> bytes_;
};

// Reads what the writer's operation of the same name wrote. A read that does not fit throws
// std::runtime_error("Premature end of array!") and leaves the cursor after the last complete
// value. Stored counts are checked against the bytes left before anything is allocated.
// Not thread-safe.
class ByteArchiveReader {
 public:
  explicit ByteArchiveReader(std::vector<char> bytes, size_t cursor = 0)
      : bytes_(std::move(bytes)), cursor_(cursor) {}

  size_t cursor() const { return cursor_; }
  size_t remaining() const { return cursor_ < bytes_.size() ? bytes_.size() - cursor_ : 0; }

  ByteArchiveReader& ReadByte(uint8_t& value) { return Take(&value, sizeof value); }
  ByteArchiveReader& ReadInt32(int32_t& value) { return Take(&value, sizeof value); }
  ByteArchiveReader& ReadU64(EightByteValue auto& value) { return Take(&value, sizeof value); }

  // A stored length of zero or less reads as the empty string.
  ByteArchiveReader& ReadString(std::string& text);
  // The same, for the string with which an object names its class.
  std::string ReadTag() {
    std::string tag;
    ReadString(tag);
    return tag;
  }

  // The stored dimensions are skipped unchecked; the type of `matrix` gives the shape.
  template <typename Scalar, int Rows, int Cols>
  ByteArchiveReader& ReadMatrix(Eigen::Matrix<Scalar, Rows, Cols>& matrix) {
    static_assert(Rows > 0 && Cols > 0, "the size must be fixed");
    int64_t dimension = 0;
    ReadU64(dimension).ReadU64(dimension);
    for (int row = 0; row < Rows; ++row) {
      for (int col = 0; col < Cols; ++col) Take(&matrix(row, col), sizeof(Scalar));
    }
    return *this;
  }
  ByteArchiveReader& ReadVector2(Eigen::Vector2d& vector) { return ReadMatrix(vector); }

  ByteArchiveReader& ReadVec3(Eigen::Vector3d& vector);
  ByteArchiveReader& ReadQuaternion(Eigen::Quaterniond& q);

  // This count is signed, unlike those of the lists: zero or less reads as the empty vector.
  ByteArchiveReader& ReadVector(Eigen::VectorXd& vector);
  ByteArchiveReader& ReadDoubleList(std::vector<double>& list);
  ByteArchiveReader& ReadVec3List(std::vector<Eigen::Vector3d>& list);
  ByteArchiveReader& ReadQuaternionList(std::vector<Eigen::Quaterniond>& list);

  // Reads a 64-bit count, and throws unless that many elements of `element_size` bytes follow.
  // A size of 0 is taken as 1: the count of empty elements is at most the bytes left.
  size_t ReadCount(size_t element_size);

 private:
  void Require(uint64_t count, size_t element_size) const;
  ByteArchiveReader& Take(void* data, size_t size);

  std::vector<char> bytes_;
  size_t cursor_;
};

}  // namespace tvq
