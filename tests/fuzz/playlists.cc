// The stored playlists: the edit playlist's JSON, and both forms of the cube playlist. What the
// writers write from a playlist that was read must read back to the same playlist.
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "fuzz/targets.h"
#include "media/playlist/cube/binary_form.h"
#include "media/playlist/cube/cpl_deserializer.h"
#include "media/playlist/cube/cpl_serializer.h"
#include "media/iosource/io_source_param.h"
#include "media/playlist/edit/zar_json.h"

namespace fuzz {
namespace {

chisel::ByteBuffer Buffer(const void* data, size_t size) {
  chisel::ByteBuffer buffer;
  buffer.SetData(static_cast<const uint8_t*>(data), size);
  return buffer;
}

// Writes the playlist as JSON and reads it back; from then on the text stays as it is.
void CubeRoundTrip(const std::shared_ptr<tvq::CubePlaylist>& playlist) {
  // One without tiles or background is written without its sections, and not read back.
  if (!playlist || !playlist->IsValid()) return;
  const std::string written = tvq::CplSerializer::SerializeInternal(playlist, false);
  if (written.empty()) return;
  tvq::CplDeserializer reader("fuzz.ctpl", tvq::kNoNetworkId);
  if (reader.DeserializeContent(Buffer(written.data(), written.size()), tvq::kCubePlaylistJson) ||
      tvq::CplSerializer::SerializeInternal(reader.GetPlaylist(), false) != written) {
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

  const std::string written = tvq::ZarJsonSerializer::SerializeInternal(playlist->GetSegments(),
                                                                        false);
  if (written.empty()) return;
  tvq::ZarJsonDeserializer again;
  if (again.DeserializeContent(written) ||
      again.GetPlaylist()->GetSegments() != playlist->GetSegments() ||
      tvq::ZarJsonSerializer::SerializeInternal(again.GetPlaylist()->GetSegments(), false) !=
          written) {
    __builtin_trap();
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
