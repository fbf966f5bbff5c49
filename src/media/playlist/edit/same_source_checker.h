#pragma once

#include <memory>
#include <string>

#include "media/playlist/edit/em_playlist.h"

namespace tvq {

// Tells whether a series of locations all name one source: either the very same plain location, or
// playlists whose first files have one name.
class SameSourceChecker {
 public:
  // Whether every location so far, this one included, names the source of the first.
  bool Add(const std::string& location);

 private:
  bool Matches(const std::string& location);

  bool ok_ = true;
  std::string firstLocation_;
  std::shared_ptr<EmPlaylist> firstPlaylist_;  // Empty if the first location is a plain one.
};

}  // namespace tvq
