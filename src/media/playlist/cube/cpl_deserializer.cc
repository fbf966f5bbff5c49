/*
 * Turns the bytes at a location into a CubePlaylist. Deserialize() loads them with LoadCpl(),
 * strips the header of the binary form and hands the rest to DeserializeContent(), which picks the
 * JSON or the protobuf reader. Both readers fill the same records and end in Accept(), the one
 * place that stores a new playlist in `playlist_`. The readers may throw, and DeserializeContent()
 * turns those exceptions into errors. Interrupt() touches only the atomic flag and the source, not
 * the playlist.
 */
#include "media/playlist/cube/cpl_deserializer.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/elapsed_timer.h"
#include "base/gzip.h"
#include "base/log.h"
#include "base/url.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/iosource/avio_source.h"
#include "media/playlist/cube/binary_form.h"
#include "media/playlist/cube/form_values.h"
#include "media/playlist/cube/json_form.h"
#include "media/playlist/json_util.h"

namespace tvq {
namespace {

using chisel::ByteBuffer;
using nlohmann::json;

constexpr std::string_view kFileScheme = "file://";
constexpr int kReadBlockSize = 16384;

// The layer that Accept() puts in when a file has no background section but its URLs imply one.
constexpr DynsVideoLayerNormal kDefaultBackground = {
    .projectionType = kDynsLayerPanorama, .width = 1440, .height = 720, .bitrate = 1048576};

IOSourcePtr NewSource(std::string_view location, int64_t network_id) {
  if (location.starts_with(kFileScheme)) location.remove_prefix(kFileScheme.size());
  return std::make_shared<AVIOSource>(std::string(location), /*read_partial=*/true, AVIO_FLAG_READ,
                                      network_id, /*reconnect=*/false);
}

ErrorPtr InvalidContent(const std::string& description) {
  return MakeCubePlaylistError(kCubePlaylistInvalidContent, description);
}

ErrorPtr ParseFailure(const std::string& reason) {
  LOG(V) << "cpl parse failed. " << reason;
  return InvalidContent(reason);
}

ErrorPtr MissingTopLevelField() { return ParseFailure("missing serverUrls or playConfig"); }

// A frame rate of 0/0 is one that the file leaves unsaid.
bool IsSound(const BaseVideoConfig& base) {
  const AVRational rate = base.framerate;
  // 30000/1001 and the unsaid 0/0 pass; 0/1, 25/0 and -30/-1 do not.
  const bool rate_sound = (rate.num == 0 && rate.den == 0) || (rate.num > 0 && rate.den > 0);
  // The test for a finite value is needed for infinity, which would pass as a duration of at least
  // 0.
  return rate_sound && std::isfinite(base.durationMs) && base.durationMs >= 0;
}

}  // namespace

CplDeserializer::CplDeserializer(const std::string& location, int64_t network_id)
    : location_(location), source_(NewSource(location, network_id)) {}

bool CplDeserializer::Interrupt() {
  // The exchange is atomic, so of several threads that call this at once exactly one gets false.
  // The source is interrupted on each call all the same.
  const bool before = interrupted_.exchange(true);
  source_->Interrupt();
  return before;
}

ErrorPtr CplDeserializer::Deserialize(std::shared_ptr<CubePlaylist>* playlist) {
  // Cleared before the read, so that a failure in loading or in the header does not leave an
  // earlier playlist for GetPlaylist() to return.
  playlist_.reset();
  std::shared_ptr<ByteBuffer> bytes;
  if (ErrorPtr error = LoadCpl(bytes)) return error;
  // A location of neither form is still read in full; DeserializeContent() refuses it afterwards.
  const CubePlaylistType form = GetCubePlaylistType(location_);
  if (form == kCubePlaylistBinary) {
    if (ErrorPtr error = StripBinaryHeader(*bytes)) return error;
  }
  if (ErrorPtr error = DeserializeContent(*bytes, form)) return error;
  // The caller and `playlist_` share one object, so a change made through either pointer shows in
  // both.
  if (playlist != nullptr) *playlist = playlist_;
  return nullptr;
}

// After a failed read `buffer` is untouched, but empty content sets it to an empty buffer and
// still returns an error.
ErrorPtr CplDeserializer::LoadCpl(std::shared_ptr<ByteBuffer>& buffer) {
  const ElapsedTimer timer;
  const auto bytes = std::make_shared<ByteBuffer>();
  std::array<uint8_t, kReadBlockSize> block;
  int count = 0;
  // A read may return fewer bytes than the block holds, so only `count` bytes are appended, and a
  // short read does not end the loop.
  while ((count = source_->Read(block.data(), kReadBlockSize)) > 0) {
    bytes->AppendData(block.data(), count);
  }
  LOG(I) << "load ctpl file cost: " << timer.ElapsedMs();

  // The loop ends on 0 or on a negative code. Both 0 and AVERROR_EOF mean the end of the data;
  // other codes are failures, and what was read so far is dropped.
  if (count != 0 && count != AVERROR_EOF) {
    return MakeCubePlaylistError(kCubePlaylistIoError, AVErrorToString(count));
  }
  buffer = bytes;
  if (!bytes->empty()) return nullptr;
  LOG(V) << "load empty cpl content!";
  return MakeCubePlaylistError(kCubePlaylistIoError, "load empty cpl content, which is invalid");
}

ErrorPtr CplDeserializer::DeserializeContent(const ByteBuffer& content, CubePlaylistType form) {
  // Needed here too, as this method can be called without Deserialize().
  playlist_.reset();
  ErrorPtr error;
  try {
    if (form == kCubePlaylistJson) {
      error = DeserializeContentInternal(content);
    } else if (form == kCubePlaylistBinary) {
      error = DeserializeProtoContentInternal(content);
    } else {
      error = InvalidContent("not a cubeplaylist location");
    }
  } catch (const std::exception& exception) {
    // Malformed JSON, values of the wrong type and bad resize rates arrive here. The library's
    // messages can quote the text being parsed, hence the masking.
    error =
        InvalidContent("cubeplaylist parse failed " + chisel::MaskUrlCredentials(exception.what()));
  }
  if (error) {
    LOG_IF(V, !location_.empty()) << "invalid cubeplaylist url: "
                                  << chisel::MaskUrlCredentials(location_);
    LOG(V) << error->description;
  }
  return error;
}

ErrorPtr CplDeserializer::DeserializeContentInternal(const ByteBuffer& content) {
  const json root = json::parse(content.data(), content.data() + content.size());
  // contains() is false for a root that is not an object, so a bare array or number ends here and
  // not in an exception.
  if (!root.contains("majorVersion") || !root.contains("minorVersion") ||
      !root.contains("serverUrls")) {
    return InvalidContent("invalid json");
  }
  const auto major = JsonToInteger<int32_t>(root.at("majorVersion"));
  const auto minor = JsonToInteger<int32_t>(root.at("minorVersion"));
  // Checked before `playConfig` is looked for, so a file of another version is reported as that
  // and not as incomplete.
  if (!CheckCplVersion(major, minor, ". ")) return InvalidContent("cpl version not match");
  if (!root.contains("playConfig")) return MissingTopLevelField();

  ServerUrls urls;
  ReadServerUrls(root.at("serverUrls"), urls);
  const json& stored = root.at("playConfig");
  PlayConfig config;
  // Braces evaluate their elements from left to right. The records are local, so a throw halfway
  // leaves nothing behind.
  const Sections sections = {ReadBaseVideoConfig(stored, config.baseVideoConfig),
                             ReadTiledVideoConfig(stored, config.tiledVideoConfig),
                             ReadBackgroundVideoConfig(stored, config.backgroundLayers)};
  // One background URL without a background section gets the default layer; with none or two, no
  // layer is added.
  return Accept(config, urls, sections, urls.backgroundVideoUrls.size() == 1);
}

ErrorPtr CplDeserializer::DeserializeProtoContentInternal(const ByteBuffer& content) {
  hqm::CubePlaylist message;
  // ParseFromArray() takes an int, so a larger size is refused before the cast could change it.
  if (!std::in_range<int>(content.size()) ||
      !message.ParseFromArray(content.data(), static_cast<int>(content.size()))) {
    LOG(V) << "failed parse cubePlaylist file";
    return InvalidContent("proto parse failed");
  }
  if (message.serverurls().empty() || !message.has_playconfig()) return MissingTopLevelField();

  // This field holds gzipped JSON text, decompressed in place, so the URLs go through the same
  // reader as in the JSON form. The throw below is caught in DeserializeContent().
  std::string urls_text = message.serverurls();
  if (!chisel::GzipDecompress(urls_text)) throw std::runtime_error("serverUrls is not valid gzip");
  ServerUrls urls;
  ReadServerUrls(json::parse(urls_text), urls);
  const hqm::PlayConfig& stored = message.playconfig();
  PlayConfig config;
  const Sections sections = {ConvertBaseVideoConfig(stored, config.baseVideoConfig),
                             ConvertTiledVideoConfig(stored, config.tiledVideoConfig),
                             ConvertBackgroundVideoConfig(stored, config.backgroundLayers)};
  // Not the rule of the JSON form, and stored files may rely on either.
  return Accept(config, urls, sections, urls.backgroundVideoUrls.empty());
}

ErrorPtr CplDeserializer::Accept(PlayConfig config, const ServerUrls& urls, Sections sections,
                                 bool implies_background) {
  // Asks only whether the sections are present. Ones that are there but empty get past this and
  // are judged by IsValid() below.
  if (!sections.base || (!sections.tiled && !sections.background)) {
    return ParseFailure("invalid playConfig");
  }
  if (!IsSound(config.baseVideoConfig)) return ParseFailure("invalid baseVideoConfig");
  // A background section that is present but has no layers still counts, and keeps the default
  // out.
  if (!sections.background && implies_background) config.backgroundLayers = {kDefaultBackground};
  auto playlist = std::make_shared<CubePlaylist>(config, urls);
  // Its sizes or its URLs give neither tiles nor a background to show.
  if (!playlist->IsValid()) return ParseFailure("no tile or background video");
  playlist_ = std::move(playlist);
  return nullptr;
}

}  // namespace tvq
