// The readers of media bytes: H.264 and HEVC parameter sets, MP4 boxes, and the two caches that
// keep what was read from a remote file.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "fuzz/scratch_file.h"
#include "fuzz/targets.h"
#include "media/ffmpeg/h26x/codec_utils.h"
#include "media/ffmpeg/h26x/level.h"
#include "media/ffmpeg/h26x/parameter_sets.h"
#include "media/ffmpeg/mp4/box.h"
#include "media/ffmpeg/mp4/box_tree.h"
#include "media/ffmpeg/mp4/movie_rewriter.h"
#include "media/ffmpeg/mp4/sample_table.h"
#include "media/ffmpeg/mp4/spatial_boxes.h"
#include "media/ffmpeg/packet_util.h"
#include "media/iosource/cache/md5.h"
#include "media/iosource/file_cache/meta_persistent_util.h"
#include "media/iosource/file_cache/simple_slice_cache.h"
#include "media/iosource/format_cache/format_memcache.h"

namespace fuzz {
namespace {

using tvq::mp4::FourCc;

template <typename Sets>
void ReadParameterSets(std::span<const uint8_t> bytes) {
  Sets annex_b;
  (void)annex_b.ReadAnnexB(bytes);
  (void)annex_b.FindSpsWithVui();
  (void)annex_b.FindSpsOfFirstPps();
  Sets extradata;
  (void)extradata.ReadExtradata(bytes);
  (void)extradata.FindSpsWithVui();
  (void)extradata.FindSpsOfFirstPps();
}

// What follows a format-cache blob's head and JSON text.
std::span<const uint8_t> RangesOf(const chisel::ByteBuffer& blob) {
  constexpr size_t kJsonLengthAt = 12, kHeadSize = 20;
  int32_t json_length = 0;
  std::memcpy(&json_length, blob.data() + kJsonLengthAt, sizeof json_length);
  return std::span(blob.data(), blob.size()).subspan(kHeadSize + json_length);
}

std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// The first byte chooses the codec: even for H.264, odd for HEVC.
void ParameterSets(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const bool hevc = data[0] % 2 != 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const int length = static_cast<int>(bytes.size());
  const int codec = hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  int answer = 0;
  if (hevc) {
    ReadParameterSets<tvq::HevcParameterSets>(bytes);
    (void)tvq::hevc_extradata_reorder_depth(nullptr, bytes.data(), length, &answer);
    (void)tvq::hevc_packet_has_parameter_sets(nullptr, bytes.data(), length);
  } else {
    ReadParameterSets<tvq::H264ParameterSets>(bytes);
    (void)tvq::h264_extradata_needs_multiple_refs(nullptr, bytes.data(), length, &answer);
    (void)tvq::h264_packet_has_parameter_sets(nullptr, bytes.data(), length);
    std::vector<uint8_t> extradata;
    (void)tvq::codecutils::ExtractH264ExtraData(
        tvq::NewPacketFromBuf(bytes.data(), length, 0, 0, AV_PKT_FLAG_KEY, 0), &extradata);
    std::vector<uint8_t> capped(bytes.begin(), bytes.end());
    (void)tvq::ForceChangeLevelIDCTo50(capped.data(), length, false);
  }
  tvq::codecutils::SpsPpsProbe probe(bytes.data(), length, codec);
  if (probe.Init()) {
    (void)probe.GetH264Sps();
    (void)probe.GetHevcSps();
  }
  (void)tvq::codecutils::HasSpsPps(bytes.data(), length, codec);
  tvq::codecutils::ColorInfo colour;
  (void)tvq::codecutils::RetriveColorInfoFromExtraData2(reinterpret_cast<const char*>(bytes.data()),
                                                        length, codec, &colour);
}

// A file: its sample tables as the composition offsets read them, and its movie box edited and
// written out again.
void Mp4Boxes(const uint8_t* data, size_t size) {
  const tvq::mp4::Bytes file(data, size);
  const auto moov = tvq::mp4::FindBox(file, {FourCc("moov")});
  if (!moov) return;

  const auto mvex = tvq::mp4::FindBox(moov->payload, {FourCc("mvex")});
  tvq::mp4::SamplesByTrack tracks;
  // As the composition offsets do, all tracks share one bound; a smaller one here keeps each
  // input fast.
  constexpr size_t kMaxSamples = size_t{1} << 20;
  size_t held = 0;
  tvq::mp4::MovieEdits edits;
  for (const tvq::mp4::Box& trak : tvq::mp4::ReadBoxes(moov->payload)) {
    if (trak.type != FourCc("trak")) continue;
    const auto id = tvq::mp4::ReadTrackId(trak.payload);
    if (!id) continue;
    const auto stbl =
        tvq::mp4::FindBox(trak.payload, {FourCc("mdia"), FourCc("minf"), FourCc("stbl")});
    if (stbl) {
      if (auto samples = tvq::mp4::ReadSamples(stbl->payload, kMaxSamples - held)) {
        held += samples->size();
        tracks[*id] = std::move(*samples);
      }
      if (const auto ctts = tvq::mp4::FindBox(stbl->payload, {FourCc("ctts")})) {
        (void)tvq::mp4::ReadCompositionRuns(ctts->payload);
      }
    }
    tvq::mp4::TrackEdits& track = edits.tracks[*id];
    track.track_box = tvq::mp4::SphericalVideoBox("equirectangular", "top-bottom");
    track.sample_entry_box = tvq::mp4::SpatialAudioBox(4);
    track.camera_motion = *id % 2 == 0;
    track.apple_vendor = true;
    track.chunk_limit = 1 << 16;
    if (!edits.leading_track) edits.leading_track = *id;
  }
  if (mvex) {
    for (const tvq::mp4::Box& moof : tvq::mp4::ReadBoxes(file)) {
      if (moof.type != FourCc("moof")) continue;
      const auto position = static_cast<uint64_t>(moof.bytes.data() - data);
      if (!tvq::mp4::ReadFragmentSamples(moof.payload, position, mvex->payload, tracks)) break;
    }
  }

  // Written out, the tree reads back to the same bytes.
  std::vector<uint8_t> written;
  tvq::mp4::BoxTree::Parse(*moov).AppendTo(written);
  const auto reread = tvq::mp4::FindBox(written, {FourCc("moov")});
  if (!reread || reread->bytes.size() != written.size()) __builtin_trap();
  std::vector<uint8_t> written_again;
  tvq::mp4::BoxTree::Parse(*reread).AppendTo(written_again);
  if (written_again != written) __builtin_trap();

  for (const bool keep_size : {false, true}) {
    edits.keep_size = keep_size;
    const auto rewritten = tvq::mp4::RewriteMovieBox(moov->bytes, edits);
    if (!rewritten) continue;
    const auto box = tvq::mp4::FindBox(*rewritten, {FourCc("moov")});
    if (!box || (keep_size && rewritten->size() != moov->bytes.size())) __builtin_trap();
  }
}

// The blob as stored, and the same bytes behind a checksum that fits, so that what follows it is
// read. A blob that is read is written again and reads back to the same blob.
void FormatCacheBlob(const uint8_t* data, size_t size) {
  (void)tvq::FormatMemcache::CreateFromMemory({data, size});

  constexpr size_t kChecksumSize = 8;
  std::vector<uint8_t> blob(kChecksumSize);
  blob.insert(blob.end(), data, data + size);
  const uint64_t checksum = crc32_z(0, data, size);
  std::memcpy(blob.data(), &checksum, kChecksumSize);
  const auto cache = tvq::FormatMemcache::CreateFromMemory(blob);
  if (!cache) return;

  for (const int64_t offset : {int64_t{0}, int64_t{100}}) {
    uint8_t bytes[64];
    size_t count = 0;
    (void)cache->ReadData(offset, chisel::ByteView(bytes, sizeof bytes), &count);
    if (count > sizeof bytes) __builtin_trap();
  }
  const auto written = cache->SerializeToMemory();
  if (!written) return;
  const auto again = tvq::FormatMemcache::CreateFromMemory({written->data(), written->size()});
  if (!again) __builtin_trap();
  // The text holds the time of writing; what follows it, the ranges, must be the same.
  const auto written_again = again->SerializeToMemory();
  tvq::SourceCacheInfo info, info_again;
  cache->GetSourceInfo(&info);
  again->GetSourceInfo(&info_again);
  if (!written_again || written_again->size() != written->size() ||
      !std::equal(RangesOf(*written).begin(), RangesOf(*written).end(),
                  RangesOf(*written_again).begin()) ||
      again->GetUrl() != cache->GetUrl() || again->GetHashKey() != cache->GetHashKey() ||
      info_again != info) {
    __builtin_trap();
  }
}

// The text as the meta file holds it, with its checksum after it, and the bare bytes as a file.
// A record that is read is saved again and reads back to the same file.
void SliceCacheMeta(const uint8_t* data, size_t size) {
  static const ScratchFile file("slice_cache_meta");
  static const ScratchFile saved("slice_cache_meta_saved");
  static const ScratchFile saved_again("slice_cache_meta_saved_again");
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)tvq::MetaPersistentUtil::DeserializeContent(text);
  } catch (const std::exception&) {
    // The JSON library's errors pass, by design.
  }

  if (!file.Write(data, size)) return;
  (void)tvq::MetaPersistentUtil::Deserialize(file.path());
  const std::string stored = text + tvq::Md5Hex(text);
  if (!file.Write(reinterpret_cast<const uint8_t*>(stored.data()), stored.size())) return;
  (void)tvq::MetaPersistentUtil::DeserializeBasic(file.path());
  const auto cache = tvq::MetaPersistentUtil::Deserialize(file.path());
  if (!cache || !tvq::MetaPersistentUtil::Serialize(saved.path(), cache)) return;
  const auto reread = tvq::MetaPersistentUtil::Deserialize(saved.path());
  if (!reread || !tvq::MetaPersistentUtil::Serialize(saved_again.path(), reread) ||
      FileContent(saved_again.path()) != FileContent(saved.path())) {
    __builtin_trap();
  }
}

}  // namespace fuzz
