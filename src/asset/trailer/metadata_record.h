// Between the bytes of a trailer's metadata record and its values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "metadata/metadata_container.h"
#include "metadata/trailer/frame_info.h"

namespace qelrender {

// Every format but protobuf is read as JSON. A record that does not parse is logged, and leaves the
// container empty or partly filled.
std::unique_ptr<extra_info::MetadataContainer> ReadMetadataRecord(const std::string& record,
                                                                  extra_info::FrameFormat format);

// `record` with the changes that lead from `before` to `after`, and otherwise as it is. Nothing if
// it does not parse or has no place for one of the new values.
std::optional<std::string> UpdateMetadataRecord(const std::string& record,
                                                extra_info::FrameFormat format,
                                                const extra_info::MetadataMap& before,
                                                const extra_info::MetadataMap& after);

}  // namespace qelrender
