/*
 * Answers questions about a stream's index from the entries that the demuxer holds, without
 * copying them. The key frame search takes a time on one stream, moves it to the indexed video
 * stream if there is one, and searches there. A missing context counts as one without streams, so
 * the callers need no null check of their own.
 */
#include "media/playlist/reader/stream_index.h"

#include "media/ffmpeg/ffmpeg_util.h"
#include "media/ffmpeg/stream_util.h"

namespace tvq {
namespace {

std::span<AVStream* const> Streams(const AVFormatContext* context) {
  if (context == nullptr) return {};
  return {context->streams, context->nb_streams};
}

}  // namespace

std::span<const AVIndexEntry> IndexEntries(AVStream* stream) {
  return {AVStreamIndexEntry(stream, 0), static_cast<size_t>(AVStreamIndexEntriesCount(stream))};
}

int FindNextIndexEntry(AVStream* stream, int64_t dts, int hint) {
  const auto entries = IndexEntries(stream);
  return FindNextIndexEntry(entries.data(), static_cast<int>(entries.size()), dts, hint);
}

AVStream* FindIndexedVideoStream(const AVFormatContext* context) {
  for (AVStream* stream : Streams(context)) {
    const bool is_video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (is_video && !IndexEntries(stream).empty()) return stream;
  }
  return nullptr;
}

IdxTimestamp FindKeyframeBackward(const AVFormatContext* context, const IdxTimestamp& position) {
  const auto streams = Streams(context);
  // Without a context there are no streams, so this turns down every index in that case as well.
  if (position.index < 0 || position.index >= std::ssize(streams)) return {};
  AVStream* asked = streams[position.index];
  if (IndexEntries(asked).empty()) return {};

  AVStream* video = FindIndexedVideoStream(context);
  AVStream* searched = video != nullptr ? video : asked;
  // For example, 48000 on an audio stream of 1/48000 becomes 90000 on a video stream of 1/90000.
  // With video key frames at 0 and 180000, the answer is then 0.
  const int64_t wanted = position.Rescale(asked->time_base, searched->time_base).timestamp;
  const auto entries = IndexEntries(searched);
  const int found = IndexSearchTimestamp(entries.data(), static_cast<int>(entries.size()), wanted,
                                         AVSEEK_FLAG_BACKWARD);
  if (found < 0) return {};
  return {searched->index, entries[found].timestamp};
}

}  // namespace tvq
