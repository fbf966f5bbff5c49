#include "base/directory.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/file.h"
#include "base/path.h"
#include "base/text_encoding.h"

namespace chisel {

namespace fs = std::filesystem;

bool IsDirectory(const std::string& path) {
  if (path.empty() || HasNul(path) || !IsUtf8(path)) {
    std::printf("convert path to wpath failed: %s\n", path.c_str());
    return false;
  }
  std::error_code error;
  return fs::is_directory(path, error);
}

bool CreateDirectories(const std::string& path) {
  if (!IsUsablePath(path)) return false;
  std::error_code error;
  fs::create_directories(path, error);
  if (IsDirectory(path)) return true;
  errno = error.value();
  return false;
}

bool RemovePath(const std::string& path, bool recursive) {
  if (path.empty() || HasNul(path)) return false;
  // Not NormalizePath(): to the system a backslash is part of a name, and "link/.." is not ".".
  // A trailing slash goes, or the system would follow a link at the end of the path.
  fs::path target(path);
  if (!target.has_filename()) target = target.parent_path();
  // As for rm: removing "." or ".." would empty a folder and then fail, and "/" is never meant.
  if (target.filename() == "." || target.filename() == ".." || target.relative_path().empty()) {
    return false;
  }
  std::error_code error;
  const bool removed = recursive ? fs::remove_all(target, error) > 0 : fs::remove(target, error);
  return removed && !error;
}

std::vector<std::string> ListFileNames(const std::string& directory) {
  std::vector<std::string> names;
  if (const auto listing = ListFileInfos(directory)) {
    for (FileInfo& entry : listing->entries) names.push_back(std::move(entry.name));
  }
  return names;
}

std::unique_ptr<DirectoryListing> ListFileInfos(const std::string& directory) {
  if (HasNul(directory)) return nullptr;
  std::error_code error;
  fs::directory_iterator entry(directory, error);
  if (error) return nullptr;

  auto listing = std::make_unique<DirectoryListing>();
  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    FileStat stat;
    if (!entry->is_regular_file(error) || !GetFileStat(entry->path(), stat)) continue;
    const auto size = static_cast<uint64_t>(stat.size);
    listing->entries.push_back(
        {entry->path().filename(), size, stat.access_time, stat.creation_time});
    listing->total += size;
  }
  return listing;
}

}  // namespace chisel
