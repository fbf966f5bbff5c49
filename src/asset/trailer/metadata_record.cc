/*
 * Reads the bytes of a metadata record into a container and carries changed values back into such
 * bytes. An update reads the record, applies the difference between two sets of values, serializes
 * over the old bytes and then reads the result again to see whether the new keys arrived. Both
 * directions choose the serializer by the same format, so the format passed in must be that of the
 * record.
 */
#include "asset/trailer/metadata_record.h"

#include <exception>
#include <vector>

#include "asset/metadata_keys.h"
#include "base/log.h"
#include "metadata/serializer/json_serializer.h"
#include "metadata/serializer/pb_serializer.h"

namespace qelrender {
namespace {

using extra_info::MetadataContainer;
using extra_info::MetadataValue;

// A serializer may leave out a value that is all zeros. The start time is found anew in the gyro
// record by every parse, so JSON does without it.
bool MustBeStored(const std::string& key, const MetadataValue& value) {
  // Bytes 00 00 give false and 00 01 give true; an empty value counts as all zeros. A key that
  // fails this test may be missing from the new record without failing the update.
  return key != kKeyFirstFrameTimestamp &&
         value.View().find_first_not_of('\0') != std::string_view::npos;
}

}  // namespace

std::unique_ptr<MetadataContainer> ReadMetadataRecord(const std::string& record,
                                                      extra_info::FrameFormat format) {
  std::shared_ptr<extra_info::MetadataSerializer> serializer;
  if (format == extra_info::FrameFormatProtobuf) {
    serializer = std::make_shared<extra_info::CppPbSerializer>();
  } else {
    serializer = std::make_shared<extra_info::CppJsonSerializer>();
  }
  auto container = std::make_unique<MetadataContainer>(serializer);
  try {
    container->Deserialize(record);
  } catch (const std::exception& error) {
    LOG(E) << "malformed extra metadata: " << error.what();
  }
  return container;
}

std::optional<std::string> UpdateMetadataRecord(const std::string& record,
                                                extra_info::FrameFormat format,
                                                const extra_info::MetadataMap& before,
                                                const extra_info::MetadataMap& after) {
  const auto values = ReadMetadataRecord(record, format);
  std::vector<std::string> required_keys;
  // The first callback gets the keys to remove, the second those to set. Only the latter are
  // checked afterwards, since a removed key needs no place in the record.
  extra_info::ForEachChange(
      before, after, [&](const std::string& key) { values->Remove(key); },
      [&](const std::string& key, const MetadataValue& value) {
        values->Set(key, value);
        if (MustBeStored(key, value)) required_keys.push_back(key);
      });
  std::string updated;
  if (!values->SerializeOver(record, &updated)) return std::nullopt;

  // Serializers silently skip the keys that they do not know.
  const auto read_back = ReadMetadataRecord(updated, format);
  // Tests only that the key is there, not that its value is unchanged. One missing key gives up
  // the whole update, so the caller does not get a record with part of the changes.
  for (const std::string& key : required_keys) {
    if (read_back->Contains(key)) continue;
    LOG(E) << "the extra metadata record has no place for " << key;
    return std::nullopt;
  }
  return updated;
}

}  // namespace qelrender
