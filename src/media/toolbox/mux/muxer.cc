/*
 * Takes a container from its first stream to its trailer. `Open` joins the context, the output and
 * a writer; each packet is then rescaled to its stream's time base and handed to that writer,
 * until `Close` ends the file. `writer_` is the state that the methods test: setup needs it
 * absent, writing needs it present, and an empty `context_` marks a muxer that is spent. The mutex
 * is held through opening, writing and closing, while `Interrupt` only sets an atomic flag and so
 * reaches a call that is blocked under the lock.
 */
#include "media/toolbox/mux/muxer.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/packet_util.h"
#include "media/ffmpeg/stream_util.h"
#include "media/toolbox/mux/mov/mov_writer.h"
#include "media/toolbox/mux/panorama_metadata.h"
#include "media/toolbox/mux/recorder/packet_recorder.h"

namespace tvq {
namespace {

constexpr int64_t kAudioBurstMs = 600;
constexpr AVRational kMilliseconds = {1, 1000};

int LogIfFailed(const char* what, int ret) {
  LOG_IF(E, ret < 0) << what << AVErrorToString(ret);
  return ret;
}

int LogWriteResult(int ret) { return LogIfFailed("write frame err:", ret); }

bool IsStreamOfType(const StreamPtr& stream, AVMediaType type) {
  return stream && stream->codecpar->codec_type == type;
}

std::unique_ptr<ContainerWriter> NewWriter(AVFormatContext& context) {
  if (const auto mode = MovModeOf(context)) return std::make_unique<MovWriter>(context, *mode);
  return std::make_unique<ContainerWriter>(context);
}

}  // namespace

Muxer::Muxer(FormatContextPtr context) : context_(std::move(context)) {}

// The result of `Close` is lost here, so a caller that needs to know whether the trailer was
// written calls `Close` itself.
Muxer::~Muxer() { Close(); }

StreamPtr Muxer::AddStream() {
  const std::lock_guard lock(mutex_);
  // FFmpeg sets up the streams that there are when the header is written, and no later one.
  if (!context_ || writer_) {
    LOG(E) << "a stream can be added only before the muxer opens";
    return nullptr;
  }
  // The handle points at the stream but shares ownership of the context, so one that is held past
  // `Close` keeps the whole context alive.
  const StreamPtr stream(context_, NewAVStream(context_).get());
  CHECK(stream != nullptr);
  // The index must equal the position in `streams_`, since `WritePacket` looks a packet's stream
  // up by it.
  stream->index = static_cast<int>(streams_.size());
  return streams_.emplace_back(stream);
}

StreamPtr Muxer::GetStreamByType(AVMediaType type) const {
  const auto stream = std::ranges::find_if(streams_, [&](const StreamPtr& candidate) {
    return candidate->codecpar->codec_type == type;
  });
  return stream == streams_.end() ? nullptr : *stream;
}

int Muxer::set_metadata(const std::string& key, const std::string& value) {
  if (!context_) return AVERROR(EINVAL);
  // With flags of 0 FFmpeg copies both strings, and a second value for a key replaces the first.
  return av_dict_set(&context_->metadata, key.c_str(), value.c_str(), 0);
}

// The header has taken the streams' boxes, and a closed muxer writes nothing more.
bool Muxer::CanMarkStreams(const char* what) const {
  LOG_IF(E, !context_ || writer_) << what << " can be set only before the muxer opens";
  return context_ && !writer_;
}

int Muxer::set_panorama_video_metadata(const StreamPtr& st, const std::string& spherical_type,
                                       const std::string& stereo_type) {
  const std::lock_guard lock(mutex_);
  if (!CanMarkStreams("panorama video metadata")) return AVERROR(EINVAL);
  if (!IsStreamOfType(st, AVMEDIA_TYPE_VIDEO)) {
    LOG(E) << "panorama video metadata must be injected into video type stream";
    return AVERROR(EINVAL);
  }
  LOG(V) << "set video stream:" << st->index << " panorama video metadata,"
         << " spherical_type:" << spherical_type << ", stereo_type:" << stereo_type;
  // FFmpeg counts its own spherical and stereo boxes as unofficial.
  context_->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  MarkAsPanorama(*st, spherical_type, stereo_type);
  return 0;
}

int Muxer::set_spatial_audio(const StreamPtr& st) {
  const std::lock_guard lock(mutex_);
  if (!CanMarkStreams("spatial audio metadata")) return AVERROR(EINVAL);
  if (!IsStreamOfType(st, AVMEDIA_TYPE_AUDIO)) {
    LOG(E) << "spatial audio metadata must be injected into audio type stream";
    return AVERROR(EINVAL);
  }
  LOG(V) << "set audio stream:" << st->index;
  return av_dict_set(&st->metadata, kSpatialAudioKey, "1", 0);
}

void Muxer::set_apple_spec() {
  LOG(V) << "set_apple_spec ";
  apple_spec_ = true;
}

void Muxer::set_network_id(int64_t id) {
  LOG(I) << "set_network_id " << id;
  // The id is read when `Open` opens a URL, so a later one is stored without effect.
  LOG_IF(W, writer_) << "set_network_id " << id << " after open() is invalid";
  network_id_ = id;
}

void Muxer::SetPacketRecorder(std::shared_ptr<PacketRecorder> recorder) {
  // An open writer points at the recorder that it was opened with.
  if (writer_) {
    LOG(W) << "SetPacketRecorder after open() is invalid";
    return;
  }
  recorder_ = std::move(recorder);
}

// FFmpeg polls this while its I/O blocks, and gives up once it returns nonzero. It must not take
// the mutex, which the blocked call may be holding.
int Muxer::MuxerInterruptCb(void* opaque) { return static_cast<Muxer*>(opaque)->interrupted_; }

int Muxer::Open(IOSourcePtr sink) {
  const std::lock_guard lock(mutex_);
  if (!context_ || writer_) return AVERROR(EINVAL);
  // Set before the output is opened, because `OpenOutput` passes it on and opening a URL may
  // already wait.
  context_->interrupt_callback = {MuxerInterruptCb, this};

  int ret = LogIfFailed("avio open error:", OpenOutput(std::move(sink)));
  if (ret >= 0) ret = LogIfFailed("writer header error:", WriteHeader());
  if (ret < 0) {
    // Drops a writer whose header failed, so that the muxer does not count as open. The context
    // and the streams stay, and a later `Close` finds nothing to do.
    CloseOutput();
    return ret;
  }
  // The dump prints the URL into the log, so it gets a copy without the credentials.
  const std::string url = chisel::MaskUrlCredentials(context_->url != nullptr ? context_->url : "");
  av_dump_format(context_.get(), 0, url.c_str(), /*is_output=*/1);
  if (recorder_) StartRecording();
  return 0;
}

int Muxer::OpenOutput(IOSourcePtr sink) {
  if (sink) {
    LOG(I) << "use custom iosource mux.";
    return output_.OpenSink(std::move(sink));
  }
  // Such formats do their own I/O: nothing is opened, and `pb` stays null.
  if (context_->oformat->flags & AVFMT_NOFILE) return 0;
  if (context_->url == nullptr) return AVERROR(EINVAL);

  Dictionary options;
  options.SetInt("network_id", network_id_);
  // The default of -1, like 0, leaves the option out, so that the protocol's own default holds.
  if (rtmp_tcp_timeout_ > 0) {
    LOG(I) << "set rtmp_tcp_timeout_us " << rtmp_tcp_timeout_;
    options.SetInt("rtmp_tcp_timeout", rtmp_tcp_timeout_);
  }
  return output_.OpenUrl(context_->url, context_->interrupt_callback, std::move(options));
}

int Muxer::WriteHeader() {
  Dictionary options;
  if (apple_spec_) {
    options.Set(kAppleOption, "1");
    options.Set("movflags", "write_colr");
    LOG(I) << "avformat_write_header with apple spec option";
  }
  // The header goes out through `pb`, so it has to be in place first.
  context_->pb = output_.io();
  writer_ = NewWriter(*context_);
  return writer_->WriteHeader(std::move(options));
}

void Muxer::StartRecording() {
  // The listener holds a bare pointer. It stays good because `recorder_` keeps the recorder alive
  // and is not replaced while a writer exists. A recorder that fails is logged and does not stop
  // the muxing.
  writer_->SetListener({OnPacketWriteCb, recorder_.get()});
  if (!recorder_->RecordHeader()) LOG(E) << "packet recorder failed to record header";
}

bool Muxer::IsOpenElseWarn() const {
  LOG_IF(W, !writer_) << "write frame warning: muxer closed or not open!!! ";
  return writer_ != nullptr;
}

int Muxer::WritePacket(const PacketPtr& packet, const AVRational& time_base) {
  const std::lock_guard lock(mutex_);
  if (!IsOpenElseWarn()) return 0;
  if (!packet || packet->stream_index < 0 || packet->stream_index >= std::ssize(streams_)) {
    return LogWriteResult(AVERROR(EINVAL));
  }
  // It would give every time 0, or none.
  if (time_base.num <= 0 || time_base.den <= 0) return LogWriteResult(AVERROR(EINVAL));
  const AVStream& stream = *streams_[packet->stream_index];
  // Must come before the rescaling below: it converts the pts from `time_base` itself, and would
  // otherwise convert it twice. Its failure is logged, and the packet is still written.
  LogIfFailed("failed to record packet info , ", record_packet_info(*packet, stream, time_base));
  // For example, a pts of 40 in 1/1000 becomes 3600 in a stream of 1/90000.
  av_packet_rescale_ts(packet.get(), time_base, stream.time_base);

  if (!apple_spec_) return LogWriteResult(writer_->WriteInterleaved(*packet));
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    return LogWriteResult(writer_->Write(*packet));
  }
  // A reference of our own, so that the caller may reuse its packet.
  audio_cache_.push_back(ClonePacket(packet));
  return flush_audio_cache_q(/*force=*/false);
}

