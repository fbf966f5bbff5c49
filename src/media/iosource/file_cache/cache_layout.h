// The disk cache of one URL is a meta file and its slice files, all named after the URL's hash.
// A slice file is its data area, where bytes never written are 0, and then that area's CRC-32 as a
// little-endian u32. With a data area of D bytes, slice n holds the file's bytes from n * D on.
#pragma once

#include <cstdint>
#include <string>

#include "base/path.h"
#include "media/iosource/cache/disk_cache_setting.h"

namespace tvq {

inline constexpr int64_t kSliceFileSize = 1 << 20;
inline constexpr int64_t kSliceCrcSize = 4;
inline constexpr char kMetaFileExtension[] = ".json";

inline std::string SliceFileName(const std::string& hash, int index) {
  return hash + "_" + std::to_string(index);
}

inline std::string SliceFilePath(const DiskCacheSetting& setting, const std::string& hash,
                                 int index) {
  return chisel::JoinPath(setting.category_directory, SliceFileName(hash, index));
}

inline std::string MetaFilePath(const DiskCacheSetting& setting, const std::string& hash) {
  return chisel::JoinPath(setting.category_directory, hash + kMetaFileExtension);
}

}  // namespace tvq
