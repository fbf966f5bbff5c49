#pragma once

#include <optional>
#include <vector>

#include "media/ffmpeg/mp4/movie_rewriter.h"
#include "media/toolbox/mux/container_writer.h"
#include "media/toolbox/mux/mov/mov_layout.h"
#include "media/toolbox/mux/mov/movie_box_filter.h"
#include "media/toolbox/mux/mov/packet_interleaver.h"
#include "media/toolbox/mux/mov/sample_locator.h"

namespace tvq {

// The header option that, when not 0, asks for a movie as Apple's ProRes tools write it: their
// vendor, colour values and chunk sizes, and all movie times in the ProRes track's timescale.
inline constexpr char kAppleOption[] = "apple";

// FFmpeg's MP4 and QuickTime muxer with our extensions: camera motion tracks, the spherical video
// and spatial audio boxes, Apple's rules, ProRes compressor names, and the packet-write event. The
// movie timescale is the context's, which `NewOutputAVFormatContext` starts at a million. What a
// file does not use costs nothing.
class MovWriter final : public ContainerWriter {
 public:
  MovWriter(AVFormatContext& context, MovMode mode) : ContainerWriter(context), mode_(mode) {}

  void SetListener(PacketWriteListener listener) override;

 protected:
  int DoWriteHeader(Dictionary options) override;
  int DoWrite(AVPacket& packet) override;
  int DoWriteInterleaved(AVPacket& packet) override;
  int DoEndFragment() override;
  int DoWriteTrailer() override;

 private:
  // What it takes to report samples.
  struct Reporting {
    PacketWriteListener listener;
    PacketInterleaver interleaver;
    SampleLocator locator;
    // Used again while no listener keeps a reference to it.
    BufferRef payload;
  };

  void PlanEdits(const std::vector<bool>& camera_motion);
  int ExpectMovieBox();
  uint32_t TrackId(const AVStream& stream) const;
  void FollowProresTimescale(const AVPacket& packet);
  int WriteQueued(bool drain);
  int Report(const PacketWriteEvent& event);

  const MovMode mode_;
  bool apple_ = false;
  MovLayout layout_;
  mp4::MovieEdits edits_;
  int leading_stream_ = -1;  // The last ProRes stream that has a sample.
  std::optional<MovieBoxFilter> filter_;
  std::optional<Reporting> reporting_;
};

}  // namespace tvq
