#pragma once

// The process-wide table that binds each metadata key to its fields of ExtraMetadata. It is built
// once, by the first CppPbSerializer, and only read afterwards.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "metadata/metadata_value.h"

namespace telvanor::messages {
class ExtraMetadata;
}

namespace extra_info {

// Stores the key, and for some keys the keys that belong with it, if the message yields them.
using PbFieldGetter = std::function<void(const telvanor::messages::ExtraMetadata&, MetadataMap&)>;
// Writes a value of the key into a fresh message.
using PbFieldSetter = std::function<void(const MetadataValue&, telvanor::messages::ExtraMetadata&)>;
using PbFieldAccessors = std::pair<PbFieldGetter, PbFieldSetter>;
using PbFieldTable = std::map<std::string, PbFieldAccessors>;

// Resets the fields of a key, as if the message had never had them, so that a stored record can be
// changed key by key. No eraser touches a field of another key or a field without a key.
using PbFieldEraser = std::function<void(telvanor::messages::ExtraMetadata&)>;
using PbFieldErasers = std::map<std::string, PbFieldEraser>;

// Registers every key. Not thread-safe: CppPbSerializer runs it once.
void BuildPbFieldTable();

// Registering a key that is already there leaves its entry as it was.
void RegisterPbField(const std::string& key, const PbFieldGetter& getter,
                     const PbFieldSetter& setter);
void RegisterPbFieldEraser(const std::string& key, const PbFieldEraser& eraser);

// Empty until the first CppPbSerializer is made.
const PbFieldTable& GetPbFieldTable();
const PbFieldErasers& GetPbFieldErasers();

}  // namespace extra_info
