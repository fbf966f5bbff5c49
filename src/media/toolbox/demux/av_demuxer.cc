/*
 * Opens a media location or input source through FFmpeg and hands out its packets, with H.264 and
 * HEVC from MP4 framing rewritten as Annex B. Opening runs from the options and the choice of
 * source through the header to the streams, where filters are set up and special formats are
 * recognised. A packet then passes from FFmpeg through the interrupt and corruption checks, the
 * video fix-ups and its stream's filter, with intra-refresh handling on top when the file's
 * metadata asks for it. The filters, the best-stream indices and the helpers belong to the open
 * container, so closing drops them before the container goes.
 */
#include "media/toolbox/demux/av_demuxer.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

extern "C" {
#include <libavutil/spherical.h>
#include <libavutil/stereo3d.h>
}

#include "base/log.h"
#include "base/string_printf.h"
#include "base/strings.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/h26x/nal.h"
#include "media/ffmpeg/mp4/camm.h"
#include "media/ffmpeg/packet_util.h"
#include "media/iosource/io_source_factory.h"

namespace tvq {
namespace {

// In microseconds: 8 seconds normally, but 5 for an attempt that may be repeated by reconnecting.
constexpr int64_t kTimeoutUs = 8'000'000;
constexpr int64_t kReconnectingTimeoutUs = 5'000'000;
constexpr AVRational kRawH264FrameDuration = {1001, 30000};
constexpr char kCycleKey[] = "cycle";
constexpr char kGopKey[] = "gop";

bool StartsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](auto prefix) { return text.starts_with(prefix); });
}

bool IsHttp(std::string_view url) {
  return StartsWithAny(chisel::ToLower(url), {"http://", "https://"});
}

// Protocols read their timeout under different option names, so the URL's prefix picks the key.
// Whatever is neither RTMP nor RTSP/RTP, local paths included, falls to the last branch and gets
// "timeout"; that is also the one value that reconnecting shortens.
void AddTimeouts(std::string_view url, bool reconnect, Dictionary& options) {
  if (reconnect) {
    options.SetInt("reconnect", 1);
    options.SetInt("reconnect_delay_max", 1);
  }
  if (StartsWithAny(url, {"rtmp://", "rtmps://", "rtmpt://", "rtmpte://", "rtmpts://"})) {
    options.SetInt("rtmp_tcp_timeout", kTimeoutUs);
  } else if (StartsWithAny(url, {"rtsp://", "rtp://"})) {
    options.SetInt("stimeout", kTimeoutUs);
  } else {
    options.SetInt("timeout", reconnect ? kReconnectingTimeoutUs : kTimeoutUs);
  }
}

// Null unless the stream is H.264 or HEVC in MP4 framing.
const char* AnnexBFilterName(const AVCodecParameters& codec) {
  // MP4 keeps the parameter sets in a record whose first byte is its version, 1. Annex B extradata
  // begins with a start code and so with 0, which is how a stream that needs no conversion is told
  // apart. The size test must come first, as the byte is read straight after it.
  constexpr uint8_t kRecordVersion = 1;
  if (codec.codec_type != AVMEDIA_TYPE_VIDEO || codec.extradata_size <= 0 ||
      codec.extradata[0] != kRecordVersion) {
    return nullptr;
  }
  if (codec.codec_id == AV_CODEC_ID_H264) return "h264_mp4toannexb";
  if (codec.codec_id == AV_CODEC_ID_HEVC) return "hevc_mp4toannexb";
  return nullptr;
}

// Leaves the four colour fields as they were when the extradata yields nothing.
void TakeColorFromExtradata(AVCodecParameters& codec) {
  codecutils::ColorInfo color;
  if (!codecutils::RetriveColorInfoFromExtraData(reinterpret_cast<const char*>(codec.extradata),
                                                 codec.extradata_size, codec.codec_id, &color)) {
    return;
  }
  codec.color_range = color.color_range;
  codec.color_space = color.color_space;
  codec.color_primaries = color.color_primaries;
  codec.color_trc = color.color_trc;
}

