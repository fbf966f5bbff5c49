#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include "base/path.h"
#include "base/random.h"
#include "base/text_encoding.h"
#include "base/unique_fd.h"

namespace chisel {
namespace {

constexpr size_t kReadStep = 65536;
constexpr size_t kCopyStep = 40960;
constexpr size_t kWholeFile = std::numeric_limits<size_t>::max();
// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;
// Of the target's name, so much goes into the new file's name that the whole stays below NAME_MAX.
constexpr size_t kKeptNameBytes = 200;
constexpr int kNameTries = 8;
constexpr mode_t kNewFileMode = 0666;  // Less the umask, which open() takes away.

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

// Keeps errno as the write left it when the close fails after it.
bool WriteAndClose(FilePtr file, const void* data, size_t length) {
  if (!file) return false;
  const bool written = length == 0 || std::fwrite(data, 1, length, file.get()) == length;
  const int write_error = errno;
  const bool closed = CloseFile(file.release());
  if (!written) errno = write_error;
  return closed && written;
}

// 0, or the reason the first write that failed gives.
int WriteAll(int descriptor, const void* data, size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // The system took nothing and gave no reason; asking again would only spin.
    if (written == 0) return EIO;
    bytes += written;
    length -= written;
  }
  return 0;
}

// Follows `path` through every symbolic link to the name of what it finally leads to, which
// need not exist. 0, or the reason it cannot be followed.
int FollowLinks(std::string& path) {
  for (int links = 0;; ++links) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return 0;
    if (links == kMaxLinks) return ELOOP;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof(target));
    if (length < 0) return errno;
    if (static_cast<size_t>(length) == sizeof(target)) return ENAMETOOLONG;
    const std::string_view destination(target, length);
    path = destination.starts_with('/')
               ? std::string(destination)
               : path.substr(0, path.rfind('/') + 1) + std::string(destination);
  }
}

// A name beside `path` that is no file yet, hidden, with the target's name in it for whoever
// finds it left behind by a crash.
std::string NameBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), ".%016" PRIx64, RandUint64());
  return path.substr(0, name_start) + "." + path.substr(name_start, kKeptNameBytes) + suffix;
}

struct Outcome {
  int error = 0;
  bool folder_refused = false;  // The folder took no new file or refused the rename.
};

// Writes the bytes to a new file beside `target` and renames it over that; `old` is what stands
// there now, if anything does.
Outcome WriteBeside(const std::string& target, const struct stat* old, const void* data,
                    size_t length) {
  std::string draft;
  int descriptor = -1;
  for (int tries = 0; descriptor < 0 && tries < kNameTries; ++tries) {
    draft = NameBeside(target);
    descriptor = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
    if (descriptor < 0 && errno != EEXIST) {
      return {errno, errno == EACCES || errno == EPERM};
    }
  }
  if (descriptor < 0) return {EEXIST};

  UniqueFd file(descriptor);
  const auto fail = [&](Outcome outcome) {
    if (file) std::ignore = file.Close();
    unlink(draft.c_str());
    return outcome;
  };
  if (old) {
    // Not every user and file system can give a file away; the owner changes first since that
    // clears the set-user and set-group bits. A user who may not give the file away may still
    // keep its group, one of their own, so that the others of that group may still write it.
    if (fchown(file.get(), old->st_uid, old->st_gid) != 0) {
      std::ignore = fchown(file.get(), static_cast<uid_t>(-1), old->st_gid);
    }
    if (fchmod(file.get(), old->st_mode & ALLPERMS) != 0) return fail({errno});
  }
  if (const int error = WriteAll(file.get(), data, length)) return fail({error});
  if (fsync(file.get()) != 0) return fail({errno});
  if (!file.Close()) return fail({errno});
  if (rename(draft.c_str(), target.c_str()) != 0) {
    return fail({errno, errno == EACCES || errno == EPERM});
  }
  return {};
}

// 0, or the reason the first step that failed gives.
int WriteInPlace(FilePtr file, const void* data, size_t length) {
  if (!file) return errno;
  return WriteAndClose(std::move(file), data, length) ? 0 : errno;
}

FilePtr OpenInPlace(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "wbe")); }

bool WriteWhole(const std::string& path, const void* data, size_t length, bool may_write_in_place) {
  if (!IsUsablePath(path)) return false;
  std::string target = path;
  if (const int error = FollowLinks(target)) {
    errno = error;
    return false;
  }
  struct stat old;
  const bool exists = stat(target.c_str(), &old) == 0;
  int error = 0;
  if (exists && !S_ISREG(old.st_mode)) {
    error = may_write_in_place ? WriteInPlace(OpenInPlace(target), data, length) : EINVAL;
  } else if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    // A file that its owner made read-only is not replaced through its folder either.
    error = errno;
  } else if (const Outcome outcome = WriteBeside(target, exists ? &old : nullptr, data, length);
             outcome.error != 0) {
    error = outcome.error;
    // A file that cannot be opened for writing keeps the folder's refusal as the reason.
    FilePtr file =
        may_write_in_place && exists && outcome.folder_refused ? OpenInPlace(target) : nullptr;
    if (file) error = WriteInPlace(std::move(file), data, length);
  }
  errno = error;
  return error == 0;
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
  return WriteWhole(path, data, length, /*may_write_in_place=*/true);
}

bool ReplaceFile(const std::string& path, const void* data, size_t length) {
  return WriteWhole(path, data, length, /*may_write_in_place=*/false);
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
