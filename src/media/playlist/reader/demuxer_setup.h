// The steps that the plain and the segmented reader both take with a demuxer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/iosource/io_source_param.h"
#include "media/playlist/reader/media_asset_track.h"

namespace tvq {

class Demuxer;

struct DemuxerSettings {
  // Not yet opened.
  std::shared_ptr<Demuxer> NewDemuxer(const std::string& url) const;
  // Buffering and the disk cache only pay for remote sources.
  void DisableCaching();

  int64_t mediaPartSize = 0;
  IOSourceParam ioSourceParam;
  std::optional<bool> fastProbe;  // Without a value the demuxer keeps its default.
  std::optional<bool> enableMjpegDemuxer;
};

// One track per stream of an open demuxer. A stream without a duration gets the container's, or 0.
std::vector<MediaAssetTrackPtr> ReadTracks(const Demuxer& demuxer);

}  // namespace tvq
