// The stored form of an edit playlist:
//
//   {"ZarVersion": 1,
//    "playlist": [{"url": "a.mp4", "totalSrcDurationMs": 1000, "isValid": true}, ...]}
//
// With "testRelativePath": 1 the urls are relative to the document's folder. A location names a
// playlist as a file or URL ending in ".json", or holds it inline after "ZarJson:".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/playlist/edit/em_playlist.h"
#include "media/playlist/location.h"

namespace tvq {

// Reusable, not thread-safe. Failures are logged and returned in kEmPlaylistErrorDomain.
class ZarJsonDeserializer {
 public:
  // A remote location is downloaded on the calling thread, and cannot be interrupted.
  [[nodiscard]] ErrorPtr Deserialize(const std::string& location);
  // Inline text has no folder: its relative urls stay as they are.
  [[nodiscard]] ErrorPtr DeserializeContent(const std::string& content);

  // Empty unless the last read succeeded.
  std::shared_ptr<EmPlaylist> GetPlaylist() const { return playlist_; }

 private:
  // Reads against the folder of `url_`.
  ErrorPtr ReadContent(const std::string& content);
  ErrorPtr ReadDocument(const std::string& content);

  std::string url_;  // Empty for inline text.
  std::shared_ptr<EmPlaylist> playlist_;
};

// Empty on failure.
std::shared_ptr<EmPlaylist> GetPlaylistFromUrl(const std::string& location);

// An empty playlist pointer is a fatal check.
class ZarJsonSerializer {
 public:
  // 0, kEmPlaylistNoSegments or kEmPlaylistIoError.
  [[nodiscard]] static int SerializeToFile(const std::shared_ptr<EmPlaylist>& emPlaylist,
                                           const std::string& path);
  [[nodiscard]] static int SerializeToFile(const std::vector<EmSegment>& segments,
                                           const std::string& path);

  // An inline location; only its prefix, which names no playlist, where SerializeInternal() gives
  // no document.
  static std::string SerializeToMemory(const std::shared_ptr<EmPlaylist>& emPlaylist, bool pretty);
  static std::string SerializeToMemory(const std::vector<EmSegment>& segments, bool pretty);

  // The document; empty without segments, or if a url is not UTF-8.
  static std::string SerializeInternal(const std::vector<EmSegment>& segments, bool pretty);
};

}  // namespace tvq
