/*
 * Turns the preview player's enumerations into log text, builds the short tags for tracks and clip
 * files, and works out how early playback stops. Most enumerations are printed through a name
 * table with a fallback text. The end times build on each other: the clamped form trims first and
 * applies the limit afterwards.
 */
#include "media/playlist/preview_types.h"

#include <algorithm>
#include <ostream>

#include "base/log.h"
#include "base/name_table.h"

namespace tvq {
namespace {

using chisel::Named;
using chisel::NameOf;

constexpr std::string_view kUnknown = "Unknown";
constexpr double kDefaultFrameRate = 30;
// A rate this small would turn the trim into 250,000,000 ms, almost three days, so it counts as
// unset.
constexpr double kNegligibleFrameRate = 1e-5;
constexpr double kTrimmedFrames = 2.5;

// An enumerator added in the header needs a row in its table here too, or it prints as unknown.
constexpr Named<ClipSourceType> kClipSourceTypes[] = {
    {ClipSourceType::kFile, "FILE"},
    {ClipSourceType::kEmpty, "EMPTY"},
    {ClipSourceType::kImage, "IMAGE"},
};

constexpr Named<TrackName> kTrackNames[] = {
    {TrackName::kVideo, "video"},
    {TrackName::kAudio, "audio"},
    {TrackName::kBgm, "bgm"},
};

constexpr Named<PreviewTrackType> kPreviewTrackTypes[] = {
    {PreviewTrackType::kVideo, "kVideo"},
    {PreviewTrackType::kAudio, "kAudio"},
    {PreviewTrackType::kImage, "kImage"},
    {PreviewTrackType::kVideoCache, "kVideoCache"},
    {PreviewTrackType::kAudioCache, "kAudioCache"},
    {PreviewTrackType::kOptionalVideo, "kOptionalVideo"},
};

constexpr Named<PlayerCommand> kPlayerCommands[] = {
    {PlayerCommand::None, "None"},
    {PlayerCommand::Prepare, "Prepare"},
    {PlayerCommand::Release, "Release"},
    {PlayerCommand::Play, "Play"},
    {PlayerCommand::Pause, "Pause"},
    {PlayerCommand::Seek, "Seek"},
    {PlayerCommand::Reload, "Reload"},
    {PlayerCommand::NextSample, "NextSample"},
    {PlayerCommand::SetPlayRate, "SetPlayRate"},
    {PlayerCommand::SetForceVideoKeyFrameOnly, "SetForceVideoKeyFrameOnly"},
    {PlayerCommand::SetVolume, "SetVolume"},
    {PlayerCommand::StepBack, "StepBack"},
    {PlayerCommand::StepForward, "StepForward"},
};

}  // namespace

std::ostream& operator<<(std::ostream& out, MediaType type) {
  return out << (type == MediaType::kVideo ? "VIDEO" : "AUDIO");
}

std::ostream& operator<<(std::ostream& out, ClipSourceType type) {
  return out << NameOf(kClipSourceTypes, type, kUnknown);
}

std::ostream& operator<<(std::ostream& out, TrackName name) {
  return out << NameOf(kTrackNames, name, kUnknown);
}

std::ostream& operator<<(std::ostream& out, PreviewTrackType type) {
  return out << NameOf(kPreviewTrackTypes, type, kUnknown);
}

std::ostream& operator<<(std::ostream& out, PlayerCommand command) {
  // The number stays in the text so that unlisted commands can be told apart: 99 prints as
  // "Unknown:99".
  const std::string fallback = "Unknown:" + std::to_string(static_cast<int>(command));
  return out << NameOf(kPlayerCommands, command, fallback);
}

std::string GetTrackLetter(MediaType kind) { return kind == MediaType::kVideo ? "v" : "a"; }

std::string BuildTrackId(MediaType kind, int number) {
  return GetTrackLetter(kind) + ":" + std::to_string(number);
}

std::string BuildClipFileTag(TrackName track, int clip, int file, bool is_list) {
  switch (track) {
    case TrackName::kVideo:
    case TrackName::kAudio:
      return "C" + std::to_string(clip) + (is_list ? "L" : "-" + std::to_string(file));
    // Neither `file` nor `is_list` matters for music.
    case TrackName::kBgm:
      return "BGM" + std::to_string(clip);
  }
  // The named tracks have all returned by now, so only a value from outside the enumeration gets
  // here. The check is fatal, which is why no return follows.
  CHECK(false) << "unknown trackName: " << track;
}

double GetFrameRateOrDefault(AVRational rate) {
  // Testing both parts keeps av_q2d() from dividing by 0 and an unset rate from coming out as 0.
  // 30000/1001 gives about 29.97.
  return rate.num == 0 || rate.den == 0 ? kDefaultFrameRate : av_q2d(rate);
}

double TrimEndTimeMs(MediaType type, double end_ms, double frame_rate) {
  if (type == MediaType::kAudio) return end_ms;
  // Written as a negation because comparisons with NaN are false; `<=` would let NaN through.
  if (!(frame_rate > kNegligibleFrameRate)) frame_rate = kDefaultFrameRate;
  // At 25 frames per second a frame lasts 40 ms, so an end of 10000 becomes 9900.
  return end_ms - 1000 / frame_rate * kTrimmedFrames;
}

double TrimAndClampEndTimeMs(MediaType type, double duration_ms, double limit_ms,
                             double frame_rate) {
  // The limit itself is not trimmed: with 10000 ms at 25 frames per second, a limit of 9950 gives
  // 9900 and one of 9000 gives 9000.
  return std::min(TrimEndTimeMs(type, duration_ms, frame_rate), limit_ms);
}

}  // namespace tvq
