// Presentation times of MP4 samples that have not been read yet. FFmpeg's index holds decoding
// times only and keeps the composition offsets private, so we read them from the file ourselves.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "media/ffmpeg/av.h"
#include "media/ffmpeg/mp4/sample_table.h"

namespace tvq {

// Sets `*pts` to the presentation time of the first indexed packet at or after `dts`, and
// `*found` (optional) to 1. In every other case `*pts` is `dts` and `*found` is 0: the result is
// then 0 for a stream without composition offsets, and -1 on failure.
// The first call for a file reads from it, so no other thread may be using the stream's demuxer.
int lookup_pts_for_dts(AVStream* stream, int64_t dts, int64_t* pts, int* found);

// While it lives, `lookup_pts_for_dts` answers for the streams of one open MP4 or MOV input.
class CompositionOffsets {
 public:
  // Reads nothing yet. `context` must outlive the object.
  explicit CompositionOffsets(AVFormatContext& context);
  ~CompositionOffsets();

  CompositionOffsets(const CompositionOffsets&) = delete;
  CompositionOffsets& operator=(const CompositionOffsets&) = delete;

 private:
  friend int lookup_pts_for_dts(AVStream* stream, int64_t dts, int64_t* pts, int* found);

  struct Track {
    // Sorted by position: edit lists drop and repeat index entries, so numbers would not match.
    std::vector<mp4::Sample> samples;
    // How far FFmpeg moved the decoding times back to make up for negative offsets.
    int64_t dts_shift = 0;
  };
  // By track id; a track without offsets is absent.
  using Tracks = std::map<uint32_t, Track>;

  static std::optional<Tracks> ReadTracks(AVIOContext& io);
  // Empty when the file could not be read again.
  const std::optional<Tracks>& LoadTracks();

  AVFormatContext& context_;
  bool loaded_ = false;
  std::optional<Tracks> tracks_;
};

}  // namespace tvq
