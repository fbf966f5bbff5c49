/*
 * Moves typed values between memory and a cache file in one of two modes, which Open and Create
 * select. Reading goes through a stdio stream, and each read takes exactly its bytes or throws.
 * Writing gathers bytes in a memory buffer that Close puts on disk in one go, so refusals on the
 * way are remembered in a flag and reported there. The series operations walk a deque in
 * contiguous stretches, so that whole blocks are copied instead of single elements.
 */
#include "render/stabilization/cache/file_handle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "base/directory.h"
#include "base/log.h"
#include "base/text_encoding.h"

namespace qelrender {
namespace {

constexpr char kNoStream[] = "fileHandle is empty!";

// Each step shifts the value up by a byte and adds the next one: the bytes 0, 0, 1, 2 give 1 * 256
// + 2 = 258. Callers use unsigned types and cast the result.
template <typename T>
T FromBigEndian(const uint8_t* bytes) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

// Fills the bytes from the last to the first, lowest bits first, so 258 becomes 0, 0, 1, 2 on a
// host of either byte order.
template <typename T>
void ToBigEndian(T value, uint8_t* bytes) {
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[sizeof(T) - 1 - i] = static_cast<uint8_t>(value & 0xff);
    value = static_cast<T>(value >> 8);
  }
}

// Calls `run` with each stretch of [start, end) that lies contiguously in the deque's storage.
template <typename T, typename Run>
void ForEachRun(tvq::Deque<T>& deque, int64_t start, int64_t end, Run run) {
  // A stretch ends where the next element's address is not the next in memory. Ten elements stored
  // as six and four give two calls, and an empty or reversed interval gives none.
  for (int64_t i = start; i < end;) {
    T* first = &deque[i];
    int64_t count = 1;
    while (i + count < end && &deque[i + count] == first + count) ++count;
    run(first, static_cast<size_t>(count));
    i += count;
  }
}

// Runs of quaternions are copied as plain doubles, 32 bytes each; padding would shift every later
// element in the file.
static_assert(sizeof(Eigen::Quaterniond) == 4 * sizeof(double));

}  // namespace

File::~File() {
  // More exceptions in flight than at Create means that one is unwinding through the save. The
  // counts are compared, so a save made during the clean-up after an earlier exception is still
  // written.
  if (std::uncaught_exceptions() > exceptionsAtCreate_) createdPath_.reset();
  Close();
}

bool File::Close() {
  bool ok = !writeFailed_;
  // The close stands before `&& ok` so that it runs even after a refused write. The release keeps
  // the pointer from closing the stream again.
  if (std::FILE* stream = fileHandle_.release()) ok = chisel::CloseFile(stream) && ok;
  if (createdPath_) {
    ok = chisel::WriteFile(*createdPath_, created_.data(), created_.size()) && ok;
    createdPath_.reset();
    // The swap gives the buffer's memory back, which clear() would not do.
    std::vector<uint8_t>().swap(created_);
  }
  fileSize_ = -1;
  writeFailed_ = false;
  return ok;
}

bool File::Open(std::string path) {
  Close();
  path = chisel::EnsureUtf8(path);
  if (path.empty()) {
    LOG(E) << "file name is empty!";
    return false;
  }
  fileHandle_ = chisel::OpenFile(path, "rb");
  if (!fileHandle_) {
    LOG(E) << kNoStream;
    return false;
  }
  uint64_t size = 0;
  // If the size cannot be had it stays -1. Remaining then gives 0, so any stored count above zero
  // is refused.
  if (chisel::GetFileSize(path, size)) fileSize_ = static_cast<int64_t>(size);
  return true;
}

bool File::Create(std::string path) {
  Close();
  if (path.empty()) {
    LOG(E) << "file name is empty!";
    return false;
  }
  // A missing folder, or a folder as the path, is refused at once; the rest shows at Close.
  const size_t slash = path.rfind('/');
  // "a.bin" gives ".", "/a.bin" gives "/" and "/x/a.bin" gives "/x".
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (!chisel::IsDirectory(folder) || chisel::IsDirectory(path)) return false;
  // From here on the path marks the handle as writing; nothing is on disk yet.
  createdPath_ = std::move(path);
  exceptionsAtCreate_ = std::uncaught_exceptions();
  fileSize_ = 0;
  position_ = 0;
  return true;
}

