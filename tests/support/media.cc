/*
 * Reads a whole file through FFmpeg into lists of streams and packets, and can append a made-up
 * data stream to them.
 */
#include "support/media.h"

#include <stdexcept>

#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "support/files.h"

namespace support {

Media Media::Read(const std::string& path) {
  tvq::InitFFmpeg();
  AVFormatContext* opened = nullptr;
  const int ret = avformat_open_input(&opened, path.c_str(), nullptr, nullptr);
  // Owns the input before the checks below, so that it is closed if finding the stream information
  // fails and this throws.
  const tvq::FormatContextPtr input =
      tvq::UniqueHandle<AVFormatContext, avformat_close_input>(opened);
  if (ret < 0 || avformat_find_stream_info(opened, nullptr) < 0) {
    throw std::runtime_error("cannot read " + path);
  }
  Media media;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    media.streams.emplace_back(input, input->streams[i]);
  }
  // The list keeps each packet, so every read needs a new one to fill.
  for (auto packet = tvq::NewPacket(); av_read_frame(opened, packet.get()) >= 0;
       packet = tvq::NewPacket()) {
    media.packets.push_back(packet);
  }
  return media;
}

void Media::AddDataStream(AVCodecID codec, uint32_t tag) {
  // Taken before the stream is added, so it equals the new stream's place in the list.
  const int index = static_cast<int>(streams.size());
  const tvq::StreamPtr stream = tvq::NewVideoAVStream(0, 0, {0, 1}, {1, 1000}, codec, -1);
  stream->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  stream->codecpar->codec_tag = tag;
  streams.push_back(stream);
  // Ten packets, at 0 to 900. Each time is also the seed, so the bytes are the same in every run.
  for (int ms = 0; ms < 1000; ms += 100) {
    const std::string bytes = RandomBytes(16, ms);
    packets.push_back(tvq::NewPacketFromBuf(bytes.data(), 16, ms, ms, AV_PKT_FLAG_KEY, index));
    packets.back()->duration = 100;
  }
}

}  // namespace support
