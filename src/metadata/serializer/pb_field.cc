/*
 * Resolves a dotted path once into a chain of protobuf field descriptors, then reads, writes and
 * clears that field in a given message through reflection. Reading walks the parents without
 * changing the message, while writing creates the parents it passes. Values travel as the bytes of
 * a MetadataValue, and the field's C++ type picks the reflection call, because a call of the wrong
 * type aborts.
 */
#include "metadata/serializer/pb_field.h"

#include <cstdint>
#include <ranges>
#include <span>

#include "base/log.h"
#include "extra_info.pb.h"

namespace extra_info {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The only lists with a key hold floats or enumerators.
constexpr size_t kElementSize = 4;

bool HoldsFloats(const FieldDescriptor* field) {
  return field->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT;
}

// Three floats give 12 bytes, and an empty list gives an empty value.
MetadataValue ReadList(const Message& message, const FieldDescriptor* field) {
  const Reflection& access = *message.GetReflection();
  std::string bytes;
  for (int i = 0; i < access.FieldSize(message, field); ++i) {
    const MetadataValue element =
        HoldsFloats(field) ? MetadataValue(access.GetRepeatedFloat(message, field, i))
                           : MetadataValue(access.GetRepeatedEnumValue(message, field, i));
    bytes += element.View();
  }
  return MetadataValue(bytes);
}

void WriteList(std::string_view bytes, Message& message, const FieldDescriptor* field) {
  const Reflection& access = *message.GetReflection();
  // The loop below appends, so the old elements have to go first.
  access.ClearField(&message, field);
  // Ten bytes give two elements; the last two bytes are dropped.
  for (; bytes.size() >= kElementSize; bytes.remove_prefix(kElementSize)) {
    const MetadataValue element(bytes.substr(0, kElementSize));
    if (HoldsFloats(field)) {
      access.AddFloat(&message, field, element.Get<float>());
    } else {
      access.AddEnumValue(&message, field, element.Get<int32_t>());
    }
  }
}

MetadataValue ReadSingle(const Message& message, const FieldDescriptor* field) {
  const Reflection& access = *message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return MetadataValue(access.GetBool(message, field));
    case FieldDescriptor::CPPTYPE_ENUM:
      return MetadataValue(access.GetEnumValue(message, field));
    case FieldDescriptor::CPPTYPE_INT32:
      return MetadataValue(access.GetInt32(message, field));
    case FieldDescriptor::CPPTYPE_UINT32:
      return MetadataValue(access.GetUInt32(message, field));
    case FieldDescriptor::CPPTYPE_INT64:
      return MetadataValue(access.GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return MetadataValue(access.GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return MetadataValue(access.GetFloat(message, field));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return MetadataValue(access.GetDouble(message, field));
    // Text and bytes fields both arrive here as CPPTYPE_STRING. A PbField that names a sub-message
    // must not be read or written, as GetString aborts on it; it can serve IsSet.
    default:
      return MetadataValue(access.GetString(message, field));
  }
}

void WriteSingle(const MetadataValue& value, Message& message, const FieldDescriptor* field) {
  const Reflection& access = *message.GetReflection();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return access.SetBool(&message, field, value.Get<bool>());
    case FieldDescriptor::CPPTYPE_ENUM:
      return access.SetEnumValue(&message, field, value.Get<int32_t>());
    case FieldDescriptor::CPPTYPE_INT32:
      return access.SetInt32(&message, field, value.Get<int32_t>());
    case FieldDescriptor::CPPTYPE_UINT32:
      return access.SetUInt32(&message, field, value.Get<uint32_t>());
    case FieldDescriptor::CPPTYPE_INT64:
      return access.SetInt64(&message, field, value.Get<int64_t>());
    case FieldDescriptor::CPPTYPE_UINT64:
      return access.SetUInt64(&message, field, value.Get<uint64_t>());
    case FieldDescriptor::CPPTYPE_FLOAT:
      return access.SetFloat(&message, field, value.Get<float>());
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return access.SetDouble(&message, field, value.Get<double>());
    default:
      return access.SetString(&message, field, value.GetString());
  }
}

// Clears the field at the end of the path, then drops emptied parents on the way back up. For
// "user_options.filter" it clears `filter` and removes `user_options` if nothing else is left in
// it.
void EraseAlong(std::span<const FieldDescriptor* const> parents, const FieldDescriptor* field,
                Message& message) {
  const Reflection& access = *message.GetReflection();
  if (parents.empty()) return access.ClearField(&message, field);
  // Creates an absent parent, which the size check below removes again.
  Message& child = *access.MutableMessage(&message, parents.front());
  EraseAlong(parents.subspan(1), field, child);
  // The size includes fields unknown to the schema, so a parent that still carries one stays.
  if (child.ByteSizeLong() == 0) access.ClearField(&message, parents.front());
}

}  // namespace

