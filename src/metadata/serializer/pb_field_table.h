#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "metadata/metadata_value.h"

namespace telvanor::messages {
class ExtraMetadata;
}

namespace extra_info {

// Gives nothing if the message does not yield the key.
using PbFieldGetter =
    std::function<std::optional<MetadataValue>(const telvanor::messages::ExtraMetadata&)>;
using PbFieldSetter = std::function<void(const MetadataValue&, telvanor::messages::ExtraMetadata&)>;
using PbFieldEraser = std::function<void(telvanor::messages::ExtraMetadata&)>;

// Binds one key to its fields. None of the three touches a field of another key or without one.
struct PbFieldAccessors {
  PbFieldGetter get;
  PbFieldSetter set;
  PbFieldEraser erase;
};

using PbFieldTable = std::map<std::string, PbFieldAccessors>;

// Every key of the protobuf metadata record.
PbFieldTable BuildPbFieldTable();

}  // namespace extra_info
