// Files for tests. Like everything in tests/support, these throw when they cannot do their job,
// which fails the test at hand.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// A new, empty folder that is removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// Both return `path`.
std::string WriteFile(const std::string& path, std::string_view bytes);
std::string AppendFile(const std::string& path, std::string_view bytes);

// Makes a named pipe at `path`, and returns the path.
std::string MakeFifo(const std::string& path);

// The same bytes for the same seed.
std::string RandomBytes(size_t count, unsigned seed = 1);

// The names in a folder, sorted.
std::vector<std::string> ListNames(const std::string& folder);

// Runs `body` in a forked child, for what a test must not do to its own process: change the
// umask or the user, mount a file system. `body` returns what it found wrong, empty when all
// held (gtest's assertions do not reach the parent); the result is that text, an exception's, or
// how the child ended otherwise.
std::string InChildProcess(const std::function<std::string()>& body);

// A file system that a test can fill, for the child of InChildProcess() alone: gives the child
// a mount namespace of its own and mounts in it, over `folder`, a tmpfs of `bytes` bytes that
// holds at most `files` files (its root included), with its root owned by root and mode 0755.
// Nothing outside the child sees it, and it goes with the child.
void MountSmallDisk(const std::string& folder, size_t bytes, size_t files = 64);

// The file systems that a test may fill: tmpfs, ext4 with no blocks kept for root, and Btrfs,
// which writes every block that a file overwrites anew elsewhere.
enum class DiskKind { kTmpfs, kExt4, kBtrfs };
const char* DiskName(DiskKind kind);

// As MountSmallDisk(), of `kind` and `bytes` bytes; ext4 and Btrfs are made in an image under
// `folder`, which the mount then hides, and mounted from it through a loop device, which goes
// with the child as the mount does. The root is owned by root, mode 0755.
void MountDisk(const std::string& folder, DiskKind kind, size_t bytes);

// Fills the file system that holds `folder`, to its last block, until `left` bytes are free,
// with a file named "filler" in the folder; a filler that stands there already grows.
void FillDisk(const std::string& folder, size_t left = 0);

// Whether a writer of whole files keeps what it saved when the disk is full. In a child with a
// small disk of its own, `save(path, 0)` must give `saved`; with the disk then full,
// `save(path, 1)` must give `failed` and leave the bytes of the first save and nothing else. The
// second save must need a page (4 KiB) more than the first, or writing in place would fit.
// Returns what went wrong, empty when all held.
std::string FullDiskKeepsWhatWasSaved(
    const std::function<int(const std::string& path, int round)>& save, int saved, int failed);

}  // namespace support
