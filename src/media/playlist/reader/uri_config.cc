/*
 * Works out, when a location is created, what follows from its text: whether it is remote, whether
 * it is a cube playlist, and the key that identifies its media. A playlist is read at once through
 * ParseJson(), which replaces the key and the remoteness. UriConfig adds video values to this, set
 * by its creator, from a loaded track or from another configuration.
 */
#include "media/playlist/reader/uri_config.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/playlist/edit/zar_json.h"
#include "media/playlist/preview_types.h"
#include "media/playlist/reader/media_asset_track.h"

namespace tvq {

AUri::AUri(std::string uri, int64_t media_part_size)
    : uri_(std::move(uri)),
      key_(uri_),
      isRemote_(IsRemoteLocation(uri_)),
      mediaPartSize_(media_part_size),
      isCubePlaylist_(GetCubePlaylistType(uri_) != kNotCubePlaylist) {
  // The key starts as the whole text and stays so for a local file, for a remote one without a
  // query, and for a playlist that cannot be read.
  if (GetZarJsonProtocolType(uri_) != kNotZarJson) {
    LOG_IF(W, isRemote_) << "!! EmPlaylist should be local file. otherwise parser maybe slow. url: "
                         << chisel::MaskUrlCredentials(uri_);
    ParseJson(uri_, isRemote_, key_);
  } else if (isRemote_ && uri_.find('?') != std::string::npos) {
    // Only the key loses the query: a remote location ending in "a.mp4?x=1" gets a key ending in
    // "a.mp4", while GetUri() still returns the full text needed to open it.
    key_ = chisel::Url(uri_).WithoutQuery();
  }
}

bool AUri::IsSame(const AUri* other) const {
  // Compares the full text and not the key, so two links that differ only in their query are not
  // the same. Neither are two empty locations.
  return other != nullptr && other->IsValid() && other->GetUri() == uri_;
}

UriConfig::UriConfig(std::string uri, int64_t media_part_size)
    : AUri(std::move(uri), media_part_size) {}

UriConfig::UriConfig(std::string uri, bool flag, int32_t width, int32_t height, double frame_rate,
                     int64_t bit_rate, int64_t media_part_size)
    : AUri(std::move(uri), media_part_size),
      width(width),
      height(height),
      frameRate(frame_rate),
      bitRate(bit_rate),
      flag(flag) {}

std::vector<std::shared_ptr<UriConfig>> UriConfig::CreateUriGroup(
    const std::vector<std::string>& uris, bool flag, int32_t width, int32_t height,
    double frame_rate, int64_t bit_rate, std::vector<int64_t> media_part_sizes) {
  // With three locations and two sizes, all three sizes become 0, since the pairing would be a
  // guess. An empty list means that no sizes are known and gives no warning.
  if (media_part_sizes.size() != uris.size()) {
    LOG_IF(W, !media_part_sizes.empty()) << "mediaPartSize: " << media_part_sizes.size()
                                         << " must equal to uriGroup.size: " << uris.size();
    media_part_sizes.assign(uris.size(), 0);
  }
  std::vector<std::shared_ptr<UriConfig>> group;
  for (size_t i = 0; i < uris.size(); ++i) {
    group.push_back(std::make_shared<UriConfig>(uris[i], flag, width, height, frame_rate, bit_rate,
                                                media_part_sizes[i]));
  }
  return group;
}

void UriConfig::SetTrackInfo(const std::shared_ptr<MediaAssetTrack>& track) {
  if (!track) return;
  // These are the track's own fields and not those of its `codecpar`, so a track from
  // CloneWithVideoSize() passes on its new size.
  width = track->width;
  height = track->height;
  frameRate = GetFrameRateOrDefault(track->avgFrameRate);
  bitRate = track->bitRate;
}

void UriConfig::CopyConfigFrom(const UriConfig& other) {
  width = other.width;
  height = other.height;
  frameRate = other.frameRate;
  bitRate = other.bitRate;
  flag = other.flag;
  index = other.index;
  configAttachment = other.configAttachment;
}

bool ParseJson(const std::string& uri, bool& is_remote, std::string& key) {
  ZarJsonDeserializer reader;
  // A true result is an error. The outputs are written only after this point.
  if (reader.Deserialize(uri)) {
    LOG(E) << "parse json failed, uri: " << chisel::MaskUrlCredentials(uri);
    return false;
  }
  const auto playlist = reader.GetPlaylist();
  const EmSegment& first = playlist->GetSegment(0);
  // Three segments of which the first is "a.mp4" give "ZarJson[size:3;first:a.mp4]".
  key = "ZarJson[size:" + std::to_string(playlist->GetSegmentCount()) + ";first:" + first.url + "]";
  is_remote = first.isRemote;
  return true;
}

}  // namespace tvq
