/*
 * Routes FFmpeg's log into the program's log and answers questions about a demuxed stream's
 * rotation, index and frame order. `SetFFmpegLogLevel` installs `BridgeLogMessage`, which FFmpeg
 * may then call from any of its threads; hence the atomic level and the per-thread refusal state.
 * Each message is regraded, filtered by level and handed to `Output`. The search for the next
 * frame walks the stream's index in decoding order and compares presentation times.
 */
#include "media/ffmpeg/ffmpeg_util.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

extern "C" {
#include <libavutil/display.h>
}

#include "base/log.h"
#include "base/st_log.h"
#include "media/ffmpeg/mp4/composition_offsets.h"
#include "media/ffmpeg/stream_util.h"

namespace tvq {
namespace {

constexpr char kLogTag[] = "ffmpeg";
constexpr STLog kBridgeLogger(STLog::kStandardOutput);
constexpr size_t kMaxContextText = 128;
constexpr size_t kMaxMessageText = 1024;
// Unknown levels above this one are noise, unless the log is set to debug or trace.
constexpr int kMaxReportedUnknownLevel = 64;
constexpr size_t kDisplayMatrixSize = 9 * sizeof(int32_t);

struct NamedLevel {
  const char* name;
  int av_level;
};

// Indexed by `FFmpegLogLevel`.
constexpr std::array<NamedLevel, 6> kLevels = {{
    {"TRACE", AV_LOG_TRACE},
    {"DEBUG", AV_LOG_DEBUG},
    {"VERBOSE", AV_LOG_VERBOSE},
    {"INFO", AV_LOG_INFO},
    {"WARN", AV_LOG_WARNING},
    {"ERROR", AV_LOG_ERROR},
}};

// An index into `kLevels`, which `SetFFmpegLogLevel` keeps in range by clamping; the bridge uses
// it unchecked.
std::atomic<int> bridge_level = kFFmpegLogInfo;

// FFmpeg's texts for a decoder that a whitelist refused, and for the stream probe that then goes
// on without it.
constexpr std::string_view kRefusedFormat = "Codec (%s) not on whitelist \'%s\'\n";
constexpr std::string_view kProbeWithoutDecoderFormat = "Failed to open codec in %s\n";

// A count rather than a flag, so that nested `ExpectWhitelistRefusals` objects work. Being per
// thread, it needs each object destroyed on the thread that made it.
thread_local int expected_refusals = 0;
thread_local bool refused_last = false;

// The level at which a message is reported: a refusal that was asked for, and the warning right
// after it, are verbose.
int ReportedLevel(int av_level, const char* format) {
  // Cleared by each message, even one that the level filter drops later, so only the message
  // directly after a refusal can be taken for its companion.
  const bool refused_before = std::exchange(refused_last, false);
  if (expected_refusals == 0 || format == nullptr) return av_level;
  // Compares the text of the unexpanded format, not its address, so the codec and the list in the
  // message do not matter.
  if (format == kRefusedFormat) {
    refused_last = true;
    return AV_LOG_VERBOSE;
  }
  return refused_before && format == kProbeWithoutDecoderFormat ? AV_LOG_VERBOSE : av_level;
}

LogSeverity SeverityOf(int av_level) {
  switch (av_level) {
    case AV_LOG_FATAL:
    case AV_LOG_ERROR:
      return ERROR;
    case AV_LOG_WARNING:
      return WARNING;
    case AV_LOG_VERBOSE:
    case AV_LOG_DEBUG:
    case AV_LOG_TRACE:
      return VERBOSE;
    default:
      return INFO;
  }
}

const char* ContextName(void* context) {
  if (context == nullptr) return "null";
  // An FFmpeg object that can log starts with a pointer to its `AVClass`, so the object's address
  // is also the address of that pointer.
  const AVClass* av_class = *static_cast<const AVClass**>(context);
  if (av_class == nullptr || av_class->class_name == nullptr || av_class->item_name == nullptr) {
    return "null2";
  }
  return av_class->item_name(context);
}

// Fatal is known although `kLevels` has no entry for it, as it cannot be chosen as a threshold.
bool IsKnownLevel(int av_level) {
  return av_level == AV_LOG_FATAL ||
         std::ranges::find(kLevels, av_level, &NamedLevel::av_level) != kLevels.end();
}

void BridgeLogMessage(void* context, int av_level, const char* format, va_list arguments) {
  av_level = ReportedLevel(av_level, format);
  const int level = bridge_level.load(std::memory_order_relaxed);
  if (IsKnownLevel(av_level)) {
    // FFmpeg's numbers grow as messages matter less: at WARN (24) an info message (32) is dropped
    // and an error (16) passes. `FFmpegLogLevel` runs the other way, which is why the test below
    // uses `>` for less detail.
    if (av_level > kLevels[level].av_level) return;
  } else {
    if (av_level > kMaxReportedUnknownLevel && level > kFFmpegLogDebug) return;
    kBridgeLogger.warn(kLogTag, "unknown ffmpeg log level: %d", av_level);
  }
  Output(context, av_level, kLogTag, format, arguments);
}

// Empty when the stream has no composition offsets or the lookup fails.
std::optional<int64_t> PresentationTime(AVStream* stream, const AVIndexEntry& entry) {
  int64_t pts = 0;
  int found = 0;
  if (lookup_pts_for_dts(stream, entry.timestamp, &pts, &found) < 0) {
    LOG(W) << "failed to convert dts to pts, timestamp: " << entry.timestamp;
  }
  if (found == 0) return std::nullopt;
  return pts;
}

// The smallest presentation time after `pts` between the key frames around entry `next`.
int64_t NextReorderedPts(AVStream* stream, std::span<const AVIndexEntry> entries, int next,
                         int64_t pts) {
  int64_t best = AV_NOPTS_VALUE;
  const auto consider = [&](int64_t candidate) {
    if (candidate > pts && (best == AV_NOPTS_VALUE || candidate < best)) best = candidate;
  };
  // The search forward ends at the first key frame, but for the pictures that follow it in
  // decoding order and are shown before it: the leading pictures of an open group.
  std::optional<int64_t> key_pts;
  // Say the index holds the presentation times 0 (key), 3, 1, 2, 6 (key), 4, 5, 9 and the current
  // packet shows at 3. The loop passes 1 and 2, takes 6 as a candidate and as `key_pts`, improves
  // it to 4, and stops at 9. When `next` is the count, the span is empty and only the backward
  // search can answer.
  for (const AVIndexEntry& entry : entries.subspan(next)) {
    const auto time = PresentationTime(stream, entry);
    // Without composition offsets the first entry already returns here, with its decoding time as
    // the answer.
    if (!time) return entry.timestamp;
    if (key_pts && *time >= *key_pts) break;
    consider(*time);
    if (!key_pts && (entry.flags & AVINDEX_KEYFRAME)) key_pts = *time;
  }
  // Entry `next - 1` is the current packet.
  for (int i = next - 2; i >= 0; --i) {
    const auto time = PresentationTime(stream, entries[i]);
    if (!time) return AV_NOPTS_VALUE;
    consider(*time);
    if (entries[i].flags & AVINDEX_KEYFRAME) break;
  }
  return best;
}

}  // namespace

void InitFFmpeg() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until it has finished.
  std::call_once(once, [] {
    LOG(I) << "ffmpeg init";
    avformat_network_init();
    SetFFmpegLogLevel(kFFmpegLogWarn);
  });
}

