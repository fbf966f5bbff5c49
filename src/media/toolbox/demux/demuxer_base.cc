/*
 * Holds the chain that a container reads through, from an input source or local FIFO by way of an
 * FFmpeg I/O context, and opens, probes and closes it. A demuxer first installs a source if it has
 * one, then opens the container, then asks for stream information. Each link points at the one
 * before, so they are released from the container backwards. One atomic flag, which FFmpeg polls
 * while it blocks, lets another thread stop the work.
 */
#include "media/toolbox/demux/demuxer_base.h"

#include <utility>

#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/network_options.h"

namespace tvq {
namespace {

constexpr int kIoBufferSize = 32768;
constexpr int kQuickProbeBytes = 10240;
constexpr int64_t kQuickAnalysisUs = 100'000;
constexpr int64_t kAnalysisUs = 1'000'000;
constexpr char kFastProbeDecoders[] = "mov_text,aac,mp3";

int ReadSource(void* source, uint8_t* buffer, int size) {
  const int ret = static_cast<IOSource*>(source)->Read(buffer, size);
  // Some sources end with 0, after which FFmpeg would ask again for ever.
  return ret == 0 ? AVERROR_EOF : ret;
}

// `whence` is passed through unchanged, and FFmpeg also uses it to ask for the size, with
// `AVSEEK_SIZE`.
int64_t SeekSource(void* source, int64_t offset, int whence) {
  return static_cast<IOSource*>(source)->Seek(offset, whence);
}

IOContextPtr NewReadContext(IOSource& source) {
  // Must come from FFmpeg's allocator, because FFmpeg may free the buffer and put another in its
  // place.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  CHECK(buffer != nullptr);
  // The context keeps a bare pointer to the source, which must therefore outlive it. A null seek
  // function tells FFmpeg that the input can only be read forwards.
  IOContextPtr io(avio_alloc_context(buffer, kIoBufferSize, /*write_flag=*/0, &source, ReadSource,
                                     nullptr, source.IsSeekable() ? SeekSource : nullptr));
  CHECK(io != nullptr);
  return io;
}

// FFmpeg calls this during blocking operations and gives up when it returns nonzero.
int IsSet(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

}  // namespace

DemuxerBase::DemuxerBase(std::string url) : url_(std::move(url)) { InitFFmpeg(); }

void DemuxerBase::EnableBuffering(int buffer_size, int back_read_size) {
  param_.EnableBuffering(buffer_size, back_read_size);
}

void DemuxerBase::Dispose() {
  if (const auto current = source()) current->Dispose();
}

IOSourceInfo DemuxerBase::GetSourceInfo() {
  const auto current = source();
  return current ? current->GetSourceInfo() : IOSourceInfo();
}

bool DemuxerBase::GetMetadata(const std::string& key, std::string* value) const {
  // With no flags the whole key must match but its case does not matter: "Cycle" is found under
  // "cycle".
  const AVDictionaryEntry* entry =
      container_ ? av_dict_get(container_->metadata, key.c_str(), nullptr, 0) : nullptr;
  if (value != nullptr) *value = entry != nullptr ? entry->value : "";
  return entry != nullptr;
}

std::map<std::string, std::string> DemuxerBase::GetAllMetadata() const {
  return DictionaryToMap(container_ ? container_->metadata : nullptr);
}

void DemuxerBase::Interrupt() {
  // The flag is set before the source is interrupted, while `UseSource` installs its source before
  // testing the flag. Whichever thread comes first, the new source is either interrupted here or
  // refused there.
  interrupted_ = true;
  source_.Interrupt();
}

void DemuxerBase::Close() {
  // Keep this order: closing the container may still touch its I/O context, and that context
  // points at the source.
  container_.reset();
  source_io_.reset();
  fifo_io_.Close();
  source_.Set(nullptr);
}

std::span<AVStream* const> DemuxerBase::streams() const {
  if (!container_) return {};
  return {container_->streams, container_->nb_streams};
}

bool DemuxerBase::FormatIs(std::string_view name) const {
  // Compares the whole name, so for FFmpeg's MP4 demuxer the full comma-separated list is needed;
  // "mp4" alone would not match.
  return container_ && container_->iformat->name == name;
}

bool DemuxerBase::IsMp4() const { return FormatIs("mov,mp4,m4a,3gp,3g2,mj2"); }

void DemuxerBase::AddNetworkId(const char* who, Dictionary& options) const {
  if (param_.network_id == kNoNetworkId) return;
  options.SetInt("network_id", param_.network_id);
  LOG(I) << who << " set network_id " << param_.network_id;
}

const IOSourceParam& DemuxerBase::ParamForLocation() {
  param_.uri = url_;
  param_.use_curl = chisel::IsHttpsLocation(url_);
  return param_;
}

bool DemuxerBase::UseSource(IOSourcePtr source) {
  source_.Set(source);
  if (interrupted_) {
    LOG(I) << "cancel open, interrupted";
    return false;
  }
  source_io_ = NewReadContext(*source);
  return true;
}

int DemuxerBase::OpenContainer(Dictionary options, bool quick_probe) {
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return AVERROR(ENOMEM);
  context->interrupt_callback = {IsSet, &interrupted_};
  // Null when there is no source, in which case FFmpeg opens the location itself unless it is a
  // FIFO.
  context->pb = source_io_.get();
  if (!source_io_ && IsLocalFifo(url_)) {
    if (const int ret = fifo_io_.Open(url_, AVIO_FLAG_READ, context->interrupt_callback, nullptr);
        ret < 0) {
      avformat_free_context(context);
      return interrupted_ ? AVERROR_EXIT : ret;
    }
    context->pb = fifo_io_.get();
  }
  // Has to be set before the open, which already reads data to recognise the format.
  if (quick_probe) context->probesize = context->format_probesize = kQuickProbeBytes;
  if (!source_io_) PrepareNetworkOptions(url_, options);

  // Frees the context when it fails.
  const int ret = avformat_open_input(&context, url_.c_str(), nullptr, options.address());
  if (ret < 0) {
    // FFmpeg does not free an I/O context that was supplied to it, so both are closed here. After
    // an interrupt the code is replaced, since FFmpeg may report the broken-off read differently.
    source_io_.reset();
    fifo_io_.Close();
    return interrupted_ ? AVERROR_EXIT : ret;
  }
  container_.reset(context);
  container_->max_analyze_duration = quick_probe ? kQuickAnalysisUs : kAnalysisUs;
  return 0;
}

int DemuxerBase::FindStreamInfo() {
  if (!fast_probe_ || !IsMp4()) return avformat_find_stream_info(container_.get(), nullptr);
  // The whitelist keeps the video decoders closed while the streams are probed; each refusal is
  // what was asked for.
  av_free(container_->codec_whitelist);
  // Duplicated with FFmpeg's allocator because the context owns the string and frees it on
  // closing.
  container_->codec_whitelist = av_strdup(kFastProbeDecoders);
  const ExpectWhitelistRefusals refusals;
  return avformat_find_stream_info(container_.get(), nullptr);
}

void DemuxerBase::FlushContainer() {
  if (!container_) return;
  if (container_->pb != nullptr) avio_flush(container_->pb);
  avformat_flush(container_.get());
}

int64_t DemuxerBase::DurationMs(const AVStream* stream) {
  if (stream == nullptr || stream->duration < 0) return kUnknown;
  // A duration of 90000 in a time base of 1/30000 gives 3000 ms.
  return av_rescale_q(stream->duration, stream->time_base, {1, 1000});
}

}  // namespace tvq
