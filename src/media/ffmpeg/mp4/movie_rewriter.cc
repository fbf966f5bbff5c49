/*
 * Parses a 'moov' box into a tree of owned bytes, edits the tracks that the caller names, and
 * serializes the tree again. Each 'trak' is matched to its edits by the id in its header; its
 * media is edited first, then its title, and then the extra track box goes in. Padding comes after
 * all other edits, because it depends on the final size. A failed step gives up the whole result,
 * so the caller never gets a box with half of its edits.
 */
#include "media/ffmpeg/mp4/movie_rewriter.h"

#include <algorithm>

#include "media/ffmpeg/av.h"
#include "media/ffmpeg/mp4/sample_table.h"

namespace tvq::mp4 {
namespace {

// Offsets into the payloads of 'hdlr' and of sample entries.
constexpr size_t kHandlerTypeAt = 8;
// The part that all sample entries begin with: six reserved bytes and the data reference index.
constexpr size_t kCommonEntrySize = 8;
constexpr size_t kVendorAt = 12;
constexpr size_t kTemporalQualityAt = 16;
constexpr size_t kSpatialQualityAt = 20;

constexpr uint32_t kMaxQuality = 0x3FF;
constexpr uint32_t kLosslessQuality = 0x400;

// The times in 'mvhd' and 'mdhd', which version 1 widens to 64 bits.
struct TimeFields {
  // In version 0 the timescale is at 4 + 2 * 4 = 12 and the duration at 16; in version 1 they are
  // at 20 and 24.
  explicit TimeFields(const BoxTree& header) : width(header.Field(0, 1) == 1 ? 8 : 4) {}
  size_t timescale_at() const { return 4 + 2 * width; }
  size_t duration_at() const { return timescale_at() + 4; }

