#pragma once

#include <cstdint>
#include <string>

namespace tvq {

// The caches of one directory are split by category into folders named after it.
enum CacheCategory : int {
  kCacheCategoryDefault = 0,
  kCacheCategoryBgm = 1,
  kCacheCategoryExtraInfo = 2,
  kCacheCategoryFormatParse = 3,
  kCacheCategoryCloud = 4,
};

// "unknowncategory" for any other number.
const char* CacheCategoryName(int category);

// Where a cache lives. The size limits belong to the category, for the whole process; they are in
// bytes, 0 means none, and any thread may get or set them.
struct DiskCacheSetting {
  DiskCacheSetting() : DiskCacheSetting("", kCacheCategoryDefault) {}
  DiskCacheSetting(const std::string& directory, int category);

  const char* CategoryName() const { return CacheCategoryName(category); }
  int64_t GetDirectorySizeLimit() const { return GetDirectorySizeLimitStatic(category); }
  int64_t GetSingleFileSizeLimit() const { return GetSingleFileSizeLimitStatic(category); }

  static int64_t GetDirectorySizeLimitStatic(int category);
  static int64_t GetSingleFileSizeLimitStatic(int category);
  // The first of these for a category drops both its defaults: the other limit becomes 0.
  static void SetDirectorySizeLimitStatic(int category, int64_t bytes);
  static void SetSingleFileSizeLimitStatic(int category, int64_t bytes);

  std::string directory;
  std::string category_directory;
  int category;
};

}  // namespace tvq
