/*
 * Creates cache folders and deletes cache files, reporting failures through the log and a false
 * result.
 */
#include "media/iosource/cache/cache_files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/directory.h"
#include "base/log.h"
#include "base/path.h"
#include "base/random.h"

namespace tvq {

bool CreateDiretoryIfNotExist(const std::string& path) {
  if (chisel::IsDirectory(path)) return true;
  LOG(I) << "create directory: " << path;
  if (chisel::CreateDirectories(path)) return true;
  // Taken before logging, which may itself change `errno`.
  const std::string reason = LastSystemError();
  LOG(E) << "failed create directory: " << path << ", err: " << reason;
  return false;
}

bool SimpleCacheDeleteFile(const std::string& path) {
  // The new name is in the same folder, so the rename stays within one file system, and the UUID
  // keeps concurrent deletions apart.
  std::string doomed =
      chisel::JoinPath(chisel::DirName(path), "todelete." + chisel::GenerateUuid());
  if (std::rename(path.c_str(), doomed.c_str()) != 0) {
    const int error = errno;
    LOG(W) << "filepath: " << path << " rename failed. errno: " << error;
    // The file still has its old name, so it is deleted in place.
    doomed = path;
  }
  return chisel::RemovePath(doomed, /*recursive=*/false);
}

std::string LastSystemError() { return std::generic_category().message(errno); }

}  // namespace tvq
