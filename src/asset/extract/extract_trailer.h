#pragma once

#include <string>

namespace qelrender::AssetUtil {

// Copies a video's trailer into a data file, which is a version-3 trailer and nothing else, and
// describes its records and the video in a JSON file; see docs/trailer-format.md. True if both are
// complete, which they cannot be in one file. A failure may leave a partial data file behind.
[[nodiscard]] bool ExtractExtraDataToDisk(const std::string& video_url,
                                          const std::string& data_path,
                                          const std::string& description_path);

}  // namespace qelrender::AssetUtil
