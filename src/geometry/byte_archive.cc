/*
 * Writes and reads the archive's values through two narrow points: the writer's operations end in
 * Append, the reader's in Take, which checks the bytes left and moves the cursor. Variable-length
 * values store their count first, and the reader passes that count through Require before resizing
 * its output. A change to the order or width of a write needs the same change in the matching
 * read.
 */
#include "geometry/byte_archive.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tvq {
namespace {

constexpr size_t kVec3Size = 3 * sizeof(double);
constexpr size_t kQuaternionSize = 4 * sizeof(double);

}  // namespace

ByteArchiveWriter& ByteArchiveWriter::WriteString(std::string_view text) {
  // "abc" takes seven bytes: four of length and three characters, with no terminator.
  return WriteInt32(static_cast<int32_t>(text.size())).Append(text.data(), text.size());
}

ByteArchiveWriter& ByteArchiveWriter::WriteVec3(const Eigen::Vector3d& vector) {
  return Append(vector.data(), kVec3Size);
}

ByteArchiveWriter& ByteArchiveWriter::WriteQuaternion(const Eigen::Quaterniond& q) {
  // Eigen keeps the coefficients as x, y, z, w, although its constructor takes w first;
  // ReadQuaternion relies on this order.
  return Append(q.coeffs().data(), kQuaternionSize);
}

ByteArchiveWriter& ByteArchiveWriter::WriteVector(const Eigen::VectorXd& vector) {
  return WriteU64(vector.size()).Append(vector.data(), vector.size() * sizeof(double));
}

ByteArchiveWriter& ByteArchiveWriter::WriteDoubleList(const std::vector<double>& list) {
  return WriteU64(list.size()).Append(list.data(), list.size() * sizeof(double));
}

ByteArchiveWriter& ByteArchiveWriter::WriteVec3List(const std::vector<Eigen::Vector3d>& list) {
  WriteU64(list.size());
  for (const auto& vector : list) WriteVec3(vector);
  return *this;
}

ByteArchiveWriter& ByteArchiveWriter::WriteQuaternionList(
    const std::vector<Eigen::Quaterniond>& list) {
  WriteU64(list.size());
  for (const auto& q : list) WriteQuaternion(q);
  return *this;
}

ByteArchiveWriter& ByteArchiveWriter::Append(const void* data, size_t size) {
  const auto* first = static_cast<const char*>(data);
  bytes_.insert(bytes_.end(), first, first + size);
  return *this;
}

ByteArchiveReader& ByteArchiveReader::ReadString(std::string& text) {
  // Cleared first, so that the string is empty for a length of zero or less and when a read
  // throws.
  text.clear();
  int32_t length = 0;
  ReadInt32(length);
  if (length <= 0) return *this;
  Require(length, 1);
  text.resize(length);
  return Take(text.data(), text.size());
}

ByteArchiveReader& ByteArchiveReader::ReadVec3(Eigen::Vector3d& vector) {
  // Each component is checked on its own: with 20 bytes left, x and y are assigned and the read of
  // z throws with 4 left.
  return ReadU64(vector.x()).ReadU64(vector.y()).ReadU64(vector.z());
}

ByteArchiveReader& ByteArchiveReader::ReadQuaternion(Eigen::Quaterniond& q) {
  return ReadU64(q.x()).ReadU64(q.y()).ReadU64(q.z()).ReadU64(q.w());
}

ByteArchiveReader& ByteArchiveReader::ReadVector(Eigen::VectorXd& vector) {
  int64_t count = 0;
  ReadU64(count);
  // Raised to 0 before Require, whose unsigned parameter would turn -1 into a huge count and
  // throw.
  count = std::max<int64_t>(count, 0);
  Require(count, sizeof(double));
  vector.resize(count);
  for (double& value : vector) ReadU64(value);
  return *this;
}

ByteArchiveReader& ByteArchiveReader::ReadDoubleList(std::vector<double>& list) {
  // The count is checked before the resize, so a corrupt one throws while the list still has its
  // old contents.
  list.resize(ReadCount(sizeof(double)));
  for (double& value : list) ReadU64(value);
  return *this;
}

ByteArchiveReader& ByteArchiveReader::ReadVec3List(std::vector<Eigen::Vector3d>& list) {
  list.resize(ReadCount(kVec3Size));
  for (auto& vector : list) ReadVec3(vector);
  return *this;
}

ByteArchiveReader& ByteArchiveReader::ReadQuaternionList(std::vector<Eigen::Quaterniond>& list) {
  list.resize(ReadCount(kQuaternionSize));
  for (auto& q : list) ReadQuaternion(q);
  return *this;
}

size_t ByteArchiveReader::ReadCount(size_t element_size) {
  uint64_t count = 0;
  ReadU64(count);
  Require(count, element_size);
  return count;
}

void ByteArchiveReader::Require(uint64_t count, size_t element_size) const {
  // Elements without bytes are counted as one byte each, so that no count outgrows the archive.
  if (count > remaining() / std::max<size_t>(element_size, 1)) {
    throw std::runtime_error("Premature end of array!");
  }
}

ByteArchiveReader& ByteArchiveReader::Take(void* data, size_t size) {
  // Checked before the copy, so a failed read changes neither the destination nor the cursor.
  Require(size, 1);
  std::memcpy(data, bytes_.data() + cursor_, size);
  cursor_ += size;
  return *this;
}

}  // namespace tvq
