// A photo's file as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "asset/location/url.h"

namespace qelrender {

// Empty on failure, and from 2 GiB on.
std::vector<uint8_t> ReadPhotoFile(const Url& url, const std::string& cache_dir,
                                   int64_t network_id);

// All or nothing: a new file with the old owner, group and permissions takes the place of the old
// one, which a symbolic link may lead to. Fails for a remote or read-only file, for one in a
// folder that takes no new file or lets none take its place, and for one whose owner or group a
// new file of this user cannot keep (another user's file that this user may write, a file of a
// group that this user is not in): only a write in place could change those. On false, `why`
// says which of these, or what else, refused it, with the system's reason.
[[nodiscard]] bool ReplacePhotoFile(const Url& url, const std::vector<uint8_t>& content,
                                    std::string& why);

}  // namespace qelrender
