/*
 * Names the cache categories and keeps their size limits for the process. A getter takes the
 * limits set at run time for a category, if there are some, and otherwise the built-in defaults;
 * the setters write to the same map, under the same mutex.
 */
#include "media/iosource/cache/disk_cache_setting.h"

#include <iterator>
#include <map>
#include <mutex>

#include "base/log.h"
#include "base/path.h"

namespace tvq {
namespace {

constexpr int64_t kMiB = 1 << 20;

struct Limits {
  int64_t directory = 0;
  int64_t single_file = 0;
};

struct Category {
  const char* name;
  Limits defaults;
};

// In the order of `CacheCategory`.
constexpr Category kCategories[] = {
    {"defaultfilecache", {512 * kMiB, 0}},  //
    {"bgmcache", {512 * kMiB, 30 * kMiB}},  //
    {"extrainfocache", {400 * kMiB, 0}},    //
    {"formatparse", {512 * kMiB, 0}},       //
    {"cloud", {1024 * kMiB, 0}},
};
constexpr Category kUnknownCategory = {"unknowncategory", {512 * kMiB, 0}};

// A negative number or one past the table gets the unknown entry, so no caller can index outside
// it.
const Category& Describe(int category) {
  return category >= 0 && category < std::ssize(kCategories) ? kCategories[category]
                                                             : kUnknownCategory;
}

// Keyed by the raw number, so two unknown categories share a name and defaults but can have
// different limits.
struct Overrides {
  std::mutex mutex;
  std::map<int, Limits> limits;
};

// Never destroyed: the cache managers apply the limits once more as the process exits.
Overrides& GetOverrides() {
  static auto* overrides = new Overrides;
  return *overrides;
}

// Returns a copy, because a reference into the map would be read after the lock is released.
Limits GetLimits(int category) {
  Overrides& overrides = GetOverrides();
  const std::lock_guard lock(overrides.mutex);
  const auto found = overrides.limits.find(category);
  return found != overrides.limits.end() ? found->second : Describe(category).defaults;
}

// `limit` selects the field to set, which lets both setters share this code.
void SetLimit(int category, int64_t Limits::*limit, int64_t bytes, const char* operation) {
  Overrides& overrides = GetOverrides();
  const std::lock_guard lock(overrides.mutex);
  // A new entry starts with both limits 0, not with the defaults: setting only the directory limit
  // of "bgmcache" turns its 30 MiB file limit into 0.
  overrides.limits[category].*limit = bytes;
  LOG(I) << operation << " for: " << CacheCategoryName(category) << " size: " << bytes;
}

}  // namespace

const char* CacheCategoryName(int category) { return Describe(category).name; }

DiskCacheSetting::DiskCacheSetting(const std::string& directory, int category)
    : directory(directory),
      category_directory(chisel::JoinPath(directory, CacheCategoryName(category))),
      category(category) {}

int64_t DiskCacheSetting::GetDirectorySizeLimitStatic(int category) {
  return GetLimits(category).directory;
}

int64_t DiskCacheSetting::GetSingleFileSizeLimitStatic(int category) {
  return GetLimits(category).single_file;
}

void DiskCacheSetting::SetDirectorySizeLimitStatic(int category, int64_t bytes) {
  SetLimit(category, &Limits::directory, bytes, "SetDirectorySizeLimit");
}

void DiskCacheSetting::SetSingleFileSizeLimitStatic(int category, int64_t bytes) {
  SetLimit(category, &Limits::single_file, bytes, "SetSingleFileSizeLimit");
}

}  // namespace tvq
