/*
 * Reads, writes and lists files for tests, and builds small file systems that a test can fill up.
 * The disk helpers change the mounts of the calling process, so they belong inside the body given
 * to InChildProcess(), which forks and brings the findings back through a pipe.
 * FullDiskKeepsWhatWasSaved() joins the parts: it mounts a disk in a child, saves once, fills the
 * disk, saves again and compares. Failed system calls become exceptions, which the child reports
 * as text.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace support {
namespace {

std::string Write(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream file(path, std::ios::binary | mode);
  // The flush brings out a failed write here; left to the destructor, it would go unnoticed.
  if (!(file << bytes << std::flush)) throw std::runtime_error("cannot write " + path);
  return path;
}

// Reads errno, so it must follow the failed call before another call can overwrite it.
void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() : path_(std::filesystem::temp_directory_path() / "telvanor-XXXXXX") {
  // mkdtemp() replaces the six X's in place, so path_ then holds the real name.
  if (!mkdtemp(path_.data())) throw std::runtime_error("cannot create " + path_);
}

TempDir::~TempDir() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

std::string WriteFile(const std::string& path, std::string_view bytes) {
  return Write(path, bytes, std::ios::trunc);
}

std::string AppendFile(const std::string& path, std::string_view bytes) {
  return Write(path, bytes, std::ios::app);
}

std::string MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot make the FIFO " + path + ": " + std::strerror(errno));
  }
  return path;
}

std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  // The cast keeps the low byte of each number. The standard fixes the sequence of mt19937, so a
  // seed gives the same bytes on every platform.
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  // Directories are read in no fixed order; sorted, two listings can be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

std::string InChildProcess(const std::function<std::string()>& body) {
  int report[2];
  // Close-on-exec keeps programs started by `body` from holding the write end, which would leave
  // the parent waiting for the end of the report.
  if (pipe2(report, O_CLOEXEC) != 0) ThrowSystemError("pipe");
  const pid_t child = fork();
  if (child < 0) ThrowSystemError("fork");
  if (child == 0) {
    close(report[0]);
    std::string findings;
    try {
      findings = body();
    } catch (const std::exception& error) {
      findings = std::string("threw: ") + error.what();
    }
    // write() may take just a part, so the loop goes on from where it stopped.
    for (size_t at = 0; at < findings.size();) {
      const ssize_t written = write(report[1], findings.data() + at, findings.size() - at);
      if (written <= 0) _exit(EXIT_FAILURE);
      at += written;
    }
    // _exit() skips the exit handlers and the stdio buffers copied from the parent, and no
    // destructor of the parent's objects, such as a TempDir, runs in the child.
    _exit(EXIT_SUCCESS);
  }
  // While the parent holds its own copy of the write end, read() would never return 0.
  close(report[1]);
  std::string findings;
  char buffer[4096];
  // Read to the end before waiting: a child whose report overfills the pipe blocks until someone
  // reads it.
  for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    findings.append(buffer, got);
  }
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child, or one that exits with another status, adds text even to an empty report, so a
  // crash does not pass for success.
  if (WIFSIGNALED(status)) findings += "child ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != EXIT_SUCCESS) {
    findings += "child ended with status " + std::to_string(WEXITSTATUS(status));
  }
  return findings;
}

void MountSmallDisk(const std::string& folder, size_t bytes, size_t files) {
  if (unshare(CLONE_NEWNS) != 0) ThrowSystemError("unshare");
  // A new namespace may still share mount events with the old one; without this step the tmpfs
  // could appear outside the child.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ThrowSystemError("making the mounts private");
  }
  const std::string options = "size=" + std::to_string(bytes) +
                              ",nr_inodes=" + std::to_string(files) + ",mode=0755,uid=0,gid=0";
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    ThrowSystemError("mounting a tmpfs on " + folder);
  }
}

const char* DiskName(DiskKind kind) {
  switch (kind) {
    case DiskKind::kTmpfs:
      return "tmpfs";
    case DiskKind::kExt4:
      return "ext4";
    case DiskKind::kBtrfs:
      return "btrfs";
  }
  return "an unknown file system";
}

void MountDisk(const std::string& folder, DiskKind kind, size_t bytes) {
  constexpr size_t kRoomyFiles = 1024;
  if (kind == DiskKind::kTmpfs) return MountSmallDisk(folder, bytes, kRoomyFiles);
  const std::string image = folder + "/.disk.img";
  const int file = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) ThrowSystemError("creating " + image);
  // Sets the length without writing data, so the image takes up room as blocks are used.
  const bool sized = ftruncate(file, static_cast<off_t>(bytes)) == 0;
  close(file);
  if (!sized) ThrowSystemError("sizing " + image);
  // ext4 keeps no blocks for root, which would be room for a test run as root alone; Btrfs keeps
  // data and its own records in one pool, as it must on a disk this small.
  if (kind == DiskKind::kExt4) {
    CommandOutput({"mkfs.ext4", "-q", "-F", "-m", "0", image});
  } else {
    CommandOutput({"mkfs.btrfs", "-q", "-f", "--mixed", image});
  }
  if (unshare(CLONE_NEWNS) != 0) ThrowSystemError("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    ThrowSystemError("making the mounts private");
  }
  CommandOutput({"mount", "-o", "loop,nosuid,nodev", image, folder});
  // Must follow the mount, so that it changes the root of the new file system and not the folder
  // beneath it.
  if (chmod(folder.c_str(), 0755) != 0) ThrowSystemError("opening " + folder);
  // ext4's own folder of lost files would stand in every listing of the root.
  std::error_code ignored;
  std::filesystem::remove(folder + "/lost+found", ignored);
}

void FillDisk(const std::string& folder, size_t left) {
  const std::string path = folder + "/filler";
  // Opened without a cut, which a full Btrfs refuses.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (file < 0) ThrowSystemError("creating " + path);
  struct stat status;
  if (fstat(file, &status) != 0) {
    close(file);
    ThrowSystemError("examining " + path);
  }
  // A file system that keeps blocks smaller than the step takes smaller writes after it refuses
  // the step, and one that keeps back room for writes yet to come gives some of it back once
  // they are on the device: filled until a round adds nothing.
  constexpr size_t kSteps[] = {4096, 1024, 1};
  const std::string block(kSteps[0], '\0');
  // Counts from the length of a filler that already stands there, because the cut below needs the
  // whole length.
  off_t size = status.st_size;
  // The start value of -1 differs from any real size, so at least one round runs.
  for (off_t before = -1; size != before;) {
    before = size;
    for (const size_t step : kSteps) {
      for (ssize_t written; (written = write(file, block.data(), step)) > 0;) size += written;
      if (errno != ENOSPC) {
        // close() may change errno, which ThrowSystemError() is about to read.
        const int error = errno;
        close(file);
        errno = error;
        ThrowSystemError("filling " + folder);
      }
    }
    if (fsync(file) != 0) {
      close(file);
      ThrowSystemError("flushing " + path);
    }
  }
  // Btrfs needs room for a cut too, even to the length that the file has.
  const bool cut =
      left == 0 || ftruncate(file, std::max<off_t>(0, size - static_cast<off_t>(left))) == 0;
  close(file);
  if (!cut) ThrowSystemError("cutting " + path);
}

std::string FullDiskKeepsWhatWasSaved(
    const std::function<int(const std::string& path, int round)>& save, int saved, int failed) {
  constexpr size_t kDiskBytes = 1 << 20;
  // Made before the fork, so the parent removes the folder; the mount over it exists in the
  // child's namespace alone.
  const TempDir dir;
  return InChildProcess([&] {
    MountSmallDisk(dir.path(), kDiskBytes);
    const std::string path = dir / "saved";
    std::string findings;
    if (const int result = save(path, 0); result != saved) {
      // Without a good first save there is nothing to compare, so the check ends here.
      return "the first save gave " + std::to_string(result);
    }
    const std::string first = ReadFile(path);
    FillDisk(dir.path());
    // Listed after the filling, so the filler itself does not count as new.
    const std::vector<std::string> names = ListNames(dir.path());
    if (const int result = save(path, 1); result != failed) {
      findings += "the save on a full disk gave " + std::to_string(result) + "\n";
    }
    if (!std::filesystem::exists(path) || ReadFile(path) != first) {
      findings += "the saved file changed\n";
    }
    if (ListNames(dir.path()) != names) findings += "the folder holds something new\n";
    return findings;
  });
}

}  // namespace support
