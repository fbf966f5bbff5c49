/*
 * Turns the tables of an MP4 track, or the runs of a movie fragment, into a flat list of samples
 * with their file positions. For 'stbl', the sizes are read first and the positions are then
 * filled in by walking the chunks; for 'moof', the position is carried from run to run and
 * advanced by each sample's size. Counts come from the file, so they are held against a limit
 * before samples are stored. The readers work on payloads, so callers strip box headers first.
 */
#include "media/ffmpeg/mp4/sample_table.h"

#include <bit>

namespace tvq::mp4 {
namespace {

// Flags of 'tfhd'.
constexpr uint32_t kHasBaseDataOffset = 0x1;
constexpr uint32_t kHasDescriptionIndex = 0x2;
constexpr uint32_t kHasDefaultDuration = 0x8;
constexpr uint32_t kHasDefaultSize = 0x10;
constexpr uint32_t kBaseIsMoof = 0x20000;

// Flags of 'trun'.
constexpr uint32_t kHasDataOffset = 0x1;
constexpr uint32_t kHasFirstSampleFlags = 0x4;
constexpr uint32_t kHasDurations = 0x100;
constexpr uint32_t kHasSizes = 0x200;
constexpr uint32_t kHasSampleFlags = 0x400;
constexpr uint32_t kHasCompositionOffsets = 0x800;
// Each of these adds one 4-byte field to every sample of the run, so the number of set bits gives
// the size of an entry.
constexpr uint32_t kPerSampleFields =
    kHasDurations | kHasSizes | kHasSampleFlags | kHasCompositionOffsets;

// A reader of what follows the version and flags of a full box.
BigEndianReader FieldsOf(Bytes payload) {
  BigEndianReader reader(payload);
  reader.Skip(4);
  return reader;
}

std::optional<std::vector<Sample>> ReadSizes(Bytes stsz, size_t max_samples) {
  BigEndianReader reader = FieldsOf(stsz);
  const uint32_t common_size = reader.U32();
  // With a common size no list follows, so an entry takes 0 bytes and the box's length says
  // nothing about the count. The check against `max_samples` is then what bounds the allocation.
  const uint32_t count = reader.EntryCount(common_size == 0 ? 4 : 0);
  if (!reader.ok() || count > max_samples) return std::nullopt;
  std::vector<Sample> samples(count);
  for (Sample& sample : samples) sample.size = common_size != 0 ? common_size : reader.U32();
  return samples;
}

std::optional<std::vector<Sample>> ReadCompactSizes(Bytes stz2, size_t max_samples) {
  BigEndianReader reader = FieldsOf(stz2);
  // Three reserved bytes come before the width of the fields.
  reader.Skip(3);
  const size_t bits = reader.Read(1);
  const size_t count = reader.U32();
  // Rounded up to whole bytes: three samples of 4 bits are 12 bits and take 2 bytes.
  const Bytes fields = reader.Take((count * bits + 7) / 8);
  // Must come before the loop, which indexes `fields` and relies on a width of 4, 8 or 16.
  if (!reader.ok() || count > max_samples || (bits != 4 && bits != 8 && bits != 16)) {
    return std::nullopt;
  }
  std::vector<Sample> samples(count);
  BigEndianReader whole_bytes(fields);
  for (size_t i = 0; i < count; ++i) {
    // The first sample of a pair is in the high half: a byte of 0x5A gives the sizes 5 and 10.
    samples[i].size = bits == 4 ? fields[i / 2] >> (i % 2 == 0 ? 4 : 0) & 0xF
                                : static_cast<uint32_t>(whole_bytes.Read(bits / 8));
  }
  return samples;
}

std::optional<std::vector<Sample>> ReadEitherSizes(Bytes stbl, size_t max_samples) {
  // When 'stsz' is present it decides alone; if it is malformed, 'stz2' is not tried.
  if (const auto stsz = FindBox(stbl, {FourCc("stsz")}))
    return ReadSizes(stsz->payload, max_samples);
  if (const auto stz2 = FindBox(stbl, {FourCc("stz2")})) {
    return ReadCompactSizes(stz2->payload, max_samples);
  }
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> ReadChunkPositions(Bytes stbl) {
  auto box = FindBox(stbl, {FourCc("stco")});
  // The two boxes differ only in the width of a position, 4 bytes in 'stco' and 8 in 'co64'.
  const size_t field_size = box ? 4 : 8;
  if (!box) box = FindBox(stbl, {FourCc("co64")});
  if (!box) return std::nullopt;
  BigEndianReader reader = FieldsOf(box->payload);
  std::vector<uint64_t> positions(reader.EntryCount(field_size));
  for (uint64_t& position : positions) position = reader.Read(field_size);
  if (!reader.ok()) return std::nullopt;
  return positions;
}

struct ChunkRun {
  uint32_t first_chunk;  // Counted from 1.
  uint32_t samples_per_chunk;
};

std::optional<std::vector<ChunkRun>> ReadChunkRuns(Bytes stbl) {
  const auto stsc = FindBox(stbl, {FourCc("stsc")});
  if (!stsc) return std::nullopt;
  BigEndianReader reader = FieldsOf(stsc->payload);
  std::vector<ChunkRun> runs(reader.EntryCount(12));
  for (ChunkRun& run : runs) {
    // Values in braces are evaluated from left to right, so the reads happen in the order of the
    // fields.
    run = {reader.U32(), reader.U32()};
    reader.Skip(4);  // Sample description index.
  }
  if (!reader.ok()) return std::nullopt;
  return runs;
}

uint32_t DefaultSampleSize(Bytes mvex, uint32_t track_id) {
  for (const Box& box : ReadBoxes(mvex)) {
    BigEndianReader reader = FieldsOf(box.payload);
    // The id is read only from a 'trex' box, and reading it leaves the reader at the fields that
    // follow.
    if (box.type != FourCc("trex") || reader.U32() != track_id) continue;
    reader.Skip(8);  // Description index and duration.
    return reader.U32();
  }
  // Without a matching 'trex' the default size is 0.
  return 0;
}

struct TrackFragment {
  uint32_t track_id;
  uint64_t base_position;
  uint32_t default_size;
};

// `previous_end` is where the data of the track fragment before this one ends.
std::optional<TrackFragment> ReadTrackFragment(Bytes traf, Bytes mvex, uint64_t moof_position,
                                               uint64_t previous_end) {
  const auto tfhd = FindBox(traf, {FourCc("tfhd")});
  if (!tfhd) return std::nullopt;
  BigEndianReader reader(tfhd->payload);
  // The version is in the top byte, which none of the flag constants touch.
  const uint32_t flags = reader.U32();
  const uint32_t track_id = reader.U32();
  // An explicit offset wins over the start of the 'moof', which wins over the end of the preceding
  // data.
  uint64_t base = flags & kBaseIsMoof ? moof_position : previous_end;
  if (flags & kHasBaseDataOffset) base = reader.U64();
  // The optional fields have a fixed order and no markers, so each one present must be skipped or
  // the reads after it would be off.
  if (flags & kHasDescriptionIndex) reader.Skip(4);
  if (flags & kHasDefaultDuration) reader.Skip(4);
  const uint32_t size = flags & kHasDefaultSize ? reader.U32() : DefaultSampleSize(mvex, track_id);
  if (!reader.ok()) return std::nullopt;
  return TrackFragment{track_id, base, size};
}

// Advances `position` to the end of the run's data. `held` counts the samples of all tracks.
bool ReadRun(Bytes trun, const TrackFragment& fragment, uint64_t& position,
             std::vector<Sample>& samples, size_t& held) {
  BigEndianReader reader(trun);
  const uint32_t flags = reader.U32();
  const uint32_t count = reader.EntryCount(4 * std::popcount(flags & kPerSampleFields));
  // A run without fields per sample has entries of 0 bytes, so a tiny box can claim any count.
  // This has to be checked before samples are added.
  if (held + count > kMaxSamplesPerTrack) return false;
  held += count;
  // Without an offset of its own the run goes on where the one before it ended. With a base of
  // 1000, an offset of 200 and sizes of 50 and 70, the samples lie at 1200 and 1250, and
  // `position` ends at 1320.
  if (flags & kHasDataOffset) {
    // The offset is signed, as the data may lie before the base.
    position = fragment.base_position + static_cast<int32_t>(reader.U32());
  }
  if (flags & kHasFirstSampleFlags) reader.Skip(4);
  for (uint32_t i = 0; i < count; ++i) {
    if (flags & kHasDurations) reader.Skip(4);
    const uint32_t size = flags & kHasSizes ? reader.U32() : fragment.default_size;
    if (flags & kHasSampleFlags) reader.Skip(4);
    const uint32_t offset = flags & kHasCompositionOffsets ? reader.U32() : 0;
    samples.push_back({position, size, static_cast<int32_t>(offset)});
    position += size;
  }
  // Failed reads show up only here. Samples appended until then stay in the list.
  return reader.ok();
}

}  // namespace

// With sizes 10, 20 and 30, chunks at 100 and 500, and two samples per chunk, the positions are
// 100, 110 and 500.
std::optional<std::vector<Sample>> ReadSamples(Bytes stbl, size_t max_samples) {
  auto samples = ReadEitherSizes(stbl, max_samples);
  const auto chunks = ReadChunkPositions(stbl);
  const auto runs = ReadChunkRuns(stbl);
  if (!samples || !chunks || !runs) return std::nullopt;

  auto sample = samples->begin();
  auto next_run = runs->begin();
  uint32_t samples_per_chunk = 0;
  for (size_t chunk = 0; chunk < chunks->size(); ++chunk) {
    // Runs count chunks from 1, `chunk` from 0. A run holds until the next one begins, and the
    // last holds for all remaining chunks; chunks before the first run get no samples.
    for (; next_run != runs->end() && next_run->first_chunk <= chunk + 1; ++next_run) {
      samples_per_chunk = next_run->samples_per_chunk;
    }
    uint64_t position = (*chunks)[chunk];
    // The last chunk may have fewer samples than its run says, so the end of the list stops the
    // loop too.
    for (uint32_t i = 0; i < samples_per_chunk && sample != samples->end(); ++i, ++sample) {
      sample->position = position;
      position += sample->size;
    }
  }
  // Samples that no chunk holds do not exist, and take no room.
  samples->erase(sample, samples->end());
  samples->shrink_to_fit();
  return samples;
}

std::optional<std::vector<CompositionRun>> ReadCompositionRuns(Bytes ctts) {
  BigEndianReader reader = FieldsOf(ctts);
  // An entry is a count and an offset of 4 bytes each. The offset is taken as signed, so
  // 0xFFFFFE00 means -512.
  std::vector<CompositionRun> runs(reader.EntryCount(8));
  // Writers put negative offsets into version 0 too.
  for (CompositionRun& run : runs) run = {reader.U32(), static_cast<int32_t>(reader.U32())};
  if (!reader.ok()) return std::nullopt;
  return runs;
}

std::optional<uint32_t> ReadTrackId(Bytes trak) {
  const auto tkhd = FindBox(trak, {FourCc("tkhd")});
  if (!tkhd) return std::nullopt;
  BigEndianReader reader(tkhd->payload);
  // Version 1 has 8-byte times, which moves the id from byte 12 to byte 20.
  const size_t time_size = reader.Read(1) == 1 ? 8 : 4;
  reader.Skip(3 + 2 * time_size);  // Flags, creation and modification time.
  const uint32_t id = reader.U32();
  if (!reader.ok()) return std::nullopt;
  return id;
}

bool ReadFragmentSamples(Bytes moof, uint64_t moof_position, Bytes mvex, SamplesByTrack& tracks) {
  // Starts with what earlier fragments added, so that the limit holds for the whole file and not
  // for each fragment.
  size_t held = 0;
  for (const auto& [id, samples] : tracks) held += samples.size();
  // The first track fragment has no data before it, so its default base is the 'moof' itself.
  uint64_t position = moof_position;
  for (const Box& traf : ReadBoxes(moof)) {
    if (traf.type != FourCc("traf")) continue;
    const auto fragment = ReadTrackFragment(traf.payload, mvex, moof_position, position);
    if (!fragment) return false;
    const auto track = tracks.find(fragment->track_id);
    if (track == tracks.end()) continue;
    // The first run starts at the base unless it brings an offset; later runs continue from
    // `position`.
    position = fragment->base_position;
    for (const Box& trun : ReadBoxes(traf.payload)) {
      if (trun.type != FourCc("trun")) continue;
      if (!ReadRun(trun.payload, *fragment, position, track->second, held)) return false;
    }
  }
  return true;
}

}  // namespace tvq::mp4
