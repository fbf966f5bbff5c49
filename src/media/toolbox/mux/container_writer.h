#pragma once

#include "media/ffmpeg/handles.h"
#include "media/toolbox/mux/packet_write_event.h"

namespace tvq {

// FFmpeg's muxing calls on one output context, which must outlive the writer. A format that needs
// more than FFmpeg does overrides them. Results are FFmpeg's. Not thread-safe.
class ContainerWriter {
 public:
  explicit ContainerWriter(AVFormatContext& context) : context_(context) {}
  ContainerWriter(const ContainerWriter&) = delete;
  ContainerWriter& operator=(const ContainerWriter&) = delete;
  virtual ~ContainerWriter() = default;

  // Between the header and the first packet. Formats that cannot tell where a sample went never
  // call it.
  virtual void SetListener(PacketWriteListener /*listener*/) {}

  [[nodiscard]] virtual int WriteHeader(Dictionary options) {
    return avformat_write_header(&context_, options.address());
  }
  // At once; the packet is unchanged.
  [[nodiscard]] virtual int Write(AVPacket& packet) { return av_write_frame(&context_, &packet); }
  // In the order of decoding times across all streams; the packet is left blank.
  [[nodiscard]] virtual int WriteInterleaved(AVPacket& packet) {
    return av_interleaved_write_frame(&context_, &packet);
  }
  // Packets that still wait to be interleaved go into the next fragment.
  [[nodiscard]] virtual int EndFragment() { return av_write_frame(&context_, nullptr); }
  [[nodiscard]] virtual int WriteTrailer() { return av_write_trailer(&context_); }

 protected:
  AVFormatContext& context() const { return context_; }

 private:
  AVFormatContext& context_;
};

}  // namespace tvq
