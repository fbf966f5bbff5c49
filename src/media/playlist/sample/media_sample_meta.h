#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "media/eventloop/any.h"
#include "media/ffmpeg/value_keys.h"
#include "media/playlist/sample/video_frame_meta.h"
#include "media/playlist/time/sample_time.h"

namespace tvq {

// Which decoder made a video frame. A decoder's frames share one record, under kVideoDecoderInfo.
struct VideoDecoderInfo {
  int32_t decoderId = -1;
  bool hwaccel = false;
  bool copyHwaccel = false;  // Hardware frames are copied to host memory.
  int32_t codecId = AV_CODEC_ID_NONE;
};

// What travels with a sample. Readers fill `pts`, `ptsMs` and `clipTime`, decoders `isKeyFrame`,
// and any stage may add to `extras`. Everything else is there for a player to fill.
struct MediaSampleMeta {
  struct Moment {
    double ms = -1;
    PwTime time = PwTime::Unset();
  };
  struct Span {
    int64_t timestamp = 0;  // In the stream's time base.
    PwTime time;
  };

  VideoFrameMeta* GetVideoFrameMeta() { return &videoFrameMeta; }
  void SetVideoLayer(const DynsCubeInfo& layer) { videoFrameMeta.layer = layer; }

  // The lookups throw std::bad_cast if the key holds a value of another type.
  template <typename T>
  T GetExtra(const std::string& key, T absent) const {
    const auto entry = extras.find(key);
    return entry == extras.end() ? absent : any_cast<T>(entry->second);
  }
  int GetInt(const std::string& key) const { return GetExtra(key, -1); }
  int64_t GetInt64(const std::string& key) const { return GetExtra(key, AV_NOPTS_VALUE); }
  int GetFrameSourceType() const { return GetExtra(kFrameSourceType, 0); }
  std::vector<int64_t> GetNextVideoKeyframes() const {
    return GetExtra(kNextVideoKeyframes, std::vector<int64_t>());
  }
  // False if the reader did not say. A `timestamp` of AV_NOPTS_VALUE means that none follows.
  bool GetNextVideoPacketTs(int64_t& timestamp) const {
    if (!extras.contains(kNextVideoPacketTs)) return false;
    timestamp = GetInt64(kNextVideoPacketTs);
    return true;
  }

  std::string sourceTag;
  // The three frame keys and `ptsMs` let a renderer recognise a frame that it has just drawn.
  int32_t frameKeyA = -1;
  int32_t frameKeyB = -1;
  int32_t loopCount = 0;
  int32_t secondaryTarget = 0;  // 1 sends the frame to a render model's secondary object.
  double ptsMs = -1;
  PwTime pts = PwTime::Unset();
  Span duration;
  ClipTime clipTime;
  Moment timeInClip;
  Moment timeInTrack;
  Moment timeInProject;
  int64_t sequenceNumber = 0;
  bool isRepeated = false;
  int32_t frameKeyC = -1;
  Moment seekTarget;
  Span clipDuration;
  Span trackDuration;
  Span projectDuration;
  std::map<std::string, any> extras;  // Keys are in "media/ffmpeg/value_keys.h".
  std::array<int32_t, 2> displaySize = {0, 0};
  int32_t isKeyFrame = 0;
  int32_t playerFlags = 0;
  std::array<int32_t, 2> transitionClips = {-1, -1};
  VideoFrameMeta videoFrameMeta;
  int32_t outputIndex = -1;
};

}  // namespace tvq