// Copies one field of a stream's side data to `*out`, which may be null.
template <typename SideData, typename Field>
bool GetSideDataField(const AVStream* stream, AVPacketSideDataType type, Field SideData::*field,
                      int* out) {
  // Missing stream and missing side data both come out as null, so callers need not check for a
  // video stream. With a null `out` the result still tells whether the data exists, which is what
  // `IsSpherical` and `IsStereo3D` use.
  const uint8_t* data = stream ? av_stream_get_side_data(stream, type, nullptr) : nullptr;
  if (data != nullptr && out != nullptr) *out = reinterpret_cast<const SideData*>(data)->*field;
  return data != nullptr;
}

// The start code is checked first because the unit type is wanted only from Annex B data; a
// length-prefixed packet does not count, whatever type it seems to hold.
bool BeginsWithSps(const AVPacket& packet) {
  const auto bytes = BytesOf(packet.data, packet.size);
  return NaluStartCodeType(bytes) != StartCodeType::kLengthPrefix && NaluType(bytes) == kH264Sps;
}

// Works in place: the packet goes into the filter and the same object receives the output. The
// result of the receiving step is what the caller gets.
int ApplyFilter(BSFFilter& filter, const PacketPtr& packet) {
  if (const int ret = filter.SendPacket(packet); ret != 0) {
    LOG(W) << "bsf_filter, send pkt err:" << AVErrorToString(ret);
    av_packet_unref(packet.get());
  }
  const int ret = filter.ReceivePacket(packet);
  if (ret == AVERROR_EOF) {
    LOG(V) << "filter receive pkt eof";
  } else if (ret != 0) {
    LOG(E) << "filter receive pkt err, code:" << ret << ", " << AVErrorToString(ret);
  }
  return ret;
}

}  // namespace

AVDemuxer::AVDemuxer(std::string url) : DemuxerBase(std::move(url)) {}

int AVDemuxer::Open(const Options* options, const IOSourcePtr& custom_source) {
  // Drops what an earlier open left, so that its filters and indices cannot be applied to the new
  // container.
  Close();
  Dictionary format_options = BuildOptions(options);
  // These settings have a meaning for HTTP alone. They must be cleared before `ParamForLocation`
  // hands the parameters to the probe cache and before `ChooseSource` looks at them.
  if (!IsHttp(url())) {
    param().enable_http2 = false;
    param().http2_service.reset();
    param().enable_format_parse_cache = false;
  }
  // Has to exist before `Probe` runs, since `ChooseSource` takes the cache's proxy and a failed
  // open discards through it.
  probe_cache_.emplace(ParamForLocation(), this);
  const int ret = Probe(std::move(format_options), ChooseSource(custom_source));
  if (ret == 0) {
    probe_cache_->Keep();
  } else {
    probe_cache_->Leave();
  }
  return ret;
}

AVStream* AVDemuxer::FindBestStream(int media_type) const {
  // The type comes in as a plain int, so it is checked before the cast. A valid type without a
  // stream gives a negative index, which `StreamAt` turns into null.
  if (media_type < AVMEDIA_TYPE_UNKNOWN || media_type >= AVMEDIA_TYPE_NB) return nullptr;
  return StreamAt(BestStreamIndex(static_cast<AVMediaType>(media_type)));
}

int64_t AVDemuxer::GetDurationMs() const {
  const AVFormatContext* container = GetFormatContext();
  // FFmpeg marks a missing duration with a negative value. Otherwise it counts microseconds:
  // 1,500,000 becomes 1500 ms.
  if (container == nullptr || container->duration < 0) return kUnknown;
  return av_rescale(container->duration, 1000, AV_TIME_BASE);
}

int64_t AVDemuxer::GetBitRate() const {
  const AVFormatContext* container = GetFormatContext();
  return container != nullptr ? container->bit_rate : kUnknown;
}

