// The vocabulary of a preview player: its enumerations, the tags in its logs, and where it stops.
#pragma once

#include <iosfwd>
#include <string>

#include "media/ffmpeg/av.h"

namespace tvq {

enum class MediaType : int { kVideo = 0, kAudio = 1 };

enum class ClipSourceType : int { kFile = 1, kEmpty = 2, kImage = 3 };

enum class TrackName : int { kVideo = 0, kAudio = 1, kBgm = 2 };

enum class PreviewTrackType : int {
  kVideo = 1,
  kAudio = 2,
  kImage = 3,
  kVideoCache = 10,
  kAudioCache = 11,
  kOptionalVideo = 20,
};

enum class PlayerCommand : int {
  None,
  Prepare,
  Release,
  Play,
  Pause,
  Seek,
  Reload,
  NextSample,
  SetPlayRate,
  SetForceVideoKeyFrameOnly,
  SetVolume,
  StepBack,
  StepForward,
};

std::ostream& operator<<(std::ostream& out, MediaType type);
std::ostream& operator<<(std::ostream& out, ClipSourceType type);
std::ostream& operator<<(std::ostream& out, TrackName name);
std::ostream& operator<<(std::ostream& out, PreviewTrackType type);
std::ostream& operator<<(std::ostream& out, PlayerCommand command);

// "v" for video, "a" for everything else.
std::string GetTrackLetter(MediaType kind);
// For example "v:2".
std::string BuildTrackId(MediaType kind, int number);
// "C3-1" for file 1 of clip 3, "C3L" for its list of files, "BGM3" on the music track.
// A track without a name is a fatal check.
std::string BuildClipFileTag(TrackName track, int clip, int file, bool is_list);

// Frames per second; 30 when either part is 0.
double GetFrameRateOrDefault(AVRational rate);

// Two and a half frames before `end_ms`, at 30 frames per second for a rate of about 0 or below or
// NaN,
// except for audio, which plays to its end. The clamped form takes the limit only if it is earlier.
double TrimEndTimeMs(MediaType type, double end_ms, double frame_rate);
double TrimAndClampEndTimeMs(MediaType type, double duration_ms, double limit_ms,
                             double frame_rate);

}  // namespace tvq
