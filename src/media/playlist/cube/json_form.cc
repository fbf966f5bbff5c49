#include "media/playlist/cube/json_form.h"

#include <string>

#include "media/playlist/cube/form_values.h"
#include "media/playlist/json_util.h"

namespace tvq {
namespace {

using nlohmann::json;

template <std::signed_integral T>
void ReadInteger(const json& value, T& field) {
  field = JsonToInteger<T>(value);
}

void ReadStrings(const json& list, std::vector<std::string>& strings) {
  for (const json& element : list) strings.push_back(element.get<std::string>());
}

template <typename Visitor>
bool ReadSection(const json& play_config, const char* name, Visitor visit) {
  if (!play_config.contains(name)) return false;
  ForEachMember(play_config.at(name), visit);
  return true;
}

DynsVideoLayerTiled ReadPyramidLayer(const json& object) {
  DynsVideoLayerTiled layer;
  ForEachMember(object, [&](const std::string& key, const json& value) {
    if (key == "resizeRate") layer.resizeRate = ParseResizeRate(value.get<std::string>());
    if (key == "sliceGridCol") ReadInteger(value, layer.sliceGridCol);
    if (key == "sliceGridRow") ReadInteger(value, layer.sliceGridRow);
    if (key == "bitrate") ReadInteger(value, layer.bitrate);
  });
  return layer;
}

DynsVideoLayerNormal ReadBackgroundLayer(const json& object) {
  DynsVideoLayerNormal layer;
  ForEachMember(object, [&](const std::string& key, const json& value) {
    if (key == "projectionType") ReadInteger(value, layer.projectionType);
    if (key == "width") ReadInteger(value, layer.width);
    if (key == "height") ReadInteger(value, layer.height);
    if (key == "bitrate") ReadInteger(value, layer.bitrate);
  });
  return layer;
}

}  // namespace

void ReadServerUrls(const json& server_urls, ServerUrls& urls) {
  ForEachMember(server_urls, [&](const std::string& key, const json& value) {
    if (key == "tileVideoUrls") ReadStrings(value, urls.tileVideoUrls);
    if (key == "backgroundVideoUrls") ReadStrings(value, urls.backgroundVideoUrls);
    if (key == "audioUrl") value.get_to(urls.audioUrl);
  });
}

bool ReadBaseVideoConfig(const json& play_config, BaseVideoConfig& config) {
  const auto read_member = [&](const std::string& key, const json& value) {
    if (key == "panoWidth") ReadInteger(value, config.panoWidth);
    if (key == "cubeWidthExtend") ReadInteger(value, config.cubeWidthExtend);
    if (key == "enableEac") value.get_to(config.enableEac);
    if (key == "hasAudio") value.get_to(config.hasAudio);
    if (key == "durationMs") value.get_to(config.durationMs);
    if (key == "framerate") {
      ReadInteger(value.at("num"), config.framerate.num);
      ReadInteger(value.at("den"), config.framerate.den);
    }
  };
  return ReadSection(play_config, "baseVideoConfig", read_member);
}

bool ReadTiledVideoConfig(const json& play_config, TiledVideoConfig& config) {
  const auto read_member = [&](const std::string& key, const json& value) {
    if (key == "sliceWidth") ReadInteger(value, config.sliceWidth);
    if (key == "sliceOverlap") ReadInteger(value, config.sliceOverlap);
    if (key == "pyramidLayers") {
      for (const json& layer : value) config.pyramidLayers.push_back(ReadPyramidLayer(layer));
    }
  };
  return ReadSection(play_config, "tiledVideoConfig", read_member);
}

bool ReadBackgroundVideoConfig(const json& play_config, std::vector<DynsVideoLayerNormal>& layers) {
  const auto read_member = [&](const std::string& key, const json& value) {
    if (key != "layers") return;
    for (const json& layer : value) layers.push_back(ReadBackgroundLayer(layer));
  };
  return ReadSection(play_config, "backgroundVideoConfig", read_member);
}

}  // namespace tvq
