/*
 * Finds a packet's presentation time by taking its byte position from FFmpeg's index and looking
 * that position up in sample tables parsed from the same file. An object registers the streams of
 * its context, and a lookup gets from a stream back to its object through a process-wide registry.
 * The first lookup on a seekable input walks the file through the demuxer's own I/O context:
 * 'moov' first, then, if that has 'mvex', the 'moof' boxes behind it. The result, or the failure,
 * is kept, so later lookups only search.
 */
#include "media/ffmpeg/mp4/composition_offsets.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

namespace tvq {
namespace {

using mp4::FourCc;

// Bounds the buffer that one box may claim, and keeps a payload's size within the `int` that
// `avio_read` takes.
constexpr uint64_t kMaxHeaderBoxSize = 512 << 20;
// FFmpeg leaves the last entries of 'ctts' out of the shift, as some writers fill them with junk.
constexpr size_t kRunsIgnoredForShift = 2;

// `AVStream` has no room for a user's data, so the owners are found by the stream's address.
class Registry {
 public:
  static Registry& Instance() {
    static auto* const registry = new Registry;  // Demuxers may outlive static objects.
    return *registry;
  }

  // Assigns rather than inserts: if a new stream reuses the address of an old one, the newest
  // owner wins.
  void Add(const AVStream* stream, CompositionOffsets* owner) {
    const std::lock_guard lock(mutex_);
    owners_[stream] = owner;
  }

  // Erases by owner, so the streams are not touched and an entry that a newer owner took over
  // stays.
  void Remove(const CompositionOffsets* owner) {
    const std::lock_guard lock(mutex_);
    std::erase_if(owners_, [&](const auto& entry) { return entry.second == owner; });
  }

  CompositionOffsets* Find(const AVStream* stream) {
    const std::lock_guard lock(mutex_);
    const auto entry = owners_.find(stream);
    return entry != owners_.end() ? entry->second : nullptr;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<const AVStream*, CompositionOffsets*> owners_;
};

// Walks the top-level boxes of a file, reading only those that are asked for.
class FileBoxReader {
 public:
  struct Found {
    uint64_t position;
    std::vector<uint8_t> payload;
  };

  // `avio_size` is negative on failure; as 0 it makes the file look empty, and `Next` finds
  // nothing.
  explicit FileBoxReader(AVIOContext& io)
      : io_(io), file_size_(std::max<int64_t>(avio_size(&io), 0)) {}

  // Empty at the end of the file, and at the first box that cannot be read.
  std::optional<Found> Next(uint32_t type) {
    while (const auto header = ReadHeader()) {
      const uint64_t position = position_;
      // Advances before the type is checked, so that the next call goes on behind this box whether
      // it was skipped or returned.
      position_ += header->box_size;
      if (header->type != type) continue;
      if (header->box_size > kMaxHeaderBoxSize) break;
      Found found{position, std::vector<uint8_t>(header->box_size - header->header_size)};
      if (!ReadAt(position + header->header_size, found.payload)) break;
      return found;
    }
    return std::nullopt;
  }

 private:
  std::optional<mp4::BoxHeader> ReadHeader() {
    const uint64_t available = file_size_ - position_;
    std::array<uint8_t, mp4::BoxHeader::kMaxSize> buffer;
    // Near the end of the file fewer bytes are left than the longest header takes; a short last
    // box can still be read.
    const auto bytes = std::span(buffer).first(std::min<uint64_t>(buffer.size(), available));
    if (bytes.empty() || !ReadAt(position_, bytes)) return std::nullopt;
    return mp4::ReadBoxHeader(bytes, available);
  }

  bool ReadAt(uint64_t position, std::span<uint8_t> bytes) {
    const int size = static_cast<int>(bytes.size());
    return avio_seek(&io_, static_cast<int64_t>(position), SEEK_SET) >= 0 &&
           avio_read(&io_, bytes.data(), size) == size;
  }

