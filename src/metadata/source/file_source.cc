/*
 * Carries out each operation on the path alone, with no descriptor or position kept between calls,
 * so each call acts on whatever file the path names at that moment.
 */
#include "metadata/source/file_source.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/file.h"
#include "base/unique_fd.h"

namespace extra_info {
namespace {

constexpr int kFailed = 1;
constexpr int kTruncateFailed = -1;

}  // namespace

FileSource::FileSource(std::string path) : path_(std::move(path)) {}

int FileSource::GetSize(int64_t* size) {
  uint64_t file_size = 0;
  if (!chisel::GetFileSize(path_, file_size)) return kFailed;
  *size = static_cast<int64_t>(file_size);
  return 0;
}

int FileSource::Read(void* dst, int len, int64_t pos) {
  return len >= 0 && chisel::ReadFileAt(path_, dst, len, pos) ? 0 : kFailed;
}

int FileSource::Write(const void* src, int len, int64_t pos) {
  return len >= 0 && chisel::WriteFileAt(path_, src, len, pos) ? 0 : kFailed;
}

int FileSource::Truncate(int64_t size) {
  return chisel::IsUsablePath(path_) && ::truncate(path_.c_str(), size) == 0 ? 0 : kTruncateFailed;
}

// The room beyond the end is taken without growing the file; a copy-on-write file system writes
// such room in place the first time, as every other does.
int FileSource::Reserve(int64_t pos, int64_t len) {
  if (pos < 0 || len < 0) return kFailed;
  // fallocate rejects a length of zero with EINVAL, so an empty reservation is answered here as
  // done.
  if (len == 0) return 0;
  if (!chisel::IsUsablePath(path_)) return kFailed;
  const chisel::UniqueFd file(::open(path_.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) return kFailed;
  if (::fallocate(file.get(), FALLOC_FL_KEEP_SIZE, pos, len) == 0) return 0;
  // Only EOPNOTSUPP says that the file system lacks the operation. Other errors, such as ENOSPC on
  // a full disk, are real failures, and a caller must be able to tell the two apart.
  return errno == EOPNOTSUPP ? kCannotReserve : kFailed;
}

int FileSource::Flush() {
  if (!chisel::IsUsablePath(path_)) return kFailed;
  // fsync needs no write access, and it covers the file's data whichever descriptor wrote it.
  const chisel::UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  return file.get() >= 0 && ::fsync(file.get()) == 0 ? 0 : kFailed;
}

}  // namespace extra_info
