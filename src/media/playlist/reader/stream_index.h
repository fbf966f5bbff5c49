// Questions to the index of a demuxed stream. Its times are decoding times.
#pragma once

#include <span>

#include "media/ffmpeg/av.h"
#include "media/playlist/time/sample_time.h"

namespace tvq {

// Valid until the demuxer next reads or seeks.
std::span<const AVIndexEntry> IndexEntries(AVStream* stream);

inline bool IsKeyframe(const AVIndexEntry& entry) { return entry.flags & AVINDEX_KEYFRAME; }

// FindNextIndexEntry() over the stream's whole index.
int FindNextIndexEntry(AVStream* stream, int64_t dts, int hint);

// The first video stream that has an index, or null. `context` may be null.
AVStream* FindIndexedVideoStream(const AVFormatContext* context);

// The last key frame at or before `position`, which is a stream index and a time of that stream.
// The answer is given on the indexed video stream if there is one, since that limits a seek.
// Not valid if there is no such key frame, or if the stream asked about has no index.
IdxTimestamp FindKeyframeBackward(const AVFormatContext* context, const IdxTimestamp& position);

}  // namespace tvq
