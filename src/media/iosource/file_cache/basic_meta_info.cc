/*
 * Builds the record of a cached URL, describes it for logs with the URL's credentials masked, and
 * checks its slice size.
 */
#include "media/iosource/file_cache/basic_meta_info.h"

#include <limits>
#include <utility>

#include "base/url.h"
#include "media/iosource/cache/md5.h"

namespace tvq {

BasicMetaInfo::BasicMetaInfo(std::string uri, int64_t filesize, int32_t seekable,
                             std::string hashKey)
    : uri(std::move(uri)), hashKey(std::move(hashKey)), filesize(filesize), seekable(seekable) {}

BasicMetaInfo::BasicMetaInfo(const std::string& uri, int64_t filesize, int32_t seekable)
    : BasicMetaInfo(uri, filesize, seekable, Md5Hex(uri)) {}

std::string BasicMetaInfo::ToString() const {
  return " uri: " + chisel::MaskUrlCredentials(uri) + " hash: " + hashKey +
         " filesize: " + std::to_string(filesize);
}

// The first test also keeps the divisor above 0. A default slice holds 1048576 - 4 = 1048572
// bytes, so a file of 3000000 gives 2, the index of its last slice.
bool BasicMetaInfo::CanBeSliced() const {
  return sliceFileSize > kSliceCrcSize &&
         filesize / (sliceFileSize - kSliceCrcSize) < std::numeric_limits<int32_t>::max();
}

}  // namespace tvq
