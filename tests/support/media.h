#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace support {

// Streams and packets held in memory.
struct Media {
  // As FFmpeg itself demuxes the file.
  static Media Read(const std::string& path);

  // Adds a data stream with a packet of seeded random bytes every 100 ms of the first second.
  void AddDataStream(AVCodecID codec, uint32_t tag);

  std::vector<tvq::StreamPtr> streams;
  std::vector<tvq::PacketPtr> packets;
};

}  // namespace support
