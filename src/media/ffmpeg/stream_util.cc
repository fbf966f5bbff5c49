/*
 * Wraps FFmpeg's contexts and streams in shared handles, fills in codec parameters, and searches
 * index entries by time. Streams have one of two lifetimes: those added to a caller's context are
 * freed with it, while stand-alone ones hold a hidden context of their own. The index searches are
 * binary, so they need entries sorted by rising timestamp; the search for the next entry falls
 * back on the general one when its hint does not fit.
 */
#include "media/ffmpeg/stream_util.h"

#include <algorithm>

extern "C" {
#include <libavutil/opt.h>
}

#include "base/log.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace tvq {
namespace {

constexpr int kAacFrameSize = 1024;
constexpr char kMovieTimescaleOption[] = "movie_timescale";
constexpr int kDefaultMovieTimescale = 1'000'000;

using UniqueFormatContext = UniqueHandle<AVFormatContext, avformat_free_context>;

// Only a format context can make a stream, so the handle keeps a hidden one alive.
StreamPtr NewStandAloneStream(AVMediaType type, AVCodecID codec, int format, AVRational time_base) {
  const FormatContextPtr owner = UniqueFormatContext(avformat_alloc_context());
  CHECK(owner != nullptr);
  AVStream* stream = avformat_new_stream(owner.get(), nullptr);
  CHECK(stream != nullptr);
  stream->codecpar->codec_type = type;
  stream->codecpar->codec_id = codec;
  stream->codecpar->format = format;
  stream->time_base = time_base;
  stream->start_time = 0;
  stream->duration = 0;
  // Shares the owner's reference count but points at the stream. The last copy of the handle frees
  // the hidden context, and with it the stream and its parameters.
  return StreamPtr(owner, stream);
}

// FFmpeg 5.1 has two sets of channel fields, and readers of both.
void SetChannels(AVCodecParameters& parameters, uint64_t mask, int count) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  parameters.channel_layout = mask;
  parameters.channels = count;
#pragma GCC diagnostic pop
  // A mask that FFmpeg rejects, such as 0, still leaves a usable count: mask 0 with 2 channels
  // gives a layout of 2 channels in unspecified order. With a valid mask, `nb_channels` comes from
  // its bits and not from `count`.
  if (av_channel_layout_from_mask(&parameters.ch_layout, mask) < 0) {
    parameters.ch_layout.nb_channels = count;
  }
}

}  // namespace

FormatContextPtr NewOutputAVFormatContext(const std::string& format_name, const std::string& url) {
  AVFormatContext* context = nullptr;
  // `c_str()` is not null, so FFmpeg looks the format up by name and does not guess it from `url`.
  const int ret =
      avformat_alloc_output_context2(&context, nullptr, format_name.c_str(), url.c_str());
  // On failure FFmpeg leaves `context` null, so there is nothing to free.
  if (ret < 0) {
    LOG(E) << "no output format \"" << format_name << "\": " << AVErrorToString(ret);
    return nullptr;
  }
  // Set here, before the caller can set another, so that any value the caller sets is kept.
  if (context->priv_data != nullptr &&
      av_opt_find(context->priv_data, kMovieTimescaleOption, nullptr, 0, 0) != nullptr) {
    av_opt_set_int(context->priv_data, kMovieTimescaleOption, kDefaultMovieTimescale, 0);
  }
  return UniqueFormatContext(context);
}

StreamPtr NewAVStream(const FormatContextPtr& context) {
  if (!context) return nullptr;
  // The deleter does nothing because the context frees its streams; a real one would free this
  // stream twice. If FFmpeg cannot add a stream, the handle is null.
  return StreamPtr(avformat_new_stream(context.get(), nullptr), [](AVStream*) {});
}

