#include "asset/image/photo_file.h"

#include <limits>

#include "asset/location/extra_info_source.h"
#include "base/file.h"
#include "media/playlist/location.h"

namespace qelrender {

std::vector<uint8_t> ReadPhotoFile(const Url& url, const std::string& cache_dir,
                                   int64_t network_id) {
  const auto source = CreateExtraInfoSource(url, cache_dir, network_id);
  int64_t size = 0;
  if (source->GetSize(&size) != 0 || size <= 0 || size > std::numeric_limits<int>::max()) return {};
  std::vector<uint8_t> content(size);
  if (source->Read(content.data(), static_cast<int>(size), 0) != 0) return {};
  return content;
}

bool ReplacePhotoFile(const Url& url, const std::vector<uint8_t>& content) {
  if (tvq::IsRemoteLocation(url.text)) return false;
  const std::string path = url.GetPath();
  return chisel::IsFile(path) && chisel::ReplaceFile(path, content.data(), content.size());
}

}  // namespace qelrender
