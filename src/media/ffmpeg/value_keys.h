// The keys under which readers and codecs attach extra values to frames and packets. A value's
// type is the business of the module that sets it.
#pragma once

namespace tvq {

inline constexpr char kAudioSampleOriginalSrcDurationMs[] = "AudioSampleOriginalSrcDurationMs";
// Every reader and writer uses the trailing space.
inline constexpr char kAudioSampleOriginalSrcTimeMs[] = "AudioSampleOriginalSrcTimeMs ";
inline constexpr char kCurrentVideoKeyframePts[] = "CurrentVideoKeyframePts";
inline constexpr char kDecoderOutputFramePts[] = "DecoderOutputFramePts";
inline constexpr char kFrameSourceType[] = "FrameSourceType";
inline constexpr char kMultiTileDecodePts[] = "MultiTileDecodePts";
inline constexpr char kNextVideoKeyframes[] = "NextVideoKeyframes";
inline constexpr char kNextVideoPacketTs[] = "NextVideoPacketTs";
inline constexpr char kUniqueFFmpegDecoderId[] = "UniqueFFmpegDecoderId";
inline constexpr char kUniqueFrameReaderId[] = "UniqueFrameReaderId";
inline constexpr char kVideoDecoderInfo[] = "VideoDecoderInfo";

}  // namespace tvq
