#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/ffmpeg/error.h"
#include "media/iosource/io_source_param.h"
#include "media/playlist/reader/media_asset_track.h"
#include "media/playlist/sample/media_sample.h"
#include "media/playlist/time/frame_time.h"

namespace tvq {

// Codes of kMediaAssetErrorDomain. All other failures are FFmpeg's, in kAVMediaErrorDomain.
inline constexpr int kMediaAssetLoadInterrupted = -57030003;
inline constexpr int kMediaAssetInvalidSegment = -57012002;

ErrorPtr MakeLoadInterruptedError();

// A media location as tracks that yield time-stamped packets. Configure it, Load() it once, then
// read. One thread at a time may use it, except for Interrupt().
class AbstractMediaAsset {
 public:
  virtual ~AbstractMediaAsset() = default;

  // Blocks while the location is opened.
  [[nodiscard]] virtual ErrorPtr Load() = 0;

  virtual void SetIOSourceParam(const IOSourceParam& param) = 0;
  virtual void SetFastProbe(bool enabled) = 0;
  virtual void set_enable_mjpeg_demuxer(bool enabled) = 0;

  // One per stream, in stream order.
  virtual const std::vector<MediaAssetTrackPtr>& GetAllTracks() const = 0;

  // The next packet of any track. At the end the error's code is AVERROR_EOF; a playlist ends
  // instead with kMediaAssetInvalidSegment where it reaches a segment that is not valid.
  [[nodiscard]] virtual ErrorPtr NextSample(MediaSamplePtr& sample) = 0;
  // `timestamp` is in the stream's time base, and `flags` are those of av_seek_frame().
  [[nodiscard]] virtual ErrorPtr Seek(int stream_index, int64_t timestamp, int flags) = 0;

  virtual const std::string& GetUri() const = 0;

  // Drops buffered input.
  virtual void Flush() = 0;
  // From any thread: ends a blocked call and makes later loads and reads fail, for good.
  virtual void Interrupt() = 0;
  // Drops network connections that can be made again by the next read.
  virtual void Dispose() = 0;

  // The decoding times of all video frames, from the index. Empty before Load().
  virtual FrameTimeList GetFullVideoTimeList() = 0;
  virtual double GetDurationMs() const = 0;

  // `type` is an AVMediaType. GetTrack() gives the first such track, or an empty pointer.
  virtual std::vector<MediaAssetTrackPtr> GetTracks(int type) const;
  virtual MediaAssetTrackPtr GetTrack(int type) const;
};

}  // namespace tvq
