/*
 * Searches a track's key frames by position: FindKeyframeAfter() finds where UpcomingKeyframes()
 * can start.
 */
#include "media/playlist/reader/keyframes.h"

#include <algorithm>
#include <span>

#include "media/playlist/time/time_base.h"

namespace tvq {
namespace {

constexpr size_t kMaxUpcomingKeyframes = 3;
constexpr double kLookAheadMs = 5000;

}  // namespace

size_t FindKeyframeAfter(const MediaAssetTrack& track, int64_t pts) {
  // The binary search needs ascending times. A key frame exactly at `pts` is passed over: among 0,
  // 50 and 100, 50 gives position 2.
  return std::ranges::upper_bound(track.keyframePts, pts) - track.keyframePts.begin();
}

std::vector<int64_t> UpcomingKeyframes(const MediaAssetTrack& track, size_t first, int64_t pts) {
  std::vector<int64_t> upcoming;
  // subspan() must not be given an offset beyond the end.
  if (first >= track.keyframePts.size()) return upcoming;
  for (const int64_t keyframe : std::span(track.keyframePts).subspan(first)) {
    if (upcoming.size() == kMaxUpcomingKeyframes) break;
    // Saturates instead of overflowing on extreme times. Later key frames are further away still,
    // so the loop can stop.
    if (TimestampToMs(av_sat_sub64(keyframe, pts), track.timeBase) > kLookAheadMs) break;
    upcoming.push_back(keyframe);
  }
  return upcoming;
}

}  // namespace tvq
