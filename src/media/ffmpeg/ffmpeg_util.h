// FFmpeg's process-wide set-up, its log, its error texts, and questions about demuxed streams.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "media/ffmpeg/av.h"

namespace tvq {

// The least severe FFmpeg message that still reaches the program's log.
enum FFmpegLogLevel : int {
  kFFmpegLogTrace,
  kFFmpegLogDebug,
  kFFmpegLogVerbose,
  kFFmpegLogInfo,
  kFFmpegLogWarn,
  kFFmpegLogError,
};

// Starts FFmpeg's network layer and routes its warnings and errors into the program's log.
// Call before any other use of FFmpeg, from any thread; only the first call acts.
void InitFFmpeg();

// Takes an `FFmpegLogLevel`; other values count as the nearest one.
void SetFFmpegLogLevel(int level);

// While one lives, FFmpeg's report on this thread that a codec whitelist kept a decoder closed, and
// the warning that follows it, are logged as verbose: whoever set the whitelist asked for the
// refusal, so it is no error. Other messages, and other threads, are not affected.
class ExpectWhitelistRefusals {
 public:
  ExpectWhitelistRefusals();
  ~ExpectWhitelistRefusals();
  ExpectWhitelistRefusals(const ExpectWhitelistRefusals&) = delete;
  ExpectWhitelistRefusals& operator=(const ExpectWhitelistRefusals&) = delete;
};

// Writes one FFmpeg message into the program's log, with `tag` in place of the source file.
void Output(void* context, int av_level, const char* tag, const char* format, va_list arguments);

std::string AVErrorToString(int code);

// Clockwise degrees in [0, 360): 0 without a display matrix or a stream, NaN for a degenerate
// matrix.
double AVStreamGetRotate(const AVStream* stream);
// Replaces the display matrix. A null stream, or an angle that is NaN or infinite, is left alone.
void AVStreamSetRotate(AVStream* stream, double clockwise_degrees);

// The index lists a stream's packets in decoding order. Entries are contiguous, and valid until
// the demuxer next reads or seeks. A null stream has none.
int64_t AVStreamIndexEntriesCount(const AVStream* stream);
// Null when `index` is out of range.
const AVIndexEntry* AVStreamIndexEntry(AVStream* stream, int index);

// The decoding time of the first indexed packet, or `AV_NOPTS_VALUE` when there is none.
int64_t AVStreamFirstDts(AVStream* stream);

// Null for a null context.
const char* AVFormatContextUrl(const AVFormatContext* context);

// The presentation time of the frame shown after the packet with these times, or
// `AV_NOPTS_VALUE`. H.264 and HEVC need the composition offsets of an MP4 or MOV input whose
// `CompositionOffsets` lives. Without them, and for codecs that do not reorder, the answer is the
// time of the next entry of the stream's index: for reordered video not always the frame shown
// next, and in Matroska, which indexes key frames only, the next key frame.
// `index_hint` is what `FindNextIndexEntry` gave for the packet before. Must not run while another
// thread uses the stream's demuxer.
int64_t AVStreamFindNextVideoPacketPts(AVStream* stream, int64_t dts, int64_t pts, int index_hint);

}  // namespace tvq
