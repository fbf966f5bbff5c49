// What the tests of the demuxers, the decoder and the scaler share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/toolbox/demux/demuxer.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace tvq {

inline std::string PayloadOf(const PacketPtr& packet) {
  return {packet->data, packet->data + packet->size};
}

// The planes, without padding.
inline std::string PixelsOf(const FramePtr& frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  std::string pixels(av_image_get_buffer_size(format, frame->width, frame->height, 1), '\0');
  av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(pixels.data()), pixels.size(), frame->data,
                          frame->linesize, format, frame->width, frame->height, 1);
  return pixels;
}

// Reads to the end, which must be `AVERROR_EOF`. A negative `stream_index` keeps every packet.
template <typename AnyDemuxer>
std::vector<PacketPtr> ReadPackets(AnyDemuxer& demuxer, int stream_index = -1) {
  std::vector<PacketPtr> packets;
  PacketPtr packet;
  int ret = 0;
  while ((ret = demuxer.NextPacket(packet)) == 0) {
    if (stream_index < 0 || packet->stream_index == stream_index) packets.push_back(packet);
  }
  EXPECT_EQ(ret, AVERROR_EOF);
  return packets;
}

}  // namespace tvq
