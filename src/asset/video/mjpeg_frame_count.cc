/*
 * Feeds the bytes of a location, in order and in chunks of up to 10240, to an MJPEG parser and
 * adds up the counts it returns. The parser keeps its state from one chunk to the next, so a
 * picture may lie across two reads. The stream is held by an owning handle, which closes it on
 * every way out.
 */
#include "asset/video/mjpeg_frame_count.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_parser.h"
#include "media/ffmpeg/network_options.h"
#include "media/iosource/io_source_param.h"

namespace qelrender {
namespace {

using ByteStream = tvq::UniqueHandle<AVIOContext, avio_closep>;

constexpr int kReadSize = 10240;

ByteStream Open(const Url& url, int64_t network_id) {
  tvq::InitFFmpeg();
  tvq::Dictionary options;
  options.SetInt("network_id", network_id);
  LOG_IF(I, network_id != tvq::kNoNetworkId) << "VideoAsset::mjpeg set network id " << network_id;
  tvq::PrepareNetworkOptions(url.text, options);
  AVIOContext* stream = nullptr;
  // On failure avio_open2 leaves the pointer null, so the handle returned below is empty and the
  // caller ends with 0.
  const int result =
      avio_open2(&stream, url.text.c_str(), AVIO_FLAG_READ, nullptr, options.address());
  LOG_IF(E, result < 0) << "failed open: " << chisel::MaskUrlCredentials(url.text) << " "
                        << tvq::AVErrorToString(result);
  return ByteStream(stream);
}

}  // namespace

int32_t ParseMjpegFrameCount(const Url& url, int64_t network_id) {
  LOG_IF(W, !url.scheme.empty() && url.scheme != "file")
      << "parse mjpeg frame count is slow for http url: " << chisel::MaskUrlCredentials(url.text);
  const ByteStream stream = Open(url, network_id);
  if (!stream) return 0;
  tvq::FrameParser parser(AV_CODEC_ID_MJPEG);
  if (!parser.IsValid()) {
    LOG(E) << "failed open mjpeg parser to parse frame count";
    return 0;
  }

  std::array<uint8_t, kReadSize> buffer;
  int32_t total = 0;
  int size = 0;
  // avio_read gives a negative code at the end of the file, which max turns into 0. A file of
  // 25000 bytes takes four rounds, of 10240, 10240, 4520 and 0 bytes.
  do {
    // The last round, without bytes, takes the frame that the parser still holds.
    size = std::max(avio_read(stream.get(), buffer.data(), kReadSize), 0);
    const int count = parser.CountFrames(buffer.data(), size);
    if (count < 0) {
      LOG(E) << "failed parse mjpeg file: " << tvq::AVErrorToString(count);
      break;
    }
    total += count;
  } while (size > 0);
  return total;
}

}  // namespace qelrender