bool File::IsOpen(const char* operation) {
  if (fileHandle_ || createdPath_) return true;
  LOG(E) << kNoStream << " in " << operation;
  return false;
}

bool File::HasDeque(const void* deque, const char* operation) {
  if (deque) return true;
  LOG(E) << "no deque in " << operation;
  return false;
}

// Unlike a read without a deque, a write without one would leave a gap in the format, so it also
// fails Close.
bool File::WritesDeque(const void* deque, const char* operation) {
  if (HasDeque(deque, operation)) return true;
  writeFailed_ = true;
  return false;
}

// The result, the count times the element size, must be an int.
bool File::WritesCount(int count, size_t elementBytes, const char* operation) {
  // The product is taken in 64 bits, as an int could overflow before the test. The largest count
  // is 268435455 for doubles and 67108863 for quaternions.
  if (std::abs(int64_t{count} * static_cast<int64_t>(elementBytes)) <=
      std::numeric_limits<int>::max()) {
    return true;
  }
  LOG(E) << "a count of " << count << " in " << operation << " whose bytes no int holds";
  writeFailed_ = true;
  return false;
}

int64_t File::Pos() {
  if (!IsOpen("Pos")) return -1;
  return createdPath_ ? position_ : ftello(fileHandle_.get());
}

void File::Seek(uint64_t offset) {
  // A larger offset would not fit off_t in the cast below; the position stays where it was.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return;
  // A created file may be positioned past its end; the next write fills the gap with zeros.
  if (createdPath_ ||
      (fileHandle_ && fseeko(fileHandle_.get(), static_cast<off_t>(offset), SEEK_SET) == 0)) {
    position_ = static_cast<int64_t>(offset);
  }
}

void File::Rewind() {
  if (!IsOpen("Rewind")) return;
  if (createdPath_) {
    position_ = 0;
    return;
  }
  if (fseeko(fileHandle_.get(), 0, SEEK_SET) == 0) position_ = 0;
  // The seek clears the end-of-file mark but not an earlier read error, so both are cleared here.
  std::clearerr(fileHandle_.get());
}

bool File::IsEnd() {
  if (createdPath_) return static_cast<uint64_t>(position_) >= static_cast<uint64_t>(fileSize_);
  if (!fileHandle_) return true;
  const int64_t position = ftello(fileHandle_.get());
  if (position < 0) return true;
  // As unsigned, an unknown size of -1 becomes the largest value, so the end is not reported for
  // it.
  return static_cast<uint64_t>(position) >= static_cast<uint64_t>(fileSize_);
}

int64_t File::Remaining() {
  if (createdPath_) return position_ > fileSize_ ? 0 : fileSize_ - position_;
  if (!fileHandle_ || fileSize_ < 0) return 0;
  const int64_t position = ftello(fileHandle_.get());
  return position < 0 || position > fileSize_ ? 0 : fileSize_ - position;
}

void File::CheckRemaining(int64_t bytes, const char* whenShort, const std::string& what) {
  // Negative sizes are tested first, as they would pass the next comparison. A stored count of -1
  // double arrives here as -8 bytes.
  if (bytes < 0) throw FileReadError(what + ": " + std::to_string(bytes) + " bytes");
  if (bytes > Remaining()) throw FileReadError(whenShort);
}

int32_t File::ReadInt() { return static_cast<int32_t>(ReadUInt()); }

uint32_t File::ReadUInt() {
  uint8_t bytes[4];
  // Asking for one item of four bytes makes a partial read count as none. A closed or created file
  // has no stream and throws as well.
  if (!fileHandle_ || std::fread(bytes, sizeof bytes, 1, fileHandle_.get()) != 1) {
    throw FileReadError(kShortCount);
  }
  return FromBigEndian<uint32_t>(bytes);
}

int64_t File::ReadInt64() {
  uint8_t bytes[8];
  if (!fileHandle_ || std::fread(bytes, sizeof bytes, 1, fileHandle_.get()) != 1) {
    throw FileReadError(kShortCount);
  }
  return static_cast<int64_t>(FromBigEndian<uint64_t>(bytes));
}

