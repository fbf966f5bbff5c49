/*
 * Copies the sections of a parsed JSON playlist into the records. The public readers pass a
 * visitor to ForEachMemberOfObject(), directly or through ReadSection(), and the visitor compares
 * the key with the names it knows, so the order of keys in the file does not matter. Values of the
 * wrong type leave as exceptions, for the caller to catch. Fields may have been filled before a
 * throw, so the records are of use only after a normal return.
 */
#include "media/playlist/cube/json_form.h"

#include <string>

#include "media/playlist/cube/form_values.h"
#include "media/playlist/json_util.h"

namespace tvq {
namespace {

using nlohmann::json;

// T comes from the field, so a bitrate is read as 64 bits and a width as 32 without naming the
// type at the call.
template <std::signed_integral T>
void ReadInteger(const json& value, T& field) {
  field = JsonToInteger<T>(value);
}

// The JSON library would iterate over an object's values, or over a single value, as a list.
const json::array_t& ListOf(const json& value) {
  // Static because a reference to it is returned and must outlive the call.
  static const json::array_t kEmpty;
  if (value.is_null()) return kEmpty;
  if (!value.is_array()) {
    throw json::type_error::create(
        302, std::string("type must be array, but is ") + value.type_name(), &value);
  }
  return value.get_ref<const json::array_t&>();
}

// The library fails on the members of a non-empty array or of a scalar, but finds none in an
// empty array; that fails the same way here.
template <typename Visitor>
void ForEachMemberOfObject(const json& object, Visitor visit) {
  if (!object.is_object() && !object.is_null()) {
    throw json::invalid_iterator::create(207, "cannot use key() for non-object iterators", &object);
  }
  ForEachMember(object, visit);
}

// Appends, so the strings already there are kept. A null element throws, unlike a null list.
void ReadStrings(const json& list, std::vector<std::string>& strings) {
  for (const json& element : ListOf(list)) strings.push_back(element.get<std::string>());
}

template <typename Visitor>
bool ReadSection(const json& play_config, const char* name, Visitor visit) {
  // Also false if `play_config` is not an object. A section that is null is present: the result is
  // true and the visitor is not called.
  if (!play_config.contains(name)) return false;
  ForEachMemberOfObject(play_config.at(name), visit);
  return true;
}

DynsVideoLayerTiled ReadPyramidLayer(const json& object) {
  DynsVideoLayerTiled layer;
  ForEachMemberOfObject(object, [&](const std::string& key, const json& value) {
    // The rate must be a JSON string such as "0.5"; the number 0.5 throws.
    if (key == "resizeRate") layer.resizeRate = ParseResizeRate(value.get<std::string>());
    if (key == "sliceGridCol") ReadInteger(value, layer.sliceGridCol);
    if (key == "sliceGridRow") ReadInteger(value, layer.sliceGridRow);
    if (key == "bitrate") ReadInteger(value, layer.bitrate);
  });
  return layer;
}

DynsVideoLayerNormal ReadBackgroundLayer(const json& object) {
  DynsVideoLayerNormal layer;
  ForEachMemberOfObject(object, [&](const std::string& key, const json& value) {
    if (key == "projectionType") ReadInteger(value, layer.projectionType);
    if (key == "width") ReadInteger(value, layer.width);
    if (key == "height") ReadInteger(value, layer.height);
    if (key == "bitrate") ReadInteger(value, layer.bitrate);
  });
  return layer;
}

}  // namespace

void ReadServerUrls(const json& server_urls, ServerUrls& urls) {
  ForEachMemberOfObject(server_urls, [&](const std::string& key, const json& value) {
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
      // at() throws if either part is missing, so a frame rate is given whole or not at all.
      // Without the key the field stays 0/0, which the deserializer accepts as unsaid.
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
      for (const json& layer : ListOf(value)) {
        // A layer is added only once it has been read in full, and layers keep the order of the
        // file.
        config.pyramidLayers.push_back(ReadPyramidLayer(layer));
      }
    }
  };
  return ReadSection(play_config, "tiledVideoConfig", read_member);
}

bool ReadBackgroundVideoConfig(const json& play_config, std::vector<DynsVideoLayerNormal>& layers) {
  const auto read_member = [&](const std::string& key, const json& value) {
    // A section without this key still makes the result true, with no layers added.
    if (key != "layers") return;
    for (const json& layer : ListOf(value)) layers.push_back(ReadBackgroundLayer(layer));
  };
  return ReadSection(play_config, "backgroundVideoConfig", read_member);
}

}  // namespace tvq
