// Makers of output contexts and streams, and searches in a stream's index.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Opens nothing. Empty for a format name that FFmpeg does not know, or an empty one. MP4 and
// QuickTime contexts start with a movie timescale of a million.
FormatContextPtr NewOutputAVFormatContext(const std::string& format_name, const std::string& url);

// Adds a stream to `context`, which owns it: the handle must not be used once the context is gone.
// Empty without a context.
StreamPtr NewAVStream(const FormatContextPtr& context);

// Stand-alone streams only describe media to code that reads `AVStream` fields.
StreamPtr NewVideoAVStream(int width, int height, AVRational frame_rate, AVRational time_base,
                           AVCodecID codec, int pixel_format);
StreamPtr NewVideoAVStream(int width, int height, AVRational frame_rate, AVRational time_base,
                           AVCodecID codec, int pixel_format, const uint8_t* extradata,
                           int extradata_size);
StreamPtr NewAACAVStream(int sample_format, uint64_t channel_layout, int channels, int sample_rate,
                         const uint8_t* extradata, int extradata_size, AVRational time_base);

// Replaces the extradata with a copy of `bytes`, followed by FFmpeg's zero padding.
void SetExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes);

// The first entry later than `timestamp`; `count` when there is none, -1 without entries.
// `hint`, the result for the packet before, spares sequential callers the search.
int FindNextIndexEntry(const AVIndexEntry* entries, int count, int64_t timestamp, int hint);

// The first key frame at or after `wanted`, or -1. `AVSEEK_FLAG_BACKWARD` asks for the last one at
// or before it, and with `AVSEEK_FLAG_ANY` every entry counts as a key frame.
int IndexSearchTimestamp(const AVIndexEntry* entries, int count, int64_t wanted, int flags);

}  // namespace tvq
