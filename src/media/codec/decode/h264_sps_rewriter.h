// Rewrites the picture-buffering limits that an H.264 SPS declares in its VUI (E.1.1), leaving
// every other syntax element as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tvq {

// Each from 0 to 16, the most frames that a picture buffer holds.
struct H264BufferingLimits {
  int max_num_reorder_frames = 0;
  int max_dec_frame_buffering = 0;
};

// The SPS unit (from its header on, escaped) with the new limits, escaped again. An SPS without
// bitstream restriction comes back unchanged, as it has nowhere to carry them. Empty when the
// unit is no SPS or cannot be read, or when a limit is out of its range.
std::optional<std::vector<uint8_t>> RewriteH264Sps(std::span<const uint8_t> unit,
                                                   H264BufferingLimits limits);

// The Annex B access unit with each of its SPS rewritten so; start codes and all other units stay
// byte for byte. Empty when the bytes hold no unit or an SPS that cannot be read, or when a limit
// is out of its range.
std::optional<std::vector<uint8_t>> RewriteH264SpsInAnnexB(std::span<const uint8_t> data,
                                                           H264BufferingLimits limits);

}  // namespace tvq
