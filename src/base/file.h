// Whole files and byte ranges by UTF-8 path. Each call opens the file and closes it again, and a
// write succeeds only if the close does. A write to a FIFO whose reader has gone fails with EPIPE
// and raises no SIGPIPE, which would end the program. The few diagnostics go to standard output,
// not the log.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace chisel {

struct FileStat {
  int64_t size = 0;
  int64_t access_time = 0;    // Seconds since the epoch.
  int64_t creation_time = 0;  // The last status change where the file system keeps no birth time.
};

// Whether `path` is non-empty UTF-8 without a NUL in it. Prints why not.
bool IsUsablePath(const std::string& path);

// False if buffered data could not be written. Null is accepted.
bool CloseFile(std::FILE* file);

struct FileCloser {
  void operator()(std::FILE* file) const { CloseFile(file); }
};
// After writing, learn the outcome with CloseFile(file.release()).
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// `mode` is that of fopen(). Null on failure. Child processes do not inherit the file.
FilePtr OpenFile(const std::string& path, const char* mode);
int64_t FileTell(std::FILE* file);

// The result of stat(): 0 on success.
int Stat64(const std::string& path, struct stat& status);
// True for a regular file.
bool IsFile(const std::string& path);
// Works for directories too. `size` is untouched on failure.
bool GetFileSize(const std::string& path, uint64_t& size);
// False for anything but a regular file.
bool GetFileStat(const std::string& path, FileStat& stat);

// These leave `out` empty on failure. The head of a shorter file is the whole file.
bool ReadFileToString(const std::string& path, std::string& out);
bool ReadFileToVector(const std::string& path, std::vector<uint8_t>& out);
bool ReadFileHeadToString(const std::string& path, size_t count, std::string& out);
bool ReadFileHeadToVector(const std::string& path, size_t count, std::vector<uint8_t>& out);

// True only if all `length` bytes were there.
[[nodiscard]] bool ReadFileAt(const std::string& path, void* buffer, size_t length, int64_t offset);

// Replaces the whole file at `path` with these bytes, all or nothing: they go to a new file
// beside it, which is flushed to the device, closed and then renamed over it, so that a failure
// leaves the old file as it stood and no new file behind. Where the file system makes files
// without a name (ext4, XFS, Btrfs and tmpfs do), the new file gets its hidden name only once all
// of it is on the device, so that a process killed while writing leaves nothing behind, but for
// the instant between that name and the rename; elsewhere, and where it cannot be linked in (an
// older kernel without /proc), it is written under that name, which a killed process leaves. A
// symbolic link stays a link: the file at the end of its chain is replaced. Hard links to the old
// file keep its old bytes, except where it is written in place (below).
// The new file takes the old one's owner and group, its extended attributes, the access ACL among
// them, and its permission bits, so that who may read and write it stays as it was; until it has
// them it is its writer's alone, also where it has a name. Where none stood it gets 0666 less the
// umask, as with fopen(). A file whose owner or group the new file cannot take (its writer is not
// its owner, or not of its group, and may not give a file away) is written where it stands, as
// below, since the new file would be its writer's, or its group would get the old group's rights.
// File capabilities are not carried over, as a write in place drops them too.
// Where the folder takes no new file or refuses the rename (EACCES or EPERM, as a sticky folder
// does for another user's file), or the new file is refused the old one's owner, group,
// attributes or mode (EPERM, EACCES or ENOTSUP), but the old file may be written, that is written
// in place instead. The room for the new bytes is had before anything of the old file changes:
// reserved, or, on a file system that writes overwritten blocks anew (Btrfs), taken beyond the
// file's end and given back just before the write, which another writer may take in that instant
// (where nothing can be reserved, the free room that the file system reports must do; one that
// counts no room, as ramfs and proc, has none to run out of). Then the bytes go over the old ones,
// the file is cut to their length and flushed to the device, where it keeps anything to flush (a
// file of proc does not). So a full disk, a quota or a file-size limit (RLIMIT_FSIZE) leaves the
// old file as it stood there too, and only a device that fails, a process killed or a power cut
// in the middle of the write may leave it part new.
// Every other failure leaves the old file as it stood.
// Something that is no regular file (a device, a FIFO) takes the bytes as they come and is not
// flushed. A file that the caller may not write is refused (EACCES), whatever its folder allows.
// Once the new file has the name, the folder is flushed too, so that after true a power cut gives
// the new bytes (a folder that the caller may not read is flushed with its whole file system).
// Where that flush, or the flush of a file written in place, fails, the call returns false with its
// reason although the path already gives the new bytes: only whether they outlast a power cut is
// then unknown. The form with `landed` tells that case apart.
// On false, errno holds the system's reason for the first step that failed, kept across the
// clean-up (EINVAL for a path that is no UTF-8), so that std::strerror(errno) can be shown. Where
// the write in place cannot open the file for a reason other than a refusal, as overlayfs that
// cannot copy the file up into a full upper layer (ENOSPC), that reason is the one given.
// Two writers of one file at once leave the bytes of one of them.
[[nodiscard]] bool WriteFile(const std::string& path, const void* data, size_t length);
// The same; `landed` tells, also on false, whether the path gives the new bytes now, which on
// false means that only their flush to the device failed.
[[nodiscard]] bool WriteFile(const std::string& path, const void* data, size_t length,
                             bool& landed);
// The same, but never in place: false where the folder takes no new file or the new file is
// refused the old one's owner, group or attributes, and with EINVAL for anything but a regular
// file.
[[nodiscard]] bool ReplaceFile(const std::string& path, const void* data, size_t length);
// Whether WriteFile() could write `path` now, by the same decisions: 0, or the errno it would
// fail with. Makes and removes no name there. What only the write itself meets, such as a full
// disk, is not foreseen.
[[nodiscard]] int ProbeWriteFile(const std::string& path);

[[nodiscard]] bool AppendFile(const std::string& path, const void* data, size_t length);
// Overwrites bytes of an existing file, which an offset past its end extends with zeros; a
// negative offset appends.
[[nodiscard]] bool WriteFileAt(const std::string& path, const void* data, size_t length,
                               int64_t offset);

// CreateSizedFile() and CopyFile() take paths as bytes in any encoding; the others want UTF-8.

// Makes a file of `size` zero bytes. Returns 0 or errno; size 0 leaves an empty file and fails,
// and a size below 0 fails with EINVAL before anything is opened.
[[nodiscard]] int CreateSizedFile(const std::string& path, int64_t size);

// Refuses to copy a file onto itself, also through a link.
[[nodiscard]] bool CopyFile(const std::string& source, const std::string& target);
// Replaces a file at `new_path`.
[[nodiscard]] bool RenameFile(const std::string& old_path, const std::string& new_path);

// Whether both paths exist and lead to one file.
bool IsSameFile(const std::string& a, const std::string& b);

}  // namespace chisel
