#include "asset/image/photo_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "asset/location/extra_info_source.h"
#include "base/file.h"
#include "base/path.h"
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

namespace {

bool IsOneOfMyGroups(gid_t group) {
  if (group == getegid()) return true;
  std::vector<gid_t> groups(std::max(getgroups(0, nullptr), 0));
  groups.resize(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0));
  return std::ranges::find(groups, group) != groups.end();
}

// Whether a new file of this user could be given the owner and group of `status`: its owner may
// give it a group of their own, and only root may give a file away.
bool CanKeepOwnership(const struct stat& status) {
  const uid_t me = geteuid();
  return me == 0 || (status.st_uid == me && IsOneOfMyGroups(status.st_gid));
}

// Which refusal met the photo at `path`, which the replacement failed on with `error`.
std::string Refusal(const std::string& path, int error) {
  const std::string reason = std::string(" (") + std::strerror(error) + ")";
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return "the photo cannot be examined" + reason;
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return "the photo is read-only to this user" + reason;
  }
  const bool refused = error == EPERM || error == EACCES;
  // A link leads to the photo that would be replaced, in its own folder.
  const std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr),
                                                           &std::free);
  const std::string folder = chisel::DirName(target ? target.get() : path);
  if (refused &&
      faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "its folder takes no new file" + reason;
  }
  if ((refused || error == EINVAL) && !CanKeepOwnership(status)) {
    return "a new file of this user cannot keep the photo's owner or group" + reason;
  }
  if (error == ENOTSUP) return "a new file cannot keep the photo's attributes" + reason;
  if (refused) return "its folder lets no new file take the photo's place" + reason;
  return "the new photo cannot be written" + reason;
}

}  // namespace

bool ReplacePhotoFile(const Url& url, const std::vector<uint8_t>& content, std::string& why) {
  if (tvq::IsRemoteLocation(url.text)) {
    why = "a remote photo is not written";
    return false;
  }
  const std::string path = url.GetPath();
  if (!chisel::IsFile(path)) {
    why = "the photo is gone, or no regular file";
    return false;
  }
  if (chisel::ReplaceFile(path, content.data(), content.size())) return true;
  why = Refusal(path, errno);
  return false;
}

}  // namespace qelrender
