// Puts into the 'moov' box that FFmpeg wrote what its muxer cannot write itself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "media/ffmpeg/mp4/box_tree.h"

namespace tvq::mp4 {

struct TrackEdits {
  // Goes behind the track's media, before its user data.
  std::optional<BoxTree> track_box;
  // Goes at the end of the sample entry.
  std::optional<BoxTree> sample_entry_box;
  // The bytes at the end of the track's title that only held room for those two.
  size_t title_filler = 0;

  // The track was muxed as 'gpmd' and becomes 'camm'.
  bool camera_motion = false;
  // The video sample entry gets the vendor and the qualities that Apple's tools write.
  bool apple_vendor = false;
  // When not 0, adjacent samples are grouped anew, into chunks that stay below this many bytes.
  uint64_t chunk_limit = 0;
};

struct MovieEdits {
  std::map<uint32_t, TrackEdits> tracks;  // By track id.
  // The track whose duration becomes the movie's. The two must share their timescale.
  std::optional<uint32_t> leading_track;
  // Data follows the box and must not move: what is left over becomes a 'free' box.
  bool keep_size = false;
};

// `moov` is the whole box. Empty when it is malformed, or when the result cannot keep its size.
std::optional<std::vector<uint8_t>> RewriteMovieBox(Bytes moov, const MovieEdits& edits);

}  // namespace tvq::mp4
