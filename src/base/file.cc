#include "base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/fd_write.h"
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
// The new file of one that stands there is its writer's alone until it has the old one's access.
constexpr mode_t kOwnersOnly = S_IRUSR | S_IWUSR;
constexpr char kAccessAclAttribute[] = "system.posix_acl_access";
constexpr char kCapabilityAttribute[] = "security.capability";
constexpr std::string_view kSecurityNamespace = "security.";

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
  // It may be a FIFO whose reader goes.
  SigpipeBlock block;
  const bool written = length == 0 || std::fwrite(data, 1, length, file.get()) == length;
  const int write_error = errno;
  const bool closed = CloseFile(file.release());
  if (!closed) block.Absorb(errno);
  if (!written) block.Absorb(errno = write_error);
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

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

bool IsRefusal(int error) { return error == EACCES || error == EPERM; }

// The system or the file system will not give the new file this part of the old one's access,
// which the old file keeps where it is written in place. Any other failure, such as a full disk,
// would meet that write too.
bool IsAccessRefusal(int error) { return IsRefusal(error) || error == ENOTSUP; }

// fchown() of an owner or group that the caller may not give (EPERM) or that this user namespace
// does not map (EINVAL).
bool IsOwnerRefusal(int error) { return error == EPERM || error == EINVAL; }

// A value of an attribute, read by the path of a file that is no link. Nothing with errno set
// where it cannot be read; ENODATA where it has gone since it was listed.
std::optional<std::string> ReadAttribute(const std::string& path, const char* name) {
  std::string value;
  for (;;) {
    const ssize_t size = lgetxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(size);
    const ssize_t got = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(got);
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew in between.
  }
}

