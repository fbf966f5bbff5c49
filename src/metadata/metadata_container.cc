#include "metadata/metadata_container.h"

#include <stdexcept>
#include <utility>

namespace extra_info {

MetadataContainer::MetadataContainer(std::shared_ptr<MetadataSerializer> serializer)
    : serializer_(std::move(serializer)) {}

MetadataContainer::MetadataContainer(MetadataMap values,
                                     std::shared_ptr<MetadataSerializer> serializer)
    : values_(std::move(values)), serializer_(std::move(serializer)) {}

const MetadataValue& MetadataContainer::Get(const std::string& key) const {
  const MetadataValue* value = Find(key);
  if (!value) throw std::out_of_range("invalid map<K, T> key");
  return *value;
}

const MetadataValue* MetadataContainer::Find(const std::string& key) const {
  const auto entry = values_.find(key);
  return entry != values_.end() ? &entry->second : nullptr;
}

void MetadataContainer::Set(const std::string& key, MetadataValue value) {
  values_.insert_or_assign(key, std::move(value));
}

bool MetadataContainer::Deserialize(const std::string& buffer) {
  return serializer_ && serializer_->Deserialize(buffer, &values_);
}

bool MetadataContainer::Serialize(std::string* out) const {
  if (serializer_) return serializer_->Serialize(out, values_);
  out->clear();
  return false;
}

bool MetadataContainer::SerializeOver(const std::string& stored, std::string* out) const {
  return serializer_ && serializer_->SerializeOver(stored, values_, out);
}

}  // namespace extra_info