bool AVDemuxer::GetSphericalProjection(int* projection) const {
  return GetSideDataField(GetVideoStream(), AV_PKT_DATA_SPHERICAL, &AVSphericalMapping::projection,
                          projection);
}

bool AVDemuxer::GetStereo3DType(int* type) const {
  return GetSideDataField(GetVideoStream(), AV_PKT_DATA_STEREO3D, &AVStereo3D::type, type);
}

int AVDemuxer::NextPacket(PacketPtr& packet) {
  // Tested before the container, so an interrupted demuxer reports `AVERROR_EXIT` even when
  // nothing is open.
  if (interrupted()) return AVERROR_EXIT;
  if (GetFormatContext() == nullptr) return AVERROR(EINVAL);
  return intra_refresh_ ? intra_refresh_->NextPacket(packet) : NextPacketInternal(packet);
}

int AVDemuxer::Seek(int stream_index, int64_t timestamp, int flags) {
  if (GetFormatContext() == nullptr || stream_index >= GetStreamCount()) return AVERROR(EINVAL);
  // A raw stream has no index: only where it stands before its first packet can it be found.
  if (raw_h264_) return frame_count_ == 0 && timestamp <= 0 ? 0 : AVERROR(ENOSYS);
  if (intra_refresh_) return intra_refresh_->Seek(stream_index, timestamp, flags);
  return av_seek_frame(GetFormatContext(), stream_index, timestamp, flags);
}

void AVDemuxer::Interrupt() {
  LOG(V) << this << " Interrupt";
  DemuxerBase::Interrupt();
}

void AVDemuxer::Close() {
  // The intra-refresh and composition helpers were built on the format context, so they go before
  // the base class frees it. The probe cache goes last, because the source that the base class
  // lets go may have been created with its proxy.
  intra_refresh_.reset();
  composition_offsets_.reset();
  filters_.clear();
  best_ = {};
  DemuxerBase::Close();
  probe_cache_.reset();
}

// Takes 64 bits so that both kinds of index fit: FFmpeg's negative error codes, and the unsigned
// index of `GetStream`, where 4294967295 stays large instead of turning into -1. Either gives
// null.
AVStream* AVDemuxer::StreamAt(int64_t index) const {
  return index >= 0 && index < GetStreamCount() ? streams()[index] : nullptr;
}

int AVDemuxer::BestStreamIndex(AVMediaType type) const {
  if (GetFormatContext() == nullptr) return AVERROR_STREAM_NOT_FOUND;
  return av_find_best_stream(GetFormatContext(), type, -1, -1, nullptr, 0);
}

Dictionary AVDemuxer::BuildOptions(const Options* options) {
  Dictionary result = options != nullptr ? Dictionary(*options) : Dictionary();
  // Set after the caller's options have been copied in. The value is text, "30.000000".
  result.Set("framerate", StringPrintf("%f", av_q2d(kDefaultFrameRate)));
  AddTimeouts(url(), param().reconnect, result);
  AddNetworkId("AVDemuxer", result);
  return result;
}

IOSourcePtr AVDemuxer::ChooseSource(const IOSourcePtr& custom_source) {
  // A wrapped source takes precedence over the custom one, which is then left unused. An empty
  // result means that FFmpeg opens the location itself.
  if (param().NeedsWrapping()) {
    return IOSourceFactory::CreateWithCache(param(), probe_cache_->proxy());
  }
  if (custom_source) LOG(I) << "use custom iosource demux.";
  return custom_source;
}

int AVDemuxer::Probe(Dictionary options, const IOSourcePtr& source) {
  // `UseSource` fails just when the demuxer has been interrupted, hence the fixed code.
  if (source && !UseSource(source)) return AVERROR_EXIT;
  if (const int ret = OpenContainer(std::move(options), param().quick_probe); ret < 0) {
    LOG(E) << "avformat open input error:" << AVErrorToString(ret)
           << " path: " << chisel::MaskUrlCredentials(url());
    // Discarded only when the container would not open; a failure in `ExamineStreams` returns
    // without this.
    probe_cache_->Discard();
    return ret;
  }
  return ExamineStreams();
}

