// Where the samples of an MP4 track lie, and how far each is shown from its decoding time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "media/ffmpeg/mp4/box.h"

namespace tvq::mp4 {

// A few bytes can claim billions of samples. This many last three days at 60 frames a second; they
// bound one track, and also all the tracks of a file together.
inline constexpr size_t kMaxSamplesPerTrack = size_t{1} << 24;

struct Sample {
  uint64_t position = 0;  // In the file.
  uint32_t size = 0;
  int32_t composition_offset = 0;  // In the track's timescale.
};

// The samples of an 'stbl' payload in decoding order, with composition offsets of 0.
// Empty when a table is missing or malformed, or claims more than `max_samples` samples.
std::optional<std::vector<Sample>> ReadSamples(Bytes stbl,
                                               size_t max_samples = kMaxSamplesPerTrack);

// An entry of a 'ctts' box.
struct CompositionRun {
  uint32_t sample_count;
  int32_t offset;
};

std::optional<std::vector<CompositionRun>> ReadCompositionRuns(Bytes ctts);

// The id in the header of a 'trak' payload.
std::optional<uint32_t> ReadTrackId(Bytes trak);

using SamplesByTrack = std::map<uint32_t, std::vector<Sample>>;

// Appends the samples of the 'moof' box at `moof_position` to those tracks that `tracks` has.
// `moof` and `mvex`, which holds the defaults, are payloads. False when the fragment is malformed,
// or when the tracks would hold more than kMaxSamplesPerTrack samples together.
bool ReadFragmentSamples(Bytes moof, uint64_t moof_position, Bytes mvex, SamplesByTrack& tracks);

}  // namespace tvq::mp4
