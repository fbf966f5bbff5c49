/*
 * Supplies the error for interrupted loads and the default track lookups, which filter whatever
 * GetAllTracks() returns.
 */
#include "media/playlist/reader/abstract_media_asset.h"

namespace tvq {

ErrorPtr MakeLoadInterruptedError() {
  return MakeError(kMediaAssetLoadInterrupted, kMediaAssetErrorDomain, "load interrupted");
}

std::vector<MediaAssetTrackPtr> AbstractMediaAsset::GetTracks(int type) const {
  // A copy, as the asset keeps its own list. Erasing preserves stream order, so GetTrack() can
  // take the front.
  std::vector<MediaAssetTrackPtr> tracks = GetAllTracks();
  std::erase_if(tracks, [type](const auto& track) { return track->type != type; });
  return tracks;
}

MediaAssetTrackPtr AbstractMediaAsset::GetTrack(int type) const {
  const auto tracks = GetTracks(type);
  return tracks.empty() ? nullptr : tracks.front();
}

}  // namespace tvq