int AVDemuxer::ExamineStreams() {
  if (const int ret = FindStreamInfo(); ret < 0) {
    LOG(E) << "av_format_find_stream_info failed, " << AVErrorToString(ret);
    return ret;
  }
  if (streams().empty()) {
    LOG(E) << "file " << chisel::MaskUrlCredentials(url()) << " does not contain any stream, "
           << AVErrorToString(AVERROR_INVALIDDATA);
    return AVERROR_INVALIDDATA;
  }
  // A kind that is absent leaves a negative error code here, not necessarily -1. Callers should
  // test for less than 0.
  best_ = {BestStreamIndex(AVMEDIA_TYPE_VIDEO), BestStreamIndex(AVMEDIA_TYPE_AUDIO),
           BestStreamIndex(AVMEDIA_TYPE_SUBTITLE), BestStreamIndex(AVMEDIA_TYPE_DATA)};
  for (AVStream* stream : streams()) {
    if (const int ret = PrepareStream(*stream); ret < 0) return ret;
  }
  // The name of FFmpeg's demuxer for bare H.264, not of the codec: H.264 inside another container
  // does not set this.
  raw_h264_ = FormatIs("h264");
  if (IsMp4()) composition_offsets_.emplace(*GetFormatContext());
  return DetectIntraRefresh();
}

// Corrects what FFmpeg reports about a stream before anyone reads it. The cases exclude each
// other, and a failed conversion fails the whole open.
int AVDemuxer::PrepareStream(AVStream& stream) {
  AVCodecParameters& codec = *stream.codecpar;
  if (const char* filter_name = AnnexBFilterName(codec)) {
    if (const int ret = ConvertToAnnexB(stream, filter_name); ret < 0) return ret;
  } else if (codec.codec_id == AV_CODEC_ID_MJPEG) {
    stream.avg_frame_rate = stream.r_frame_rate = kDefaultFrameRate;
  } else if (codec.codec_type == AVMEDIA_TYPE_DATA && codec.codec_tag == kCammTag) {
    codec.codec_id = AV_CODEC_ID_CAMM;
  }
  // Fast probing keeps the video decoders of an MP4 closed, so the colour description that
  // decoding would reveal is taken from the extradata instead.
  if (fast_probe()) TakeColorFromExtradata(codec);
  return 0;
}

int AVDemuxer::ConvertToAnnexB(AVStream& stream, const char* filter_name) {
  // FFmpeg's filter takes the units that a record claims beyond its end for empty ones, growing its
  // output by one allocation each: a few bytes can claim millions. Such a record is damaged.
  const AVCodecParameters& codec = *stream.codecpar;
  // Points into the stream's own extradata, which the parameter copy further down replaces. Do not
  // use it after that.
  const std::span<const uint8_t> record(codec.extradata, static_cast<size_t>(codec.extradata_size));
  const bool fits = codec.codec_id == AV_CODEC_ID_HEVC ? SplitHevcRecord(record).has_value()
                                                       : SplitAvcRecord(record).has_value();
  if (!fits) {
    LOG(E) << "the parameter sets of stream " << stream.index << " overrun their record";
    return AVERROR_INVALIDDATA;
  }
  BSFFilter filter;
  int ret = filter.Open(filter_name, &stream);
  // The stream must describe what `NextPacket` delivers, so the filter's output parameters and
  // time base replace the container's. The filter is stored only once both steps have succeeded.
  if (ret >= 0) ret = avcodec_parameters_copy(stream.codecpar, filter.context()->par_out);
  if (ret < 0) return ret;
  stream.time_base = filter.context()->time_base_out;
  filters_[stream.index] = std::move(filter);
  return 0;
}

