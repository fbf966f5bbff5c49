#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "media/toolbox/mux/mov/mov_layout.h"
#include "media/toolbox/mux/packet_write_event.h"

namespace tvq {

// Works out where FFmpeg's MP4 muxer put each sample, from how far the output moved during the
// write. Fragments are gathered in memory out of our sight, so there it adds up sample sizes.
class SampleLocator {
 public:
  // The context, with all its streams, must outlive the locator.
  SampleLocator(const AVFormatContext& context, const MovLayout& layout);

  // `before` and `after` are the output's positions around a successful write of `packet`.
  // Empty when it gave no sample.
  std::optional<PacketWriteEvent> Locate(AVPacket& packet, int64_t before, int64_t after);

  // A fragment was written out on request.
  void OnFragmentEnd();

 private:
  struct Track {
    std::optional<bool> annex_b;  // Decided at the first packet.
    int64_t fragment_bytes = 0;
  };

  int64_t SampleSize(const AVPacket& packet);
  bool HidesPositions(const AVPacket& packet) const;

  const AVFormatContext& context_;
  const MovLayout layout_;
  bool has_text_track_ = false;
  std::vector<Track> tracks_;
  // Until a movie box that lists samples is out, all tracks share one buffer.
  std::optional<int64_t> shared_bytes_;
};

}  // namespace tvq
