// Readies streams for FFmpeg's MP4 and QuickTime muxer, and plans what its movie box will lack.
#pragma once

#include <optional>

#include "media/ffmpeg/av.h"
#include "media/ffmpeg/mp4/movie_rewriter.h"
#include "media/toolbox/mux/mov/mov_layout.h"

namespace tvq {

// If the stream carries camera motion, which FFmpeg would refuse, dresses it up as a kind of data
// that FFmpeg knows and returns true. Before `avformat_init_output`.
bool DisguiseCameraMotion(AVStream& stream);

struct TrackRules {
  MovMode mode;
  bool apple;
  bool moov_last;
};

// Sets what FFmpeg can be told through the stream, and returns the rest, if there is any.
// Between `avformat_init_output` and the header.
std::optional<mp4::TrackEdits> SetUpTrack(AVStream& stream, bool camera_motion,
                                          const TrackRules& rules);

}  // namespace tvq