  size_t width;
};

struct Chunk {
  uint64_t position = 0;
  uint64_t size = 0;
  uint32_t samples = 0;
};

// A chunk grows while the next sample begins exactly at its end and the sum stays below `limit`.
// With a limit of 100, three adjacent samples of 40 bytes give chunks of 80 and 40. A sample that
// reaches the limit by itself still gets a chunk, which it has alone.
std::vector<Chunk> GroupIntoChunks(const std::vector<Sample>& samples, uint64_t limit) {
  std::vector<Chunk> chunks;
  for (const Sample& sample : samples) {
    const bool continues = !chunks.empty() &&
                           chunks.back().position + chunks.back().size == sample.position &&
                           chunks.back().size + sample.size < limit;
    if (!continues) chunks.push_back({.position = sample.position});
    chunks.back().size += sample.size;
    ++chunks.back().samples;
  }
  return chunks;
}

// A full box of version 0 that holds a count and the entries.
BoxTree TableBox(uint32_t type, const std::vector<uint64_t>& values, size_t values_per_entry,
                 size_t value_size) {
  BoxTree box{type};
  // The version and the flags.
  AppendBigEndian(box.fields, 0, 4);
  AppendBigEndian(box.fields, values.size() / values_per_entry, 4);
  for (const uint64_t value : values) AppendBigEndian(box.fields, value, value_size);
  return box;
}

void WriteChunkTables(const std::vector<Chunk>& chunks, BoxTree& stbl) {
  // The same index serves all chunks, as `EditMedia` accepts only tracks with exactly one sample
  // entry.
  constexpr uint64_t kOnlySampleEntry = 1;
  std::vector<uint64_t> runs;
  std::vector<uint64_t> positions;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // An entry is needed only where the number of samples changes: chunks of 3, 3 and 2 samples
    // give {1, 3, 1} and {3, 2, 1}, with chunks counted from 1.
    if (i == 0 || chunks[i].samples != chunks[i - 1].samples) {
      runs.insert(runs.end(), {i + 1, chunks[i].samples, kOnlySampleEntry});
    }
    positions.push_back(chunks[i].position);
  }
  // Tables are replaced where they stand, so the order of the boxes and the choice between 'stco'
  // and 'co64' remain. The other tables stay valid, as samples neither move nor change their
  // order.
  for (BoxTree& table : stbl.children) {
    if (table.type == FourCc("stsc")) table = TableBox(table.type, runs, 3, 4);
    if (table.type == FourCc("stco")) table = TableBox(table.type, positions, 1, 4);
    if (table.type == FourCc("co64")) table = TableBox(table.type, positions, 1, 8);
  }
}

bool RegroupChunks(BoxTree& stbl, uint64_t limit) {
  std::vector<uint8_t> bytes;
  // `ReadSamples` works on serialized bytes and expects a payload, so the tree is written out and
  // its header skipped. If that fails, `stbl` is left as it was.
  stbl.AppendTo(bytes);
  const auto samples = ReadSamples(Bytes(bytes).subspan(kBoxHeaderSize));
  if (samples) WriteChunkTables(GroupIntoChunks(*samples, limit), stbl);
  return samples.has_value();
}

void RetagAsCameraMotion(BoxTree& hdlr, BoxTree& minf, BoxTree& entry) {
  av_log(nullptr, AV_LOG_INFO, "write camm tag\n");
  hdlr.SetField(kHandlerTypeAt, 4, FourCc("camm"));
  entry.type = FourCc("camm");
  // Cuts off the fields that belong to the old format. A box that `EditMedia` added before is in
  // `children` and survives.
  entry.fields.resize(kCommonEntrySize);
  minf.Remove(FourCc("gmhd"));
}

void SetAppleVendor(BoxTree& entry) {
  entry.SetField(kVendorAt, 4, FourCc("appl"));
  // A lossless entry gets the vendor but keeps both of its qualities.
  if (entry.Field(kSpatialQualityAt, 4) == kLosslessQuality) return;
  av_log(nullptr, AV_LOG_DEBUG,
         "apple_spec: Vendor 'appl', Temporal Quality 0, Spatial Quality 0x3FF");
  entry.SetField(kTemporalQualityAt, 4, 0);
  entry.SetField(kSpatialQualityAt, 4, kMaxQuality);
}

bool EditMedia(BoxTree& mdia, const TrackEdits& edits) {
  BoxTree* hdlr = mdia.Find({FourCc("hdlr")});
  BoxTree* minf = mdia.Find({FourCc("minf")});
  BoxTree* stbl = mdia.Find({FourCc("minf"), FourCc("stbl")});
  BoxTree* stsd = mdia.Find({FourCc("minf"), FourCc("stbl"), FourCc("stsd")});
  // Checking `stsd` covers `minf` and `stbl` as well, since its path leads through both.
  if (hdlr == nullptr || stsd == nullptr || stsd->children.size() != 1) return false;

  BoxTree& entry = stsd->children.front();
  if (edits.sample_entry_box) entry.children.push_back(*edits.sample_entry_box);
  if (edits.apple_vendor) SetAppleVendor(entry);
  if (edits.chunk_limit != 0 && !RegroupChunks(*stbl, edits.chunk_limit)) return false;
  // Last, as it moves the boxes below 'minf'.
  if (edits.camera_motion) RetagAsCameraMotion(*hdlr, *minf, entry);
  return true;
}

void StripTitleFiller(BoxTree& trak, size_t filler) {
  BoxTree* udta = trak.Find({FourCc("udta")});
  BoxTree* name = trak.Find({FourCc("udta"), FourCc("name")});
  // A title shorter than the filler is left alone, as the resize below would wrap around.
  if (name == nullptr || name->fields.size() < filler) return;
  name->fields.resize(name->fields.size() - filler);
  // A title that was all filler goes away completely, and so does user data with nothing else in
  // it. `name` is invalid from here on.
  if (name->fields.empty()) udta->Remove(FourCc("name"));
  if (udta->children.empty()) trak.Remove(FourCc("udta"));
}

bool EditTrack(BoxTree& trak, const TrackEdits& edits) {
  BoxTree* mdia = trak.Find({FourCc("mdia")});
  if (mdia == nullptr || !EditMedia(*mdia, edits)) return false;
  // Comes before the insertion because it may remove 'udta'; the search below then yields the end,
  // and the new box becomes the last one of the track.
  if (edits.title_filler != 0) StripTitleFiller(trak, edits.title_filler);
  if (edits.track_box) {
    const auto udta = std::ranges::find(trak.children, FourCc("udta"), &BoxTree::type);
    trak.children.insert(udta, *edits.track_box);
  }
  return true;
}

void TakeMovieDuration(BoxTree& moov, BoxTree& trak) {
  BoxTree* mvhd = moov.Find({FourCc("mvhd")});
  const BoxTree* mdhd = trak.Find({FourCc("mdia"), FourCc("mdhd")});
  // Either header may be missing; the movie then keeps its duration, and this is not an error.
  if (mvhd == nullptr || mdhd == nullptr) return;
  const TimeFields movie(*mvhd);
  const TimeFields media(*mdhd);
  // The two headers can differ in version, so each is accessed with its own width. The number is
  // copied without conversion.
  const uint64_t duration = mdhd->Field(media.duration_at(), media.width);
  if (duration != 0) mvhd->SetField(movie.duration_at(), movie.width, duration);
  av_log(nullptr, AV_LOG_INFO, "apple_spec: mvhd timesacle %d, duration %lld",
         static_cast<int>(mvhd->Field(movie.timescale_at(), 4)),
         static_cast<long long>(mvhd->Field(movie.duration_at(), movie.width)));
}

bool PadTo(BoxTree& moov, size_t size) {
  if (moov.Size() == size) return true;
  // A gap of 1 to 7 bytes cannot be filled, because a 'free' box takes 8 for its header alone. A
  // gap of 20 becomes a header and 12 zero bytes.
  if (moov.Size() + kBoxHeaderSize > size) return false;
  moov.children.push_back(
      {FourCc("free"), std::vector<uint8_t>(size - moov.Size() - kBoxHeaderSize)});
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> RewriteMovieBox(Bytes moov, const MovieEdits& edits) {
  const auto box = FindBox(moov, {FourCc("moov")});
  if (!box) return std::nullopt;
  BoxTree movie = BoxTree::Parse(*box);
  const std::vector<Box> originals = ReadBoxes(box->payload);
  // The loop pairs the two lists by index, so they must agree. The edits within it change only
  // what is inside the children, never their number.
  if (movie.children.size() != originals.size()) return std::nullopt;

  for (size_t i = 0; i < originals.size(); ++i) {
    if (originals[i].type != FourCc("trak")) continue;
    const auto id = ReadTrackId(originals[i].payload);
    // One track without a readable id fails the whole rewrite, even if no edit is meant for it.
    if (!id) return std::nullopt;
    const auto track = edits.tracks.find(*id);
    if (track != edits.tracks.end() && !EditTrack(movie.children[i], track->second)) {
      return std::nullopt;
    }
    // `id` has a value here, so an empty `leading_track` matches no track.
    if (id == edits.leading_track) TakeMovieDuration(movie, movie.children[i]);
  }
  if (edits.keep_size && !PadTo(movie, moov.size())) return std::nullopt;

  std::vector<uint8_t> bytes;
  bytes.reserve(movie.Size());
  movie.AppendTo(bytes);
  return bytes;
}

}  // namespace tvq::mp4
