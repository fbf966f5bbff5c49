#pragma once

#include <atomic>
#include <span>

#include "media/ffmpeg/byte_io.h"
#include "media/toolbox/demux/idemuxer.h"
#include "media/toolbox/demux/source_slot.h"

namespace tvq {

// What the demuxers share: the settings, and a container that FFmpeg has opened on the location
// or on an input source.
class DemuxerBase : public IDemuxer {
 public:
  std::string GetUrl() const override { return url_; }
  void EnableBuffering(int buffer_size, int back_read_size) override;
  void EnableDispose(bool enabled) override { param_.enable_dispose = enabled; }
  void SetIOSourceParam(const IOSourceParam& param) override { param_ = param; }
  void Dispose() override;
  IOSourceInfo GetSourceInfo() override;
  void SetFastProbe(bool enabled) override { fast_probe_ = enabled; }

  AVFormatContext* GetFormatContext() const override { return container_.get(); }
  bool GetMetadata(const std::string& key, std::string* value) const override;
  std::map<std::string, std::string> GetAllMetadata() const override;
  int64_t GetVideoDurationMs() const override { return DurationMs(GetVideoStream()); }
  int64_t GetAudioDurationMs() const override { return DurationMs(GetAudioStream()); }
  bool IsSpherical() const override { return GetSphericalProjection(nullptr); }
  bool IsStereo3D() const override { return GetStereo3DType(nullptr); }

  void Interrupt() override;
  void Close() override;

 protected:
  // Of streams that carry no times.
  static constexpr AVRational kDefaultFrameRate = {30, 1};
  static constexpr int64_t kUnknown = -1;

  explicit DemuxerBase(std::string url);

  const std::string& url() const { return url_; }
  IOSourceParam& param() { return param_; }
  bool fast_probe() const { return fast_probe_; }
  bool interrupted() const { return interrupted_; }
  // Empty when FFmpeg reads the location itself.
  IOSourcePtr source() const { return source_.Get(); }
  // Empty while no container is open.
  std::span<AVStream* const> streams() const;
  bool FormatIs(std::string_view name) const;
  bool IsMp4() const;

  // Adds the parameters' network id, if they have one. `who` begins the log line.
  void AddNetworkId(const char* who, Dictionary& options) const;
  // Points the parameters at the location, ready for the source factory.
  const IOSourceParam& ParamForLocation();
  // Makes the container read from `source`. False when the demuxer has been interrupted.
  [[nodiscard]] bool UseSource(IOSourcePtr source);
  // Reads the container's header. A quick probe looks at less data, here and in `FindStreamInfo`.
  [[nodiscard]] int OpenContainer(Dictionary options, bool quick_probe);
  int FindStreamInfo();
  void FlushContainer();

 private:
  static int64_t DurationMs(const AVStream* stream);

  const std::string url_;
  IOSourceParam param_;
  bool fast_probe_ = false;
  std::atomic<bool> interrupted_ = false;
  // Each reads from the one before.
  SourceSlot source_;
  IOContextPtr source_io_;
  ByteIO fifo_io_;  // For a local FIFO, which FFmpeg would open out of reach of an interrupt.
  UniqueHandle<AVFormatContext, avformat_close_input> container_;
};

}  // namespace tvq
