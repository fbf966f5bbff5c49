/*
 * Compares each location with the first and keeps the verdict. After one failure ok_ stays false
 * and the short circuit skips Matches(), so no further playlist is read.
 */
#include "media/playlist/edit/same_source_checker.h"

#include "media/playlist/edit/zar_json.h"

namespace tvq {

bool SameSourceChecker::Add(const std::string& location) {
  ok_ = ok_ && !location.empty() && Matches(location);
  return ok_;
}

bool SameSourceChecker::Matches(const std::string& location) {
  std::shared_ptr<EmPlaylist> playlist;
  if (GetZarJsonProtocolType(location) != kNotZarJson) {
    playlist = GetPlaylistFromUrl(location);
    if (!playlist) return false;
  }
  if (firstLocation_.empty()) {
    firstLocation_ = location;
    firstPlaylist_ = playlist;
    return true;
  }
  // A plain location leaves the pointer null, which IsSameFirstFile() answers with false.
  return firstPlaylist_ ? firstPlaylist_->IsSameFirstFile(playlist) : location == firstLocation_;
}

}  // namespace tvq