void File::ReadChars(void* destination, size_t count) {
  // An empty run succeeds even without a stream, so callers may pass a stored length of 0.
  if (count == 0) return;
  if (!fileHandle_ || std::fread(destination, 1, count, fileHandle_.get()) != count) {
    throw FileReadError(kShortChars);
  }
}

std::vector<uint8_t> File::Read(size_t count) {
  if (count == 0) {
    LOG(E) << "Read with 0 bytes, Can't do that";
    return {};
  }
  std::vector<uint8_t> bytes(count);
  ReadExact(bytes.data(), count);
  return bytes;
}

void File::ReadExact(void* destination, size_t count) {
  if (!fileHandle_ || std::fread(destination, 1, count, fileHandle_.get()) != count) {
    throw FileReadError(kShortValues);
  }
}

double File::ReadDouble() {
  // A closed file gives -1.0 and a log line, while a file being written passes this test and
  // throws in ReadExact.
  if (!IsOpen("ReadDouble")) return -1.0;
  double value;
  ReadExact(&value, sizeof value);
  return value;
}

void File::ReadQuat(glm::quat& out) {
  if (!IsOpen("ReadQuat")) return;
  float xyzw[4];
  ReadExact(xyzw, sizeof xyzw);
  // The file stores w last, but the glm constructor takes it first.
  out = glm::quat(xyzw[3], xyzw[0], xyzw[1], xyzw[2]);
}

void File::ReadQuaternion(Eigen::Quaterniond& out) {
  if (!IsOpen("ReadQuaternion")) return;
  double xyzw[4];
  ReadExact(xyzw, sizeof xyzw);
  // Eigen keeps the coefficients as x, y, z, w, which is the file's order.
  out.coeffs() << xyzw[0], xyzw[1], xyzw[2], xyzw[3];
}

void File::ReadRealDeque(const Reals& deque) {
  if (!IsOpen("ReadRealDeque") || !HasDeque(deque.get(), "ReadRealDeque")) return;
  const int32_t count = ReadInt();
  // The check comes before the resize, and in 64 bits, so a damaged count neither allocates nor
  // overflows.
  CheckRemaining(int64_t{count} * 8, kShortValues, "ReadRealDeque of " + std::to_string(count));
  deque->resize(count, 0.0);
  ReadRealDeque(deque, 0, count);
}

void File::ReadQuaternionDeque(const Quaternions& deque) {
  if (!IsOpen("ReadQuaternionDeque") || !HasDeque(deque.get(), "ReadQuaternionDeque")) return;
  const int32_t count = ReadInt();
  CheckRemaining(int64_t{count} * 32, kShortValues,
                 "ReadQuaternionDeque of " + std::to_string(count));
  deque->resize(count, Eigen::Quaterniond::Identity());
  ReadQuaternionDeque(deque, 0, count);
}

void File::ReadRealDeque(const Reals& deque, int start, int count) {
  if (!IsOpen("ReadRealDeque") || !HasDeque(deque.get(), "ReadRealDeque")) return;
  // Elements outside the deque take no bytes from the file: start 8 and count 5 on a deque of 10
  // read two values, 16 bytes. Callers resize first to get them all.
  const int64_t end = std::min<int64_t>(int64_t{start} + count, deque->size());
  ForEachRun(*deque, std::max(start, 0), end,
             [this](double* values, size_t n) { ReadExact(values, n * sizeof(double)); });
}

void File::ReadQuaternionDeque(const Quaternions& deque, int start, int count) {
  if (!IsOpen("ReadQuaternionDeque") || !HasDeque(deque.get(), "ReadQuaternionDeque")) return;
  const int64_t end = std::min<int64_t>(int64_t{start} + count, deque->size());
  ForEachRun(*deque, std::max(start, 0), end, [this](Eigen::Quaterniond* values, size_t n) {
    // Reads across n neighbouring quaternions through the first one's coefficients, which the
    // packed size asserted above allows.
    ReadExact(values->coeffs().data(), n * sizeof(Eigen::Quaterniond));
  });
}

