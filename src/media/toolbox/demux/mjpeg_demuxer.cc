/*
 * Finds the images by running the raw bytes through a parser, which yields a list of offsets and
 * sizes, and then reads each image straight from a source by that list. The FFmpeg container only
 * supplies the stream and its time base. `PrepareReading` stands before every read and seek: it
 * does the scan if `Open` left it out, opens the read source and repeats `sticky_error_`.
 * `read_position_` follows the read source, so that it is moved only when the next image begins
 * elsewhere.
 */
#include "media/toolbox/demux/mjpeg_demuxer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/frame_parser.h"
#include "media/ffmpeg/packet_util.h"
#include "media/iosource/avio_source.h"
#include "media/iosource/io_source_factory.h"

namespace tvq {
namespace {

constexpr int kScanChunkSize = 10240;

}  // namespace

// The largest number stands for no limit, so `IndexImages` can count down without a special case.
MjpegDemuxer::MjpegDemuxer(std::string url, int64_t scan_limit)
    : DemuxerBase(std::move(url)),
      scan_limit_(scan_limit > 0 ? scan_limit : std::numeric_limits<int64_t>::max()) {}

int MjpegDemuxer::Open(const Options* options, const IOSourcePtr& custom_source) {
  Close();
  Dictionary format_options = options != nullptr ? Dictionary(*options) : Dictionary();
  format_options.SetInt("framerate", kDefaultFrameRate.num);
  AddNetworkId("MjpegDemuxer", format_options);
  if (custom_source) {
    LOG(I) << "use custom iosource demux.";
    if (!UseSource(custom_source)) return AVERROR_EXIT;
    if (custom_source->IsSeekable()) {
      // Taken before the probe moves the source. The scan and the read source both return to this
      // offset.
      base_offset_ = std::max<int64_t>(custom_source->Seek(0, SEEK_CUR), 0);
    }
  }
  sticky_error_ = DescribeStream(std::move(format_options));
  // With fast probing `scanned_` stays false, which makes `PrepareReading` scan later.
  if (sticky_error_ == 0 && !fast_probe()) sticky_error_ = ScanAllFrames();
  return sticky_error_;
}

AVStream* MjpegDemuxer::GetVideoStream() const {
  return streams().empty() ? nullptr : streams().front();
}

AVStream* MjpegDemuxer::GetStream(unsigned index) const {
  return index == 0 ? GetVideoStream() : nullptr;
}

AVStream* MjpegDemuxer::FindBestStream(int media_type) const {
  return media_type == AVMEDIA_TYPE_VIDEO ? GetVideoStream() : nullptr;
}

int64_t MjpegDemuxer::GetBitRate() const {
  return GetFormatContext() != nullptr ? GetFormatContext()->bit_rate : 0;
}

int MjpegDemuxer::NextPacket(PacketPtr& packet) {
  if (const int ret = PrepareReading(); ret != 0) return ret;
  // Not kept in `sticky_error_`, so a seek back after the end can go on reading.
  if (next_frame_ >= std::ssize(images_)) return AVERROR_EOF;

  const Image& image = images_[next_frame_];
  if (image.offset != read_position_) {
    LOG(W) << "mjpeg packet not continious, pkt index: " << next_frame_
           << ", real pos: " << image.offset << ", read pos: " << read_position_;
    if (const int ret = MoveTo(image.offset); ret != 0) return ret;
  }
  PacketPtr read = NewPacket(image.size);
  const int count = ReadPayload(*read);
  // `next_frame_` has not moved yet, so the next call tries the same image again; `read_position_`
  // then differs from its offset if some bytes had arrived, and the source is moved back.
  if (count < 0) return count;
  if (count < image.size) {
    LOG(E) << "expect size: " << image.size << ", got: " << count;
    return sticky_error_ = AVERROR_INVALIDDATA;
  }

  const AVRational frame_duration = av_inv_q(kDefaultFrameRate);
  const AVRational time_base = GetVideoStream()->time_base;
  read->pos = image.offset;
  // Computed from the image number instead of summed up, so rounding does not build up. In a time
  // base of 1/1200000, image 3 gets 3 * 40000 = 120000.
  read->pts = read->dts = av_rescale_q(next_frame_++, frame_duration, time_base);
  read->duration = av_rescale_q(1, frame_duration, time_base);
  // Each JPEG image decodes without any other.
  read->flags |= AV_PKT_FLAG_KEY;
  packet = std::move(read);
  return 0;
}

int MjpegDemuxer::Seek(int, int64_t timestamp, int) {
  if (const int ret = PrepareReading(); ret != 0) return ret;
  // Without images the upper bound of the clamp below would be -1, under its lower bound, which
  // `std::clamp` does not allow.
  if (images_.empty()) return 0;
  const int64_t wanted =
      av_rescale_q(timestamp, GetVideoStream()->time_base, av_inv_q(kDefaultFrameRate));
  const int64_t frame = std::clamp<int64_t>(wanted, 0, std::ssize(images_) - 1);
  if (const int ret = MoveTo(images_[frame].offset); ret != 0) return ret;
  // Set only after the move has worked, so that the image number and the source position stay
  // together.
  next_frame_ = frame;
  return 0;
}

void MjpegDemuxer::Interrupt() {
  DemuxerBase::Interrupt();
  scan_source_.Interrupt();
  read_source_.Interrupt();
}

void MjpegDemuxer::Close() {
  DemuxerBase::Close();
  read_source_.Set(nullptr);
  images_.clear();
  // Makes the next use scan again, as the offsets in `images_` held only for the data just closed.
  scanned_ = false;
  base_offset_ = read_position_ = next_frame_ = 0;
}

int MjpegDemuxer::DescribeStream(Dictionary options) {
  if (const int ret = OpenContainer(std::move(options), /*quick_probe=*/false); ret < 0) {
    LOG(E) << "avformat open input error:" << AVErrorToString(ret);
    return ret;
  }
  if (fast_probe() && IsMp4()) LOG(V) << "enable fast parse for mp4";
  FindStreamInfo();  // The images can be handed out whatever FFmpeg makes of them.
  FlushContainer();
  AVStream* video = GetVideoStream();
  if (video == nullptr) {
    LOG(E) << "no video stream";
    return AVERROR_INVALIDDATA;
  }
  // Replaces whatever rate the probe found, so that the stream agrees with the times `NextPacket`
  // gives out.
  video->avg_frame_rate = video->r_frame_rate = kDefaultFrameRate;
  return 0;
}

int MjpegDemuxer::ScanAllFrames() {
  // Set before the work, so a failed scan is not repeated; its error stays in `sticky_error_`.
  scanned_ = true;
  if (const auto custom = source()) {
    if (!custom->IsSeekable()) return 0;  // Reported by the first read.
    return custom->Seek(base_offset_, SEEK_SET) == base_offset_ ? IndexImages(*custom)
                                                                : AVERROR(EIO);
  }
  const auto location = NewLocationSource(/*read_partial=*/true);
  // Held in the slot during the scan, so that `Interrupt` can reach it from another thread.
  scan_source_.Set(location);
  const int ret = IndexImages(*location);
  scan_source_.Set(nullptr);
  return ret;
}

int MjpegDemuxer::IndexImages(IOSource& scan_source) {
  FrameParser parser(AV_CODEC_ID_MJPEG);
  if (!parser.IsValid()) {
    LOG(E) << "failed open mjpeg parser to parse frame count";
    return 0;
  }
  std::array<uint8_t, kScanChunkSize> chunk;
  int64_t remaining = scan_limit_;
  int count = 0;
  do {
    const int wanted = static_cast<int>(std::min<int64_t>(kScanChunkSize, remaining));
    count = wanted > 0 ? scan_source.Read(chunk.data(), wanted) : 0;
    // Comes before the look at `count`, so an interrupted read is reported as an exit whatever
    // code it returned.
    if (interrupted()) return AVERROR_EXIT;
    // The end of the data and a used-up limit both become a count of 0. With a limit of 25000, the
    // reads ask for 10240, 10240 and 4520 bytes, and the round after them flushes the parser.
    if (count == AVERROR_EOF) count = 0;
    if (count < 0) return count;
    remaining -= count;

    // No bytes end the stream, and bring out the last image.
    std::vector<PacketPtr> found;
    if (const int ret = parser.Parse(chunk.data(), count, found); ret < 0) {
      LOG(E) << "failed parse mjpeg file: " << AVErrorToString(ret);
      return ret;
    }
    // The parser counts from the first byte it was given: with a base of 100, an image at 5000
    // lies at 5100 in the source.
    for (const PacketPtr& image : found)
      images_.push_back({base_offset_ + image->pos, image->size});
  } while (count > 0);
  return 0;
}

int MjpegDemuxer::OpenReadIO() {
  const auto custom = source();
  if (custom && !custom->IsSeekable()) {
    LOG(E) << "seek not support, can't resume position";
    return AVERROR(EIO);
  }
  if (param().NeedsWrapping()) {
    const IOSourceParam& chain = ParamForLocation();
    LOG(I) << "use custom source. param: " << chain.ToString();
    read_source_.Set(IOSourceFactory::Create(chain));
  } else if (custom) {
    LOG(I) << "use custom iosource demux.";
    read_source_.Set(custom);
  } else {
    read_source_.Set(NewLocationSource(/*read_partial=*/false));
  }
  // The scan has left a custom source behind the images. A location source is new and starts at 0,
  // which `read_position_` already says.
  return custom ? MoveTo(base_offset_) : 0;
}

int MjpegDemuxer::PrepareReading() {
  if (sticky_error_ != 0) return sticky_error_;
  if (interrupted()) return AVERROR_EXIT;
  if (GetVideoStream() == nullptr) return AVERROR(EINVAL);
  if (!scanned_) sticky_error_ = ScanAllFrames();
  if (sticky_error_ == 0 && !read_source_.Get()) sticky_error_ = OpenReadIO();
  return sticky_error_;
}

int MjpegDemuxer::MoveTo(int64_t offset) {
  if (read_source_.Get()->Seek(offset, SEEK_SET) != offset) return sticky_error_ = AVERROR(EIO);
  read_position_ = offset;
  return 0;
}

int MjpegDemuxer::ReadPayload(AVPacket& packet) {
  const auto reader = read_source_.Get();
  int filled = 0;
  while (filled < packet.size) {
    // A source may give less than asked: 5000 bytes can come as 3000 and then 2000.
    const int count = reader->Read(packet.data + filled, packet.size - filled);
    // The scan saw the whole image, so an end before it is whole is a cut, not the stream's end.
    if (count == 0 || count == AVERROR_EOF) break;
    if (count < 0) return count;
    filled += count;
    read_position_ += count;
  }
  return filled;
}

IOSourcePtr MjpegDemuxer::NewLocationSource(bool read_partial) {
  return std::make_shared<AVIOSource>(url(), read_partial, AVIO_FLAG_READ, param().network_id,
                                      /*reconnect=*/false);
}

}  // namespace tvq
