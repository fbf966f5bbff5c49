// The stored forms of a file's metadata. Where a form has a writer, what it writes from the values
// read must read back to the same values.
#include <climits>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "metadata/offset_serializer.h"
#include "metadata/serializer/json_serializer.h"
#include "metadata/serializer/legacy_serializers.h"
#include "metadata/serializer/pb_serializer.h"

namespace fuzz {
namespace {

// Reads the record, writes the values again, over an empty record and over the record itself, and
// reads each result back.
void RoundTrip(extra_info::MetadataSerializer& serializer, const std::string& record,
               const extra_info::MetadataMap& values) {
  std::string written;
  if (!serializer.Serialize(&written, values)) return;
  extra_info::MetadataMap again;
  if (!serializer.Deserialize(written, &again) || again != values) __builtin_trap();

  std::string over;
  if (serializer.SerializeOver(record, values, &over)) {
    extra_info::MetadataMap read_over;
    if (!serializer.Deserialize(over, &read_over) || read_over != values) __builtin_trap();
  }
}

}  // namespace

void PbMetadata(const uint8_t* data, size_t size) {
  extra_info::CppPbSerializer serializer;
  const std::string record(reinterpret_cast<const char*>(data), size);
  extra_info::MetadataMap values;
  if (serializer.Deserialize(record, &values)) RoundTrip(serializer, record, values);
  std::string text;
  (void)serializer.DebugStringOfBuffer(record, &text);

  std::vector<uint8_t> samples;
  int64_t time_offset = 0;
  int32_t type = 0;
  if (serializer.DeserializeGyroData({data, data + size}, samples, time_offset, type)) {
    std::string wrapped;
    (void)serializer.SerializeGyroData(samples, time_offset, type, wrapped);
    std::vector<uint8_t> samples_again;
    int64_t time_offset_again = 0;
    int32_t type_again = 0;
    if (!serializer.DeserializeGyroData({wrapped.begin(), wrapped.end()}, samples_again,
                                        time_offset_again, type_again) ||
        samples_again != samples || time_offset_again != time_offset || type_again != type) {
      __builtin_trap();
    }
  }
}

void JsonMetadata(const uint8_t* data, size_t size) {
  extra_info::CppJsonSerializer serializer;
  const std::string record(reinterpret_cast<const char*>(data), size);
  extra_info::MetadataMap values;
  bool read = false;
  // A known member of the wrong kind throws, by design.
  try {
    read = serializer.Deserialize(record, &values);
  } catch (const std::exception&) {
    return;
  }
  if (read) RoundTrip(serializer, record, values);
}

void LegacyMetadata(const uint8_t* data, size_t size) {
  const std::string record(reinterpret_cast<const char*>(data), size);
  // With one or two sensors and a lens type that the text can carry, the stored calibration is
  // one that the offset serializer reads.
  constexpr size_t kBlockAt = 16;
  extra_info::MediaOffset block{};
  if (size >= kBlockAt + sizeof block) std::memcpy(&block, data + kBlockAt, sizeof block);
  const bool readable = block.sensor_number >= 1 && block.sensor_number <= 2 &&
                        block.lens_type >= 1 && block.lens_type <= INT32_MAX;
  extra_info::QuillV1VideoSerializer video;
  extra_info::QuillV1PhotoSerializer photo;
  for (extra_info::MetadataSerializer* serializer :
       {static_cast<extra_info::MetadataSerializer*>(&video),
        static_cast<extra_info::MetadataSerializer*>(&photo)}) {
    extra_info::MetadataMap values;
    if (!serializer->Deserialize(record, &values)) {
      if (!values.empty()) __builtin_trap();
      continue;
    }
    const auto offset = values.find("offset");
    extra_info::LensOffsetV1 lenses;
    if (readable && (offset == values.end() ||
                     !extra_info::OffsetSerializer::Parse(offset->second.GetString(), lenses))) {
      __builtin_trap();
    }
  }
}

void OffsetSerializerText(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  extra_info::LensOffsetV1 offset;
  if (!extra_info::OffsetSerializer::Parse(text, offset)) {
    (void)extra_info::OffsetSerializer::ParseOffset(text, offset);
    return;
  }
  // The first print rounds the numbers; from then on the text stays as it is.
  std::string printed;
  extra_info::OffsetSerializer::Serialize(printed, offset, 3);
  extra_info::LensOffsetV1 again;
  std::string printed_again;
  if (!extra_info::OffsetSerializer::Parse(printed, again) ||
      extra_info::OffsetSerializer::Serialize(printed_again, again, 3) != printed) {
    __builtin_trap();
  }
}

}  // namespace fuzz
