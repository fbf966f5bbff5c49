// What kind of file FFmpeg's MP4 and QuickTime muxer is set up to write.
#pragma once

#include <optional>

#include "media/ffmpeg/av.h"

namespace tvq {

// The members of the muxer's family, with the numbers that its log lines use.
enum class MovMode {
  kMp4 = 0x01,
  kMov = 0x02,
  k3gp = 0x04,
  kPsp = 0x08,
  k3g2 = 0x14,
  kIpod = 0x20,
  kIsm = 0x40,
  kF4v = 0x80,
};

// Empty for a format of another family.
std::optional<MovMode> MovModeOf(const AVFormatContext& context);

struct MovLayout {
  // Some options imply others, so ask after `avformat_init_output`.
  static MovLayout Of(const AVFormatContext& context);

  bool fragmented = false;
  bool empty_moov = false;  // Not even the first fragment's samples are listed in the movie box.
  bool moov_last = false;   // Nothing follows the movie box, so it may change its size.
  bool encrypted = false;
  bool stream_ids_as_track_ids = false;
};

}  // namespace tvq
