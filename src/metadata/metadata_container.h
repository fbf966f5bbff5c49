#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "metadata/metadata_value.h"
#include "metadata/serializer/metadata_serializer.h"

namespace extra_info {

// A file's metadata by key, with the serializer of the form in which the file stores it.
// Not thread-safe.
class MetadataContainer {
 public:
  // `serializer` may be null; then nothing can be read or written.
  explicit MetadataContainer(std::shared_ptr<MetadataSerializer> serializer);
  MetadataContainer(MetadataMap values, std::shared_ptr<MetadataSerializer> serializer);
  virtual ~MetadataContainer() = default;

  bool Contains(const std::string& key) const { return values_.contains(key); }

  // Throws std::out_of_range for a missing key.
  const MetadataValue& Get(const std::string& key) const;
  // Null for a missing key.
  const MetadataValue* Find(const std::string& key) const;

  const MetadataMap& Values() const { return values_; }

  void Set(const std::string& key, MetadataValue value);

  // Returns the number of entries erased.
  size_t Remove(const std::string& key) { return values_.erase(key); }

  // Adds the record's keys to those already held. The serializer's exceptions pass through.
  bool Deserialize(const std::string& buffer);

  // Builds a fresh record from the keys alone. Without a serializer, `out` becomes empty.
  bool Serialize(std::string* out) const;

  // Builds the record that is to replace `stored` in a file: it has this container's values and
  // keeps everything for which there is no key. See MetadataSerializer::SerializeOver.
  [[nodiscard]] bool SerializeOver(const std::string& stored, std::string* out) const;

 private:
  MetadataMap values_;
  std::shared_ptr<MetadataSerializer> serializer_;
};

}  // namespace extra_info
