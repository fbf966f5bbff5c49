#pragma once

#include <cstdint>
#include <vector>

#include "media/toolbox/demux/demuxer_base.h"

namespace tvq {

// Reads a plain sequence of JPEG images as one video stream of 30 frames a second, in which it can
// seek exactly. For that it scans the data once: in `Open`, or with fast probing at the first read
// or seek. A custom source must be seekable, and its data begin where it stands at `Open`.
//
// After a failed open, scan or seek, or an image that the source no longer holds whole (cut
// short, or missing because the data ends before it), every read and seek repeats the error:
// `AVERROR_INVALIDDATA` for the image. `AVERROR_EOF` comes only after the last image scanned.
class MjpegDemuxer final : public DemuxerBase {
 public:
  // Only the first `scan_limit` bytes hold images; less than 1 means all of them.
  MjpegDemuxer(std::string url, int64_t scan_limit);

  [[nodiscard]] int Open(const Options* options, const IOSourcePtr& custom_source) override;

  AVStream* GetVideoStream() const override;
  AVStream* GetAudioStream() const override { return nullptr; }
  AVStream* GetDataStream() const override { return nullptr; }
  AVStream* GetStream(unsigned index) const override;
  AVStream* FindBestStream(int media_type) const override;
  int64_t GetDurationMs() const override { return GetVideoDurationMs(); }
  int64_t GetBitRate() const override;
  int GetVideoStreamIndex() const override { return 0; }
  int GetAudioStreamIndex() const override { return AVERROR_STREAM_NOT_FOUND; }
  int GetSubtitleStreamIndex() const override { return AVERROR_STREAM_NOT_FOUND; }
  int GetDataStreamIndex() const override { return AVERROR_STREAM_NOT_FOUND; }
  bool GetSphericalProjection(int*) const override { return false; }
  bool GetStereo3DType(int*) const override { return false; }
  int GetStreamCount() const override { return 1; }

  [[nodiscard]] int NextPacket(PacketPtr& packet) override;
  // Goes to the nearest image, whatever the stream index and the flags.
  int Seek(int stream_index, int64_t timestamp, int flags) override;
  void Interrupt() override;
  void Flush() override {}
  void Close() override;

 private:
  struct Image {
    int64_t offset;  // In the source.
    int size;
  };

  int DescribeStream(Dictionary options);
  int ScanAllFrames();
  int IndexImages(IOSource& scan_source);
  int OpenReadIO();
  // Scans and opens the read source where that is still to do. Returns the sticky error.
  int PrepareReading();
  int MoveTo(int64_t offset);
  // Returns the number of bytes that arrived, or a negative code.
  int ReadPayload(AVPacket& packet);
  IOSourcePtr NewLocationSource(bool read_partial);

  const int64_t scan_limit_;
  int64_t base_offset_ = 0;  // Where the first image begins.
  bool scanned_ = false;
  std::vector<Image> images_;
  SourceSlot scan_source_;
  SourceSlot read_source_;
  int64_t read_position_ = 0;
  int64_t next_frame_ = 0;
  int sticky_error_ = 0;
};

}  // namespace tvq
