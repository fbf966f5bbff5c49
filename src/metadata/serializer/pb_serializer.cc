/*
 * Converts between keyed values and serialized ExtraMetadata by running the accessors of the field
 * table on a parsed or fresh message. Constructing a serializer fills the table, so one must exist
 * before the table is of use. The two gyro functions work on a separate wrapper message and do not
 * touch the table.
 */
#include "metadata/serializer/pb_serializer.h"

#include <google/protobuf/util/json_util.h>

#include <mutex>
#include <tuple>
#include <utility>

#include "PBExtraData.pb.h"
#include "base/log.h"
#include "extra_info.pb.h"
#include "metadata/gyro/gyro_sample.h"
#include "metadata/serializer/pb_field_table.h"

namespace extra_info {
namespace {

using telvanor::messages::ExtraMetadata;

// A local static is created on first use, so registration does not depend on the order in which
// globals of different source files are initialized.
PbFieldTable& FieldTable() {
  static PbFieldTable table;
  return table;
}

PbFieldErasers& Erasers() {
  static PbFieldErasers erasers;
  return erasers;
}

// Parsing replaces whatever `message` held, and an empty buffer gives an empty message.
bool Parse(const std::string& buffer, ExtraMetadata& message) {
  if (message.ParseFromString(buffer)) return true;
  LOG(E) << "failed to parse pb metadata";
  return false;
}

void ReadKeys(const ExtraMetadata& message, MetadataMap& values) {
  for (const auto& [key, accessors] : FieldTable()) accessors.first(message, values);
}

void WriteKey(const std::string& key, const MetadataValue& value, ExtraMetadata& message) {
  const auto entry = FieldTable().find(key);
  // A key without an entry is skipped, not treated as an error.
  if (entry != FieldTable().end()) entry->second.second(value, message);
}

// Protobuf writes a string that is not UTF-8, but then rejects the whole record.
bool WriteRecord(ExtraMetadata& message, std::string* out) {
  std::string record = message.SerializeAsString();
  // Reads the record back into `message`, whose content is no longer needed. `out` is assigned
  // only after that succeeds.
  if (!Parse(record, message)) return false;
  *out = std::move(record);
  return true;
}

}  // namespace

void RegisterPbField(const std::string& key, const PbFieldGetter& getter,
                     const PbFieldSetter& setter) {
  FieldTable().try_emplace(key, getter, setter);
}

void RegisterPbFieldEraser(const std::string& key, const PbFieldEraser& eraser) {
  Erasers().try_emplace(key, eraser);
}

const PbFieldTable& GetPbFieldTable() { return FieldTable(); }

const PbFieldErasers& GetPbFieldErasers() { return Erasers(); }

// A failed build, which only a lack of memory can cause, is tried again by the next construction;
// the keys registered so far stay.
CppPbSerializer::CppPbSerializer() {
  // Threads that construct a serializer at the same time wait here until the table is complete, so
  // later lookups need no lock.
  static std::once_flag built;
  std::call_once(built, BuildPbFieldTable);
}

bool CppPbSerializer::Deserialize(const std::string& buffer, MetadataMap* values) {
  ExtraMetadata message;
  if (!Parse(buffer, message)) return false;
  // Runs only after a full parse, so a bad buffer leaves `values` untouched.
  ReadKeys(message, *values);
  return true;
}

bool CppPbSerializer::Serialize(std::string* out, const MetadataMap& values) {
  ExtraMetadata message;
  for (const auto& [key, value] : values) WriteKey(key, value, message);
  return WriteRecord(message, out);
}

bool CppPbSerializer::SerializeOver(const std::string& stored, const MetadataMap& values,
                                    std::string* out) {
  ExtraMetadata message;
  // The parsed message itself is edited and written out again, which carries fields without a key
  // into the result.
  if (!Parse(stored, message)) return false;
  MetadataMap stored_values;
  ReadKeys(message, stored_values);
  // If the record yields `ip` and `offset` and only `ip` differs in `values`, only the setter of
  // `ip` runs. A key that a getter yields needs an eraser too, or at() throws. Erasing comes
  // first, so a parent it drops is created again by a later setter.
  ForEachChange(
      stored_values, values, [&](const std::string& key) { Erasers().at(key)(message); },
      [&](const std::string& key, const MetadataValue& value) { WriteKey(key, value, message); });
  return WriteRecord(message, out);
}

bool CppPbSerializer::DebugStringOfBuffer(const std::string& buffer, std::string* out) {
  ExtraMetadata message;
  if (!Parse(buffer, message)) return false;
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = true;
  // Numbers and flags at their default are printed too, so a 0 in the text does not show that the
  // field was stored.
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = true;
  std::ignore = google::protobuf::util::MessageToJsonString(message, out, options);
  return true;
}

bool CppPbSerializer::DeserializeGyroData(const std::vector<uint8_t>& wrapped,
                                          std::vector<uint8_t>& records, int64_t& time_offset,
                                          int32_t& type) {
  PBExtraData wrapper;
  // A failed parse returns before the outputs are touched.
  if (!wrapper.ParseFromArray(wrapped.data(), static_cast<int>(wrapped.size()))) return false;
  // A wrapper without this block gives the default one: the call succeeds with empty `records` and
  // an offset of 0.
  const PBGyroData& block = wrapper.gyrodata();
  records.assign(block.gyrodata().begin(), block.gyrodata().end());
  time_offset = block.timeoffset();
  type = block.type();
  return true;
}

bool CppPbSerializer::SerializeGyroData(const std::vector<uint8_t>& records, int64_t time_offset,
                                        int32_t type, std::string& out) {
  PBExtraData wrapper;
  PBGyroData& block = *wrapper.mutable_gyrodata();
  // Counts whole samples only, though trailing bytes that make no full sample are still stored
  // with the rest.
  block.set_count(static_cast<int32_t>(records.size() / sizeof(GyroSample)));
  block.set_timeoffset(time_offset);
  block.set_type(static_cast<PBGyroDataType>(type));
  block.mutable_gyrodata()->assign(records.begin(), records.end());
  out = wrapper.SerializeAsString();
  return true;
}

}  // namespace extra_info
