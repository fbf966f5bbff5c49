#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata_value.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace extra_info {

// One field of ExtraMetadata, or of a message inside it, seen as bytes: a number or flag in its
// in-memory form, a string as it is, and a list as its 4-byte elements back to back.
class PbField {
 public:
  using Message = google::protobuf::Message;

  // `path` is field names joined by dots, as in "user_options.filter". A wrong name is fatal.
  explicit PbField(std::string_view path);

  // The size of a number or flag.
  size_t Width() const;

  // Whether a sub-message is present, or any other field differs from its default.
  bool IsSet(const Message& root) const;
  bool IsParentPresent(const Message& root) const;

  // An absent parent gives the default.
  MetadataValue Read(const Message& root) const;

  // Replaces the field, reading `value` as MetadataValue::Get does and ignoring a partial list
  // element. Creates absent parents, except for an empty list.
  void Write(const MetadataValue& value, Message& root) const;

  // Resets the field, and removes a parent that is empty afterwards.
  void Erase(Message& root) const;

 private:
  const Message& Parent(const Message& root) const;
  Message& MutableParent(Message& root) const;

  std::vector<const google::protobuf::FieldDescriptor*> parents_;
  const google::protobuf::FieldDescriptor* field_ = nullptr;
};

}  // namespace extra_info
