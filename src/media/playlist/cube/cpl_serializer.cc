/*
 * Builds a JSON document from a playlist and turns it into text or a file. SerializeToFile() goes
 * through SerializeInternal(), which collects the version, the URLs and the valid configurations.
 * The key names must stay those that the JSON reader looks for, since it ignores unknown ones.
 * URLs are written as the playlist holds them at the time, so those that CreateFromJson2() has
 * resolved are stored resolved.
 */
#include "media/playlist/cube/cpl_serializer.h"

#include "base/file.h"
#include "base/log.h"
#include "base/string_printf.h"
#include "media/playlist/json_util.h"

namespace tvq {
namespace {

using nlohmann::json;

json ToJson(const ServerUrls& urls) {
  // The JSON library makes an object of a brace list whose elements are all pairs that begin with
  // a string, here and in the overloads below.
  return {{"tileVideoUrls", urls.tileVideoUrls},
          {"backgroundVideoUrls", urls.backgroundVideoUrls},
          {"audioUrl", urls.audioUrl}};
}

json ToJson(const DynsBaseVideoConfig& config) {
  return {{"enableEac", config.enableEac},
          {"cubeWidthExtend", config.cubeWidthExtend},
          {"hasAudio", config.hasAudio},
          {"panoWidth", config.panoWidth},
          {"durationMs", config.durationMs},
          {"framerate", {{"num", config.framerate.num}, {"den", config.framerate.den}}}};
}

json ToJson(const DynsTiledVideoConfig& config) {
  json section = {{"sliceOverlap", config.sliceOverlap}, {"sliceWidth", config.sliceWidth}};
  for (const DynsVideoLayer& layer : config.pyramidLayers) {
    // The reader accepts this value only as a string, so it is written as one, with six decimals:
    // 0.5 becomes "0.500000".
    const std::string rate = StringPrintf("%f", layer.cubeInfo.resizeRate);
    // operator[] adds the missing key as null, and the first push_back() turns that into an array.
    // Without layers the key is left out.
    section["pyramidLayers"].push_back({{"resizeRate", rate},
                                        {"sliceGridCol", layer.sliceGridCol},
                                        {"sliceGridRow", layer.sliceGridRow},
                                        {"bitrate", layer.bitrate}});
  }
  return section;
}

json ToJson(const DynsBackgroundVideoConfig& config) {
  json section;
  for (const DynsVideoLayer& layer : config.layers) {
    section["layers"].push_back({{"projectionType", layer.cubeInfo.type},
                                 {"bitrate", layer.bitrate},
                                 {"width", layer.width},
                                 {"height", layer.height}});
  }
  return section;
}

json PlayConfigToJson(const CubePlaylist& playlist) {
  // Starts as an object, so that with no valid configuration the file has {} here and not null.
  json sections = json::object();
  const auto add_if_valid = [&](const char* name, const auto& config) {
    // The type of `config` selects the ToJson() overload.
    if (config.IsValid()) sections[name] = ToJson(config);
  };
  add_if_valid("baseVideoConfig", playlist.GetBaseConfig());
  add_if_valid("tiledVideoConfig", playlist.GetTiledConfig());
  add_if_valid("backgroundVideoConfig", playlist.GetBackgroundConfig());
  return sections;
}

}  // namespace

std::string CplSerializer::SerializeInternal(const std::shared_ptr<CubePlaylist>& cubePlaylist,
                                             bool pretty) {
  if (!cubePlaylist) {
    LOG(W) << "serialize with empty params";
    return {};
  }
  const json root = {{"majorVersion", CubePlaylist::GetMajorVersion()},
                     {"minorVersion", CubePlaylist::GetMinorVersion()},
                     {"serverUrls", ToJson(cubePlaylist->GetServerUrls())},
                     {"playConfig", PlayConfigToJson(*cubePlaylist)}};
  return JsonToText(root, pretty);
}

int CplSerializer::SerializeToFile(const std::shared_ptr<CubePlaylist>& cubePlaylist,
                                   const std::string& path) {
  CHECK(cubePlaylist.get() != nullptr);
  const std::string text = SerializeInternal(cubePlaylist, /*pretty=*/true);
  // Empty text means that serialization failed. It is tested first, so that WriteFile() is not
  // called and a file already at `path` is left as it is.
  if (!text.empty() && chisel::WriteFile(path, text.data(), text.size())) return 0;
  LOG(V) << "failed write database file: " << path;
  return kCubePlaylistIoError;
}

}  // namespace tvq
