#pragma once

#include <string>

#include "metadata/metadata_value.h"

namespace extra_info {

// Translates between keyed values and one stored form of a file's metadata. Serializers hold no
// state, so any number of threads and containers may share one.
class MetadataSerializer {
 public:
  virtual ~MetadataSerializer() = default;

  // Inserts or replaces the keys that `buffer` yields; other entries stay.
  [[nodiscard]] virtual bool Deserialize(const std::string& buffer, MetadataMap* values) = 0;

  // Builds a fresh record. Keys that the form cannot hold are skipped.
  [[nodiscard]] virtual bool Serialize(std::string* out, const MetadataMap& values) = 0;

  // Builds a record that differs from `stored` only where `values` differs from the keys that
  // `stored` yields, so whatever has no key survives. Keys that the form cannot hold are skipped.
  //
  // Fails, leaving `out` alone, if `stored` does not parse or the result would not. An empty
  // `stored`, as in a new trailer, counts as a record without content. Malformed input never
  // throws.
  [[nodiscard]] virtual bool SerializeOver(const std::string& stored, const MetadataMap& values,
                                           std::string* out) = 0;

  // A stored form as text for people.
  [[nodiscard]] virtual bool DebugStringOfBuffer(const std::string& buffer, std::string* out) = 0;
};

// Calls `set(key, value)` for each entry that `after` adds or changes, after calling `erase(key)`
// for each that it lacks.
template <typename Erase, typename Set>
void ForEachChange(const MetadataMap& before, const MetadataMap& after, Erase erase, Set set) {
  for (const auto& [key, value] : before) {
    if (!after.contains(key)) erase(key);
  }
  for (const auto& [key, value] : after) {
    const auto old = before.find(key);
    if (old == before.end() || old->second != value) set(key, value);
  }
}

}  // namespace extra_info
