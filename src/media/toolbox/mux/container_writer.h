#pragma once

#include "media/ffmpeg/handles.h"
#include "media/toolbox/mux/packet_write_event.h"

namespace tvq {

// FFmpeg's muxing calls on one output context, which must outlive the writer, in the order that
// FFmpeg needs: the header once, then packets and fragment ends, then the trailer once. A call out
// of that order (a packet or the trailer before the header has been written, a second header or
// trailer, anything after the trailer or after a header that failed) is refused with
// AVERROR(EINVAL) and changes nothing. A format that needs more than FFmpeg does overrides the
// protected calls. Results are FFmpeg's. Not thread-safe.
class ContainerWriter {
 public:
  explicit ContainerWriter(AVFormatContext& context) : context_(context) {}
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;
  virtual ~ContainerWriter() = default;

  // Between the header and the first packet. Formats that cannot tell where a sample went never
  // call it.
  virtual void SetListener(PacketWriteListener /*listener*/) {}

  [[nodiscard]] int WriteHeader(Dictionary options);
  // At once; the packet is unchanged.
  [[nodiscard]] int Write(AVPacket& packet);
  // In the order of decoding times across all streams; the packet is left blank.
  [[nodiscard]] int WriteInterleaved(AVPacket& packet);
  // Packets that still wait to be interleaved go into the next fragment.
  [[nodiscard]] int EndFragment();
  // Also ends the writer when it fails.
  [[nodiscard]] int WriteTrailer();

 protected:
  AVFormatContext& context() const { return context_; }

  // FFmpeg's own, each called only in its place in the order above.
  virtual int DoWriteHeader(Dictionary options) {
    return avformat_write_header(&context_, options.address());
  }
  virtual int DoWrite(AVPacket& packet) { return av_write_frame(&context_, &packet); }
  virtual int DoWriteInterleaved(AVPacket& packet) {
    return av_interleaved_write_frame(&context_, &packet);
  }
  virtual int DoEndFragment() { return av_write_frame(&context_, nullptr); }
  virtual int DoWriteTrailer() { return av_write_trailer(&context_); }

 private:
  enum class Stage { kBlank, kWriting, kEnded };

  int RefuseUnlessWriting() const;

  AVFormatContext& context_;
  Stage stage_ = Stage::kBlank;
};

}  // namespace tvq
