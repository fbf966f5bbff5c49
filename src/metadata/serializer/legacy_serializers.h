#pragma once

#include <cstddef>
#include <string>

#include "metadata/serializer/metadata_serializer.h"

namespace extra_info {

// The fixed binary records of first-generation Quill files. They can only be read: the three
// operations here fail and leave `out` alone.
class QuillV1Serializer : public MetadataSerializer {
 public:
  bool Serialize(std::string* out, const MetadataMap& values) override;
  bool SerializeOver(const std::string& stored, const MetadataMap& values,
                     std::string* out) override;
  bool DebugStringOfBuffer(const std::string& buffer, std::string* out) override;
};

// The record in a data packet of a video.
class QuillV1VideoSerializer : public QuillV1Serializer {
 public:
  static constexpr size_t kRecordSize = 192;

  // Stores "offset", "gps" and "serial_number". Stores nothing and fails if the buffer is shorter
  // than the record or the calibration is unusable.
  bool Deserialize(const std::string& buffer, MetadataMap* values) override;
};

// The record at the start of a photo's EXIF maker note.
class QuillV1PhotoSerializer : public QuillV1Serializer {
 public:
  static constexpr size_t kMinRecordSize = 137;

  // Stores "offset" (empty if the calibration is unusable), "gyro" and "serial_number". Stores
  // nothing and fails if the buffer is shorter than the record.
  bool Deserialize(const std::string& buffer, MetadataMap* values) override;
};

}  // namespace extra_info
