// What the benchmarks of packet readers share.
#pragma once

#include <malloc.h>

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/bsf.h>
}

#include "base/log.h"
#include "media/ffmpeg/handles.h"
#include "support/recording.h"

namespace support {

// The peer: `av_read_frame`, and the Annex-B filter for the H.264 of stream 0.
class PlainReader {
 public:
  explicit PlainReader(const std::string& path) {
    AVFormatContext* input = nullptr;
    CHECK(avformat_open_input(&input, path.c_str(), nullptr, nullptr) == 0);
    input_.reset(input);
    CHECK(avformat_find_stream_info(input, nullptr) >= 0);
    AVBSFContext* filter = nullptr;
    CHECK(av_bsf_alloc(av_bsf_get_by_name("h264_mp4toannexb"), &filter) == 0);
    filter_.reset(filter);
    CHECK(avcodec_parameters_copy(filter->par_in, input->streams[0]->codecpar) >= 0);
    CHECK(av_bsf_init(filter) == 0);
  }

  int64_t ReadAll() {
    av_seek_frame(input_.get(), 0, 0, AVSEEK_FLAG_BACKWARD);
    const tvq::UniqueHandle<AVPacket, av_packet_free> packet(av_packet_alloc());
    int64_t bytes = 0;
    while (av_read_frame(input_.get(), packet.get()) == 0) {
      if (packet->stream_index == 0) {
        av_bsf_send_packet(filter_.get(), packet.get());
        av_bsf_receive_packet(filter_.get(), packet.get());
      }
      bytes += packet->size;
      av_packet_unref(packet.get());
    }
    return bytes;
  }

 private:
  tvq::UniqueHandle<AVFormatContext, avformat_close_input> input_;
  tvq::UniqueHandle<AVBSFContext, av_bsf_free> filter_;
};

// Left alone, glibc returns freed packets to the system or keeps them as the heap happens to lie,
// and the page faults can triple the time of whichever side is unlucky.
inline void KeepFreedMemory() {
  constexpr int kThreshold = 16 << 20;
  mallopt(M_MMAP_THRESHOLD, kThreshold);
  mallopt(M_TRIM_THRESHOLD, kThreshold);
}

// Four seconds of H.264 with packets as large as a camera's, and AAC.
inline std::string MakeNoisyRecording(const std::string& path, int64_t video_mbit_per_second) {
  return MakeRecording(
      path, {.width = 640,
             .height = 640,
             .frames = 120,
             .video = "-vf noise=alls=30:allf=t -c:v libx264 -preset ultrafast -g 30 -b:v " +
                      std::to_string(video_mbit_per_second) + "M",
             .audio = "-c:a aac"});
}

}  // namespace support
