#pragma once

#include <memory>
#include <string>

#include "media/playlist/cube/cube_playlist.h"

namespace tvq {

// Writes the JSON form. It holds the playlist's derived configurations, not the records that were
// read, and leaves out those that are not valid.
class CplSerializer {
 public:
  // Empty for an empty pointer, or if a URL is not UTF-8.
  static std::string SerializeInternal(const std::shared_ptr<CubePlaylist>& cubePlaylist,
                                       bool pretty);

  // 0 or kCubePlaylistIoError. An empty pointer is a fatal check.
  [[nodiscard]] static int SerializeToFile(const std::shared_ptr<CubePlaylist>& cubePlaylist,
                                           const std::string& path);
};

}  // namespace tvq
