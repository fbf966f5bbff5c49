// Camera motion metadata, a kind of MP4 data track that FFmpeg has no codec for.
#pragma once

#include <cstdint>

#include "media/ffmpeg/av.h"

namespace tvq {

// Our own id: the demuxer puts it on such streams, and the muxer never passes it on to FFmpeg.
inline constexpr auto AV_CODEC_ID_CAMM = static_cast<AVCodecID>(AV_CODEC_ID_BIN_DATA + 1);

// The track's `codec_tag`.
inline constexpr uint32_t kCammTag = MKTAG('c', 'a', 'm', 'm');

}  // namespace tvq