int File::WriteRaw(const void* data, size_t size, size_t count) {
  if (!createdPath_) {
    writeFailed_ = true;  // A stream opened for reading.
    return -1;
  }
  const size_t bytes = size * count;
  const auto end = static_cast<size_t>(position_) + bytes;
  // The buffer only grows, so a write after a seek back overwrites bytes and keeps those behind
  // it. At position 100 of 100 bytes, four more give a size of 104.
  if (created_.size() < end) created_.resize(end);
  std::memcpy(created_.data() + position_, data, bytes);
  position_ = static_cast<int64_t>(end);
  if (static_cast<uint64_t>(fileSize_) < static_cast<uint64_t>(position_)) fileSize_ = position_;
  // The result counts items: 1 for an integer, but the bytes for WriteChar, whose items are single
  // bytes.
  return static_cast<int>(count);
}

int File::WriteInt(int32_t value) {
  if (!IsOpen("WriteInt")) return -1;
  uint8_t bytes[4];
  ToBigEndian(static_cast<uint32_t>(value), bytes);
  return WriteRaw(bytes, sizeof bytes, 1);
}

int File::WriteInt64(uint64_t value) {
  if (!IsOpen("WriteInt64")) return -1;
  uint8_t bytes[8];
  ToBigEndian(value, bytes);
  return WriteRaw(bytes, sizeof bytes, 1);
}

int File::WriteChar(const void* data, size_t count) {
  // An empty write is logged yet does not fail Close, so callers with lists that may be empty test
  // for that first.
  if (count == 0) {
    LOG(E) << "write data is empty!";
    return 0;
  }
  if (!IsOpen("WriteChar")) return -1;
  return WriteRaw(data, 1, count);
}

int File::Write(const std::vector<uint8_t>& data) { return WriteChar(data.data(), data.size()); }

int File::WriteDouble(double value) { return WriteChar(&value, sizeof value); }

int File::WriteQuat(const glm::quat& value) {
  const float xyzw[4] = {value.x, value.y, value.z, value.w};
  return WriteChar(xyzw, sizeof xyzw);
}

int File::WriteQuaternion(const Eigen::Quaterniond& value) {
  const double xyzw[4] = {value.x(), value.y(), value.z(), value.w()};
  return WriteChar(xyzw, sizeof xyzw);
}

int File::WriteRealDeque(const Reals& deque) {
  if (!IsOpen("WriteRealDeque") || !WritesDeque(deque.get(), "WriteRealDeque")) return -1;
  const auto count = static_cast<int>(deque->size());
  // The count goes first, since ReadRealDeque sizes its deque from it.
  WriteInt(count);
  return WriteRealDeque(deque, 0, count);
}

int File::WriteQuaternionDeque(const Quaternions& deque) {
  if (!IsOpen("WriteQuaternionDeque") || !WritesDeque(deque.get(), "WriteQuaternionDeque"))
    return -1;
  const auto count = static_cast<int>(deque->size());
  WriteInt(count);
  return WriteQuaternionDeque(deque, 0, count);
}

int File::WriteRealDeque(const Reals& deque, int start, int count) {
  if (!IsOpen("WriteRealDeque") || !WritesDeque(deque.get(), "WriteRealDeque") ||
      !WritesCount(count, sizeof(double), "WriteRealDeque"))
    return -1;
  // The interval is clipped to the deque, but the result is not: start 8 and count 5 on a deque of
  // 10 write 16 bytes and return 40.
  const int64_t end = std::min<int64_t>(int64_t{start} + count, deque->size());
  ForEachRun(*deque, std::max(start, 0), end,
             [this](double* values, size_t n) { WriteChar(values, n * sizeof(double)); });
  return count * 8;
}

int File::WriteQuaternionDeque(const Quaternions& deque, int start, int count) {
  if (!IsOpen("WriteQuaternionDeque") || !WritesDeque(deque.get(), "WriteQuaternionDeque") ||
      !WritesCount(count, sizeof(Eigen::Quaterniond), "WriteQuaternionDeque"))
    return -1;
  const int64_t end = std::min<int64_t>(int64_t{start} + count, deque->size());
  ForEachRun(*deque, std::max(start, 0), end, [this](Eigen::Quaterniond* values, size_t n) {
    WriteChar(values->coeffs().data(), n * sizeof(Eigen::Quaterniond));
  });
  return count * 32;
}

}  // namespace qelrender
