#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "media/ffmpeg/handles.h"
#include "media/iosource/io_source.h"
#include "media/iosource/io_source_param.h"

namespace tvq {

// A bit of `AVPacket::flags` beside FFmpeg's own. It marks the video packets of an intra-refresh
// file that lie before the target of the last seek and serve only to build up the picture.
inline constexpr int kPacketFlagBeforeSeekTarget = 0x20;

// Reads the packets of one media location. Results are 0 or a negative FFmpeg code.
//
// Make the settings, `Open` once, then ask and read. Streams and the format context belong to the
// demuxer and are valid until `Close`. Only `Interrupt` may be called from another thread.
class IDemuxer {
 public:
  using Options = std::map<std::string, std::string>;

  virtual ~IDemuxer() = default;

  // `options` are FFmpeg's and may be null. `custom_source`, which may be empty, is read in place
  // of the location, unless the source parameters ask for a chain of sources.
  [[nodiscard]] virtual int Open(const Options* options, const IOSourcePtr& custom_source) = 0;
  virtual std::string GetUrl() const = 0;

  virtual void EnableBuffering(int buffer_size, int back_read_size) = 0;
  virtual void EnableDispose(bool enabled) = 0;
  virtual void SetIOSourceParam(const IOSourceParam& param) = 0;
  // Drops the source's connection until it is next needed.
  virtual void Dispose() = 0;
  virtual IOSourceInfo GetSourceInfo() = 0;
  // Opens faster by learning less: MP4 video is not decoded, so its pixel format stays unknown.
  virtual void SetFastProbe(bool enabled) = 0;

  // Null when there is none.
  virtual AVFormatContext* GetFormatContext() const = 0;
  virtual AVStream* GetVideoStream() const = 0;
  virtual AVStream* GetAudioStream() const = 0;
  virtual AVStream* GetDataStream() const = 0;

  // The container's metadata. A missing key empties `*value`; `value` may be null.
  virtual bool GetMetadata(const std::string& key, std::string* value) const = 0;
  virtual std::map<std::string, std::string> GetAllMetadata() const = 0;

  virtual AVStream* GetStream(unsigned index) const = 0;
  virtual AVStream* FindBestStream(int media_type) const = 0;

  // -1 when unknown.
  virtual int64_t GetVideoDurationMs() const = 0;
  virtual int64_t GetAudioDurationMs() const = 0;
  virtual int64_t GetDurationMs() const = 0;
  // Bits per second; 0 or less when unknown.
  virtual int64_t GetBitRate() const = 0;

  // Negative when there is no such stream.
  virtual int GetVideoStreamIndex() const = 0;
  virtual int GetAudioStreamIndex() const = 0;
  virtual int GetSubtitleStreamIndex() const = 0;
  virtual int GetDataStreamIndex() const = 0;

  // About the video stream. The outputs, an `AVSphericalProjection` and an `AVStereo3DType`, may
  // be null and are untouched on false.
  virtual bool IsSpherical() const = 0;
  virtual bool IsStereo3D() const = 0;
  virtual bool GetSphericalProjection(int* projection) const = 0;
  virtual bool GetStereo3DType(int* type) const = 0;

  virtual int GetStreamCount() const = 0;

  // The next packet of any stream, or `AVERROR_EOF`. H.264 and HEVC come as Annex B.
  [[nodiscard]] virtual int NextPacket(PacketPtr& packet) = 0;
  // Takes the arguments of `av_seek_frame`.
  virtual int Seek(int stream_index, int64_t timestamp, int flags) = 0;
  // Ends the running and every later open or read with `AVERROR_EXIT`, an open that waits for the
  // writer of a local FIFO included.
  virtual void Interrupt() = 0;
  // Drops what has been read ahead.
  virtual void Flush() = 0;
  virtual void Close() = 0;
};

}  // namespace tvq
