/*
 * Classifies locations by their text alone: a prefix, an ending or, for remote playlists, the
 * extension of the base name. Remote locations are split off first because a query may follow
 * their extension.
 */
#include "media/playlist/location.h"

#include "base/path.h"
#include "base/string_printf.h"
#include "base/strings.h"

namespace tvq {
namespace {

using chisel::EndsWithIgnoreCase;

CubePlaylistType GetRemoteCubePlaylistType(std::string_view url) {
  const std::string name = chisel::BaseName(url);
  const size_t dot = name.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (extension == kCubePlaylistJsonSuffix) return kCubePlaylistJson;
  if (extension == kCubePlaylistBinarySuffix) return kCubePlaylistBinary;
  // A query hides the extension: in "list.ctpl?minorVersion=1" it is "ctpl?minorVersion=1", which
  // matches neither suffix, so the ending decides and gives binary.
  return EndsWithIgnoreCase(url, "minorVersion=1") ? kCubePlaylistBinary : kNotCubePlaylist;
}

}  // namespace

bool IsRemoteLocation(std::string_view location) {
  return chisel::StartsWithIgnoreCase(location, "http://") ||
         chisel::StartsWithIgnoreCase(location, "https://");
}

ZarJsonProtocolType GetZarJsonProtocolType(std::string_view location) {
  // The prefix alone holds no document and is not inline. It is tested first, so inline text that
  // happens to end in ".json" is not taken for a file.
  if (location.size() > kZarJsonPrefix.size() && location.starts_with(kZarJsonPrefix)) {
    return kZarJsonInline;
  }
  return EndsWithIgnoreCase(location, ".json") ? kZarJsonFile : kNotZarJson;
}

std::string GetZarJsonUriName(const std::string& location, int first, int second) {
  if (GetZarJsonProtocolType(location) != kZarJsonInline) return location;
  return StringPrintf("ZarJsonString-clip[%d-%d]", first, second);
}

CubePlaylistType GetCubePlaylistType(std::string_view location) {
  if (IsRemoteLocation(location)) return GetRemoteCubePlaylistType(location);
  if (EndsWithIgnoreCase(location, kCubePlaylistBinarySuffix)) return kCubePlaylistBinary;
  if (EndsWithIgnoreCase(location, kCubePlaylistJsonSuffix)) return kCubePlaylistJson;
  return kNotCubePlaylist;
}

}  // namespace tvq
