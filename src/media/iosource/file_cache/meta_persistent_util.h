#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "media/iosource/file_cache/simple_slice_cache.h"

namespace tvq {

// The meta file of a cache: a JSON text, followed directly by its MD5 in hexadecimal, which gives
// away a file that was cut short. The stored key is not compared with the file's name here; a
// caller must do that before it builds paths from the key.
class MetaPersistentUtil {
 public:
  // Sets the record's creation time if it has none.
  [[nodiscard]] static bool Serialize(const std::string& path,
                                      const std::shared_ptr<SimpleSliceCache>& cache);

  // Each is empty for a file that is missing or, with a log line, unusable.
  static std::string ReadJsonContent(const std::string& path);
  static std::shared_ptr<SimpleSliceCache> Deserialize(const std::string& path);
  // Leaves the block list unread.
  static std::shared_ptr<BasicMetaInfo> DeserializeBasic(const std::string& path);

  // Null for invalid values. These let the JSON library's exceptions pass.
  static std::shared_ptr<SimpleSliceCache> DeserializeContent(const std::string& text);
  static std::shared_ptr<BasicMetaInfo> ParseBasicMediaInfo(nlohmann::json& object);
};

}  // namespace tvq
