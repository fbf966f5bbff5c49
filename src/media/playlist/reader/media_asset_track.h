#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/ffmpeg/handles.h"

namespace tvq {

// Codec parameters with value semantics: a copy is a deep copy. May be empty.
class OwnedCodecParameters {
 public:
  OwnedCodecParameters() = default;
  explicit OwnedCodecParameters(const AVCodecParameters* source);
  OwnedCodecParameters(const OwnedCodecParameters& other) : OwnedCodecParameters(other.get()) {}
  OwnedCodecParameters& operator=(const OwnedCodecParameters& other);

  AVCodecParameters* get() const { return parameters_.get(); }
  AVCodecParameters* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  UniqueHandle<AVCodecParameters, avcodec_parameters_free> parameters_;
};

// A channel layout that owns the channel map of a custom order.
struct OwnedChannelLayout : AVChannelLayout {
  OwnedChannelLayout() : AVChannelLayout() {}
  OwnedChannelLayout(const OwnedChannelLayout& other) : OwnedChannelLayout() { CopyFrom(other); }
  OwnedChannelLayout& operator=(const OwnedChannelLayout& other);
  ~OwnedChannelLayout();

  void CopyFrom(const AVChannelLayout& source);
};

// Everything about one stream, taken when its asset is loaded. It outlives the demuxer.
// Timestamps are in `timeBase`; enumerations are FFmpeg's.
struct MediaAssetTrack {
  MediaAssetTrack() = default;
  // May read from the stream's open demuxer, which no other thread may be using. A null stream
  // gives the empty track.
  explicit MediaAssetTrack(AVStream* stream);

  // The copy's `codecpar` keeps the old size and extradata.
  static std::shared_ptr<MediaAssetTrack> CloneWithVideoSize(const MediaAssetTrack& track,
                                                             int width, int height,
                                                             std::vector<uint8_t> extradata);

  double GetDurationMs() const;

  int32_t type = AVMEDIA_TYPE_UNKNOWN;
  int32_t index = 0;
  int32_t width = 0;
  int32_t height = 0;
  AVRational timeBase = {0, 0};
  int64_t duration = 0;
  int32_t codecId = AV_CODEC_ID_NONE;
  AVRational avgFrameRate = {0, 0};
  AVRational rFrameRate = {0, 0};
  std::vector<uint8_t> extradata;
  int32_t format = 0;  // The pixel or sample format.
  int32_t sampleRate = 0;
  uint64_t channelLayout = 0;  // As a mask; 0 for a layout that has none.
  int32_t bitsPerCodedSample = 0;
  int32_t channels = 0;
  OwnedCodecParameters codecpar;
  double rotation = 0;  // Clockwise degrees in [0, 360); 0 without a usable display matrix.
  int64_t nbFrames = 0;
  bool hasSpherical = false;
  int32_t sphericalProjection = 0;
  bool hasStereo3D = false;
  int32_t stereo3DType = 0;
  std::vector<int64_t> keyframePts;  // Of an indexed video stream, ascending.
  int32_t colorRange = AVCOL_RANGE_UNSPECIFIED;
  int32_t colorSpace = AVCOL_SPC_UNSPECIFIED;
  int32_t colorPrimaries = AVCOL_PRI_UNSPECIFIED;
  int32_t colorTrc = AVCOL_TRC_UNSPECIFIED;
  int64_t bitRate = 0;
  int32_t profile = 0;
  int32_t level = 0;
  bool spatialAudio = false;       // Tagged as such, and with four channels or more.
  double keyframeIntervalMs = -1;  // The mean of the first four; -1 below six key frames.
  int64_t firstDts = 0;
  int64_t startTime = 0;
  std::map<std::string, std::string> metadata;
  int32_t cycle = 0;  // A video stream's "cycle" tag.
  OwnedChannelLayout chLayout;
  bool keyframePtsFromDts = false;  // False if `keyframePts` holds the index's own times.
  int32_t blockAlign = 0;
};

using MediaAssetTrackPtr = std::shared_ptr<MediaAssetTrack>;

}  // namespace tvq
