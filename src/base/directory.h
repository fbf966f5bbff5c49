// Making, listing and removing directories. Paths are UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chisel {

struct FileInfo {
  std::string name;  // Without the directory.
  uint64_t size = 0;
  int64_t access_time = 0;  // Seconds since the epoch, like the creation time.
  int64_t creation_time = 0;
};

struct DirectoryListing {
  uint64_t total = 0;  // The sum of the entries' sizes.
  std::vector<FileInfo> entries;
};

bool IsDirectory(const std::string& path);

// True if `path` is a directory afterwards, whoever made it. On failure errno tells why.
bool CreateDirectories(const std::string& path);

// Removes a file, an empty directory or, if `recursive`, a whole tree. A link is removed, never
// followed. False when nothing is there, and for a path that is empty, a root alone, or ends in
// "." or "..".
bool RemovePath(const std::string& path, bool recursive);

// The regular files directly in `directory`, in no particular order.
std::vector<std::string> ListFileNames(const std::string& directory);
// The same with sizes and times; null if the directory cannot be read.
std::unique_ptr<DirectoryListing> ListFileInfos(const std::string& directory);

}  // namespace chisel
