// The two places in a media container where footage without a trailer keeps its lens calibration.
// Each function replaces `metadata` if its place is occupied, even by something unusable.
#pragma once

#include <memory>
#include <string>

#include "metadata/metadata_container.h"

namespace tvq {
class MediaAsset;
}

namespace qelrender {

// The "description" tag, as offset text or in base64.
void ParseDescriptionOffset(const std::string& description,
                            std::unique_ptr<extra_info::MetadataContainer>& metadata);

// The record of the first Quill, in the first subtitle packet. Consumes packets from `media`. False
// only for a packet that is long enough to be the record and is none.
[[nodiscard]] bool ParseQuillV1Offset(tvq::MediaAsset& media,
                                      std::unique_ptr<extra_info::MetadataContainer>& metadata);

}  // namespace qelrender