// The names of a file's extended attributes, each ended by a NUL. Nothing with errno set.
std::optional<std::string> ListAttributes(const std::string& path) {
  std::string names;
  for (;;) {
    const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    names.resize(size);
    const ssize_t got = llistxattr(path.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(got);
      return names;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// Gives the new file `to` the extended attributes of the file at `from`, among them the access
// ACL, which decides with the mode who may read and write it, and takes away an access ACL that
// the folder's default gave the new file where the old one had none. 0, or the reason one of them
// could not be given. Where the file system keeps no attributes there are none to give. The new
// file has the old one's owner and group, so that the ACL's entries for them stay theirs.
int CopyAttributes(const std::string& from, int to) {
  const std::optional<std::string> names = ListAttributes(from);
  if (!names) return errno == ENOTSUP ? 0 : errno;
  bool has_access_acl = false;
  for (size_t at = 0; at < names->size(); at += std::strlen(names->c_str() + at) + 1) {
    const char* name = names->c_str() + at;
    // A write in place loses the file's capabilities too: new bytes are not what they blessed.
    if (std::strcmp(name, kCapabilityAttribute) == 0) continue;
    if (std::strcmp(name, kAccessAclAttribute) == 0) has_access_acl = true;
    const std::optional<std::string> value = ReadAttribute(from, name);
    if (!value && errno == ENODATA) continue;
    if (!value) return errno;
    if (fsetxattr(to, name, value->data(), value->size(), 0) == 0) continue;
    // A security module labels a new file by its own rules where it refuses the old label, or
    // does not know it (EINVAL).
    const bool security = std::string_view(name).starts_with(kSecurityNamespace);
    if (!security || !(IsAccessRefusal(errno) || errno == EINVAL)) return errno;
  }
  if (!has_access_acl && fremovexattr(to, kAccessAclAttribute) != 0 && errno != ENODATA &&
      errno != ENOTSUP) {
    return errno;
  }
  return 0;
}

// Gives the new file the old one's owner, attributes and mode, so that who may read and write
// it stays as it was. Not every user and file system can give a file away; the owner changes
// first since that clears the set-user and set-group bits. A user who may not give the file away
// may still keep its group, one of their own. An owner or group that cannot be kept is a refusal:
// the file would become its writer's, who might then read it and take it from its owner, or the
// new file's group, the writer's or the folder's, would get the old group's rights. The owner may
// give a file user attributes only while they may write it, which a umask can take away; the mode
// comes last, since an ACL sets the mode's bits, and the mode the ACL's mask.
int GiveAccess(int file, const std::string& old_path, const struct stat& old) {
  if (fchown(file, old.st_uid, old.st_gid) != 0) {
    if (!IsOwnerRefusal(errno)) return errno;
    if (fchown(file, static_cast<uid_t>(-1), old.st_gid) != 0 && !IsOwnerRefusal(errno)) {
      return errno;
    }
  }
  struct stat given;
  if (fstat(file, &given) != 0) return errno;
  if (given.st_uid != old.st_uid || given.st_gid != old.st_gid) return EPERM;
  if (fchmod(file, kOwnersOnly) != 0) return errno;
  if (const int error = CopyAttributes(old_path, file)) return error;
  return fchmod(file, old.st_mode & ALLPERMS) == 0 ? 0 : errno;
}

struct Outcome {
  int error = 0;
  // The old file may still be written where it stands: the folder took no new file or refused
  // the rename, or the new file was refused the old one's owner, group or attributes.
  bool in_place_only = false;
  // The path gives the new bytes, also where only their flush to the device failed.
  bool landed = false;
};

// A new file in `folder` that has no name until it is linked in, so that nothing is left behind
// by a process that ends before then, however it ends. Negative, with errno set, where that
// cannot be made; EOPNOTSUPP (or EISDIR from a kernel without the flag) where the file system
// makes no such file.
int OpenUnnamed(const std::string& folder, mode_t mode) {
  return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

bool MakesNoUnnamedFile(int error) { return error == EOPNOTSUPP || error == EISDIR; }

// A new file under a hidden name beside `target`; `draft` gets the name.
int OpenNamed(const std::string& target, mode_t mode, std::string& draft) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    draft = NameBeside(target);
    const int descriptor = open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file a hidden name beside `target`. Without the capability to link a
// descriptor itself, a process links it through its name in /proc.
int LinkIn(int file, const std::string& target, std::string& draft) {
  const std::string by_proc = "/proc/self/fd/" + std::to_string(file);
  for (int tries = 0; tries < kNameTries; ++tries) {
    draft = NameBeside(target);
    if (linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, draft.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && linkat(file, "", AT_FDCWD, draft.c_str(), AT_EMPTY_PATH) == 0)) {
      return 0;
    }
    if (errno != EEXIST) {
      const int error = errno;
      draft.clear();
      return error;
    }
  }
  draft.clear();
  return EEXIST;
}

// Gives the new file the old one's access, if one stands there, and all the bytes, on the device.
Outcome Fill(int file, const std::string& target, const struct stat* old, const void* data,
             size_t length) {
  if (old) {
    if (const int error = GiveAccess(file, target, *old)) return {error, IsAccessRefusal(error)};
  }
  if (const int error = WriteAll(file, data, length)) return {error};
  if (fsync(file) != 0) return {errno};
  return {};
}

// Puts the names of `folder`, a new one among them, on the device. A folder that its user may
// not read is flushed with the whole file system that holds it, through `file`, which lies there.
int FlushFolder(const std::string& folder, int file) {
  const UniqueFd handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle && errno == EACCES) return syncfs(file) == 0 ? 0 : errno;
  if (!handle) return errno;
  // EINVAL: the file system keeps nothing of a folder to flush.
  return fsync(handle.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// Writes the bytes to a new file beside `target` and renames it over that; `old` is what stands
// there now, if anything does.
Outcome WriteBeside(const std::string& target, const struct stat* old, const void* data,
                    size_t length) {
  const std::string folder = FolderOf(target);
  const mode_t mode = old ? kOwnersOnly : kNewFileMode;
  std::string draft;  // The new file's name, once it has one.
  UniqueFd file(OpenUnnamed(folder, mode));
  if (file) {
    if (const Outcome outcome = Fill(file.get(), target, old, data, length); outcome.error) {
      return outcome;
    }
    // Where /proc is not mounted, an older kernel links a descriptor only for a process with
    // CAP_DAC_READ_SEARCH: the bytes then go to a file under a hidden name, as where the file
    // system makes no file without one, and where that fails too its reason is the one given.
    if (LinkIn(file.get(), target, draft) != 0) file = UniqueFd();
  } else if (!MakesNoUnnamedFile(errno)) {
    return {errno, IsRefusal(errno)};
  }

  const auto fail = [&](Outcome outcome) {
    if (file) std::ignore = file.Close();
    if (!draft.empty()) unlink(draft.c_str());
    return outcome;
  };
  if (!file) {
    file = UniqueFd(OpenNamed(target, mode, draft));
    if (!file) return {errno, IsRefusal(errno)};
    if (const Outcome outcome = Fill(file.get(), target, old, data, length); outcome.error) {
      return fail(outcome);
    }
  }
  // Closed before the rename, since a file system may report a failed write only at the close;
  // the copy is for a flush of the whole file system.
  const UniqueFd kept(fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
  if (!kept) return fail({errno});
  if (!file.Close()) return fail({errno});
  if (rename(draft.c_str(), target.c_str()) != 0) return fail({errno, IsRefusal(errno)});
  // The new bytes stand at the path now; only whether a power cut keeps them is at stake.
  return {FlushFolder(folder, kept.get()), false, true};
}

// Btrfs writes every overwritten block anew elsewhere, so that the blocks a file holds are no
// room for its new bytes.
bool CopiesOnWrite(const struct statfs& system) { return system.f_type == BTRFS_SUPER_MAGIC; }

off_t RoundUp(off_t bytes, off_t block) {
  return block > 0 ? (bytes + block - 1) / block * block : bytes;
}

// Whether the file system's free room, as it reports it, holds `bytes` more. One that counts no
// blocks at all (ramfs, proc, sysfs) keeps no room that a write could run out of.
bool HasFreeRoom(const struct statfs& system, off_t bytes) {
  if (system.f_blocks == 0) return true;
  const auto free_room = static_cast<unsigned long long>(system.f_bavail) * system.f_bsize;
  return bytes <= 0 || static_cast<unsigned long long>(bytes) <= free_room;
}

// Has the room for `length` bytes written over the file `file`, which stands as `old`, before
// any of them is: 0, or the reason there is none (ENOSPC, EDQUOT), with the file's bytes as they
// stood. Where the blocks of a file stay in place, those that it lacks are reserved. A file
// system that writes every overwritten block anew has the room proven by taking it beyond the
// file's end, and given back just before the write takes it, since its free room as it reports
// it can be more than a write finds. Where nothing can be reserved the reported room must do.
int ReserveRoom(int file, const struct stat& old, size_t length) {
  struct statfs system;
  if (fstatfs(file, &system) != 0) return errno;
  const off_t wanted = static_cast<off_t>(length), block = static_cast<off_t>(system.f_bsize);
  if (wanted == 0) return 0;
  // What was taken beyond the end of the file, which stays as it stood, is given back.
  const auto give_back = [&](int error) {
    return ftruncate(file, old.st_size) == 0 || error != 0 ? error : errno;
  };
  if (CopiesOnWrite(system)) {
    if (fallocate(file, FALLOC_FL_KEEP_SIZE, RoundUp(old.st_size, block), RoundUp(wanted, block)) ==
        0) {
      return give_back(0);
    }
    if (errno != EOPNOTSUPP) return give_back(errno);
    return HasFreeRoom(system, RoundUp(wanted, block)) ? 0 : ENOSPC;
  }
  if (fallocate(file, FALLOC_FL_KEEP_SIZE, 0, wanted) == 0) return 0;
  if (errno != EOPNOTSUPP) return wanted > old.st_size ? give_back(errno) : errno;
  constexpr off_t kStatBlock = 512;  // The unit of st_blocks.
  return HasFreeRoom(system, RoundUp(wanted, block) - old.st_blocks * kStatBlock) ? 0 : ENOSPC;
}

// 0, or EFBIG where the process may not make a file as long as `length` (RLIMIT_FSIZE), which a
// write would meet only after it has overwritten the bytes below the limit.
int FitsSizeLimit(size_t length) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return errno;
  return limit.rlim_cur == RLIM_INFINITY || length <= limit.rlim_cur ? 0 : EFBIG;
}

// Writes a regular file where it stands: the room for the new bytes first, and their length
// within the file-size limit, so that a full disk or the limit leaves the file as it was, then the
// bytes over the old ones, the cut to their length and the flush to the device. Only a failing
// device after the room is had leaves it part new.
Outcome WriteOver(UniqueFd file, const void* data, size_t length) {
  struct stat old;
  if (fstat(file.get(), &old) != 0) return {errno};
  if (const int error = FitsSizeLimit(length)) return {error};
  if (const int error = ReserveRoom(file.get(), old, length)) return {error};
  if (const int error = WriteAll(file.get(), data, length)) return {error};
  if (static_cast<off_t>(length) < old.st_size && ftruncate(file.get(), length) != 0) {
    return {errno};
  }
  // EINVAL: the file keeps nothing to flush, as those of proc do not.
  if (fsync(file.get()) != 0 && errno != EINVAL) return {errno, false, true};
  if (!file.Close()) return {errno, false, true};
  return {0, false, true};
}

// What is written in place is there already, so it is opened without O_CREAT: a system that keeps
// users from opening others' files in shared sticky folders that way (fs.protected_regular) still
// lets those who may write the file open it so. It is not cut here: that waits for the room.
UniqueFd OpenInPlace(const std::string& path) {
  return UniqueFd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
}

// Something that is no regular file takes the bytes as they come; it keeps none to lose.
Outcome WriteToDevice(const std::string& path, const void* data, size_t length) {
  UniqueFd file(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  FilePtr stream(file ? fdopen(file.get(), "wb") : nullptr);
  if (!stream) return {errno};
  std::ignore = file.release();
  if (!WriteAndClose(std::move(stream), data, length)) return {errno};
  return {0, false, true};
}

// Where a whole-file write goes: the file at the end of the path's chain of links, and what
// stands there now.
struct Destination {
  std::string path;
  bool exists = false;
  struct stat old;
};

// 0, or the reason the path's links cannot be followed.
int Locate(const std::string& path, Destination& destination) {
  destination.path = path;
  if (const int error = FollowLinks(destination.path)) return error;
  destination.exists = stat(destination.path.c_str(), &destination.old) == 0;
  return 0;
}

bool IsRegular(const Destination& destination) {
  return !destination.exists || S_ISREG(destination.old.st_mode);
}

// A file that its owner made read-only is not replaced through its folder either.
int MayWrite(const Destination& destination) {
  if (!destination.exists) return 0;
  return faccessat(AT_FDCWD, destination.path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// How the write went: its error is 0, or the reason the first step that failed gives.
Outcome WriteWholeFile(const std::string& path, const void* data, size_t length,
                       bool may_write_in_place) {
  Destination destination;
  if (const int error = Locate(path, destination)) return {error};
  const std::string& target = destination.path;
  if (!IsRegular(destination)) {
    return may_write_in_place ? WriteToDevice(target, data, length) : Outcome{EINVAL};
  }
  if (const int error = MayWrite(destination)) return {error};
  const Outcome outcome =
      WriteBeside(target, destination.exists ? &destination.old : nullptr, data, length);
  if (outcome.error == 0 || !outcome.in_place_only || !may_write_in_place || !destination.exists) {
    return outcome;
  }
  // A file that may not be opened for writing keeps the first refusal as the reason; an open that
  // fails otherwise, as an overlay's copy of the file into a full upper layer does, gives its own.
  UniqueFd file = OpenInPlace(target);
  if (!file) return IsRefusal(errno) ? outcome : Outcome{errno};
  return WriteOver(std::move(file), data, length);
}

bool WriteWhole(const std::string& path, const void* data, size_t length, bool may_write_in_place,
                bool* landed) {
  if (landed) *landed = false;
  if (!IsUsablePath(path)) return false;
  const Outcome outcome = WriteWholeFile(path, data, length, may_write_in_place);
  if (landed) *landed = outcome.landed;
  errno = outcome.error;
  return errno == 0;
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
  // The system would read a path only up to its NUL, and so compare another file.
  if (HasNul(a) || HasNul(b)) return false;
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
  return WriteWhole(path, data, length, /*may_write_in_place=*/true, nullptr);
}

bool WriteFile(const std::string& path, const void* data, size_t length, bool& landed) {
  return WriteWhole(path, data, length, /*may_write_in_place=*/true, &landed);
}

bool ReplaceFile(const std::string& path, const void* data, size_t length) {
  return WriteWhole(path, data, length, /*may_write_in_place=*/false, nullptr);
}

int ProbeWriteFile(const std::string& path) {
  if (!IsWellFormed(path)) return EINVAL;
  Destination destination;
  if (const int error = Locate(path, destination)) return error;
  if (!IsRegular(destination)) {
    // As the writer opens it, but without cutting it or waiting for a FIFO's reader.
    const UniqueFd file(
        open(destination.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return file ? 0 : errno;
  }
  if (const int error = MayWrite(destination)) return error;
  const std::string folder = FolderOf(destination.path);
  const UniqueFd draft(OpenUnnamed(folder, kOwnersOnly));
  int error = draft ? 0 : errno;
  if (MakesNoUnnamedFile(error)) {
    struct stat status;
    if (stat(folder.c_str(), &status) != 0) {
      error = errno;
    } else if (!S_ISDIR(status.st_mode)) {
      error = ENOTDIR;
    } else {
      error = faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    }
  }
  // Where the folder takes no new file, the old one is written in place.
  return destination.exists && IsRefusal(error) ? 0 : error;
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
  if (size < 0) return EINVAL;
  FilePtr file = OpenAnyBytes(path, "wb");
  if (!file) return errno;
  if (size == 0) return EINVAL;
  constexpr char kLastByte = 0;
  if (fseeko(file.get(), size - 1, SEEK_SET) != 0) return errno;
  return WriteAndClose(std::move(file), &kLastByte, 1) ? 0 : errno;
}

bool CopyFile(const std::string& source, const std::string& target) {
  struct stat status;
  if (source.empty() || HasNul(source) || stat(source.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode) || IsSameFile(source, target)) {
    return false;
  }
  const FilePtr in = OpenAnyBytes(source, "rb");
  FilePtr out = in ? OpenAnyBytes(target, "wb") : nullptr;
  if (!out) return false;

  // The target may be a FIFO whose reader goes.
  SigpipeBlock block;
  std::vector<char> buffer(kCopyStep);
  bool written = true;
  while (const size_t length = std::fread(buffer.data(), 1, buffer.size(), in.get())) {
    written = std::fwrite(buffer.data(), 1, length, out.get()) == length;
    if (!written) break;
  }
  const int write_error = errno;
  const bool closed = CloseFile(out.release());
  if (!closed) block.Absorb(errno);
  if (!written) block.Absorb(errno = write_error);
  return written && !std::ferror(in.get()) && closed;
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
