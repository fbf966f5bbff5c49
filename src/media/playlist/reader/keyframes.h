// Searches in a video track's key frames. Times are presentation times in its time base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/playlist/reader/media_asset_track.h"

namespace tvq {

// The position of the first key frame after `pts`; their number if there is none.
size_t FindKeyframeAfter(const MediaAssetTrack& track, int64_t pts);

// The key frames from position `first` on that a decoder at `pts` should prepare for: at most
// three, and none more than five seconds ahead. None when `first` is past the last.
std::vector<int64_t> UpcomingKeyframes(const MediaAssetTrack& track, size_t first, int64_t pts);

}  // namespace tvq