int Muxer::record_packet_info(const AVPacket& packet, const AVStream& stream,
                              AVRational time_base) {
  if (!recorder_) return 0;
  // Takes the packet's properties without its payload, its times still in the caller's time base,
  // with the pts in the stream's time base beside them. A missing pts is passed on as such, since
  // `av_rescale_q` would scale it like any number.
  const PacketRecorder::PacketMeta meta{
      .packet = NewPacket(),
      .scaledPts = packet.pts == AV_NOPTS_VALUE
                       ? AV_NOPTS_VALUE
                       : av_rescale_q(packet.pts, time_base, stream.time_base),
      .isVideo = stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO,
  };
  if (const int ret = av_packet_copy_props(meta.packet.get(), &packet); ret < 0) return ret;
  return recorder_->RecordPacket(meta) ? 0 : AVERROR(EINVAL);
}

int Muxer::flush_audio_cache_q(bool force) {
  if (audio_cache_.empty()) return 0;
  const AVPacket& first = *audio_cache_.front();
  // Measured from the first pts to the last, so the last packet's own duration does not count.
  // With 1024 samples a packet and a time base of 1/48000, 29 packets span 28 * 1024 / 48 = 597 ms
  // and wait; the 30th makes it 619 ms and all go out.
  const int64_t span_ms = av_rescale_q(av_sat_sub64(audio_cache_.back()->pts, first.pts),
                                       streams_[first.stream_index]->time_base, kMilliseconds);
  if (!force && span_ms < kAudioBurstMs) return 0;

  LOG(I) << "flush audio cache " << span_ms << "ms";
  // The queue is emptied before the first write, so after a failure the remaining packets are
  // dropped and not tried again.
  for (const PacketPtr& packet : std::exchange(audio_cache_, {})) {
    if (const int ret = LogWriteResult(writer_->Write(*packet)); ret < 0) return ret;
  }
  return 0;
}

