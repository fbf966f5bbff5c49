#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/toolbox/demux/idemuxer.h"

namespace tvq {

// The demuxer that the rest of the program uses. It reads with FFmpeg's demuxers, and on request
// changes to our own when the input turns out to be a bare MJPEG stream. `IDemuxer` describes the
// operations. Only `Interrupt` may be called from another thread.
class Demuxer {
 public:
  // A bare MJPEG stream ends after `mjpeg_scan_limit` bytes; less than 1 means with its source.
  explicit Demuxer(const std::string& url, int64_t mjpeg_scan_limit = 0);
  ~Demuxer() { Close(); }

  void SetIOSourceParam(const IOSourceParam& param);
  void EnableBuffering(int buffer_size, int back_read_size);
  void EnableDispose(bool enabled);
  void SetFastProbe(bool enabled);
  // Allows the change, for which a custom source must be seekable.
  void set_enable_mjpeg_demuxer(bool enabled);

  [[nodiscard]] int Open(const IDemuxer::Options* options = nullptr,
                         const IOSourcePtr& custom_source = nullptr);

  // The demuxer at work. `Open` may replace it.
  const std::shared_ptr<IDemuxer>& inner() const { return inner_; }

  void Dispose() { inner_->Dispose(); }
  IOSourceInfo GetSourceInfo() { return inner_->GetSourceInfo(); }
  AVFormatContext* GetFormatContext() const { return inner_->GetFormatContext(); }
  AVStream* GetVideoStream() const { return inner_->GetVideoStream(); }
  AVStream* GetAudioStream() const { return inner_->GetAudioStream(); }
  AVStream* GetDataStream() const { return inner_->GetDataStream(); }
  bool GetMetadata(const std::string& key, std::string* value) const {
    return inner_->GetMetadata(key, value);
  }
  std::map<std::string, std::string> GetAllMetadata() const { return inner_->GetAllMetadata(); }
  AVStream* GetStream(unsigned index) const { return inner_->GetStream(index); }
  AVStream* FindBestStream(int media_type) const { return inner_->FindBestStream(media_type); }
  int64_t GetVideoDurationMs() const { return inner_->GetVideoDurationMs(); }
  int64_t GetAudioDurationMs() const { return inner_->GetAudioDurationMs(); }
  int64_t GetDurationMs() const { return inner_->GetDurationMs(); }
  int64_t GetBitRate() const { return inner_->GetBitRate(); }
  bool IsSpherical() const { return inner_->IsSpherical(); }
  bool IsStereo3D() const { return inner_->IsStereo3D(); }
  bool GetSphericalProjection(int* projection) const {
    return inner_->GetSphericalProjection(projection);
  }
  bool GetStereo3DType(int* type) const { return inner_->GetStereo3DType(type); }
  int GetStreamCount() const { return inner_->GetStreamCount(); }
  [[nodiscard]] int NextPacket(PacketPtr& packet) { return inner_->NextPacket(packet); }
  int Seek(int stream_index, int64_t timestamp, int flags) {
    return inner_->Seek(stream_index, timestamp, flags);
  }
  void Interrupt();
  void Flush() { inner_->Flush(); }
  void Close() { inner_->Close(); }

 private:
  int OpenInner(const IDemuxer::Options* options, const IOSourcePtr& custom_source);
  void ChangeToMjpegDemuxer();

  const std::string url_;
  const int64_t mjpeg_scan_limit_;
  IOSourceParam param_;
  bool fast_probe_ = false;
  bool mjpeg_enabled_ = false;

  std::mutex mutex_;  // Lets `Interrupt` meet the change of demuxers.
  bool interrupted_ = false;
  std::shared_ptr<IDemuxer> inner_;  // Never empty.
};

}  // namespace tvq
