#pragma once

#include <string>
#include <vector>

namespace tvq {

// Removes what `cache_directory` holds of these URLs: the disk caches of every category, and the
// format caches. A disk cache that is being read goes when its readers are done.
void RemoveLocalCaches(const std::string& cache_directory, const std::vector<std::string>& urls);

}  // namespace tvq