int Muxer::WriteNewFragmentMP4() {
  const std::lock_guard lock(mutex_);
  return IsOpenElseWarn() ? writer_->EndFragment() : 0;
}

int Muxer::Close() {
  const std::lock_guard lock(mutex_);
  if (!writer_) return 0;
  // A braced list is evaluated from left to right: the pending audio goes out before the trailer,
  // and the trailer before the output closes. Each step runs even if an earlier one failed. With
  // results of 0, -5 and -32, the caller gets -5.
  const int results[] = {
      LogIfFailed("flush_audio_cache_q error: ", flush_audio_cache_q(/*force=*/true)),
      LogIfFailed("write trailer error:", writer_->WriteTrailer()),
      LogIfFailed("close failed: ", CloseOutput()),
  };
  // Only now, as the steps above still need the streams' time bases and the context. With the
  // context gone, the muxer cannot be opened again.
  streams_.clear();
  context_.reset();
  LOG(V) << "muxer close.";
  const int* failure = std::ranges::find_if(results, [](int ret) { return ret < 0; });
  return failure != std::end(results) ? *failure : 0;
}

// Others may still hold the context, so nothing in it is left pointing at us.
int Muxer::CloseOutput() {
  writer_.reset();
  context_->pb = nullptr;
  context_->interrupt_callback = {};
  return output_.Close();
}

void OnPacketWriteCb(const char* name, AVBufferRef* payload, void* opaque) {
  if (name == nullptr || payload == nullptr || opaque == nullptr) return;
  if (std::string_view(name) != kPacketWriteEventName) return;
  if (payload->data == nullptr || payload->size < static_cast<int>(sizeof(PacketWriteEvent)))
    return;
  const auto& [packet, begin, end] = *reinterpret_cast<const PacketWriteEvent*>(payload->data);
  if (packet == nullptr || begin == kUnknownPosition || end == kUnknownPosition) return;
  // The recorder takes a start and a size: 48 and 1072 become 48 and 1024. An empty or reversed
  // range is logged and not recorded.
  if (begin < end) {
    static_cast<PacketRecorder*>(opaque)->RecordPacketPosition(packet, begin, end - begin);
  } else {
    LOG(W) << "invalid packet position, begin: " << begin << " " << end;
  }
}

}  // namespace tvq
