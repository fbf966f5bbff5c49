#pragma once

#include <map>
#include <optional>

#include "media/ffmpeg/bsf_filter.h"
#include "media/ffmpeg/mp4/composition_offsets.h"
#include "media/toolbox/demux/demuxer_base.h"
#include "media/toolbox/demux/intra_refresh.h"
#include "media/toolbox/demux/probe_cache.h"

namespace tvq {

// Demuxes whatever FFmpeg can. Raw H.264 is given times at 29.97 frames a second and cannot seek:
// its `Seek` fails with AVERROR(ENOSYS), but for one to its start before the first packet. MJPEG is
// said to run at 30.
class AVDemuxer final : public DemuxerBase {
 public:
  explicit AVDemuxer(std::string url);

  [[nodiscard]] int Open(const Options* options, const IOSourcePtr& custom_source) override;

  AVStream* GetVideoStream() const override { return StreamAt(best_.video); }
  AVStream* GetAudioStream() const override { return StreamAt(best_.audio); }
  AVStream* GetDataStream() const override { return StreamAt(best_.data); }
  AVStream* GetStream(unsigned index) const override { return StreamAt(index); }
  AVStream* FindBestStream(int media_type) const override;
  int64_t GetDurationMs() const override;
  int64_t GetBitRate() const override;
  int GetVideoStreamIndex() const override { return best_.video; }
  int GetAudioStreamIndex() const override { return best_.audio; }
  int GetSubtitleStreamIndex() const override { return best_.subtitle; }
  int GetDataStreamIndex() const override { return best_.data; }
  bool GetSphericalProjection(int* projection) const override;
  bool GetStereo3DType(int* type) const override;
  int GetStreamCount() const override { return static_cast<int>(streams().size()); }

  [[nodiscard]] int NextPacket(PacketPtr& packet) override;
  int Seek(int stream_index, int64_t timestamp, int flags) override;
  void Interrupt() override;
  void Flush() override { FlushContainer(); }
  void Close() override;

 private:
  struct BestStreams {
    int video = -1;
    int audio = -1;
    int subtitle = -1;
    int data = -1;
  };

  AVStream* StreamAt(int64_t index) const;
  int BestStreamIndex(AVMediaType type) const;

  Dictionary BuildOptions(const Options* options);
  IOSourcePtr ChooseSource(const IOSourcePtr& custom_source);
  int Probe(Dictionary options, const IOSourcePtr& source);
  int ExamineStreams();
  int PrepareStream(AVStream& stream);
  int ConvertToAnnexB(AVStream& stream, const char* filter_name);
  int DetectIntraRefresh();

  int NextPacketInternal(PacketPtr& packet);
  int ReadNextPacket(AVPacket& packet);
  // The read error that caused a corrupt packet, or 0.
  int ExplainCorruptPacket();
  void CompleteVideoPacket(AVPacket& packet, const AVStream& stream);

  std::optional<ProbeCache> probe_cache_;
  BestStreams best_;
  std::map<int, BSFFilter> filters_;  // By stream index.
  bool raw_h264_ = false;
  int64_t frame_count_ = 0;  // Of raw H.264.
  std::optional<CompositionOffsets> composition_offsets_;
  std::optional<IntraRefresh> intra_refresh_;
};

}  // namespace tvq
