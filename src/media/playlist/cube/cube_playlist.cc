/*
 * Holds a playlist's records beside the configurations derived from them, and creates playlists
 * from a location. CreateFromJson() wraps CreateFromJson2(), which reads through a
 * CplDeserializer, resolves the media URLs and only then hands the playlist out. A playlist counts
 * as having tiles or a background only when the base configuration, the URLs and the matching
 * derived configuration all allow it.
 */
#include "media/playlist/cube/cube_playlist.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/path.h"
#include "base/url.h"
#include "media/iosource/io_source_param.h"
#include "media/playlist/cube/cpl_deserializer.h"

namespace tvq {
namespace {

// Whether the text begins with a scheme and its colon ("https:", "C:"). A colon further on, as in
// "10:30/3.mp4", belongs to a relative path.
bool HasScheme(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const auto is_scheme_char = [](char c) {
    // The cast is needed because isalnum() and isalpha() are undefined for negative values, which
    // a char of a non-ASCII URL can have.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  return std::isalpha(static_cast<unsigned char>(url[0])) &&
         std::ranges::all_of(url.substr(0, colon), is_scheme_char);
}

std::string ResolveMediaUrl(const std::string& url, const std::string& prefix,
                            const std::string& location) {
  // The prefix is joined as it is, without a slash and even to absolute URLs: "p/" and "1.mp4"
  // give "p/1.mp4".
  if (!prefix.empty()) return prefix + url;
  const bool absolute = url.starts_with('/') || HasScheme(url);
  const std::string folder = chisel::DirName(location);
  // With the folder "a/b", "1.mp4" becomes "a/b/1.mp4", while "/1.mp4" stays.
  return absolute || folder.empty() ? url : folder + "/" + url;
}

}  // namespace

std::shared_ptr<CubePlaylist> CubePlaylist::CreateFromJson(const std::string& location,
                                                           const std::string& url_prefix) {
  std::shared_ptr<CubePlaylist> playlist;
  // A non-null error means failure. The error itself is dropped here, after CreateFromJson2() has
  // logged it.
  return CreateFromJson2(location, &playlist, url_prefix) ? nullptr : playlist;
}

ErrorPtr CubePlaylist::CreateFromJson2(const std::string& location,
                                       std::shared_ptr<CubePlaylist>* playlist,
                                       const std::string& url_prefix) {
  std::shared_ptr<CubePlaylist> read;
  if (ErrorPtr error = CplDeserializer(location, kNoNetworkId).Deserialize(&read)) {
    LOG(V) << "cubeplaylist parse failed. url: " << chisel::MaskUrlCredentials(location)
           << " error: " << error->description;
    return error;
  }
  // Must run just once for a playlist, as a second pass would put the prefix in front again.
  read->ResolveMediaUrls(location, url_prefix);
  if (playlist != nullptr) *playlist = std::move(read);
  return nullptr;
}

// The tiled and background configurations are computed from `baseConfig_`, so it must stay
// declared before them in the class: members are initialized in order of declaration.
CubePlaylist::CubePlaylist(const PlayConfig& play_config, const ServerUrls& server_urls)
    : serverUrls_(server_urls),
      playConfig_(play_config),
      baseConfig_(play_config.baseVideoConfig),
      tiledConfig_(baseConfig_, play_config.tiledVideoConfig),
      backgroundConfig_(baseConfig_, play_config.backgroundLayers) {}

bool CubePlaylist::HasTileVideo() const {
  return baseConfig_.IsValid() && GetTileVideoUrlCount() > 0 && tiledConfig_.IsValid();
}

bool CubePlaylist::HasBackgroundVideo() const {
  return baseConfig_.IsValid() && GetBackgroundVideoUrlCount() > 0 && backgroundConfig_.IsValid();
}

std::string CubePlaylist::GetBackgroundVideoUrl(size_t index) const {
  return serverUrls_.backgroundVideoUrls.at(index);
}

std::string CubePlaylist::GetBackgroundVideoUrl() const {
  return GetBackgroundVideoUrlCount() > 0 ? GetBackgroundVideoUrl(0) : "";
}

DynsCubeInfo CubePlaylist::GetBackgroundCubeInfo() const {
  return backgroundConfig_.IsValid() ? backgroundConfig_.layers.front().cubeInfo : DynsCubeInfo();
}

void CubePlaylist::SetTiledVideoConfig(const TiledVideoConfig& config) {
  // The record is replaced along with the derived configuration, so that GetPlayConfig() and
  // GetTiledConfig() agree. HasTileVideo() may change its answer.
  playConfig_.tiledVideoConfig = config;
  tiledConfig_ = DynsTiledVideoConfig(baseConfig_, config);
}

void CubePlaylist::ResolveMediaUrls(const std::string& location, const std::string& url_prefix) {
  // Edits the stored strings in place. The audio URL is not in the list and stays as it was read.
  for (auto* urls : {&serverUrls_.tileVideoUrls, &serverUrls_.backgroundVideoUrls}) {
    for (std::string& url : *urls) url = ResolveMediaUrl(url, url_prefix, location);
  }
}

}  // namespace tvq
