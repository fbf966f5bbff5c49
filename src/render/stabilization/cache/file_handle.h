#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <glm/gtc/quaternion.hpp>

#include "base/file.h"
#include "geometry/deque.h"

namespace qelrender {

// A read that ran out of bytes, or a stored count that the bytes left cannot hold.
class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Typed reads and writes of the stabilisation cache file. Integers are big-endian; doubles and
// quaternions (x, y, z, w) are the host's bytes; a series is a 32-bit count and its elements.
//
// Readers throw FileReadError when the file runs short; every count is checked against the bytes
// left before anything is allocated. Writers return the bytes (items for the integers) written,
// and -1 without an open stream or on one opened for reading. A series operation without a deque
// does nothing; a write without one, or of more bytes than an int counts, returns -1 and fails
// Close. A created file is gathered in memory and written whole by Close, so that a failed save
// keeps the file that stood there.
//
// Not thread-safe; one handle serves one save or one load.
class File {
 public:
  using Reals = std::shared_ptr<tvq::Deque<double>>;
  using Quaternions = std::shared_ptr<tvq::Deque<Eigen::Quaterniond>>;

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes as Close does, but a created file that an exception leaves unfinished is dropped, so
  // that a save which throws part-way keeps the file that stood there.
  ~File();

  // False when a write was refused or the file could not be written whole (errno tells why).
  bool Close();
  // An existing file, for reading.
  bool Open(std::string path);
  // A file to write, which replaces what stands at `path` when it is closed. False where the
  // path's folder is missing or the path names one.
  bool Create(std::string path);

  int64_t Pos();
  void Seek(uint64_t offset);
  void Rewind();
  bool IsEnd();
  // -1 while closed.
  int64_t Size() const { return fileSize_; }
  // The bytes between the position and the end of the file as it was opened.
  int64_t Remaining();

  // What a read throws when the file runs short: of a count, of a run of bytes, of values.
  static constexpr char kShortCount[] = "Could not read atom length";
  static constexpr char kShortChars[] = "Could not read chars";
  static constexpr char kShortValues[] = "Could not read at position";
  // Before a read of `bytes`, throws FileReadError with `whenShort` when the file holds fewer, as
  // the read would, and with `what` when they are negative, as of a count no writer stores.
  void CheckRemaining(int64_t bytes, const char* whenShort, const std::string& what);

  int32_t ReadInt();
  uint32_t ReadUInt();
  int64_t ReadInt64();
  double ReadDouble();
  void ReadQuat(glm::quat& out);
  void ReadQuaternion(Eigen::Quaterniond& out);
  // A count, then that many elements into a deque of that size.
  void ReadRealDeque(const Reals& deque);
  void ReadQuaternionDeque(const Quaternions& deque);
  // Into the existing elements [start, start + count) that lie within the deque.
  void ReadRealDeque(const Reals& deque, int start, int count);
  void ReadQuaternionDeque(const Quaternions& deque, int start, int count);
  void ReadChars(void* destination, size_t count);
  std::vector<uint8_t> Read(size_t count);

  int WriteInt(int32_t value);
  int WriteInt64(uint64_t value);
  int WriteDouble(double value);
  int WriteQuat(const glm::quat& value);
  int WriteQuaternion(const Eigen::Quaterniond& value);
  int WriteChar(const void* data, size_t count);
  int Write(const std::vector<uint8_t>& data);
  // The count, then the elements. The result leaves out the count's four bytes.
  int WriteRealDeque(const Reals& deque);
  int WriteQuaternionDeque(const Quaternions& deque);
  // The elements [start, start + count) that lie within the deque, without a count. The result is
  // the count times the element size, whatever that covers.
  int WriteRealDeque(const Reals& deque, int start, int count);
  int WriteQuaternionDeque(const Quaternions& deque, int start, int count);

 private:
  bool IsOpen(const char* operation);
  static bool HasDeque(const void* deque, const char* operation);
  bool WritesDeque(const void* deque, const char* operation);
  bool WritesCount(int count, size_t elementBytes, const char* operation);
  void ReadExact(void* destination, size_t count);
  int WriteRaw(const void* data, size_t size, size_t count);

  chisel::FilePtr fileHandle_;  // Only while reading.
  int64_t fileSize_ = -1;
  int64_t position_ = 0;  // Of the writes, which never seek back by themselves.
  bool writeFailed_ = false;
  // While writing: where the file goes, and its bytes so far.
  std::optional<std::string> createdPath_;
  std::vector<uint8_t> created_;
  int exceptionsAtCreate_ = 0;  // Those in flight when the file was created.
};

}  // namespace qelrender
