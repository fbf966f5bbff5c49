#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metadata/gyro/gyro_data_serializer.h"
#include "metadata/serializer/metadata_serializer.h"

namespace extra_info {

// The protobuf metadata record (ExtraMetadata in extra_info.proto), and the wrapper around the gyro
// samples of a version-2 trailer (PBExtraData.proto). pb_field_table.cc lists the keys.
class CppPbSerializer : public MetadataSerializer, public GyroDataSerializer {
 public:
  // The first construction in the process builds the table of keys; others wait for it.
  CppPbSerializer();

  // Most numbers and flags are stored even when the record does not set them, so the presence of
  // such a key says nothing. A record that does not parse leaves `values` alone.
  bool Deserialize(const std::string& buffer, MetadataMap* values) override;

  // Fails, leaving `out` alone, if a text value is not UTF-8: the record would not parse.
  bool Serialize(std::string* out, const MetadataMap& values) override;

  bool SerializeOver(const std::string& stored, const MetadataMap& values,
                     std::string* out) override;

  // Appends the record as indented JSON, default values included.
  bool DebugStringOfBuffer(const std::string& buffer, std::string* out) override;

  bool DeserializeGyroData(const std::vector<uint8_t>& wrapped, std::vector<uint8_t>& records,
                           int64_t& time_offset, int32_t& type) override;

  // Always succeeds.
  bool SerializeGyroData(const std::vector<uint8_t>& records, int64_t time_offset, int32_t type,
                         std::string& out) override;
};

}  // namespace extra_info