PbField::PbField(std::string_view path) {
  const Descriptor* type = telvanor::messages::ExtraMetadata::descriptor();
  for (const auto name : std::views::split(path, '.')) {
    // Only a further name turns the previous field into a parent. "user_options.filter" thus ends
    // with `user_options` in `parents_` and `filter` in `field_`.
    if (field_) parents_.push_back(field_);
    // `type` is null behind a field that is no message, so a path that goes on past a number or a
    // string ends in the CHECK.
    field_ = type ? type->FindFieldByName(std::string(name.begin(), name.end())) : nullptr;
    CHECK(field_ != nullptr) << path;
    type = field_->message_type();
  }
}

// Measures the default value, which has the full size of its type: 4 bytes for a 32-bit integer, 8
// for a double.
size_t PbField::Width() const {
  return Read(telvanor::messages::ExtraMetadata::default_instance()).Size();
}

bool PbField::IsSet(const Message& root) const {
  const Message& parent = Parent(root);
  const Reflection& access = *parent.GetReflection();
  // HasField aborts on a repeated field, so a list counts as set once it has an element.
  return field_->is_repeated() ? access.FieldSize(parent, field_) > 0
                               : access.HasField(parent, field_);
}

// A top-level field has no parents, so the answer for it is always true.
bool PbField::IsParentPresent(const Message& root) const {
  const Message* message = &root;
  for (const FieldDescriptor* parent : parents_) {
    if (!message->GetReflection()->HasField(*message, parent)) return false;
    message = &message->GetReflection()->GetMessage(*message, parent);
  }
  return true;
}

MetadataValue PbField::Read(const Message& root) const {
  return field_->is_repeated() ? ReadList(Parent(root), field_) : ReadSingle(Parent(root), field_);
}

void PbField::Write(const MetadataValue& value, Message& root) const {
  // A number or string creates its parents even when it is zero or empty, so the parent's presence
  // survives a round trip. A list with no whole element must not do so, but if the parent is
  // already there it still has to clear the old elements.
  if (!field_->is_repeated()) {
    WriteSingle(value, MutableParent(root), field_);
  } else if (value.Size() >= kElementSize || IsParentPresent(root)) {
    WriteList(value.View(), MutableParent(root), field_);
  }
}

void PbField::Erase(Message& root) const { EraseAlong(parents_, field_, root); }

const Message& PbField::Parent(const Message& root) const {
  const Message* message = &root;
  for (const FieldDescriptor* parent : parents_) {
    // GetMessage returns the default instance for an absent sub-message, so the walk goes on and
    // ends in default values.
    message = &message->GetReflection()->GetMessage(*message, parent);
  }
  return *message;
}

// Leaves each parent present, even if nothing is written afterwards, so it is only for writing.
Message& PbField::MutableParent(Message& root) const {
  Message* message = &root;
  for (const FieldDescriptor* parent : parents_) {
    message = message->GetReflection()->MutableMessage(message, parent);
  }
  return *message;
}

}  // namespace extra_info