int AVDemuxer::DetectIntraRefresh() {
  // Of several converted streams, the last one decides.
  const bool has_h264 = !filters_.empty() &&
                        StreamAt(filters_.rbegin()->first)->codecpar->codec_id == AV_CODEC_ID_H264;
  std::string cycle;
  std::string gop;
  // Both keys are needed. A file that lacks either is an ordinary one and opens normally, whereas
  // values that are present but do not parse fail the open.
  if (!has_h264 || !GetMetadata(kCycleKey, &cycle) || !GetMetadata(kGopKey, &gop)) return 0;

  const auto refresh_count = IntraRefresh::ParseCycle(cycle, gop);
  if (!refresh_count) return AVERROR_DEMUXER_NOT_FOUND;
  if (AVStream* video = GetVideoStream()) {
    av_dict_set(&video->metadata, kCycleKey, cycle.c_str(), 0);
    // The callback fetches packets below the intra-refresh layer, already filtered to Annex B.
    // Calling `NextPacket` here instead would lead back into that layer without end.
    intra_refresh_.emplace(*GetFormatContext(), best_.video, *refresh_count,
                           [this](PacketPtr& packet) { return NextPacketInternal(packet); });
  }
  return 0;
}

// Reads into a fresh packet, so one handed out earlier is not overwritten. When reading fails,
// `packet` becomes null. Streams without a filter pass unchanged.
int AVDemuxer::NextPacketInternal(PacketPtr& packet) {
  PacketPtr next = NewPacket();
  const int ret = ReadNextPacket(*next);
  packet = ret == 0 ? std::move(next) : nullptr;
  if (ret != 0) return ret;
  const auto filter = filters_.find(packet->stream_index);
  return filter != filters_.end() ? ApplyFilter(filter->second, packet) : 0;
}

int AVDemuxer::ReadNextPacket(AVPacket& packet) {
  const int ret = av_read_frame(GetFormatContext(), &packet);
  // Comes before the result is looked at: an interrupted read may end with some other code, or
  // even with a packet, and the caller must see `AVERROR_EXIT` in each case.
  if (interrupted()) return AVERROR_EXIT;
  if (ret != 0) return ret;
  if (packet.flags & AV_PKT_FLAG_CORRUPT) {
    // A packet damaged by a failed read ends reading with that error. Without a known cause it is
    // passed on, still flagged as corrupt.
    if (const int error = ExplainCorruptPacket(); error < 0) return error;
  }
  const AVStream& stream = *streams()[packet.stream_index];
  if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO) CompleteVideoPacket(packet, stream);
  return 0;
}

int AVDemuxer::ExplainCorruptPacket() {
  LOG(W) << this << " url: " << chisel::MaskUrlCredentials(url()) << " got corrupted packet. ";
  const AVIOContext* io = GetFormatContext()->pb;
  const auto current = source();
  // Our own source knows the reason best; FFmpeg's I/O context is asked only when there is no
  // source. With neither, the answer is 0.
  const int error = current ? current->GetLastError() : io != nullptr ? io->error : 0;
  if (error < 0) LOG(E) << this << " read corrupt reason: " << AVErrorToString(error);
  return error;
}

void AVDemuxer::CompleteVideoPacket(AVPacket& packet, const AVStream& stream) {
  if (raw_h264_) {
    // Times come from counting packets, since the raw stream has none. In a time base of 1/90000,
    // packets 0, 1 and 2 get 0, 3003 and 6006. Rescaling the count each time, rather than adding a
    // rounded step, keeps errors from piling up.
    packet.pts = packet.dts = av_rescale_q(frame_count_++, kRawH264FrameDuration, stream.time_base);
  }
  // DirectShow capture marks no key frames.
  if (GetFormatContext()->video_codec_id == AV_CODEC_ID_H264 && FormatIs("dshow") &&
      BeginsWithSps(packet)) {
    packet.flags |= AV_PKT_FLAG_KEY;
  }
}

}  // namespace tvq
