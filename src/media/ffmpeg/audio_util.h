#pragma once

#include <cstdint>

#include "media/ffmpeg/av.h"

namespace tvq {

// 1 when `data` holds at least 56 bytes and begins with a valid ADTS header, else 0.
// `log_context` is not used.
int is_adts_packet(const void* log_context, const uint8_t* data, int size);

// Call before opening a decoder. PCM and ADPCM streams often state only a channel count; such a
// context gets the default layout for that count, so that its frames carry a channel mask.
void SetDefaultPcmChannelLayout(AVCodecContext& context);

}  // namespace tvq
