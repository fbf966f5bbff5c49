#pragma once

#include <string>

#include "metadata/serializer/metadata_serializer.h"

namespace extra_info {

// The JSON metadata of older cameras: "fileType" and the objects "info" and "extraData". Members
// and keys outside its small vocabulary are ignored.
class CppJsonSerializer : public MetadataSerializer {
 public:
  // Returns false for text that is not JSON. A known member of the wrong kind, a missing or
  // non-numeric number inside one of the objects, or a root that is neither an object nor null,
  // throws the JSON library's error, which is a std::exception; the members whose names sort
  // before it have then been stored. Passed over instead are the times "creationTime" and
  // "exportTime" when they are no integers, as "abc" or 1.5, and "info", "extraData", "gps",
  // "gyro", "orientation" and "euler" when they are no objects, as 5 or [1, 2].
  bool Deserialize(const std::string& buffer, MetadataMap* values) override;

  // Fails, leaving `out` alone, if a text value is not UTF-8 or a number is not finite.
  bool Serialize(std::string* out, const MetadataMap& values) override;

  bool SerializeOver(const std::string& stored, const MetadataMap& values,
                     std::string* out) override;

  // Copies `buffer`.
  bool DebugStringOfBuffer(const std::string& buffer, std::string* out) override;
};

}  // namespace extra_info