StreamPtr NewVideoAVStream(int width, int height, AVRational frame_rate, AVRational time_base,
                           AVCodecID codec, int pixel_format) {
  StreamPtr stream = NewStandAloneStream(AVMEDIA_TYPE_VIDEO, codec, pixel_format, time_base);
  stream->codecpar->width = width;
  stream->codecpar->height = height;
  stream->avg_frame_rate = frame_rate;
  return stream;
}

StreamPtr NewVideoAVStream(int width, int height, AVRational frame_rate, AVRational time_base,
                           AVCodecID codec, int pixel_format, const uint8_t* extradata,
                           int extradata_size) {
  StreamPtr stream = NewVideoAVStream(width, height, frame_rate, time_base, codec, pixel_format);
  SetExtradata(*stream->codecpar, BytesOf(extradata, extradata_size));
  return stream;
}

StreamPtr NewAACAVStream(int sample_format, uint64_t channel_layout, int channels, int sample_rate,
                         const uint8_t* extradata, int extradata_size, AVRational time_base) {
  StreamPtr stream =
      NewStandAloneStream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, sample_format, time_base);
  AVCodecParameters& parameters = *stream->codecpar;
  SetChannels(parameters, channel_layout, channels);
  parameters.sample_rate = sample_rate;
  parameters.frame_size = kAacFrameSize;
  SetExtradata(parameters, BytesOf(extradata, extradata_size));
  return stream;
}

void SetExtradata(AVCodecParameters& parameters, std::span<const uint8_t> bytes) {
  // FFmpeg frees extradata with its own allocator, so the copy must come from there. Empty `bytes`
  // still give a zeroed buffer of padding, with size 0.
  auto* copy = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  CHECK(copy != nullptr);
  std::ranges::copy(bytes, copy);
  // Freed after the copy, so `bytes` may be a view of the extradata being replaced.
  av_free(parameters.extradata);
  parameters.extradata = copy;
  parameters.extradata_size = static_cast<int>(bytes.size());
}

int FindNextIndexEntry(const AVIndexEntry* entries, int count, int64_t timestamp, int hint) {
  if (count < 1) return -1;
  if (timestamp >= entries[count - 1].timestamp) return count;
  // For timestamps 0, 40, 80, the call for 0 returned 1. The call for 40 with hint 1 finds 40
  // there and 80 behind it, and returns 2 at once. With 0, 40, 40, 80 the entry behind is not
  // later, so the search below runs and returns 3.
  if (hint >= 0 && hint < count - 1 && entries[hint].timestamp == timestamp &&
      entries[hint + 1].timestamp > timestamp) {
    return hint + 1;
  }
  // For whole numbers, at or after `timestamp + 1` means later than `timestamp`. The sum cannot
  // overflow, and an entry is sure to be found, because the last entry is later than `timestamp`.
  return IndexSearchTimestamp(entries, count, timestamp + 1, AVSEEK_FLAG_ANY);
}

int IndexSearchTimestamp(const AVIndexEntry* entries, int count, int64_t wanted, int flags) {
  if (count < 1) return -1;
  const std::span index(entries, count);
  const bool backward = flags & AVSEEK_FLAG_BACKWARD;
  const auto nearest = backward
                           ? std::ranges::upper_bound(index, wanted, {}, &AVIndexEntry::timestamp)
                           : std::ranges::lower_bound(index, wanted, {}, &AVIndexEntry::timestamp);
  const int step = backward ? -1 : 1;
  // Backward, `upper_bound` gives the first later entry, so one less is the last at or before
  // `wanted`. Take entries 0, 40, 80 with key frames at 0 and 80, and 50 wanted: backward starts
  // at index 1, finds no key frame and returns 0; forward starts at index 2 and returns it. A
  // start of -1 or `count` skips the loop.
  const int first = static_cast<int>(nearest - index.begin()) - (backward ? 1 : 0);
  for (int i = first; i >= 0 && i < count; i += step) {
    if ((flags & AVSEEK_FLAG_ANY) || (index[i].flags & AVINDEX_KEYFRAME)) return i;
  }
  return -1;
}

}  // namespace tvq