  AVIOContext& io_;
  uint64_t file_size_;
  uint64_t position_ = 0;
};

// Drops the samples that the runs do not cover.
void ApplyRuns(std::span<const mp4::CompositionRun> runs, std::vector<mp4::Sample>& samples) {
  // Runs of {2 samples, offset 10} and {1 sample, offset 0} over five samples give 10, 10 and 0,
  // and the last two samples are erased. No runs at all leave no samples.
  auto sample = samples.begin();
  for (const mp4::CompositionRun& run : runs) {
    for (uint32_t i = 0; i < run.sample_count && sample != samples.end(); ++i, ++sample) {
      sample->composition_offset = run.offset;
    }
  }
  samples.erase(sample, samples.end());
}

int64_t ShiftFor(std::span<const mp4::CompositionRun> runs) {
  int64_t shift = 0;
  // With offsets 0, -512, -1024 and 5 only the first two count, and the shift is 512. The sum on
  // the left avoids the wrap that `size() - 2` would have for fewer than two runs.
  for (size_t i = 0; i + kRunsIgnoredForShift < runs.size(); ++i) {
    // Widened before the negation, as the lowest 32-bit value has no positive counterpart.
    shift = std::max(shift, -int64_t{runs[i].offset});
  }
  return shift;
}

mp4::SamplesByTrack ReadAllFragments(FileBoxReader& file, mp4::Bytes mvex,
                                     mp4::SamplesByTrack tracks) {
  // The reader goes on from where the search for 'moov' ended, so only fragments behind it are
  // seen. A malformed one ends the walk, but samples gathered until then are kept.
  while (const auto moof = file.Next(FourCc("moof"))) {
    if (!mp4::ReadFragmentSamples(moof->payload, moof->position, mvex, tracks)) break;
  }
  return tracks;
}

}  // namespace

CompositionOffsets::CompositionOffsets(AVFormatContext& context) : context_(context) {
  // Covers the streams that exist now. One that is added to the context later has no owner, and
  // its lookups return 0 with `*pts` equal to `dts`.
  for (const AVStream* stream : std::span(context.streams, context.nb_streams)) {
    Registry::Instance().Add(stream, this);
  }
}

CompositionOffsets::~CompositionOffsets() { Registry::Instance().Remove(this); }

std::optional<CompositionOffsets::Tracks> CompositionOffsets::ReadTracks(AVIOContext& io) {
  FileBoxReader file(io);
  const auto moov = file.Next(FourCc("moov"));
  if (!moov) return std::nullopt;
  const auto mvex = mp4::FindBox(moov->payload, {FourCc("mvex")});

  Tracks tracks;
  mp4::SamplesByTrack fragmented;
  // The tables of all the tracks share one bound, as do their fragments.
  size_t held = 0;
  for (const mp4::Box& trak : mp4::ReadBoxes(moov->payload)) {
    if (trak.type != FourCc("trak")) continue;
    const auto id = mp4::ReadTrackId(trak.payload);
    const auto stbl = mp4::FindBox(trak.payload, {FourCc("mdia"), FourCc("minf"), FourCc("stbl")});
    if (!id || !stbl) continue;
    const auto ctts = mp4::FindBox(stbl->payload, {FourCc("ctts")});
    // Without 'mvex' no fragment can bring offsets, so a track that lacks 'ctts' is left out and
    // its lookups report that there are none.
    if (!ctts && !mvex) continue;

    // A damaged table leaves the track without samples, so that its lookups fail.
    Track& track = tracks[*id];
    // What earlier tracks hold is taken off the limit. This cannot wrap, as `ReadSamples` never
    // returns more than it is allowed.
    if (auto samples = mp4::ReadSamples(stbl->payload, mp4::kMaxSamplesPerTrack - held)) {
      held += samples->size();
      track.samples = std::move(*samples);
    }
    if (ctts) {
      // A malformed 'ctts' counts as one without runs: the track loses the samples of its tables,
      // and looking them up fails instead of giving a wrong time.
      const auto runs =
          mp4::ReadCompositionRuns(ctts->payload).value_or(std::vector<mp4::CompositionRun>());
      ApplyRuns(runs, track.samples);
      track.dts_shift = ShiftFor(runs);
    }
    // The empty entry marks the track as wanted; `ReadFragmentSamples` skips ids that are not in
    // the map.
    fragmented[*id] = {};
  }

  if (mvex) fragmented = ReadAllFragments(file, mvex->payload, std::move(fragmented));
  for (auto& [id, track] : tracks) {
    for (const mp4::Sample& sample : fragmented[id]) {
      track.samples.push_back(sample);
      // Unlike the runs of 'ctts', every offset in a fragment counts towards the shift.
      track.dts_shift = std::max(track.dts_shift, -int64_t{sample.composition_offset});
    }
    // `lookup_pts_for_dts` does a binary search by position. Samples of size 0 can share one, and
    // the stable sort keeps those in decoding order.
    std::ranges::stable_sort(track.samples, {}, &mp4::Sample::position);
  }
  return tracks;
}

const std::optional<CompositionOffsets::Tracks>& CompositionOffsets::LoadTracks() {
  AVIOContext* io = context_.pb;
  if (!loaded_ && io != nullptr && (io->seekable & AVIO_SEEKABLE_NORMAL)) {
    // Set before reading, so that a failed read is not tried again. Without a seekable input it
    // stays false, and a later call may still load.
    loaded_ = true;
    const int64_t demuxer_position = avio_tell(io);
    tracks_ = ReadTracks(*io);
    // The demuxer reads on from this same context and must find it where it was.
    avio_seek(io, demuxer_position, SEEK_SET);
  }
  return tracks_;
}

int lookup_pts_for_dts(AVStream* stream, int64_t dts, int64_t* pts, int* found) {
  constexpr int kFailed = -1;
  // With a null `pts` nothing is written, not even `*found`.
  if (pts == nullptr) return kFailed;
  *pts = dts;
  if (found != nullptr) *found = 0;
  if (stream == nullptr) return kFailed;

  CompositionOffsets* offsets = Registry::Instance().Find(stream);
  if (offsets == nullptr) return 0;
  const auto& tracks = offsets->LoadTracks();
  if (!tracks) return kFailed;
  // FFmpeg's MP4 demuxer puts the track id into `stream->id`.
  const auto track = tracks->find(stream->id);
  if (track == tracks->end()) return 0;
  const auto& [samples, dts_shift] = track->second;

  // Without the backward flag this picks the first entry at or after `dts`; `AVSEEK_FLAG_ANY` lets
  // it be one that is no keyframe.
  const AVIndexEntry* entry = avformat_index_get_entry_from_timestamp(stream, dts, AVSEEK_FLAG_ANY);
  if (entry == nullptr) return kFailed;
  const auto position = static_cast<uint64_t>(entry->pos);
  const auto sample = std::ranges::lower_bound(samples, position, {}, &mp4::Sample::position);
  // The search gives the first sample at or behind the position, which may be another one, so only
  // an exact match counts. Adding the shift then undoes FFmpeg's move: a `dts` of 1000 with a
  // shift of 512 and an offset of -512 is shown at 1000.
  if (sample == samples.end() || sample->position != position) return kFailed;

  *pts = av_sat_add64(dts, dts_shift + sample->composition_offset);
  if (found != nullptr) *found = 1;
  return 0;
}

}  // namespace tvq
