#include "media/iosource/remove_local_caches.h"

#include "base/log.h"
#include "base/url.h"
#include "media/iosource/file_cache/file_cacher_manager.h"
#include "media/iosource/format_cache/format_cache_manager.h"

namespace tvq {

void RemoveLocalCaches(const std::string& cache_directory, const std::vector<std::string>& urls) {
  // Not the format caches' folder: a file cache manager would delete all of it as untracked.
  constexpr CacheCategory kFileCacheCategories[] = {kCacheCategoryDefault, kCacheCategoryExtraInfo,
                                                    kCacheCategoryBgm, kCacheCategoryCloud};
  for (const std::string& url : urls) {
    for (const CacheCategory category : kFileCacheCategories) {
      FileCacherMananger::ForSetting({cache_directory, category})
          .RemoveCache(url, /*deferred=*/false);
    }
    FormatCacheManager::ForDirectory(cache_directory).Remove(url, "", /*async=*/false);
    LOG(W) << "remove all local caches for url: " << chisel::MaskUrlCredentials(url)
           << " cache dir: " << cache_directory;
  }
}

}  // namespace tvq