void SetFFmpegLogLevel(int level) {
  level = std::clamp<int>(level, kFFmpegLogTrace, kFFmpegLogError);
  LOG(I) << "set ffmpeg lovel: " << kLevels[level].name;
  bridge_level = level;
  av_log_set_callback(BridgeLogMessage);
}

ExpectWhitelistRefusals::ExpectWhitelistRefusals() { ++expected_refusals; }

ExpectWhitelistRefusals::~ExpectWhitelistRefusals() {
  --expected_refusals;
  // Otherwise a refusal logged just before the end could mark the first message of a later object
  // on this thread.
  refused_last = false;
}

void Output(void* context, int av_level, const char* tag, const char* format, va_list arguments) {
  char source[kMaxContextText];
  // Longer texts are cut to fit the buffers, the terminating zero included.
  std::snprintf(source, sizeof(source), "%s @ %p", ContextName(context), context);
  char message[kMaxMessageText] = "";
  std::vsnprintf(message, sizeof(message), format, arguments);
  LogMessage(tag, "tvq::Output", 0, SeverityOf(av_level)) << source << ' ' << message;
}

std::string AVErrorToString(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof(text));
  return text;
}

double AVStreamGetRotate(const AVStream* stream) {
  if (stream == nullptr) return 0;
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // Nine 32-bit integers are read from the side data, so a shorter block counts as no matrix.
  if (matrix == nullptr || size < kDisplayMatrixSize) return 0;
  const double clockwise = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // A getter result of 90 becomes -90 and then 270. NaN fails the comparison and is returned as it
  // is.
  return clockwise < 0 ? clockwise + 360 : clockwise;
}

void AVStreamSetRotate(AVStream* stream, double clockwise_degrees) {
  if (stream == nullptr) return;
  if (!std::isfinite(clockwise_degrees)) {
    LOG(E) << "rotation is not a number of degrees: " << clockwise_degrees;
    return;
  }
  // The new block belongs to the stream, so it is not freed here.
  uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, kDisplayMatrixSize);
  if (matrix == nullptr) {
    LOG(E) << "failed alloc rotate matrix";
    return;
  }
  // FFmpeg's setter counts clockwise, although its getter counts counterclockwise.
  av_display_rotation_set(reinterpret_cast<int32_t*>(matrix), clockwise_degrees);
}

int64_t AVStreamIndexEntriesCount(const AVStream* stream) {
  return stream != nullptr ? avformat_index_get_entries_count(stream) : 0;
}

const AVIndexEntry* AVStreamIndexEntry(AVStream* stream, int index) {
  return stream != nullptr ? avformat_index_get_entry(stream, index) : nullptr;
}

int64_t AVStreamFirstDts(AVStream* stream) {
  const AVIndexEntry* first = AVStreamIndexEntry(stream, 0);
  return first != nullptr ? first->timestamp : AV_NOPTS_VALUE;
}

const char* AVFormatContextUrl(const AVFormatContext* context) {
  return context != nullptr ? context->url : nullptr;
}

int64_t AVStreamFindNextVideoPacketPts(AVStream* stream, int64_t dts, int64_t pts, int index_hint) {
  if (stream == nullptr) return AV_NOPTS_VALUE;
  const int count = avformat_index_get_entries_count(stream);
  // An empty index gives a null pointer with a count of 0, which is a valid empty span.
  const std::span entries(AVStreamIndexEntry(stream, 0), count);
  const int next = FindNextIndexEntry(entries.data(), count, dts, index_hint);
  if (next < 0) return AV_NOPTS_VALUE;

  const AVCodecID codec = stream->codecpar->codec_id;
  if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC) {
    return NextReorderedPts(stream, entries, next, pts);
  }
  // For other codecs, decoding order is taken as display order, so the following entry's time is
  // the answer and `pts` plays no part.
  return next < count ? entries[next].timestamp : AV_NOPTS_VALUE;
}

}  // namespace tvq
