// The stored playlists: the edit playlist's JSON, and both forms of the cube playlist. What the
// writers write from a playlist that was read must read back to the same playlist.
#include <cmath>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "fuzz/targets.h"
#include "media/iosource/io_source_param.h"
#include "media/playlist/cube/binary_form.h"
#include "media/playlist/cube/cpl_deserializer.h"
#include "media/playlist/cube/cpl_serializer.h"
#include "media/playlist/edit/zar_json.h"

namespace fuzz {
namespace {

chisel::ByteBuffer Buffer(const void* data, size_t size) {
  chisel::ByteBuffer buffer;
  buffer.SetData(static_cast<const uint8_t*>(data), size);
  return buffer;
}

// What the writer writes, read back and written again.
std::string Rewritten(const std::string& written) {
  tvq::CplDeserializer reader("fuzz.ctpl", tvq::kNoNetworkId);
  if (reader.DeserializeContent(Buffer(written.data(), written.size()), tvq::kCubePlaylistJson)) {
    __builtin_trap();
  }
  return tvq::CplSerializer::SerializeInternal(reader.GetPlaylist(), false);
}

// Writes the playlist as JSON and reads it back. The writer leaves out the sections that are not
// valid, and the reader refuses a document without a base and a tiled or background section, so
// only a playlist with those is read back.
void CubeRoundTrip(const std::shared_ptr<tvq::CubePlaylist>& playlist) {
  if (!playlist || !playlist->GetBaseConfig().IsValid()) return;
  const bool tiled = playlist->GetTiledConfig().IsValid();
  const bool background = playlist->GetBackgroundConfig().IsValid();
  if (!tiled && !background) return;
  const std::string written = tvq::CplSerializer::SerializeInternal(playlist, false);
  if (written.empty()) return;
  const std::string written_again = Rewritten(written);
  // Without a background section, one background URL gets a default layer when read; from then on
  // the text stays as it is.
  if (tiled && !background && playlist->GetBackgroundVideoUrlCount() == 1) {
    if (Rewritten(written_again) != written_again) __builtin_trap();
  } else if (written_again != written) {
    __builtin_trap();
  }
}

void ReadCube(const chisel::ByteBuffer& content, tvq::CubePlaylistType form) {
  tvq::CplDeserializer reader(form == tvq::kCubePlaylistJson ? "fuzz.ctpl" : "fuzz.ctbin",
                              tvq::kNoNetworkId);
  if (reader.DeserializeContent(content, form)) return;
  CubeRoundTrip(reader.GetPlaylist());
}

}  // namespace

void ZarJson(const uint8_t* data, size_t size) {
  tvq::ZarJsonDeserializer reader;
  if (reader.DeserializeContent(std::string(reinterpret_cast<const char*>(data), size))) return;
  const std::shared_ptr<tvq::EmPlaylist> playlist = reader.GetPlaylist();
  if (!playlist) __builtin_trap();

  const double total_ms = playlist->GetTotalDuration().ToMs();
  for (const double share : {0.0, 0.5, 1.0}) {
    tvq::ClipTime time;
    (void)playlist->MapClipSrcTimeToSegmentSrcTime(total_ms * share, time);
  }

  // A segment without a url is written as not valid.
  const std::vector<tvq::EmSegment>& segments = playlist->GetSegments();
  const std::string written = tvq::ZarJsonSerializer::SerializeInternal(segments, false);
  if (written.empty()) return;
  tvq::ZarJsonDeserializer again;
  if (again.DeserializeContent(written)) __builtin_trap();
  const std::vector<tvq::EmSegment>& read = again.GetPlaylist()->GetSegments();
  if (read.size() != segments.size()) __builtin_trap();
  for (size_t i = 0; i < read.size(); ++i) {
    const double ms = segments[i].totalSrcDuration.ToMs();
    if (read[i].url != segments[i].url || read[i].isValid != segments[i].CountsAsValid() ||
        !(std::abs(read[i].totalSrcDuration.ToMs() - ms) <= 1e-9 * std::abs(ms) + 1e-5)) {
      __builtin_trap();
    }
  }
}

void CubeJson(const uint8_t* data, size_t size) {
  ReadCube(Buffer(data, size), tvq::kCubePlaylistJson);
}

// The whole file, header first, and the same bytes taken for the content after a header.
void CubeBinary(const uint8_t* data, size_t size) {
  chisel::ByteBuffer file = Buffer(data, size);
  if (!tvq::StripBinaryHeader(file)) ReadCube(file, tvq::kCubePlaylistBinary);
  ReadCube(Buffer(data, size), tvq::kCubePlaylistBinary);
}

}  // namespace fuzz
