#include "base/file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/path.h"
#include "base/text_encoding.h"

namespace chisel {
namespace {

constexpr size_t kReadStep = 65536;
constexpr size_t kCopyStep = 40960;
constexpr size_t kWholeFile = std::numeric_limits<size_t>::max();

bool IsWellFormed(const std::string& path) {
  return !path.empty() && !HasNul(path) && IsUtf8(path);
}

void PrintSystemError(const char* operation) {
  const int error = errno;
  std::printf("%s failed, errno: %d, %s\n", operation, error, std::strerror(error));
}

bool Seek(std::FILE* file, int64_t offset) {
  if (fseeko(file, offset, SEEK_SET) == 0) return true;
  PrintSystemError("seek");
  return false;
}

template <typename Bytes>
bool ReadHead(const std::string& path, size_t count, Bytes& out) {
  out.clear();
  const FilePtr file = OpenFile(path, "rb");
  if (!file) return false;
  while (out.size() < count) {
    const size_t filled = out.size();
    const size_t wanted = std::min(kReadStep, count - filled);
    out.resize(filled + wanted);
    const size_t got = std::fread(out.data() + filled, 1, wanted, file.get());
    out.resize(filled + got);
    if (got < wanted) break;
  }
  if (!std::ferror(file.get())) return true;
  out.clear();
  return false;
}

// For the calls that hand the path's bytes to the system as they are, in whatever encoding.
FilePtr OpenAnyBytes(const std::string& path, const char* mode) {
  if (path.empty() || HasNul(path)) {
    errno = ENOENT;
    return nullptr;
  }
  return FilePtr(std::fopen(path.c_str(), (std::string(mode) + 'e').c_str()));
}

bool WriteAndClose(FilePtr file, const void* data, size_t length) {
  if (!file) return false;
  const bool written = length == 0 || std::fwrite(data, 1, length, file.get()) == length;
  return CloseFile(file.release()) && written;
}

}  // namespace

bool IsUsablePath(const std::string& path) {
  if (IsWellFormed(path)) return true;
  std::printf("open file fail, need utf8 encode path, path:%s \n", path.c_str());
  errno = EINVAL;
  return false;
}

FilePtr OpenFile(const std::string& path, const char* mode) {
  if (!IsUsablePath(path)) return nullptr;
  return FilePtr(std::fopen(path.c_str(), (std::string(mode) + 'e').c_str()));
}

bool CloseFile(std::FILE* file) { return !file || std::fclose(file) == 0; }

int64_t FileTell(std::FILE* file) { return ftello(file); }

int Stat64(const std::string& path, struct stat& status) {
  if (IsWellFormed(path)) return stat(path.c_str(), &status);
  errno = ENOENT;
  return -1;
}

bool IsFile(const std::string& path) {
  struct stat status;
  return Stat64(path, status) == 0 && S_ISREG(status.st_mode);
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool GetFileSize(const std::string& path, uint64_t& size) {
  struct stat status;
  if (Stat64(path, status) != 0) return false;
  size = status.st_size;
  return true;
}

bool GetFileStat(const std::string& path, FileStat& stat) {
  if (HasNul(path)) return false;
  struct statx status;
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
    PrintSystemError("stat");
    return false;
  }
  if (!S_ISREG(status.stx_mode)) return false;
  const statx_timestamp& created =
      status.stx_mask & STATX_BTIME ? status.stx_btime : status.stx_ctime;
  stat = {static_cast<int64_t>(status.stx_size), status.stx_atime.tv_sec, created.tv_sec};
  return true;
}

bool ReadFileToString(const std::string& path, std::string& out) {
  return ReadHead(path, kWholeFile, out);
}

bool ReadFileToVector(const std::string& path, std::vector<uint8_t>& out) {
  return ReadHead(path, kWholeFile, out);
}

bool ReadFileHeadToString(const std::string& path, size_t count, std::string& out) {
  return ReadHead(path, count, out);
}

bool ReadFileHeadToVector(const std::string& path, size_t count, std::vector<uint8_t>& out) {
  return ReadHead(path, count, out);
}

bool ReadFileAt(const std::string& path, void* buffer, size_t length, int64_t offset) {
  const FilePtr file = OpenFile(path, "rb");
  if (!file) return false;
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // Read no more than was asked for.
  if (!Seek(file.get(), offset)) return false;
  return length == 0 || std::fread(buffer, 1, length, file.get()) == length;
}

bool WriteFile(const std::string& path, const void* data, size_t length) {
  return WriteAndClose(OpenFile(path, "wb"), data, length);
}

bool AppendFile(const std::string& path, const void* data, size_t length) {
  return WriteAndClose(OpenFile(path, "ab"), data, length);
}

bool WriteFileAt(const std::string& path, const void* data, size_t length, int64_t offset) {
  if (offset < 0) return AppendFile(path, data, length);
  FilePtr file = OpenFile(path, "r+b");
  return file && Seek(file.get(), offset) && WriteAndClose(std::move(file), data, length);
}

int CreateSizedFile(const std::string& path, int64_t size) {
  FilePtr file = OpenAnyBytes(path, "wb");
  if (!file) return errno;
  if (size <= 0) return EINVAL;
  constexpr char kLastByte = 0;
  if (fseeko(file.get(), size - 1, SEEK_SET) != 0) return errno;
  return WriteAndClose(std::move(file), &kLastByte, 1) ? 0 : errno;
}

bool CopyFile(const std::string& source, const std::string& target) {
  if (!IsFile(source) || IsSameFile(source, target)) return false;
  const FilePtr in = OpenAnyBytes(source, "rb");
  FilePtr out = in ? OpenAnyBytes(target, "wb") : nullptr;
  if (!out) return false;

  std::vector<char> buffer(kCopyStep);
  while (const size_t length = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
    if (std::fwrite(buffer.data(), 1, length, out.get()) != length) return false;
  }
  return !std::ferror(in.get()) && CloseFile(out.release());
}

bool RenameFile(const std::string& old_path, const std::string& new_path) {
  for (const std::string* path : {&old_path, &new_path}) {
    if (IsWellFormed(*path)) continue;
    std::printf("path to wchar failed: %s\n", path->c_str());
    return false;
  }
  return std::rename(old_path.c_str(), new_path.c_str()) == 0;
}

}  // namespace chisel
